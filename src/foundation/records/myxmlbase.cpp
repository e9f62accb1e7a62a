#include "foundation/records/myxmlbase.h"

#include "foundation/globalconst.h"
#include "foundation/records/xmldepthscan.h"
#include "foundation/records/xmlstreamwriter.h"
#include "foundation/util/debuglog.h"

#include <QDebug>
#include <QDomDocument>
#include <QHash>
#include <QUuid>
#include <memory>
#include <typeinfo>
#include <vector>

MyBaseClass::~MyBaseClass() = default;

void MyBaseClass::dummy() {
    qCDebug(lcKvzDebug) << "MyBaseClass::dummy";
}

// ---- child index ----

namespace {

// The children of one element by name, as far as they have been looked at: the first
// child element of each name, in an open-addressing table that keeps its storage from one
// scope to the next. Holding the element keeps its node alive, so no other element can take
// its identity while the index is in use; clear() lets go of every node when the scope ends.
struct ChildIndex {
    struct Slot {
        QString name;
        QDomElement element;
        uint hash = 0;
        bool filled = false;
    };

    QDomElement parent;
    QDomDocument document;
    std::vector<Slot> table; // a power of two in size, at most half full
    std::vector<size_t> filledSlots;
    // Last child looked at; null before the first.
    QDomNode cursor;
    // The parent's last child when the index was last in step with it.
    QDomNode tail;
    // Every child has been looked at.
    bool complete = false;

    static uint hashOf(const QString &name) { return qHash(name, qGlobalQHashSeed()); }

    void start(const QDomElement &element) {
        parent = element;
        document = element.ownerDocument();
        clearTable();
        cursor.clear();
        tail = element.lastChild();
        complete = false;
    }

    void clear() {
        parent.clear();
        document.clear();
        clearTable();
        cursor.clear();
        tail.clear();
        complete = false;
    }

    void clearTable() {
        for (size_t i : filledSlots)
            table[i] = Slot();
        filledSlots.clear();
        // A huge element (a hostile file) should not pin its table for the thread's life.
        if (table.size() > 4096)
            std::vector<Slot>().swap(table);
    }

    const Slot *lookup(const QString &name, uint hash) const {
        if (table.empty())
            return nullptr;
        const size_t mask = table.size() - 1;
        for (size_t i = hash & mask; table[i].filled; i = (i + 1) & mask) {
            if (table[i].hash == hash && table[i].name == name)
                return &table[i];
        }
        return nullptr;
    }

    void place(Slot &&slot) {
        const size_t mask = table.size() - 1;
        size_t i = slot.hash & mask;
        while (table[i].filled)
            i = (i + 1) & mask;
        table[i] = std::move(slot);
        filledSlots.push_back(i);
    }

    void insert(const QString &name, uint hash, const QDomElement &element) {
        if ((filledSlots.size() + 1) * 2 > table.size()) {
            std::vector<Slot> old(std::max<size_t>(64, table.size() * 2));
            old.swap(table);
            filledSlots.clear();
            for (Slot &slot : old) {
                if (slot.filled)
                    place(std::move(slot));
            }
        }
        Slot slot;
        slot.name = name;
        slot.element = element;
        slot.hash = hash;
        slot.filled = true;
        place(std::move(slot));
    }

    // Looks `name` up, scanning on from the cursor as far as needed. *known tells whether
    // the element was met in an earlier call.
    QDomElement scan(const QString &name, uint hash, bool *known) {
        if (const Slot *slot = lookup(name, hash)) {
            *known = true;
            return slot->element;
        }
        *known = false;
        if (complete)
            return QDomElement();
        QDomNode node = cursor.isNull() ? parent.firstChild() : cursor.nextSibling();
        while (!node.isNull()) {
            cursor = node;
            if (node.isElement()) {
                const QDomElement element = node.toElement();
                const QString tag = element.tagName();
                if (tag == name) {
                    // Not in the table (looked up above): this is the first of its name.
                    insert(tag, hash, element);
                    return element;
                }
                const uint tagHash = hashOf(tag);
                if (!lookup(tag, tagHash))
                    insert(tag, tagHash, element);
            }
            node = node.nextSibling();
        }
        complete = true;
        return QDomElement();
    }

