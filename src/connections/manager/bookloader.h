#pragma once

#include "connections/manager/connectionmanager.h"

#include <QObject>
#include <memory>

// Loads the store's books without holding up the thread that shows them: a worker thread reads
// the book files one after the other, and each book's items join the store on the loader's own
// thread (the GUI thread) as soon as that book is read, in slices spread over turns of the event
// loop. Until its last slice the book is loading and is never saved
// (TConnectionManager::beginLoadingAddressBooks).
class TBookLoader : public QObject {
    Q_OBJECT
public:
    explicit TBookLoader(TConnectionManager &aManager, QObject *aParent = nullptr);
    // Stops the reading and joins the thread; books not handed over yet stay unloaded.
    ~TBookLoader() override;

    // Empties the store and begins the load. The books arrive through the event loop, then
    // finished() comes, also when there was nothing to read.
    void start();
    // Whether every book of the load has been handed to the store.
    bool isFinished() const { return fFinished; }

signals:
    // A book's items joined the store (or its read failed, as a synchronous load reports it);
    // isFinished() already tells whether it was the last.
    void bookLoaded(QString aBookId);
    void finished();

private:
    class TReader;
    struct TRead;

    void take(const std::shared_ptr<TRead> &aRead);

    TConnectionManager &fManager;
    std::unique_ptr<TReader> fReader;
    quint64 fGeneration = 0;
    int fLeft = 0;
    bool fFinished = false;
};
