// labels: gui
// The About box and the licence dialog as a user meets them with the edition's translation
// installed, and the translation's own entries: every text of the forms and the code that
// names the base brand has the edition's text.
#include "app/about/aboutform.h"
#include "app/about/licagreement.h"
#include "foundation/globalconst.h"
#include "foundation/util/programresources.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <functional>

namespace {

// Runs trigger, which is expected to open a modal dialog of type T; inspects the first
// such dialog and closes it. False when none appeared. A modal dialog of another type is
// closed after a while so that a failing test cannot hang.
template <typename T>
bool whileModal(const std::function<void()> &trigger, const std::function<void(T *)> &inspect) {
    // Records whether inspect has run. The timer only fires while trigger is blocked in the
    // dialog's own event loop, so if trigger returns without opening a modal dialog, the result is
    // false.
    bool seen = false;
    // Measures the time since polling began; it is used only to give up on a modal dialog of
    // another type.
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    // Polling every 20 ms finds a dialog opened by trigger shortly after its event loop starts,
    // with no hook into the dialog's code.
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        // qobject_cast gives null both when no modal widget is open and when the open one is of
        // another type, so both cases fall through to the else branch.
        if (auto *dialog = qobject_cast<T *>(modal)) {
            // Only the first matching dialog is inspected. A later dialog of the same type is
            // still closed on the next tick, just without inspection.
            if (!seen) {
                seen = true;
                inspect(dialog);
            }
            // done(Rejected) ends the dialog's exec loop, so trigger returns and polling stops
            // with it.
            dialog->done(QDialog::Rejected);
        } else if (modal && clock.elapsed() > 10000) {
            modal->close();
        }
    });
    // The timer has to run before trigger is called, because trigger does not return until the
    // modal dialog is closed.
    poll.start();
    trigger();
    // poll is destroyed on return, so nothing opened later is closed by this helper.
    return seen;
}

// Label texts may be rich text. Rendering them through a QTextDocument drops the tags and resolves
// entities, so "<h1>A</h1>" compares as "A".
QString plainText(const QString &html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// Every text a user can read in a widget tree: window titles, labels, buttons, group boxes.
QStringList visibleTexts(QWidget *root) {
    // The window title comes first. Unlabelled widgets add empty strings, which no contains()
    // check can match.
    QStringList texts{root->windowTitle()};
    for (QLabel *label : root->findChildren<QLabel *>())
        texts << plainText(label->text());
    for (QPushButton *button : root->findChildren<QPushButton *>())
        texts << button->text();
    for (QGroupBox *box : root->findChildren<QGroupBox *>())
        texts << box->title();
    return texts;
}

// Clicks a label's link near the end of its first line; links there are the label's text.
void clickLink(QLabel *label, Qt::Alignment alignment) {
    // Measures the label's rendered text in the label's own font, so the click lands on the text
    // and not on empty contents space.
    const QFontMetrics metrics(label->font());
    const int width = metrics.horizontalAdvance(plainText(label->text()));
    const QRect contents = label->contentsRect();
    // For right alignment the click goes half the text width in from the right edge, i.e. the
    // middle of the text. Otherwise it goes 4 px before the text's end. Example: left 10 and width
    // 200 give x = 206; right 300 and width 200 give x = 200.
    const int x = alignment & Qt::AlignRight ? contents.right() - width / 2 : contents.left() + width - 4;
    const QPoint at(x, contents.center().y());
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, at);
}

// A translation that puts every text of the About box between marks, so that a text glued
// from several translated pieces shows where they meet.
class TMarkingTranslator : public QTranslator {
public:
    // Reporting non-empty makes Qt consult this translator even though no file was loaded into it.
    bool isEmpty() const override { return false; }
    // Other contexts get a null string, so Qt falls through to the next translator or to the
    // source text. About-box texts come back whole between « and », before any value is filled in.
    // A text built from several lookups would therefore show marks in its middle.
    QString translate(const char *context, const char *source, const char *, int) const override {
        if (qstrcmp(context, "TAboutForm") != 0)
            return QString();
        return QStringLiteral("\u00ab") + QString::fromUtf8(source) + QStringLiteral("\u00bb");
    }
};

