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

private:
    struct Level {
        QDomElement element; // the stand-in
        QString name;
        int depth = 0;
        int startOffset = 0; // where the start tag goes once the attributes are known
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

    QDomDocument fScratch; // owns the stand-ins
    QDomElement fRoot;     // the root's stand-in; root() hands out a reference to it
    QByteArray fOut;
    std::vector<Level> fLevels; // open elements, the root first; kept for reuse beyond fOpen
    size_t fOpen = 0;
    bool fGaveUp = false;
};
