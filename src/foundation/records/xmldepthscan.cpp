#include "foundation/records/xmldepthscan.h"

#include <QBuffer>
#include <QString>
#include <QXmlInputSource>

namespace {

// The text exactly as the DOM parser sees it: QDomDocument::setContent(QByteArray) reads
// through a QXmlInputSource over a QBuffer, which picks the encoding from a byte-order mark, the
// first bytes or the encoding declaration, and decodes chunk by chunk. The same class over the
// same kind of device gives the same characters.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
QString decodedAsTheParserReadsIt(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QXmlInputSource source(&buffer);
    QString text;
    // A chunk may decode to nothing (a stateful codec's shift sequences) before the end.
    do {
        source.fetchData();
        text += source.data();
    } while (!buffer.atEnd());
    return text;
}
QT_WARNING_POP

class Scanner {
public:
    Scanner(const QString &text, int stopAbove)
        : fText(text), fChars(text.constData()), fSize(text.size()), fStopAbove(stopAbove) {}

    int run() {
        int i = 0;
        while (i < fSize && bound() <= fStopAbove) {
            i = fText.indexOf(QLatin1Char('<'), i);
            if (i < 0 || i + 1 >= fSize)
                break;
            const QChar next = fChars[i + 1];
            if (next == QLatin1Char('/')) {
                // An end tag the parser would refuse stops the parse; what it built before
                // has already been counted.
                if (fDepth > 0)
                    --fDepth;
                i += 2;
            } else if (next == QLatin1Char('?')) {
                i = skipPast(i + 2, QLatin1String("?>"));
            } else if (next == QLatin1Char('!')) {
                if (startsWith(i, QLatin1String("<!--")))
                    i = skipPast(i + 4, QLatin1String("-->"));
                else if (startsWith(i, QLatin1String("<![CDATA[")))
                    i = skipPast(i + 9, QLatin1String("]]>"));
                else
                    i = skipDeclaration(i + 2);
            } else {
                // An empty element is a level of its own too, below which nothing nests.
                bool selfClosing = false;
                i = endOfStartTag(i + 1, &selfClosing);
                fDeepest = qMax(fDeepest, fDepth + 1);
                if (!selfClosing)
                    ++fDepth;
            }
        }
        return bound();
    }

private:
    // Entities declared in the document type may expand into elements at the deepest point
    // of the content, and one expansion never uses the same entity twice, so their start tags
    // add up to at most the number of start tags declared.
    int bound() const { return fDeepest + fDeclaredStartTags; }

    bool startsWith(int at, QLatin1String what) const {
        return QStringRef(&fText, at, qMin(what.size(), fSize - at)) == what;
    }

    int skipPast(int from, QLatin1String end) const {
        const int at = fText.indexOf(end, from);
        return at < 0 ? fSize : at + end.size();
    }

    // A '<' that opens an element rather than an end tag, a declaration or an instruction.
    bool opensElement(int at) const {
        if (at + 1 >= fSize)
            return false;
        const QChar next = fChars[at + 1];
        return next != QLatin1Char('/') && next != QLatin1Char('!') && next != QLatin1Char('?');
    }

    // From just after "<": the index after the tag's '>'. Quoted attribute values may hold '>'
    // and '/'; they cannot hold '<', so a '<' ends the tag there and the tag counts as open.
    int endOfStartTag(int from, bool *selfClosing) const {
        QChar quote;
        for (int j = from; j < fSize; ++j) {
            const QChar c = fChars[j];
            if (c == QLatin1Char('<'))
                return j;
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                *selfClosing = fChars[j - 1] == QLatin1Char('/');
                return j + 1;
            }
        }
        return fSize;
    }

    // From just after "<!" of a declaration (the document type with its internal subset):
    // the index after its closing '>'. Counts every start tag inside, quoted or not.
    int skipDeclaration(int from) {
        QChar quote;
        int brackets = 0;
        int j = from;
        while (j < fSize) {
            const QChar c = fChars[j];
            if (c == QLatin1Char('<') && opensElement(j))
                ++fDeclaredStartTags;
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('<') && startsWith(j, QLatin1String("<!--"))) {
                j = skipPast(j + 4, QLatin1String("-->"));
                continue;
            } else if (c == QLatin1Char('<') && startsWith(j, QLatin1String("<?"))) {
                j = skipPast(j + 2, QLatin1String("?>"));
                continue;
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('[')) {
                ++brackets;
            } else if (c == QLatin1Char(']')) {
                if (brackets > 0)
                    --brackets;
            } else if (c == QLatin1Char('>') && brackets == 0) {
                return j + 1;
            }
            ++j;
        }
        return fSize;
    }

    const QString &fText;
    const QChar *fChars;
    const int fSize;
    const int fStopAbove;
    int fDepth = 0;
    int fDeepest = 0;
    int fDeclaredStartTags = 0;
};

} // namespace

int TXmlDepthScan::nestingBound(const QByteArray &bytes, int stopAbove) {
    const QString text = decodedAsTheParserReadsIt(bytes);
    return Scanner(text, stopAbove).run();
}