    // The first child element `name`, null when there is none.
    QDomElement find(const QString &name, uint hash) {
        // Children added at the end by someone else: look again from the start.
        if (parent.lastChild() != tail)
            start(parent);
        bool known = false;
        QDomElement element = scan(name, hash, &known);
        // An element met earlier may have been taken out since, and a scan that ends
        // short of the last child resumed from a child that was taken out.
        const bool stale = element.isNull() ? cursor != tail : known && element.parentNode() != parent;
        if (stale) {
            start(parent);
            element = scan(name, hash, &known);
        }
        return element;
    }

    // Records `element`, just appended to the parent after find(name, hash) returned null.
    void appended(const QString &name, uint hash, const QDomElement &element) {
        insert(name, hash, element);
        cursor = element;
        tail = element;
    }
};

// Indexes of the scopes open on this thread, innermost last. The objects are reused from
// one scope to the next.
thread_local std::vector<std::unique_ptr<ChildIndex>> tIndexes;
thread_local size_t tOpenIndexes = 0;
// The index of the last record read from a stream, kept for the next record when the stream
// hands out the same element again (FieldScope::Keep / Resume).
thread_local std::unique_ptr<ChildIndex> tKeptIndex;

// The index of `parent` when a scope is open for it on this thread. An empty name matches
// any element in the plain lookup, so it never goes through an index.
ChildIndex *indexFor(const QDomElement &parent, const QString &name) {
    if (name.isEmpty() || parent.isNull())
        return nullptr;
    for (size_t i = tOpenIndexes; i > 0; --i) {
        ChildIndex *index = tIndexes[i - 1].get();
        if (index->parent == parent)
            return index;
    }
    return nullptr;
}

// appendUniqueTag; also hands out the document to create further nodes in.
QDomElement uniqueChild(QDomElement &parent, const QString &name, QDomDocument *document) {
    if (TXmlStreamWriter *stream = TXmlStreamWriter::owning(parent)) {
        // The caller will fill the element through the DOM: only a DOM build can follow.
        stream->giveUp();
        QDomDocument scratch;
        if (document)
            *document = scratch;
        return scratch.createElement(name);
    }
    ChildIndex *index = indexFor(parent, name);
    const uint hash = index ? ChildIndex::hashOf(name) : 0;
    QDomElement element = index ? index->find(name, hash) : parent.firstChildElement(name);
    if (!element.isNull()) {
        while (element.hasChildNodes())
            element.removeChild(element.firstChild());
        if (document)
            *document = index ? index->document : parent.ownerDocument();
        return element;
    }
    QDomDocument doc = index ? index->document : parent.ownerDocument();
    element = doc.createElement(name);
    parent.appendChild(element);
    if (index)
        index->appended(name, hash, element);
    if (document)
        *document = doc;
    return element;
}

// The envelope of a record: its root element in a document of its own, and the declaration
// line that goes before it. Each root name's envelope is parsed once per thread and copied
// for every serialisation after that. The declaration is kept out of the document and
// written as the toolkit writes it: a declaration node would make every save look for an
// encoding in it with a regular expression, which costs more than a small record's fields.
struct Envelope {
    QDomDocument document;
    QByteArray declaration;
};

// Root names come from the record classes, so the cache stays small; the bound is only a
// backstop.
thread_local QHash<QString, Envelope> tEnvelopes;
constexpr int MaxEnvelopes = 256;

// The envelope for `rootName`; false when the envelope text does not parse.
bool envelopeFor(const QString &rootName, Envelope *envelope) {
    auto known = tEnvelopes.constFind(rootName);
    if (known == tEnvelopes.constEnd()) {
        const QString text = QStringLiteral("<?xml version='1.0'?><%1 version='%2'></%1>")
                                 .arg(rootName)
                                 .arg(GlobalConst::VersionNumber);
        Envelope parsed;
        if (!parsed.document.setContent(text, false))
            return false;
        const QDomNode first = parsed.document.firstChild();
        if (first.isProcessingInstruction() && first.nodeName() == QLatin1String("xml")) {
            const QDomProcessingInstruction declaration = first.toProcessingInstruction();
            parsed.declaration = (QStringLiteral("<?") + declaration.target() + QLatin1Char(' ') +
                                  declaration.data() + QStringLiteral("?>\n"))
                                     .toUtf8();
            parsed.document.removeChild(first);
        }
        if (tEnvelopes.size() >= MaxEnvelopes)
            tEnvelopes.clear();
        known = tEnvelopes.insert(rootName, parsed);
    }
    envelope->document = known->document.cloneNode(true).toDocument();
    envelope->declaration = known->declaration;
    return true;
}

} // namespace

