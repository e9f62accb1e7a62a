#include "foundation/records/xmlrecordstream.h"

#include "foundation/records/myxmlbase.h"

#include <QBuffer>
#include <QVarLengthArray>
#include <QVector>
#include <QXmlStreamReader>

#include <cstring>

namespace {

constexpr qint64 ChunkSize = 64 * 1024;

// The DOM parser drops character data made only of such characters (QChar::isSpace, wider than
// XML's four), unless it is a CDATA section.
bool isOnlyWhiteSpace(const QString &text) {
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// The stream parser lets through names the DOM parser refuses (a back-quote, a NUL). Names are
// read here only when they are plainly valid: ASCII letters, digits, '_', '-' and '.', not
// starting with a digit, '-' or '.'. Ours all are.
bool isPlainName(const QStringRef &name) {
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const ushort c = name.at(i).unicode();
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!letter && (i == 0 || !more))
            return false;
    }
    return true;
}

bool isUtf8(const QStringRef &encoding) {
    return encoding.isEmpty() || encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0 ||
           encoding.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0;
}

} // namespace

// An element being filled, and the first of its existing children not yet matched.
struct TXmlRecordStream::Level {
    QDomElement element;
    QDomNode next;
};

TXmlRecordStream::TXmlRecordStream(QIODevice &device) {
    start(device);
}

TXmlRecordStream::TXmlRecordStream(const QByteArray &bytes) : fOwnBuffer(std::make_unique<QBuffer>()) {
    fOwnBuffer->setData(bytes);
    fOwnBuffer->open(QIODevice::ReadOnly);
    start(*fOwnBuffer);
}

TXmlRecordStream::~TXmlRecordStream() {
    TMyXmlBase::forgetKeptIndex();
}

void TXmlRecordStream::start(QIODevice &device) {
    fDevice = &device;
    fReader = std::make_unique<QXmlStreamReader>();
    fReader->setNamespaceProcessing(false);
}

bool TXmlRecordStream::decline() {
    fDeclined = true;
    fAtChild = false;
    return false;
}

bool TXmlRecordStream::feed() {
    QByteArray chunk = fDevice->read(ChunkSize);
    if (chunk.isEmpty())
        return false;
    if (fFirstChunk) {
        fFirstChunk = false;
        // The DOM parser and the stream parser find other encodings each their own way: only
        // UTF-8, with or without its byte-order mark, is read here.
        const QByteArray head = chunk.left(4);
        const bool utf8Bom = head.startsWith("\xEF\xBB\xBF");
        if (!utf8Bom && (head.contains('\0') || head.startsWith("\xFE\xFF") || head.startsWith("\xFF\xFE")))
            return decline();
    }
    // The DOM parser keeps carriage returns that the stream parser turns into line feeds, and
    // reads a character reference beyond 16 bits differently.
    const char *data = chunk.constData();
    const int size = chunk.size();
    if (std::memchr(data, '\r', size_t(size)) || (fAmpersandLast && data[0] == '#'))
        return decline();
    for (const char *amp = static_cast<const char *>(std::memchr(data, '&', size_t(size))); amp;
         amp = static_cast<const char *>(std::memchr(amp + 1, '&', size_t(data + size - amp - 1)))) {
        if (amp + 1 < data + size && amp[1] == '#')
            return decline();
    }
    fAmpersandLast = data[size - 1] == '&';
    fReader->addData(chunk);
    return true;
}

bool TXmlRecordStream::advance() {
    if (fDeclined)
        return false;
    for (;;) {
        const QXmlStreamReader::TokenType token = fReader->readNext();
        if (token == QXmlStreamReader::Invalid) {
            if (fReader->error() == QXmlStreamReader::PrematureEndOfDocumentError && !fDeclined && feed())
                continue;
            return decline();
        }
        switch (token) {
        case QXmlStreamReader::StartDocument:
            if (!isUtf8(fReader->documentEncoding()))
                return decline();
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::ProcessingInstruction:
            return decline();
        case QXmlStreamReader::StartElement:
            if (++fDepth > TMyXmlBase::MaxNestingDepth || !isPlainName(fReader->qualifiedName()))
                return decline();
            for (const QXmlStreamAttribute &attribute : fReader->attributes()) {
                if (!isPlainName(attribute.qualifiedName()))
                    return decline();
            }
            break;
        case QXmlStreamReader::EndElement:
            --fDepth;
            break;
        default:
            break;
        }
        return true;
    }
}

bool TXmlRecordStream::readRoot() {
    fInside = 0;
    if (!nextChild())
        return false;
    fRootSeen = true;
    fRootName = fName;
    enterChild();
    return true;
}

bool TXmlRecordStream::skipChild() {
    fAtChild = false;
    while (fDepth > fInside) {
        if (!advance())
            return false;
    }
    return true;
}

