// fuzz: -max_len=1048576
// Records read from a stream get the very elements a DOM of the whole document gives them: for
// any bytes the stream reads to their end, the DOM parses them too, with the same root and the
// same records in every list; where the two could differ, the stream gives up.
#include "../tests/support/recorddump.h"
// The layers the shared helper reads through (the build links what a target names).
#include "foundation/records/myxmlbase.h"
#include "foundation/records/xmlrecordstream.h"
#include "recordcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = fuzzInput(data, size);
    const RecordDump::TRead streamed = RecordDump::viaStream(bytes);
    if (streamed.declined)
        return 0;
    fuzzCheck(streamed.complete);
    const RecordDump::TRead dom = RecordDump::viaDom(bytes);
    fuzzCheck(dom.complete);
    fuzzCheck(streamed.root == dom.root);
    fuzzCheck(streamed.records == dom.records);
    return 0;
}
