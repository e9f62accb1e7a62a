#pragma once
// Cuts the content of one list of a document held whole into pieces of whole records, from the
// bytes alone, so that the pieces can be read on several threads at once.
//
// The list is the first element of the given name directly under the root. Its content is cut
// only right before the start tag of one of its child elements, so every piece is a run of
// whole records (with the text and comments between them). The scan follows comments, CDATA
// sections and quoted attribute values, so markup inside them never counts. It reads only what
// it fully understands: a document in UTF-8 (with or without its byte-order mark) with at most a
// plain declaration and comments before the root. A document type, a processing instruction, a
// declaration of another version or encoding, a byte-order mark of UTF-16, a namespace
// declaration on the root or the list, unbalanced tags, or nesting deeper than
// TMyXmlBase::MaxNestingDepth before the list ends make it give up. It does not check the rest
// of well-formedness: whoever reads the pieces parses them, and a wrong cut makes some piece
// fail to parse on its own.
#include <QByteArray>
#include <QVector>

class TXmlListSplit {
public:
    // Finds in `bytes` the first child element of the root named `listName` and cuts its content
    // into at most `maxPieces` pieces of at least `minRecords` child elements each (as many
    // pieces as that allows). False when there is no such list, when it holds too few child
    // elements for two pieces, or when the scan gave up (see above): `split` is then unchanged.
    static bool cut(const QByteArray &bytes, const QByteArray &listName, int maxPieces, int minRecords,
                    TXmlListSplit &split);

    // Byte offsets into the document: fBounds.first() is the first byte of the list's content
    // (after its start tag), fBounds.last() the '<' of its end tag, and every bound between
    // them the '<' of a child element's start tag. Piece i is [fBounds[i], fBounds[i + 1]).
    QVector<int> fBounds;
    // The child elements of the list (all names).
    int fRecords = 0;

    int pieces() const { return fBounds.size() - 1; }
    int contentBegin() const { return fBounds.first(); }
    int contentEnd() const { return fBounds.last(); }
};
