// fuzz: -max_len=1048576
// The nesting bound that guards every record read: for any bytes the DOM parser accepts, the
// elements it builds never nest deeper than the scan said, and a document that parseDocument()
// lets through nests no deeper than the limit.
#include "foundation/records/xmldepthscan.h"
#include "recordcheck.h"

#include <QDomDocument>

namespace {

// The deepest element below `doc`, walked without recursion.
int elementDepth(const QDomDocument &doc) {
    int deepest = 0;
    int depth = 0;
    QDomNode node = doc.firstChild();
    while (!node.isNull()) {
        if (node.isElement() && depth + 1 > deepest)
            deepest = depth + 1;
        if (node.hasChildNodes()) {
            node = node.firstChild();
            ++depth;
            continue;
        }
        while (!node.isNull() && node.nextSibling().isNull()) {
            node = node.parentNode();
            --depth;
            if (node == doc)
                return deepest;
        }
        if (!node.isNull())
            node = node.nextSibling();
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzzInput(data, size);
    // Far below the depth that overflows a stack, so the parser may be run on its own.
    const int safe = 4 * TMyXmlBase::MaxNestingDepth;
    const int bound = TXmlDepthScan::nestingBound(input, safe);
    if (bound <= safe) {
        QDomDocument doc;
        if (doc.setContent(input, false))
            fuzzCheck(elementDepth(doc) <= bound);
    }
    QDomDocument doc;
    if (TMyXmlBase::parseDocument(input, doc))
        fuzzCheck(elementDepth(doc) <= TMyXmlBase::MaxNestingDepth);
    return 0;
}