TMyXmlBase::FieldScope::FieldScope(const QDomElement &element, Reuse reuse)
    : fActive(!element.isNull()), fKeep(reuse != Fresh) {
    if (!fActive)
        return;
    if (tIndexes.size() == tOpenIndexes)
        tIndexes.push_back(std::make_unique<ChildIndex>());
    std::unique_ptr<ChildIndex> &slot = tIndexes[tOpenIndexes++];
    if (reuse == Resume && tKeptIndex && tKeptIndex->parent == element)
        slot.swap(tKeptIndex);
    else
        slot->start(element);
}

TMyXmlBase::FieldScope::~FieldScope() {
    if (!fActive)
        return;
    std::unique_ptr<ChildIndex> &slot = tIndexes[--tOpenIndexes];
    if (fKeep) {
        slot.swap(tKeptIndex);
        if (!slot)
            slot = std::make_unique<ChildIndex>();
    }
    slot->clear();
}

void TMyXmlBase::forgetKeptIndex() {
    if (tKeptIndex)
        tKeptIndex->clear();
}

namespace {

QDomElement domChild(QDomElement &parent, const QString &name, bool unique) {
    if (unique)
        return uniqueChild(parent, name, nullptr);
    QDomElement element = parent.ownerDocument().createElement(name);
    parent.appendChild(element);
    return element;
}

} // namespace

TMyXmlBase::ChildWriter::ChildWriter(QDomElement &parent, const QString &name, bool unique)
    : fStream(TXmlStreamWriter::owning(parent)),
      fElement(fStream ? fStream->openChild(parent, name, unique) : domChild(parent, name, unique)),
      fScope(fStream ? QDomElement() : fElement) {}

TMyXmlBase::ChildWriter::~ChildWriter() {
    if (fStream)
        fStream->closeChild(fElement);
}

QDomElement TMyXmlBase::childElement(const QDomElement &parent, const QString &name) {
    ChildIndex *index = indexFor(parent, name);
    return index ? index->find(name, ChildIndex::hashOf(name)) : parent.firstChildElement(name);
}

// ---- records ----

TMyXmlBase::TMyXmlBase() : fMutex(new QRecursiveMutex()) {}

TMyXmlBase::~TMyXmlBase() {
    delete fMutex;
}

void TMyXmlBase::resetDefault() {
    QMutexLocker locker(fMutex);
    QDomElement none;
    unSerializeFromNode(none);
}

void TMyXmlBase::assign(TMyXmlBase &other) {
    if (typeid(*this) != typeid(other))
        return;
    if (&other == this)
        return;
    QByteArray bytes;
    if (!other.serialize(bytes))
        return;
    unSerialize(bytes);
}

bool TMyXmlBase::serialize(QByteArray &out) {
    if (XmlRootName.isEmpty())
        qCDebug(lcKvzDebug) << "Warning! XmlRootName is empty.";
    const QByteArray bytes = writeDocument(
        XmlRootName,
        [this](QDomElement &root) {
            QMutexLocker locker(fMutex);
            serializeToNode(root);
        },
        WriteMode::Dom);
    if (bytes.isNull())
        return false;
    out = bytes;
    return true;
}

QByteArray TMyXmlBase::writeDocument(const QString &rootName,
                                     const std::function<void(QDomElement &)> &content, WriteMode mode,
                                     WriteMode *used) {
    Envelope envelope;
    if (!envelopeFor(rootName, &envelope))
        return QByteArray();
    if (mode == WriteMode::Stream) {
        TXmlStreamWriter stream(envelope.declaration, rootName, QString::number(GlobalConst::VersionNumber));
        {
            TXmlStreamWriter::Active active(&stream);
            content(stream.root());
        }
        QByteArray out;
        if (stream.finish(&out)) {
            if (used)
                *used = WriteMode::Stream;
            return out;
        }
    }
    if (used)
        *used = WriteMode::Dom;
    QDomElement root = envelope.document.documentElement();
    {
        FieldScope scope(root);
        content(root);
    }
    return envelope.declaration + envelope.document.toByteArray(1);
}

void TMyXmlBase::writeListItem(QDomElement &container, TMyXmlBase &item) {
    QMutexLocker locker(item.fMutex);
    ChildWriter child(container, item.XmlRootName, false);
    item.serializeToNode(child.element());
}

