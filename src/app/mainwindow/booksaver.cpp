#include "app/mainwindow/booksaver.h"

#include "connections/manager/connectionmanager.h"
#include "foundation/util/safefile.h"

#include <QCoreApplication>

TBookSaver::TBookSaver(TConnectionManager &aManager, QObject *parent) : QObject(parent), fManager(aManager) {
    // One thread: writes run in the order they were queued.
    fWriter.setMaxThreadCount(1);
    fWriter.setExpiryTimeout(-1);
}

TBookSaver::~TBookSaver() {
    fWriter.waitForDone();
}

void TBookSaver::saveChanged() {
    QList<TConnectionManager::TBookBytes> books;
    if (!fManager.takeChangedBooks(books, false))
        emit saveFailed(fManager.lastSaveError());
    for (const TConnectionManager::TBookBytes &book : qAsConst(books)) {
        ++fPending;
        fWriter.start([this, book] {
            QString error;
            bool ok = false;
            if (book.fBytes.isEmpty())
                error = QStringLiteral("Cannot build the address book document.");
            else
                ok = TSafeFile::write(book.fFileName, book.fBytes, &error);
            // The saver outlives its writes (its destructor waits for them); the result is
            // handled on the saver's thread.
            QMetaObject::invokeMethod(
                this, [this, id = book.fBookId, ok, error] { writeDone(id, ok, error); },
                Qt::QueuedConnection);
        });
    }
}

void TBookSaver::waitForWrites() {
    fWriter.waitForDone();
    // The results were posted to this thread; handle them now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TBookSaver::writeDone(const QString &aBookId, bool aOk, const QString &aError) {
    --fPending;
    if (aOk) {
        emit saved(aBookId);
        return;
    }
    fManager.markBookChanged(aBookId);
    emit saveFailed(aError);
}