// The base brand, which the edition's texts replace.
const QString BaseBrand = QStringLiteral("Lumeral");

// A file that cannot be opened, or content that fails to parse, gives an empty document. Its
// documentElement is then null, and the loops over it find nothing.
QDomDocument readXml(const QString &path) {
    QDomDocument document;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        document.setContent(&file);
    return document;
}

// A translatable text as the translation looks it up.
struct TSourceText {
    // Only the file name is kept, for readable failure messages.
    QString where; // file, for the failure message
    QString context;
    QString source;
    QString comment; // the disambiguation, if any
};

// Every translatable text of the forms that names the brand, in its form's context.
QList<TSourceText> brandTextsOfForms() {
    QList<TSourceText> texts;
    // Only .ui files directly in the forms directory are read; subdirectories are not searched.
    QDirIterator forms(QStringLiteral(KVZ_SOURCE_DIR "/forms"), {QStringLiteral("*.ui")}, QDir::Files);
    while (forms.hasNext()) {
        const QString path = forms.next();
        const QDomDocument ui = readXml(path);
        // The form's top-level class name is the context under which its strings are translated.
        const QString context = ui.documentElement().firstChildElement(QStringLiteral("class")).text();
        const QDomNodeList strings = ui.elementsByTagName(QStringLiteral("string"));
        for (int i = 0; i < strings.size(); ++i) {
            const QDomElement string = strings.at(i).toElement();
            // Strings marked notr are never translated, and strings without the base brand cannot
            // show it, so both are skipped.
            if (string.attribute(QStringLiteral("notr")) == QLatin1String("true") ||
                !string.text().contains(BaseBrand))
                continue;
            // The comment attribute is passed as the disambiguation, because a lookup without it
            // would miss a disambiguated entry.
            texts.append({QFileInfo(path).fileName(), context, string.text(),
                          string.attribute(QStringLiteral("comment"))});
        }
    }
    return texts;
}

// Every string literal of the program's code that names the brand (its context is whatever
// class translates it: the translation file is asked which).
QList<TSourceText> brandTextsOfCode() {
    QList<TSourceText> texts;
    // Matches a double-quoted run on one line, allowing any backslash escape inside. Capture 1 is
    // the text between the quotes.
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
    QDirIterator files(QStringLiteral(KVZ_SOURCE_DIR "/src"),
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString code = QString::fromUtf8(file.readAll());
        auto match = literal.globalMatch(code);
        while (match.hasNext()) {
            QString text = match.next().captured(1);
            if (!text.contains(BaseBrand))
                continue;
            text.replace(QStringLiteral("\\\""), QStringLiteral("\""))
                .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
            // The context stays empty; codeTextsNameTheEdition asks the translation file for it.
            texts.append({QFileInfo(file).fileName(), QString(), text, QString()});
        }
    }
    return texts;
}

// The contexts in which the translation file holds the source text.
QStringList contextsOf(const QString &source) {
    QStringList contexts;
    // The translation file is parsed again on each call, once for every brand literal found.
    const QDomDocument ts = readXml(QStringLiteral(KVZ_SOURCE_DIR "/resources/i18n/kvz/viewer_kvz_en.ts"));
    for (QDomElement context = ts.documentElement().firstChildElement(QStringLiteral("context"));
         !context.isNull(); context = context.nextSiblingElement(QStringLiteral("context"))) {
        for (QDomElement message = context.firstChildElement(QStringLiteral("message")); !message.isNull();
             message = message.nextSiblingElement(QStringLiteral("message"))) {
            // The match is exact, after the DOM has decoded entities, so &lt; in the file compares
            // as <.
            if (message.firstChildElement(QStringLiteral("source")).text() == source)
                contexts << context.firstChildElement(QStringLiteral("name")).text();
        }
    }
    return contexts;
}