TMyXmlBase::TDocumentStream::TDocumentStream(const QString &rootName) {
    Envelope envelope;
    if (envelopeFor(rootName, &envelope))
        fStream = std::make_unique<TXmlStreamWriter>(envelope.declaration, rootName,
                                                     QString::number(GlobalConst::VersionNumber));
}

TMyXmlBase::TDocumentStream::~TDocumentStream() {
    closeList();
}

void TMyXmlBase::TDocumentStream::openList(const QString &name) {
    closeList();
    if (!fStream)
        return;
    TXmlStreamWriter::Active active(fStream.get());
    fList = std::make_unique<ChildWriter>(fStream->root(), name, true);
}

void TMyXmlBase::TDocumentStream::append(TMyXmlBase &item) {
    if (!fList)
        return;
    TXmlStreamWriter::Active active(fStream.get());
    writeListItem(fList->element(), item);
}

void TMyXmlBase::TDocumentStream::closeList() {
    if (!fList)
        return;
    TXmlStreamWriter::Active active(fStream.get());
    fList.reset();
}

QByteArrayList TMyXmlBase::TDocumentStream::finish() {
    closeList();
    QByteArrayList pieces;
    if (!fStream || !fStream->finish(&pieces))
        return QByteArrayList();
    return pieces;
}

bool TMyXmlBase::parseDocument(const QByteArray &bytes, QDomDocument &document) {
    document.clear();
    if (TXmlDepthScan::nestingBound(bytes, MaxNestingDepth) > MaxNestingDepth)
        return false;
    if (document.setContent(bytes, false))
        return true;
    document.clear();
    return false;
}

bool TMyXmlBase::unSerializeChecked(const QByteArray &in, const QString *rootName) {
    QDomDocument doc;
    const bool parsed = parseDocument(in, doc);
    QDomElement element;
    if (parsed) {
        element = doc.documentElement();
    } else {
        // A detached empty element: every reader falls back to its default.
        element = doc.createElement(QStringLiteral("Temp document"));
    }
    {
        QMutexLocker locker(fMutex);
        FieldScope scope(element);
        unSerializeFromNode(element);
    }
    if (!parsed || element.isNull())
        return false;
    return rootName == nullptr || element.tagName() == *rootName;
}

bool TMyXmlBase::unSerialize(const QByteArray &in) {
    unSerializeChecked(in, nullptr);
    return true;
}

bool TMyXmlBase::tryUnSerialize(const QByteArray &in) {
    return unSerializeChecked(in, &XmlRootName);
}

QString TMyXmlBase::serializeToBase64() {
    QByteArray bytes;
    if (!serialize(bytes))
        return QString();
    return QString::fromLatin1(bytes.toBase64());
}

bool TMyXmlBase::unSerializeFromBase64(const QString &text) {
    return unSerialize(QByteArray::fromBase64(text.toLatin1()));
}

void TMyXmlBase::serializeToParentNode(QDomElement &parent) {
    QMutexLocker locker(fMutex);
    ChildWriter child(parent, XmlRootName, true);
    serializeToNode(child.element());
}

void TMyXmlBase::unSerializeFromParentNode(QDomElement &parent) {
    QDomElement element = childElement(parent, XmlRootName);
    if (element.isNull())
        return;
    QMutexLocker locker(fMutex);
    FieldScope scope(element);
    unSerializeFromNode(element);
}

QDomElement TMyXmlBase::appendUniqueTag(QDomElement &parent, const QString &name) {
    return uniqueChild(parent, name, nullptr);
}

QString TMyXmlBase::xmlSafeText(const QString &text) {
    auto allowed = [](uint c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
               (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    };
    // Fast path: most texts need no change.
    bool clean = true;
    for (int i = 0; i < text.size() && clean; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (!allowed(c.unicode()))
            clean = false;
    }
    if (clean)
        return text;
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            result.append(c);
            result.append(text.at(++i));
        } else if (allowed(c.unicode())) {
            result.append(c);
        }
    }
    return result;
}

// ---- typed fields ----

namespace {

// The parser drops character data made only of white space (QChar::isSpace, not only XML's
// four characters) but keeps a CDATA section, so such a text is written as one. It cannot
// hold "]]>".
bool isOnlyWhiteSpace(const QString &text) {
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return !text.isEmpty();
}

void writeText(QDomElement &parent, const QString &name, const QString &text) {
    if (TXmlStreamWriter *stream = TXmlStreamWriter::owning(parent)) {
        stream->writeLeaf(parent, name, text, isOnlyWhiteSpace(text));
        return;
    }
    QDomDocument document;
    QDomElement element = uniqueChild(parent, name, &document);
    if (isOnlyWhiteSpace(text))
        element.appendChild(document.createCDATASection(text));
    else
        element.appendChild(document.createTextNode(text));
}

} // namespace