bool TXmlRecordStream::nextChild() {
    if (fDeclined)
        return false;
    if (fAtChild && !skipChild())
        return false;
    while (advance()) {
        switch (fReader->tokenType()) {
        case QXmlStreamReader::StartElement:
            if (fDepth == fInside + 1) {
                fName = fReader->qualifiedName().toString();
                fAtChild = true;
                return true;
            }
            break;
        case QXmlStreamReader::EndElement:
            if (fDepth < fInside) {
                // The element we were in has ended: its parent's children follow.
                fInside = fDepth;
                return false;
            }
            break;
        case QXmlStreamReader::EndDocument:
            return false;
        default:
            break;
        }
    }
    return false;
}

void TXmlRecordStream::enterChild() {
    if (!fAtChild)
        return;
    fAtChild = false;
    fInside = fDepth;
}

QString TXmlRecordStream::attribute(const QString &name) {
    if (fDeclined || fReader->tokenType() != QXmlStreamReader::StartElement)
        return QString();
    const QStringRef value = fReader->attributes().value(name);
    // As applyAttributes: a space may have been a tab or a line break, which the DOM keeps.
    if (value.contains(QLatin1Char(' '))) {
        decline();
        return QString();
    }
    return value.toString();
}

bool TXmlRecordStream::finish() {
    if (fAtChild && !skipChild())
        return false;
    while (fReader->tokenType() != QXmlStreamReader::EndDocument) {
        if (!advance())
            return false;
    }
    return !fDeclined;
}

bool TXmlRecordStream::applyAttributes(QDomElement &element) {
    const QXmlStreamAttributes &attributes = fReader->attributes();
    if (attributes.isEmpty() && !element.hasAttributes())
        return true;
    QDomNamedNodeMap existing = element.attributes();
    bool same = existing.count() == attributes.size();
    for (const QXmlStreamAttribute &attribute : attributes) {
        // The stream parser turns tabs and line breaks in a value into spaces, the DOM parser
        // keeps them: a value with a space may have had either.
        if (attribute.value().contains(QLatin1Char(' ')))
            return decline();
        if (same && !existing.contains(attribute.qualifiedName().toString()))
            same = false;
    }
    if (!same) {
        while (existing.count() > 0)
            element.removeAttributeNode(existing.item(0).toAttr());
    }
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QString name = attribute.qualifiedName().toString();
        if (!same || element.attribute(name) != attribute.value())
            element.setAttribute(name, attribute.value().toString());
    }
    return true;
}

void TXmlRecordStream::dropFrom(Level &level) {
    for (QDomNode node = level.next; !node.isNull();) {
        const QDomNode after = node.nextSibling();
        level.element.removeChild(node);
        node = after;
    }
    level.next.clear();
}

QDomElement TXmlRecordStream::placeElement(Level &level, const QStringRef &name) {
    if (level.next.isElement() && level.next.nodeName() == name) {
        const QDomElement element = level.next.toElement();
        level.next = level.next.nextSibling();
        return element;
    }
    // The shape differs from here on: what follows is built anew.
    dropFrom(level);
    QDomElement element = fDocument.createElement(name.toString());
    level.element.appendChild(element);
    return element;
}

void TXmlRecordStream::placeCharacterData(Level &level, const QString &text, int nodeType) {
    if (int(level.next.nodeType()) == nodeType) {
        // (QDomNode::toCharacterData gives a null object for texts and CDATA sections.)
        if (level.next.nodeValue() != text)
            level.next.setNodeValue(text);
        level.next = level.next.nextSibling();
        return;
    }
    dropFrom(level);
    QDomNode node;
    if (nodeType == QDomNode::CDATASectionNode)
        node = fDocument.createCDATASection(text);
    else if (nodeType == QDomNode::CommentNode)
        node = fDocument.createComment(text);
    else
        node = fDocument.createTextNode(text);
    level.element.appendChild(node);
}

void TXmlRecordStream::flushText(Level &level) {
    if (!fInText)
        return;
    fInText = false;
    if (!isOnlyWhiteSpace(fText))
        placeCharacterData(level, fText, QDomNode::TextNode);
    fText.resize(0);
}

// A record's element as a list of steps in document order, so that the next record of the same
// shape can be matched against it token by token, without walking the DOM.
struct TXmlRecordStream::Step {
    enum Kind : quint8 { Open, Text, Close };
    Kind kind = Close;
    QString name;  // Open: the element's name
    QDomNode node; // Open: the element; Text: the text node
    int close = 0; // Open: the index of its Close
};

struct TXmlRecordStream::Shape {
    QDomElement element;
    QVector<Step> steps;
    bool replayable = false; // steps are in step with element
};

namespace {

// Only elements and plain texts are replayed; a shape with anything else is built each time.
bool addSteps(QVector<TXmlRecordStream::Step> &steps, const QDomElement &element) {
    const int open = steps.size();
    TXmlRecordStream::Step step;
    step.kind = TXmlRecordStream::Step::Open;
    step.name = element.tagName();
    step.node = element;
    steps.append(step);
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement()) {
            if (!addSteps(steps, child.toElement()))
                return false;
        } else if (child.nodeType() == QDomNode::TextNode) {
            TXmlRecordStream::Step text;
            text.kind = TXmlRecordStream::Step::Text;
            text.node = child;
            steps.append(text);
        } else {
            return false;
        }
    }
    steps[open].close = steps.size();
    steps.append(TXmlRecordStream::Step());
    return true;
}

} // namespace