// Registered as a QDesktopServices URL handler, so a link that would open a browser is only
// recorded. The slot must be named "open", because setUrlHandler is given that name as a string.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

// fTranslator is installed once for the whole run, so every test below sees the edition's
// translation.
class TstAboutForm : public QObject {
    Q_OBJECT

    QTranslator fTranslator;

private slots:
    void initTestCase() {
        ProgramResources::init();
        // ProgramResources::init runs first, because the translation is loaded from a resource
        // path.
        QVERIFY(fTranslator.load(GlobalConst::TranslationResPath));
        QVERIFY(QCoreApplication::installTranslator(&fTranslator));
    }

    // Each row is a context, a source and the expected translation. The same source may give
    // different results in different contexts.
    void translationHoldsTheEditionsEntries_data() {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("shown");
        QTest::newRow("about action") << "MainWindow"
                                      << "&About Lumeral..."
                                      << "&About KVZ...";
        QTest::newRow("about tooltip") << "MainWindow"
                                       << "About Lumeral"
                                       << "About KVZ";
        QTest::newRow("main title") << "MainWindow"
                                    << "MainWindow"
                                    << "KVZ Viewer";
        QTest::newRow("screen title") << "TRemoteScreenForm"
                                      << "MainWindow"
                                      << "KVZ Viewer";
        QTest::newRow("about heading") << "TAboutForm"
                                       << "<h1>Lumeral - Viewer</h1>"
                                       << "<h1>KVZ - Viewer</h1>";
        QTest::newRow("about title") << "TAboutForm"
                                     << "About Lumeral: Viewer"
                                     << "About KVZ: Viewer";
        // Everything else shows as written in the code.
        QTest::newRow("untranslated") << "MainWindow"
                                      << "Exit"
                                      << "Exit";
        // "MainWindow" is translated in the MainWindow and TRemoteScreenForm contexts above but
        // not in TLicAgreement, which proves that lookup is per context.
        QTest::newRow("other context") << "TLicAgreement"
                                       << "MainWindow"
                                       << "MainWindow";
    }
    void translationHoldsTheEditionsEntries() {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, shown);
        // The QByteArray temporaries live to the end of the full expression, so the pointers stay
        // valid through the translate call.
        QCOMPARE(QCoreApplication::translate(context.toLatin1().constData(), source.toUtf8().constData()),
                 shown);
        QCOMPARE(fTranslator.language(), QStringLiteral("en_US"));
    }

    // Each text of a form that names the base brand shows the edition's name instead: the
    // form's texts are looked up in the form's own context.
    void formTextsNameTheEdition() {
        const QList<TSourceText> texts = brandTextsOfForms();
        // Without this check, an empty scan would let the loop pass without testing anything.
        QVERIFY(!texts.isEmpty()); // the About box's, at least
        for (const TSourceText &text : texts) {
            // The disambiguation is passed only when the form gave one.
            const QString shown = QCoreApplication::translate(
                text.context.toUtf8().constData(), text.source.toUtf8().constData(),
                text.comment.isEmpty() ? nullptr : text.comment.toUtf8().constData());
            // The check requires both that the base brand is gone and that the edition's name is
            // present. A translation that dropped the name entirely therefore fails too.
            QVERIFY2(!shown.contains(BaseBrand) && shown.contains(QLatin1String("KVZ")),
                     qPrintable(QStringLiteral("%1, %2: \"%3\" shows as \"%4\"")
                                    .arg(text.where, text.context, text.source, shown)));
        }
    }

    // The same for texts of the code: the translation holds an edition text for each, in a
    // context (the class that translates it).
    void codeTextsNameTheEdition() {
        // Unlike the form check, no literals found is not a failure here.
        for (const TSourceText &text : brandTextsOfCode()) {
            const QStringList contexts = contextsOf(text.source);
            // A literal that names the brand but has no entry anywhere in the translation file
            // fails, naming its file.
            QVERIFY2(
                !contexts.isEmpty(),
                qPrintable(QStringLiteral("%1: \"%2\" has no edition text").arg(text.where, text.source)));
            // Every context that holds the source must show it without the base brand, not just
            // one of them.
            for (const QString &context : contexts) {
                const QString shown = QCoreApplication::translate(context.toUtf8().constData(),
                                                                  text.source.toUtf8().constData());
                QVERIFY2(!shown.contains(BaseBrand),
                         qPrintable(QStringLiteral("%1, %2: \"%3\" shows as \"%4\"")
                                        .arg(text.where, context, text.source, shown)));
            }
        }
    }

    void aboutBoxNamesTheProduct() {
        TAboutForm about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About KVZ Viewer beta 17"));
        auto *title = about.findChild<QLabel *>(QStringLiteral("lbTitle"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("<h1>KVZ Viewer</h1>"));
        auto *version = about.findChild<QLabel *>(QStringLiteral("lbVersion"));
        QVERIFY(version);
        QCOMPARE(plainText(version->text()), QStringLiteral("Version: 1.0.17.q (70250) beta 17"));
        // The version link points at "#" and external links are off. The click is handled by the
        // form itself, as clickingTheVersionShowsLibrariesNotABrowser shows.
        QVERIFY(version->text().contains(QLatin1String("href=\"#\"")));
        QVERIFY(!version->openExternalLinks());
        auto *site = about.findChild<QLabel *>(QStringLiteral("lbFeedback"));
        QVERIFY(site);
        QCOMPARE(plainText(site->text()), QStringLiteral("Web site: ") + GlobalConst::SiteUrlTitle);
        QVERIFY(site->openExternalLinks());
        auto *picture = about.findChild<QLabel *>(QStringLiteral("lbImage"));
        QVERIFY(picture && !picture->pixmap(Qt::ReturnByValue).isNull());
        // No untranslated product name is left anywhere the user can read.
        for (const QString &text : visibleTexts(&about))
            QVERIFY2(!text.contains(QLatin1String("Lumeral")), qPrintable(text));
    }

    // Each text is one sentence for the translator, values put in its place: a translation
    // can order the words as its language needs.
    void textsAreWholeSentencesToTranslate_data() {
        // An empty widget name selects the window title instead of a label.
        QTest::addColumn<QString>("widget"); // empty: the window title
        QTest::addColumn<QString>("shown");
        QTest::newRow("title") << ""
                               << "\u00abAbout KVZ Viewer beta 17\u00bb";
        QTest::newRow("version") << "lbVersion"
                                 << "\u00abVersion: 1.0.17.q (70250) beta 17\u00bb";
        QTest::newRow("web site") << "lbFeedback"
                                  << "\u00abWeb site: " + GlobalConst::SiteUrlTitle + "\u00bb";
    }
    void textsAreWholeSentencesToTranslate() {
        QFETCH(QString, widget);
        QFETCH(QString, shown);
        // Qt asks the most recently installed translator first, so the marks win over fTranslator.
        // The form translates in its constructor, so the translator can be removed right after the
        // form is built.
        TMarkingTranslator marks;
        QCoreApplication::installTranslator(&marks);
        TAboutForm about;
        QCoreApplication::removeTranslator(&marks);
        if (widget.isEmpty())
            QCOMPARE(about.windowTitle(), shown);
        else
            QCOMPARE(plainText(about.findChild<QLabel *>(widget)->text()), shown);
    }

    void clickingTheVersionShowsLibrariesNotABrowser() {
        // All three schemes are routed to the recorder, so any attempt to open a URL is seen
        // rather than launched.
        UrlRecorder browser;
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &browser, "open");
        TAboutForm about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        auto *version = about.findChild<QLabel *>(QStringLiteral("lbVersion"));
        QString title, text;
        QWidget *parent = nullptr;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The click uses the label's real alignment, so it lands on the text wherever the form
        // places it.
        const bool shown = whileModal<QMessageBox>([&] { clickLink(version, version->alignment()); },
                                                   [&](QMessageBox *box) {
                                                       title = box->windowTitle();
                                                       text = box->text();
                                                       parent = box->parentWidget();
                                                       icon = box->icon();
                                                   });
        // The handlers are removed before the checks, so a failed check below does not leave them
        // registered for later tests.
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        QVERIFY(shown);
        QVERIFY(browser.opened.isEmpty());
        QCOMPARE(title, QStringLiteral("Libraries"));
        QCOMPARE(parent, &about);
        QCOMPARE(icon, QMessageBox::Information);
        // Three lines, each ended by a newline, split into four parts, and the last part is empty.
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4); // three lines, each ended by a line break
        QVERIFY(lines.last().isEmpty());
        const QStringList prefixes{QStringLiteral("Qt OpenSSL build version: "),
                                   QStringLiteral("Qt OpenSSL version: "),
                                   QStringLiteral("External OpenSSL version: ")};
        // The lines must come in the listed order, each naming an OpenSSL 3 version.
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(lines.at(i).startsWith(prefixes.at(i)), qPrintable(lines.at(i)));
            QVERIFY2(lines.at(i).contains(QLatin1String("OpenSSL 3")), qPrintable(lines.at(i)));
        }
    }

    void webSiteLinkOpensInTheBrowser() {
        UrlRecorder browser;
        // Only https is routed here, and the recorded list must then hold exactly the site URL.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        TAboutForm about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        auto *site = about.findChild<QLabel *>(QStringLiteral("lbFeedback"));
        clickLink(site, Qt::AlignLeft);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(GlobalConst::MainSiteUrl)});
        // No dialog may be left open by the click; the link only goes to the handler.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void licenceButtonShowsTheAgreement() {
        TAboutForm about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        auto *button = about.findChild<QPushButton *>(QStringLiteral("pbLicAgreement"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("License agreement..."));
        QString title;
        QWidget *parent = nullptr;
        bool hasText = false;
        // The inspection reads the title, the parent and the text while the dialog is still open.
        // All three are captured by reference, because the dialog is gone once whileModal returns.
        const bool shown = whileModal<TLicAgreement>([&] { QTest::mouseClick(button, Qt::LeftButton); },
                                                     [&](TLicAgreement *dialog) {
                                                         title = dialog->windowTitle();
                                                         parent = dialog->parentWidget();
                                                         auto *edit = dialog->findChild<QPlainTextEdit *>();
                                                         hasText = edit && !edit->toPlainText().isEmpty();
                                                     });
        QVERIFY(shown);
        QCOMPARE(title, QStringLiteral("License agreement"));
        QCOMPARE(parent, &about);
        QVERIFY(hasText);
    }

    void licenceDialogShowsItsText_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        // One row uses the program's agreement, and one uses a path with no resource behind it.
        QTest::newRow("the program's agreement") << GlobalConst::EulaResPath << true;
        QTest::newRow("missing resource: empty page") << QStringLiteral(":/other/other/missing.txt") << false;
    }
    void licenceDialogShowsItsText() {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        // A missing path gives an empty, read-only page rather than an error.
        TLicAgreement dialog(nullptr, path);
        auto *edit = dialog.findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"));
        QVERIFY(edit);
        QVERIFY(edit->isReadOnly());
        if (!exists) {
            QVERIFY(edit->toPlainText().isEmpty());
            return;
        }
        // The resource is read in text mode, so its line endings match those the edit shows.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString expected = QString::fromUtf8(file.readAll());
        QCOMPARE(edit->toPlainText(), expected);
        // The agreement must open with the viewer's name and contain no base brand anywhere.
        QVERIFY(expected.startsWith(GlobalConst::AppNameViewer));
        QVERIFY(!expected.contains(QLatin1String("Lumeral")));
    }
};

// The moc include is needed because Q_OBJECT classes are declared in this .cpp file.
QTEST_MAIN(TstAboutForm)
#include "tst_aboutform.moc"
