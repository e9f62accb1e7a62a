#include "foundation/records/xmlstreamwriter.h"

#include <QDomNamedNodeMap>
#include <QHash>

namespace {

thread_local TXmlStreamWriter *tActive = nullptr;

// ---- the bytes, as QDomDocument::toByteArray writes them ----
//
// The DOM writes its text into a QString and converts the whole to UTF-8 at the end. Everything
// written here is a whole name or value, so converting each on its own gives the same bytes.

void appendUtf8(QByteArray &out, const QChar *chars, int size) {
    if (size <= 0)
        return;
    // At most three bytes per UTF-16 unit; the array grows geometrically, and the final resize
    // only trims.
    const int start = out.size();
    out.resize(start + 3 * size);
    char *p = out.data() + start;
    for (int i = 0; i < size; ++i) {
        const ushort c = chars[i].unicode();
        if (c < 0x80) {
            *p++ = char(c);
        } else if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && chars[i + 1].isLowSurrogate()) {
            const uint u = QChar::surrogateToUcs4(c, chars[++i].unicode());
            *p++ = char(0xF0 | (u >> 18));
            *p++ = char(0x80 | ((u >> 12) & 0x3F));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            // A lone half: whatever the toolkit's conversion makes of it.
            out.resize(int(p - out.constData()));
            out.append(QString(chars + i, 1).toUtf8());
            appendUtf8(out, chars + i + 1, size - i - 1);
            return;
        } else {
            *p++ = char(0xE0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        }
    }
    out.resize(int(p - out.constData()));
}

void appendUtf8(QByteArray &out, const QString &text) {
    appendUtf8(out, text.constData(), text.size());
}

// The DOM's escaping: '<' and '&' always, '>' after "]]"; in a text node a carriage return
// (which a reader would turn into a line feed), in an attribute value also '"', line feed and
// tab (which a reader would turn into spaces).
void appendEscaped(QByteArray &out, const QString &text, bool attribute) {
    const QChar *chars = text.constData();
    const int size = text.size();
    int runStart = 0;
    for (int i = 0; i < size; ++i) {
        const ushort c = chars[i].unicode();
        const char *replacement = nullptr;
        switch (c) {
        case '<':
            replacement = "&lt;";
            break;
        case '&':
            replacement = "&amp;";
            break;
        case '>':
            if (i >= 2 && chars[i - 1] == QLatin1Char(']') && chars[i - 2] == QLatin1Char(']'))
                replacement = "&gt;";
            break;
        case '\r':
            replacement = "&#xd;";
            break;
        case '"':
            if (attribute)
                replacement = "&quot;";
            break;
        case '\n':
            if (attribute)
                replacement = "&#xa;";
            break;
        case '\t':
            if (attribute)
                replacement = "&#x9;";
            break;
        default:
            break;
        }
        if (replacement) {
            appendUtf8(out, chars + runStart, i - runStart);
            out.append(replacement);
            runStart = i + 1;
        }
    }
    appendUtf8(out, chars + runStart, size - runStart);
}

void appendIndent(QByteArray &out, int depth) {
    out.append(depth, ' ');
}

} // namespace

TXmlStreamWriter::TXmlStreamWriter(const QByteArray &declaration, const QString &rootName,
                                   const QString &version) {
    fOut = declaration;
    fRoot = fScratch.createElement(rootName);
    // The envelope's own attribute comes first, as when the DOM parses the envelope text.
    fRoot.setAttribute(QStringLiteral("version"), version);
    open(rootName, fRoot);
}

TXmlStreamWriter::~TXmlStreamWriter() = default;

QDomElement &TXmlStreamWriter::root() {
    return fRoot;
}

TXmlStreamWriter::Active::Active(TXmlStreamWriter *writer) : fPrevious(tActive) {
    tActive = writer;
}

TXmlStreamWriter::Active::~Active() {
    tActive = fPrevious;
}

TXmlStreamWriter *TXmlStreamWriter::owning(const QDomElement &element) {
    TXmlStreamWriter *writer = tActive;
    if (!writer || element.isNull())
        return nullptr;
    for (size_t i = writer->fOpen; i > 0; --i) {
        if (writer->fLevels[i - 1].element == element)
            return writer;
    }
    return nullptr;
}

bool TXmlStreamWriter::isInnermost(const QDomElement &element) {
    if (fOpen == 0 || fLevels[fOpen - 1].element != element)
        fGaveUp = true;
    return !fGaveUp;
}

