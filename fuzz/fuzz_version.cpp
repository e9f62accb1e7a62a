// fuzz: -max_len=1048576
// Reads a version record from arbitrary bytes, as the receiver of a peer's hello does, and
// checks that what it read is written as a document the reader accepts and that writing is stable
// after one read (the first read may drop what XML cannot carry).
#include "foundation/records/version.h"
#include "recordcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzzInput(data, size);
    TVersion peer;
    peer.tryUnSerialize(input);
    fuzzCheck(peer.fFilled.load());
    fuzzCheck(peer.fMyOSInfo != nullptr);

    const QByteArray first = fuzzBytesOf(peer);
    TVersion again;
    fuzzCheck(again.tryUnSerialize(first));
    fuzzCheck(again.fVersion == peer.fVersion && again.fBetaVersion == peer.fBetaVersion &&
              again.fBphVersion == peer.fBphVersion &&
              again.fMyOSInfo->fClientOs == peer.fMyOSInfo->fClientOs);
    fuzzCheck(fuzzBytesOf(again) == first);

    // The views compare every received version with the own one.
    TVersion::compareVersion(peer.fVersion, peer.fBetaVersion, 70250, 17);
    return 0;
}
