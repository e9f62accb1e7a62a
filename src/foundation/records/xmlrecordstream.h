#pragma once
// Reads a document of records (a root, lists in it, records in the lists) as a stream, and hands
// each record its own small DOM element, so that records keep reading themselves through their
// one unSerializeFromNode while no tree of the whole document is ever built.
//
// Each record's element is built exactly as the DOM parser (TMyXmlBase::parseDocument) builds it
// from the whole document: the same elements, attributes, texts, CDATA sections and comments, and
// no text made only of white space (QChar::isSpace), which that parser drops. Where the stream
// parser reads some input differently from the DOM parser, or may (a document type with its
// entities, an encoding other than UTF-8, a character reference, a carriage return, white space
// inside an attribute of a record, a processing instruction, a name that is not plain ASCII
// letters, digits, '_', '-' and '.'), where the markup
// is not well-formed, or where elements nest deeper than TMyXmlBase::MaxNestingDepth, the stream
// gives up (declined()): the caller then reads the document through the DOM, which also gives
// the verdict on its form. What we write ourselves never has any of these.
//
// Input is read in chunks, so a large file never sits in memory whole.
#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QString>
#include <QVarLengthArray>
#include <memory>

class QBuffer;
class QIODevice;
class QStringRef;
class QXmlStreamReader;

class TXmlRecordStream {
public:
    // Reads `device` from where it stands to its end; the device must stay open while the
    // stream is used.
    explicit TXmlRecordStream(QIODevice &device);
    explicit TXmlRecordStream(const QByteArray &bytes);
    ~TXmlRecordStream();
    TXmlRecordStream(const TXmlRecordStream &) = delete;
    TXmlRecordStream &operator=(const TXmlRecordStream &) = delete;

    // Moves into the root element: true when there is one; nextChild then walks its children.
    bool readRoot();
    // Whether the root element's start tag was read, and its name: also after a later failure,
    // so that a document can be told by the way it begins.
    bool rootSeen() const { return fRootSeen; }
    QString rootName() const { return fRootName; }
    // Moves to the next child element of the element the stream is in, skipping the current
    // child when it was neither entered nor read. False at the end of that element, or when the
    // stream gave up.
    bool nextChild();
    // The current child's element name.
    QString name() const { return fName; }
    // An attribute of the element the stream stands on: the current child after nextChild, or
    // the element just entered (readRoot, enterChild), until the stream moves on; empty when
    // it has none of that name or the stream stands elsewhere. A value the DOM parser may read
    // otherwise (see above) makes the stream give up.
    QString attribute(const QString &name);
    // Moves into the current child: nextChild then walks its children, and after their end
    // goes on with the current child's siblings.
    void enterChild();
    // The current child with everything below it, as the DOM parser builds it. The element
    // belongs to the stream, which reuses its nodes for the next child of the same name: read
    // it before the next call, never keep it. Null when the stream gave up.
    QDomElement readChild();
    // Reads what is left of the document: true when it ended well-formed and read as the DOM
    // parser reads it.
    bool finish();
    // The stream gave up (see above): read the document through the DOM instead.
    bool declined() const { return fDeclined; }
    // The element readChild last handed out is the one before it with new texts and attribute
    // values: the same nodes in the same places.
    bool sameShape() const { return fSameShape; }

    // The name of the root element as the beginning of `bytes` shows it, read leniently (any
    // encoding the stream parser knows, a document type before it); empty when the bytes break
    // before it. Tells a damaged document from something else altogether.
    static QString rootElementName(const QByteArray &bytes);

    struct Step;

private:
    struct Level;
    struct Shape;

    void start(QIODevice &device);
    // The next token, with more input fed in as needed; false when the stream gave up.
    bool advance();
    // Hands the reader the next chunk of input; false at the end of the input.
    bool feed();
    bool decline();
    // Skips the rest of the current child.
    bool skipChild();
    bool applyAttributes(QDomElement &element);
    // Matches the record against the steps of the one before, updating texts and attributes in
    // place: -1 when it matched to its end (or the stream gave up), else the step where it
    // differs, with the reader on the token that differs.
    int replay(Shape &shape);
    // Builds from the reader's token on until the outermost level ends.
    bool build(QVarLengthArray<Level, 8> &levels);
    void recordShape(Shape &shape);
    QDomElement placeElement(Level &level, const QStringRef &name);
    void placeCharacterData(Level &level, const QString &text, int nodeType);
    void flushText(Level &level);
    static void dropFrom(Level &level);

    std::unique_ptr<QBuffer> fOwnBuffer;
    QIODevice *fDevice = nullptr;
    std::unique_ptr<QXmlStreamReader> fReader;
    bool fDeclined = false;
    bool fFirstChunk = true;
    bool fAmpersandLast = false; // the chunk before ended in '&'
    bool fRootSeen = false;
    QString fRootName;
    QString fName;
    int fDepth = 0;        // elements open at the reader's position
    int fInside = 0;       // depth of the element whose children nextChild walks
    bool fAtChild = false; // the reader stands on a child's start tag nobody took yet
    // Elements handed out, by name; their nodes are reused where the next record has the same
    // shape, so a long list of alike records costs few allocations.
    QDomDocument fDocument;
    QHash<QString, Shape> fShapes;
    bool fSameShape = false;
    QString fText; // the text run being read
    bool fInText = false;
};
