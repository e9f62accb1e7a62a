#include "foundation/records/xmllistsplit.h"

#include "foundation/records/myxmlbase.h"

#include <cstring>
#include <utility>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that end a name. Anything else (UTF-8 included) is taken as part of it: which names are
// valid is for the parser of the pieces to judge.
bool endsName(char c) {
    return isSpace(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'' || c == '?';
}

bool equalsNoCase(const char *begin, const char *end, const char *text) {
    const size_t size = std::strlen(text);
    if (size_t(end - begin) != size)
        return false;
    for (size_t i = 0; i < size; ++i) {
        char c = begin[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != text[i])
            return false;
    }
    return true;
}

class TScanner {
public:
    explicit TScanner(const QByteArray &bytes)
        : fBegin(bytes.constData()), fAt(fBegin), fEnd(fBegin + bytes.size()) {}

    struct TTag {
        const char *nameBegin = nullptr;
        const char *nameEnd = nullptr;
        bool selfClosing = false;
        bool declaresNamespace = false;
    };

    // The byte-order mark, the declaration and the comments before the root; false when any of
    // them is something else or the document is not UTF-8.
    bool prolog() {
        const qptrdiff size = fEnd - fBegin;
        if (size >= 3 && std::memcmp(fAt, "\xEF\xBB\xBF", 3) == 0) {
            fAt += 3;
        } else {
            // UTF-16 or UTF-32, marked or not.
            if (size >= 2 && (std::memcmp(fAt, "\xFE\xFF", 2) == 0 || std::memcmp(fAt, "\xFF\xFE", 2) == 0))
                return false;
            if (std::memchr(fAt, '\0', size_t(qMin<qptrdiff>(size, 4))))
                return false;
        }
        if (startsWith("<?xml") && fAt + 5 < fEnd && (isSpace(fAt[5]) || fAt[5] == '?')) {
            if (!declaration())
                return false;
        }
        for (;;) {
            skipSpace();
            if (fAt >= fEnd)
                return false;
            if (startsWith("<!--")) {
                if (!skipPast(4, "-->"))
                    return false;
                continue;
            }
            // A document type, a processing instruction, or text before the root.
            return *fAt == '<' && fAt + 1 < fEnd && fAt[1] != '!' && fAt[1] != '?' && fAt[1] != '/';
        }
    }

    // Reads the start tag at fAt ('<' there); false when it does not end as a tag.
    bool startTag(TTag &tag) {
        const char *p = fAt + 1;
        tag.nameBegin = p;
        p = nameEnd(p);
        tag.nameEnd = p;
        if (tag.nameEnd == tag.nameBegin)
            return false;
        tag.selfClosing = false;
        tag.declaresNamespace = false;
        for (;;) {
            p = spaceEnd(p);
            if (p >= fEnd)
                return false;
            if (*p == '>') {
                fAt = p + 1;
                return true;
            }
            if (*p == '/') {
                if (p + 1 >= fEnd || p[1] != '>')
                    return false;
                tag.selfClosing = true;
                fAt = p + 2;
                return true;
            }
            TAttribute attribute;
            if (!readAttribute(p, attribute))
                return false;
            const qptrdiff length = attribute.nameEnd - attribute.name;
            if ((length == 5 && std::memcmp(attribute.name, "xmlns", 5) == 0) ||
                (length > 5 && std::memcmp(attribute.name, "xmlns:", 6) == 0))
                tag.declaresNamespace = true;
        }
    }

    // Reads the end tag at fAt ("</" there); false when it does not end as one.
    bool endTag(const char *&nameBegin, const char *&nameEnd) {
        nameBegin = fAt + 2;
        nameEnd = this->nameEnd(nameBegin);
        const char *p = spaceEnd(nameEnd);
        if (nameEnd == nameBegin || p >= fEnd || *p != '>')
            return false;
        fAt = p + 1;
        return true;
    }

    // Moves to the next '<'; false when there is none.
    bool nextMarkup() {
        const void *found = std::memchr(fAt, '<', size_t(fEnd - fAt));
        if (!found)
            return false;
        fAt = static_cast<const char *>(found);
        return true;
    }

    bool startsWith(const char *text) const {
        const size_t size = std::strlen(text);
        return size_t(fEnd - fAt) >= size && std::memcmp(fAt, text, size) == 0;
    }

    // Moves past the first `end` that begins at least `from` bytes after fAt.
    bool skipPast(int from, const char *end) {
        const size_t size = std::strlen(end);
        const char *p = fAt + from;
        for (;;) {
            const char *found =
                static_cast<const char *>(std::memchr(p, end[0], size_t(qMax<qptrdiff>(0, fEnd - p))));
            if (!found || size_t(fEnd - found) < size)
                return false;
            if (std::memcmp(found, end, size) == 0) {
                fAt = found + size;
                return true;
            }
            p = found + 1;
        }
    }

    int offset() const { return int(fAt - fBegin); }
    char at(int ahead) const { return fAt + ahead < fEnd ? fAt[ahead] : '\0'; }

private:
    // A name, an equals sign and a quoted value, spaces allowed around the sign.
    struct TAttribute {
        const char *name = nullptr;
        const char *nameEnd = nullptr;
        const char *value = nullptr; // after the opening quote
        const char *close = nullptr; // the closing quote
    };

    // Where the spaces from p end.
    const char *spaceEnd(const char *p) const {
        while (p < fEnd && isSpace(*p))
            ++p;
        return p;
    }
    // Where the name at p ends (p itself when there is none).
    const char *nameEnd(const char *p) const {
        while (p < fEnd && !endsName(*p))
            ++p;
        return p;
    }
    // Reads the attribute at p and moves p past its closing quote; false when it is none.
    bool readAttribute(const char *&p, TAttribute &attribute) const {
        attribute.name = p;
        attribute.nameEnd = nameEnd(p);
        const char *at = spaceEnd(attribute.nameEnd);
        if (attribute.nameEnd == attribute.name || at >= fEnd || *at != '=')
            return false;
        at = spaceEnd(at + 1);
        if (at >= fEnd || (*at != '"' && *at != '\''))
            return false;
        attribute.value = at + 1;
        attribute.close =
            static_cast<const char *>(std::memchr(attribute.value, *at, size_t(fEnd - attribute.value)));
        if (!attribute.close)
            return false;
        p = attribute.close + 1;
        return true;
    }

    void skipSpace() { fAt = spaceEnd(fAt); }

    // The XML declaration at fAt: version 1.0, and UTF-8 when it names an encoding.
    bool declaration() {
        const char *p = fAt + 5;
        bool versionSeen = false;
        for (;;) {
            p = spaceEnd(p);
            if (p + 1 < fEnd && p[0] == '?' && p[1] == '>') {
                fAt = p + 2;
                return versionSeen;
            }
            TAttribute attribute;
            if (!readAttribute(p, attribute))
                return false;
            const char *value = attribute.value;
            const char *close = attribute.close;
            const QByteArray key(attribute.name, int(attribute.nameEnd - attribute.name));
            if (key == "version") {
                if (!equalsNoCase(value, close, "1.0"))
                    return false;
                versionSeen = true;
            } else if (key == "encoding") {
                if (!equalsNoCase(value, close, "utf-8") && !equalsNoCase(value, close, "utf8"))
                    return false;
            } else if (key != "standalone") {
                return false;
            }
        }
    }

    const char *fBegin;
    const char *fAt;
    const char *fEnd;
};

} // namespace