bool TXmlStreamWriter::noteChild(const QString &name, bool unique) {
    Level &level = fLevels[fOpen - 1];
    level.hasChildren = true;
    // A run of list items shares one name: noted once.
    if (!unique && !level.childNames.empty() && level.childNames.back() == name)
        return true;
    const uint hash = qHash(name);
    if (unique) {
        for (size_t i = 0; i < level.childHashes.size(); ++i) {
            if (level.childHashes[i] == hash && level.childNames[i] == name)
                return false;
        }
    }
    level.childHashes.push_back(hash);
    level.childNames.push_back(name);
    return true;
}

void TXmlStreamWriter::writeLeaf(const QDomElement &parent, const QString &name, const QString &text,
                                 bool cdata) {
    if (!isInnermost(parent))
        return;
    if (!noteChild(name, true)) {
        fGaveUp = true;
        return;
    }
    appendIndent(fOut, int(fOpen));
    fOut.append('<');
    appendUtf8(fOut, name);
    fOut.append('>');
    if (cdata) {
        fOut.append("<![CDATA[");
        appendUtf8(fOut, text);
        fOut.append("]]>");
    } else {
        appendEscaped(fOut, text, false);
    }
    fOut.append("</");
    appendUtf8(fOut, name);
    fOut.append(">\n");
    endFullPiece();
}

QDomElement TXmlStreamWriter::openChild(const QDomElement &parent, const QString &name, bool unique) {
    QDomElement child = fScratch.createElement(name);
    if (!isInnermost(parent))
        return child;
    if (!noteChild(name, unique)) {
        fGaveUp = true;
        return child;
    }
    open(name, child);
    return child;
}

void TXmlStreamWriter::closeChild(const QDomElement &child) {
    // The root stays open until finish().
    if (fOpen > 1 && isInnermost(child))
        close();
}

void TXmlStreamWriter::open(const QString &name, const QDomElement &element) {
    if (fLevels.size() == fOpen)
        fLevels.emplace_back();
    Level &level = fLevels[fOpen];
    level.element = element;
    level.name = name;
    level.depth = int(fOpen);
    level.startPiece = fPieces.size();
    level.startOffset = fOut.size();
    level.hasChildren = false;
    level.childHashes.clear();
    level.childNames.clear();
    ++fOpen;
}

void TXmlStreamWriter::close() {
    Level &level = fLevels[fOpen - 1];
    // Children added through the DOM would be written by the DOM, not here.
    if (level.element.hasChildNodes())
        fGaveUp = true;
    QByteArray start;
    appendIndent(start, level.depth);
    start.append('<');
    appendUtf8(start, level.name);
    // The DOM writes attributes in the order of its attribute map, which item() walks.
    const QDomNamedNodeMap attributes = level.element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomNode attribute = attributes.item(i);
        start.append(' ');
        appendUtf8(start, attribute.nodeName());
        start.append("=\"");
        appendEscaped(start, attribute.nodeValue(), true);
        start.append('"');
    }
    // The inner elements have closed already: what the insertion moves waits for no start tag
    // of its own, and the offsets of the outer elements lie before it.
    QByteArray &startPiece = level.startPiece < fPieces.size() ? fPieces[level.startPiece] : fOut;
    if (level.hasChildren) {
        // Every child the stream writes is an element.
        start.append(">\n");
        startPiece.insert(level.startOffset, start);
        appendIndent(fOut, level.depth);
        fOut.append("</");
        appendUtf8(fOut, level.name);
        fOut.append(">\n");
    } else {
        start.append("/>\n");
        startPiece.insert(level.startOffset, start);
    }
    level.element.clear();
    --fOpen;
    endFullPiece();
}

void TXmlStreamWriter::endFullPiece() {
    if (fOut.size() < PieceBytes)
        return;
    fPieces.append(std::move(fOut));
    fOut = QByteArray();
}

bool TXmlStreamWriter::finish(QByteArrayList *pieces) {
    while (fOpen > 0 && !fGaveUp)
        close();
    if (fGaveUp)
        return false;
    if (!fOut.isEmpty())
        fPieces.append(std::move(fOut));
    fOut = QByteArray();
    *pieces = std::move(fPieces);
    fPieces.clear();
    return true;
}

bool TXmlStreamWriter::finish(QByteArray *out) {
    QByteArrayList pieces;
    if (!finish(&pieces))
        return false;
    *out = pieces.size() == 1 ? pieces.first() : pieces.join();
    return true;
}
