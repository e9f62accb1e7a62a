// Reads a version record from arbitrary bytes, as the receiver of a peer's hello does, and
// checks that what it read is written as a document the reader accepts and that writing is stable
// after one read (the first read may drop what XML cannot carry).
#include "foundation/records/version.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

QByteArray bytesOf(TVersion &record) {
    QByteArray out;
    check(record.serialize(out));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    TVersion peer;
    peer.tryUnSerialize(input);
    check(peer.fFilled.load());
    check(peer.fMyOSInfo != nullptr);

    const QByteArray first = bytesOf(peer);
    TVersion again;
    check(again.tryUnSerialize(first));
    check(again.fVersion == peer.fVersion && again.fBetaVersion == peer.fBetaVersion &&
          again.fBphVersion == peer.fBphVersion && again.fMyOSInfo->fClientOs == peer.fMyOSInfo->fClientOs);
    check(bytesOf(again) == first);

    // The views compare every received version with the own one.
    TVersion::compareVersion(peer.fVersion, peer.fBetaVersion, 70250, 17);
    return 0;
}