void TXmlRecordStream::recordShape(Shape &shape) {
    shape.steps.clear();
    shape.replayable = addSteps(shape.steps, shape.element);
}

QDomElement TXmlRecordStream::readChild() {
    if (!fAtChild)
        return QDomElement();
    fAtChild = false;
    fSameShape = false;
    Shape &shape = fShapes[fName];
    if (shape.element.isNull())
        shape.element = fDocument.createElement(fName);
    if (!applyAttributes(shape.element))
        return QDomElement();
    fInText = false;
    fText.resize(0);
    QVarLengthArray<Level, 8> levels;
    if (shape.replayable) {
        const int at = replay(shape);
        if (at < 0)
            return fDeclined ? QDomElement() : shape.element;
        // The record differs from the one before from step `at` on: the levels open there, each
        // with the first of its children not yet matched, and the rest is built as it comes.
        QVarLengthArray<int, 8> open;
        for (int j = 0; j < at; ++j) {
            if (shape.steps.at(j).kind == Step::Open)
                open.append(j);
            else if (shape.steps.at(j).kind == Step::Close)
                open.removeLast();
        }
        for (int k = 0; k < open.size(); ++k) {
            const int next = k + 1 < open.size() ? shape.steps.at(open.at(k + 1)).close + 1 : at;
            const Step &step = shape.steps.at(next);
            levels.append({shape.steps.at(open.at(k)).node.toElement(),
                           step.kind == Step::Close ? QDomNode() : step.node});
        }
    } else {
        levels.append({shape.element, shape.element.firstChild()});
        if (!advance())
            return QDomElement();
    }
    if (!build(levels))
        return QDomElement();
    recordShape(shape);
    return shape.element;
}

int TXmlRecordStream::replay(Shape &shape) {
    QVector<Step> &steps = shape.steps;
    int i = 1;
    while (advance()) {
        const QXmlStreamReader::TokenType token = fReader->tokenType();
        if (token == QXmlStreamReader::Characters && !fReader->isCDATA()) {
            fText.append(fReader->text());
            fInText = true;
            continue;
        }
        if (fInText) {
            if (!isOnlyWhiteSpace(fText)) {
                if (steps.at(i).kind != Step::Text)
                    return i;
                QDomNode &text = steps[i].node;
                if (text.nodeValue() != fText)
                    text.setNodeValue(fText);
                ++i;
            }
            fInText = false;
            fText.resize(0);
        }
        switch (token) {
        case QXmlStreamReader::StartElement: {
            const Step &step = steps.at(i);
            if (step.kind != Step::Open || step.name != fReader->qualifiedName())
                return i;
            if (!fReader->attributes().isEmpty() || step.node.hasAttributes()) {
                QDomElement element = step.node.toElement();
                if (!applyAttributes(element))
                    return -1;
            }
            ++i;
            break;
        }
        case QXmlStreamReader::EndElement:
            if (steps.at(i).kind != Step::Close)
                return i;
            if (++i == steps.size()) {
                fSameShape = true;
                return -1;
            }
            break;
        case QXmlStreamReader::Characters: // a CDATA section
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            return i;
        default:
            break;
        }
    }
    return -1;
}

bool TXmlRecordStream::build(QVarLengthArray<Level, 8> &levels) {
    // The reader stands on the first token not yet placed.
    do {
        Level &level = levels.last();
        switch (fReader->tokenType()) {
        case QXmlStreamReader::Characters:
            if (fReader->isCDATA()) {
                flushText(level);
                placeCharacterData(level, fReader->text().toString(), QDomNode::CDATASectionNode);
            } else {
                fText.append(fReader->text());
                fInText = true;
            }
            break;
        case QXmlStreamReader::Comment:
            flushText(level);
            placeCharacterData(level, fReader->text().toString(), QDomNode::CommentNode);
            break;
        case QXmlStreamReader::ProcessingInstruction:
            return decline();
        case QXmlStreamReader::StartElement: {
            flushText(level);
            QDomElement element = placeElement(level, fReader->qualifiedName());
            if (!applyAttributes(element))
                return false;
            levels.append({element, element.firstChild()});
            break;
        }
        case QXmlStreamReader::EndElement:
            flushText(level);
            dropFrom(level);
            levels.removeLast();
            if (levels.isEmpty())
                return true;
            break;
        default:
            break;
        }
    } while (advance());
    return false;
}

QString TXmlRecordStream::rootElementName(const QByteArray &bytes) {
    QXmlStreamReader reader;
    reader.setNamespaceProcessing(false);
    // Fed in chunks: only the beginning is needed, and a large file need not be decoded whole.
    for (int at = 0;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            return reader.qualifiedName().toString();
        if (token != QXmlStreamReader::Invalid)
            continue;
        if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError || at >= bytes.size())
            return QString();
        reader.addData(bytes.mid(at, int(ChunkSize)));
        at += int(ChunkSize);
    }
}
