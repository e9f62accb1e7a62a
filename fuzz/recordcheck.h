#pragma once
// What every record's fuzz target checks, on top of its own rules: what a record read from
// arbitrary bytes (as a receiver reads a peer's record) writes as a document the reader accepts,
// writing that again gives the same bytes, and the stream gives the bytes the DOM gives.
#include "foundation/records/myxmlbase.h"

#include <QMutexLocker>
#include <cstdint>
#include <cstdlib>

inline void fuzzCheck(bool condition) {
    if (!condition)
        abort();
}

inline QByteArray fuzzInput(const uint8_t *data, size_t size) {
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size));
}

// serialize()'s bytes, after checking that the stream writes the very same.
inline QByteArray fuzzBytesOf(TMyXmlBase &record) {
    QByteArray out;
    fuzzCheck(record.serialize(out));
    const QByteArray streamed = TMyXmlBase::writeDocument(record.XmlRootName, [&record](QDomElement &root) {
        QMutexLocker locker(record.fMutex);
        record.serializeToNode(root);
    });
    fuzzCheck(streamed == out);
    return out;
}

// Reads a T from the input, checks that it writes, reads back and writes again to the same
// bytes, and returns those bytes. `checkRecord` runs on both records read.
template <class T, class Check>
QByteArray fuzzRoundTrip(const QByteArray &input, T &first, T &again, Check checkRecord) {
    first.tryUnSerialize(input);
    checkRecord(first);
    const QByteArray written = fuzzBytesOf(first);
    fuzzCheck(again.tryUnSerialize(written));
    checkRecord(again);
    fuzzCheck(fuzzBytesOf(again) == written);
    return written;
}
