#pragma once
// How deep the DOM parser could nest elements when it reads some bytes, found before anything
// is built.
//
// The toolkit's DOM parser and the DOM itself recurse once per nesting level, so a small
// document nested some ten thousand levels deep overflows the stack of whatever thread reads
// it. Every record read asks this scan first. It does not recurse, reads the text through the
// same decoder the parser uses (so UTF-16, UTF-32 and declared encodings cannot hide markup),
// and errs only towards a larger figure: it does not check well-formedness, counts a start tag
// the parser would reject, and counts every start tag inside a document type declaration,
// since entities declared there expand into elements wherever they are referenced.
#include <QByteArray>

class TXmlDepthScan {
public:
    // An upper bound of the element nesting a DOM parse of `bytes` could build (the root
    // element is level 1). Stops as soon as the bound passes `stopAbove` and returns what it
    // has counted so far, which is then larger than `stopAbove`.
    static int nestingBound(const QByteArray &bytes, int stopAbove);
};
