#pragma once
// The bytes of a record document written straight from the records' own serialisers, without
// building the DOM: the same bytes QDomDocument::toByteArray(1) gives for the tree those
// serialisers would have built, at a fraction of the cost. Used by TMyXmlBase::writeDocument
// (and only through it); nothing else includes this header.
//
// A record's serialiser writes into a stand-in element: the typed writers, saveList and
// serializeToParentNode of TMyXmlBase see that the element is open here and stream the field
// instead of adding it to a tree, and attributes the serialiser sets on the stand-in itself
// are read back when the element closes (in the order the DOM would write them: its attribute
// map's order). Whatever the stream cannot mirror exactly (a field name written twice into one
// element, which the DOM would write once, a node added through the DOM, a write into an
// element that is not the innermost open one) makes the writer give up, and the caller builds
// the document through the DOM instead. So the stream's bytes are the DOM's, or it is not used.
#include <QByteArray>
#include <QByteArrayList>
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <vector>

class TXmlStreamWriter {
public:
    // A document of `declaration` (bytes, line end included) and a root element `rootName`
    // whose attribute "version" is `version`. Serialisers write into root().
    TXmlStreamWriter(const QByteArray &declaration, const QString &rootName, const QString &version);
    ~TXmlStreamWriter();
    TXmlStreamWriter(const TXmlStreamWriter &) = delete;
    TXmlStreamWriter &operator=(const TXmlStreamWriter &) = delete;

    QDomElement &root();

    // While an Active lives, `writer` is the streaming writer of the calling thread.
    class Active {
    public:
        explicit Active(TXmlStreamWriter *writer);
        ~Active();
        Active(const Active &) = delete;
        Active &operator=(const Active &) = delete;

    private:
        TXmlStreamWriter *fPrevious;
    };

    // The calling thread's streaming writer when `element` is one of its open elements; null
    // for a plain DOM element.
    static TXmlStreamWriter *owning(const QDomElement &element);

    // A field `name` of `parent` holding `text` (as a typed writer puts it in the DOM: one text
    // node, or one CDATA section when `cdata` is set).
    void writeLeaf(const QDomElement &parent, const QString &name, const QString &text, bool cdata);
    // Opens a child element `name` of `parent` and returns the stand-in to write it into. With
    // `unique` the DOM would reuse an earlier child of that name (appendUniqueTag), which the
    // stream cannot, so such a name must be new in `parent`.
    QDomElement openChild(const QDomElement &parent, const QString &name, bool unique);
    // Closes `child`, the innermost open element.
    void closeChild(const QDomElement &child);
    // Something happened that the stream cannot mirror.
    void giveUp() { fGaveUp = true; }

    // The document bytes; false when the writer gave up.
    bool finish(QByteArray *out);
    // The same in pieces, in order, as they were written (no copy of a large document into
    // one array); false when the writer gave up.
    bool finish(QByteArrayList *pieces);

    // Size at which the piece being written is put aside and a new one begun: about the most
    // that the insertion of one start tag moves.
    static constexpr int PieceBytes = 64 * 1024;

private:
    struct Level {
        QDomElement element; // the stand-in
        QString name;
        int depth = 0;
        // Where the start tag goes once the attributes are known: the piece and the offset in it.
        int startPiece = 0;
        int startOffset = 0;
        bool hasChildren = false;
        // Names of the children so far, to see a name written twice.
        std::vector<uint> childHashes;
        std::vector<QString> childNames;
    };

    // True when `element` is the innermost open element; otherwise gives up.
    bool isInnermost(const QDomElement &element);
    // Records a child name of the innermost element; false when `unique` and it was there.
    bool noteChild(const QString &name, bool unique);
    void open(const QString &name, const QDomElement &element);
    void close();
    // Puts the piece being written aside once it has reached PieceBytes.
    void endFullPiece();

    QDomDocument fScratch; // owns the stand-ins
    QDomElement fRoot;     // the root's stand-in; root() hands out a reference to it
    // The document so far: pieces put aside, then the one being written. A start tag is
    // inserted in front of its element's content when the element closes, which moves what
    // follows it in its own piece only: closing the root or a list of thousands of records
    // moves a piece, not the whole document written so far.
    QByteArrayList fPieces;
    QByteArray fOut;
    std::vector<Level> fLevels; // open elements, the root first; kept for reuse beyond fOpen
    size_t fOpen = 0;
    bool fGaveUp = false;
};