// The text of the first child element `name`; null when the element is missing.
QString TMyXmlBase::childText(const QDomElement &parent, const QString &name, bool *present) {
    const QDomElement element = childElement(parent, name);
    *present = !element.isNull();
    if (!*present)
        return QString();
    // Most fields hold a single text node: its own string, shared rather than copied.
    const QDomNode only = element.firstChild();
    if (!only.isNull() && only.nextSibling().isNull() &&
        (only.nodeType() == QDomNode::TextNode || only.nodeType() == QDomNode::CDATASectionNode)) {
        const QString value = only.nodeValue();
        if (!value.isNull())
            return value;
    }
    return element.text();
}

void TMyXmlBase::writeStringNodeValue(QDomElement &parent, const QString &name, const QString &value) const {
    // A single character XML cannot carry would make the whole document unreadable for
    // the reader, so such characters are dropped.
    writeText(parent, name, xmlSafeText(value));
}

QString TMyXmlBase::readStringNodeValue(const QDomElement &parent, const QString &name,
                                        const QString &def) const {
    bool present = false;
    const QString text = childText(parent, name, &present);
    return present ? text : def;
}

void TMyXmlBase::writeBoolNodeValue(QDomElement &parent, const QString &name, bool value) const {
    writeText(parent, name, value ? GlobalConst::sTrue : GlobalConst::sFalse);
}

bool TMyXmlBase::readBoolNodeValue(const QDomElement &parent, const QString &name, bool def) const {
    bool present = false;
    const QString text = childText(parent, name, &present);
    if (text == GlobalConst::sTrue)
        return true;
    if (text == GlobalConst::sFalse)
        return false;
    return def;
}

void TMyXmlBase::writeInt32NodeValue(QDomElement &parent, const QString &name, qint32 value) const {
    writeText(parent, name, QString::number(value));
}

qint32 TMyXmlBase::readInt32NodeValue(const QDomElement &parent, const QString &name, qint32 def) const {
    bool present = false;
    const QString text = childText(parent, name, &present);
    bool ok = false;
    const qint32 value = text.toInt(&ok, 10);
    return ok ? value : def;
}

void TMyXmlBase::writeUInt32NodeValue(QDomElement &parent, const QString &name, quint32 value) const {
    writeText(parent, name, QString::number(value));
}

quint32 TMyXmlBase::readUInt32NodeValue(const QDomElement &parent, const QString &name, quint32 def) const {
    bool present = false;
    const QString text = childText(parent, name, &present);
    // A negative text is outside the unsigned range, whatever the conversion would wrap it to.
    if (text.trimmed().startsWith(QLatin1Char('-')))
        return def;
    bool ok = false;
    const quint32 value = text.toUInt(&ok, 10);
    return ok ? value : def;
}

void TMyXmlBase::writeInt64NodeValue(QDomElement &parent, const QString &name, qint64 value) const {
    writeText(parent, name, QString::number(value));
}

qint64 TMyXmlBase::readInt64NodeValue(const QDomElement &parent, const QString &name, qint64 def) const {
    bool present = false;
    const QString text = childText(parent, name, &present);
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : def;
}

void TMyXmlBase::writeDataNodeValue(QDomElement &parent, const QString &name, const QByteArray &value) const {
    writeText(parent, name, QString::fromLatin1(value.toBase64()));
}

QByteArray TMyXmlBase::readDataNodeValue(const QDomElement &parent, const QString &name) const {
    bool present = false;
    const QString text = childText(parent, name, &present);
    // Characters outside the base64 alphabet are skipped by the decoder.
    return QByteArray::fromBase64(text.toLatin1());
}

// ---- TMyXmlBaseWithId ----

TMyXmlBaseWithId::TMyXmlBaseWithId() : fId(QUuid::createUuid().toString()) {}

TMyXmlBaseWithId::~TMyXmlBaseWithId() = default;

void TMyXmlBaseWithId::serializeToNode(QDomElement &element) {
    element.setAttribute(QStringLiteral("id"), xmlSafeText(fId));
}

void TMyXmlBaseWithId::unSerializeFromNode(QDomElement &element) {
    fId = element.attribute(QStringLiteral("id"), QString());
}
