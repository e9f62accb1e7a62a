#include "foundation/widgets/mnemonics.h"

#include <QAction>
#include <QMenu>
#include <QSet>

namespace TMnemonics {

namespace {

// The letter after the mark, lower case; a null character when the text has none.
QChar markedLetter(const QString &text) {
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) != QLatin1Char('&'))
            return text.at(i + 1).toLower();
        ++i;
    }
    return QChar();
}

// Where the mark goes in text: a word start first, then any letter; -1 when all are taken.
int freePosition(const QString &text, const QSet<QChar> &taken) {
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (!c.isLetterOrNumber() || taken.contains(c.toLower()))
                continue;
            const bool wordStart = i == 0 || !text.at(i - 1).isLetterOrNumber();
            if (pass == 1 || wordStart)
                return i;
        }
    }
    return -1;
}

} // namespace

void assign(QMenu &menu) {
    QSet<QChar> taken;
    QList<QAction *> unmarked;
    for (QAction *action : menu.actions()) {
        if (action->isSeparator())
            continue;
        const QChar letter = markedLetter(action->text());
        if (letter.isNull())
            unmarked << action;
        else
            taken.insert(letter);
    }
    for (QAction *action : qAsConst(unmarked)) {
        QString text = action->text();
        const int at = freePosition(text, taken);
        if (at < 0)
            continue;
        taken.insert(text.at(at).toLower());
        text.insert(at, QLatin1Char('&'));
        action->setText(text);
    }
}

} // namespace TMnemonics
