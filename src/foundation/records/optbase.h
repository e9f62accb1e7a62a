#pragma once
// A record kept in a settings file: loaded once, saved at once or lazily (the owner's
// timer writes it while fDelayedSave and fModified are set).
#include "foundation/records/myxmlbase.h"

class TOptBase : public TMyXmlBase {
public:
    // `fileName` empty: fDefaultFileName is used.
    explicit TOptBase(const QString &fileName = QString());
    ~TOptBase() override;

    // Fills the record from the file under fMutex; always true. A missing file gives the
    // defaults; a file that exists but is not a well-formed document is first copied
    // aside (TSafeFile::keepAside: fFileName + ".bad", or ".2.bad" and on when earlier
    // copies are there), then the defaults are used. When the file exists but cannot be
    // read, or no copy can be written, the defaults are used too and fLoadFailed is set:
    // the file is never written over from this record.
    bool load();
    // Under fMutex. With fDelayedSave set and `force` false: only marks the record
    // modified and returns true. Otherwise writes the file now (atomically) and returns
    // whether that worked; a failed write leaves the old file and keeps fModified set, as
    // does a record whose load failed, which is never written.
    bool save(bool force);

    // Path used when a record is constructed with an empty path; set before the
    // program's options are created.
    static QString fDefaultFileName;

    QString fFileName;
    bool fDelayedSave = true;
    bool fModified = false;
    // The last load found a file it could not read or keep aside; see load().
    bool fLoadFailed = false;
    // Why the last load or save failed, for the owner to show; empty after a good save.
    QString fLastError;

protected:
    // The write itself, called by save() under fMutex.
    bool internalSave();
};
