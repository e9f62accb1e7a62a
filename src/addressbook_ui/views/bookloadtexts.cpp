/*
 * Builds the sentences that tell the user about a book whose file did not load as it stands. why()
 * gives a lower-case clause naming the file and the cause. report() and unloadedToolTip() wrap
 * that clause into a full paragraph or a rich-text tool tip, and reports() joins several
 * paragraphs under one lead-in. Paths use the platform's separators, and a system reason is
 * trimmed so that it reads mid-sentence.
 */
#include "addressbook_ui/views/bookloadtexts.h"

#include "connections/records/addressbook.h"

#include <QDir>

namespace {

QString shown(const QString &aPath) {
    return QDir::toNativeSeparators(aPath);
}

// A reason as part of a sentence: without its own full stop, and beginning in lower case
// unless its first word is an acronym or a name.
QString clause(const QString &aReason) {
    QString reason = aReason.trimmed();
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    // Only a capital followed by a lower-case letter is lowered: "Permission denied." becomes
    // "permission denied", while "IO error" keeps its acronym.
    if (reason.size() >= 2 && reason.at(0).isUpper() && reason.at(1).isLower())
        reason[0] = reason.at(0).toLower();
    return reason;
}

} // namespace

QString TBookLoadTexts::why(const TConnectionManager::TBookLoadProblem &aProblem) {
    using Read = TConnectionManager::TBookRead;
    const QString file = shown(aProblem.fFileName);
    const QString reason = clause(aProblem.fReason);
    switch (aProblem.fRead) {
    case Read::NotABook:
        return tr("its file \"%1\" holds no address book").arg(file);
    case Read::Unreadable:
        return reason.isEmpty() ? tr("its file \"%1\" cannot be read").arg(file)
                                : tr("its file \"%1\" cannot be read: %2").arg(file, reason);
    case Read::Damaged:
        // A kept copy means the contents were saved elsewhere, so that path is named. Otherwise
        // the text says the file could not be set aside, with the reason when there is one.
        if (!aProblem.fKeptCopy.isEmpty())
            return tr("its file \"%1\" is damaged (empty, broken or nested too deeply); what it held "
                      "was kept as \"%2\"")
                .arg(file, shown(aProblem.fKeptCopy));
        if (reason.isEmpty())
            return tr("its file \"%1\" is damaged (empty, broken or nested too deeply) and could not "
                      "be kept aside")
                .arg(file);
        return tr("its file \"%1\" is damaged (empty, broken or nested too deeply) and could not be "
                  "kept aside: %2")
            .arg(file, reason);
    // Loaded and Repaired books have no problem to explain, so they fall through to the empty
    // string below.
    case Read::Loaded:
    case Read::Repaired:
        break;
    }
    return QString();
}

QString TBookLoadTexts::report(const TAddressBook &aBook,
                               const TConnectionManager::TBookLoadProblem &aProblem) {
    // Only a damaged book whose contents were kept aside starts empty. Every other problem leaves
    // the book unloaded and its file untouched.
    if (aProblem.fRead == TConnectionManager::TBookRead::Damaged && !aProblem.fKeptCopy.isEmpty())
        return tr("The address book \"%1\" starts empty: %2.").arg(aBook.fCaption, why(aProblem));
    return tr("The address book \"%1\" was not loaded: %2. The file is left as it is; the book stays "
              "empty and is not saved until its file can be read.")
        .arg(aBook.fCaption, why(aProblem));
}

QString TBookLoadTexts::reports(const QStringList &aParagraphs) {
    // Zero paragraphs give an empty string, and one paragraph is returned without the lead-in.
    if (aParagraphs.size() <= 1)
        return aParagraphs.join(QString());
    return tr("Some address books could not be loaded as their files have them:") + QStringLiteral("\n\n") +
           aParagraphs.join(QStringLiteral("\n\n"));
}

QString TBookLoadTexts::unloadedToolTip(const TConnectionManager::TBookLoadProblem &aProblem) {
    // As rich text, so that the tool tip wraps its long file names instead of running off the
    // screen.
    const QString text =
        tr("Not loaded: %1. The book is not saved until its file can be read.").arg(why(aProblem));
    // The text is escaped before it is wrapped, so a file name containing "<" or "&" shows
    // literally.
    return QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped());
}