bool TXmlListSplit::cut(const QByteArray &bytes, const QByteArray &listName, int maxPieces, int minRecords,
                        TXmlListSplit &split) {
    if (maxPieces < 2 || minRecords < 1)
        return false;
    TScanner scan(bytes);
    if (!scan.prolog())
        return false;
    TScanner::TTag tag;
    if (!scan.startTag(tag) || tag.selfClosing || tag.declaresNamespace)
        return false;

    // The open elements, the root first; the list, once found, is at depth 2.
    QVector<std::pair<const char *, const char *>> open;
    open.append(std::make_pair(tag.nameBegin, tag.nameEnd));
    int contentBegin = -1;
    QVector<int> starts;
    while (scan.nextMarkup()) {
        const int at = scan.offset();
        const char next = scan.at(1);
        if (next == '/') {
            const char *nameBegin = nullptr;
            const char *nameEnd = nullptr;
            if (!scan.endTag(nameBegin, nameEnd))
                return false;
            const auto &top = open.last();
            if (top.second - top.first != nameEnd - nameBegin ||
                std::memcmp(top.first, nameBegin, size_t(nameEnd - nameBegin)) != 0)
                return false;
            open.removeLast();
            if (contentBegin >= 0 && open.size() == 1) {
                // The list's end.
                const int records = starts.size();
                const int pieces = qMin(maxPieces, records / minRecords);
                if (pieces < 2)
                    return false;
                split.fBounds.clear();
                split.fBounds.reserve(pieces + 1);
                split.fBounds.append(contentBegin);
                for (int k = 1; k < pieces; ++k)
                    split.fBounds.append(starts.at(int(qint64(records) * k / pieces)));
                split.fBounds.append(at);
                split.fRecords = records;
                return true;
            }
            if (open.isEmpty())
                return false; // the root ended without the list
        } else if (next == '!') {
            if (scan.startsWith("<!--")) {
                if (!scan.skipPast(4, "-->"))
                    return false;
            } else if (scan.startsWith("<![CDATA[")) {
                if (!scan.skipPast(9, "]]>"))
                    return false;
            } else {
                return false;
            }
        } else if (next == '?') {
            return false;
        } else {
            if (!scan.startTag(tag))
                return false;
            if (contentBegin >= 0) {
                if (open.size() == 2)
                    starts.append(at);
            } else if (open.size() == 1 && tag.nameEnd - tag.nameBegin == listName.size() &&
                       std::memcmp(tag.nameBegin, listName.constData(), size_t(listName.size())) == 0) {
                // The first list of that name: the only one read.
                if (tag.selfClosing || tag.declaresNamespace)
                    return false;
                contentBegin = scan.offset();
            }
            if (!tag.selfClosing) {
                if (open.size() >= TMyXmlBase::MaxNestingDepth)
                    return false;
                open.append(std::make_pair(tag.nameBegin, tag.nameEnd));
            }
        }
    }
    return false;
}
