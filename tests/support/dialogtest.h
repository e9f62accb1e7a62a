#pragma once

// Small helpers of the dialog tests: widgets by object name, and how a dialog ends on a key.

#include "modalanswer.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace DialogTest {

// The child widget with that object name; the test process stops when there is none, since
// every later step would only restate that.
template <class T> T *child(QWidget &parent, const char *name) {
    T *widget = parent.findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

inline QAction *action(QWidget &window, const char *name) {
    QAction *found = window.findChild<QAction *>(QLatin1String(name));
    if (!found)
        qFatal("no action %s", name);
    return found;
}

// Types text into a line edit or spin box as a user would: focus, select all, delete, then
// the keys one by one (characters outside ASCII as key events with their text, which
// keyClicks cannot type).
inline void typeInto(QWidget *field, const QString &text) {
    field->setFocus();
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        edit->selectAll();
    else if (auto *spin = qobject_cast<QAbstractSpinBox *>(field))
        spin->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(field, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Chooses a file in an open file dialog: goes to the file's folder and puts its name into the
// name field; the caller then accepts. Not selectFile(): it leaves the field as it is whenever
// the field has the focus, which it gets once the window system has activated the dialog (a
// race). Not typed key by key either: the field's completer, filled in the background,
// would complete the name while it is typed.
inline void enterFileName(QFileDialog &dialog, const QString &path) {
    const QFileInfo file(path);
    dialog.setDirectory(file.absolutePath());
    child<QLineEdit>(dialog, "fileNameEdit")->setText(file.fileName());
}

// The OK button of the dialog's "buttonBox".
inline QPushButton *okButton(QWidget &dialog) {
    return child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
}

// Rows "Return" (accepts) and "Escape" (rejects) with the columns key and result.
inline void keyRows() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

// Runs the dialog, presses the key in the line edit `field` once it is open, and checks that
// the dialog ended with `result`, finishing (and accepting) exactly once.
inline void checkEndsOnce(QDialog &dialog, const char *field, int key, int result) {
    QSignalSpy finished(&dialog, &QDialog::finished);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    TModalAnswer user(
        [field, key](QWidget *modal) { QTest::keyClick(child<QLineEdit>(*modal, field), Qt::Key(key)); });
    QCOMPARE(dialog.exec(), result);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(accepted.count(), result == QDialog::Accepted ? 1 : 0);
}

} // namespace DialogTest
