#pragma once
// Base of every record that is written to a file or carried inside a message.
//
// A record names its root element (XmlRootName) and writes and reads its own fields as
// child elements through the typed writers and readers below; the envelope (declaration,
// root with version="70250"), the byte and base64 forms, copying and the list helpers
// come from here. Every record owns a recursive mutex (fMutex) that serialize(),
// unSerialize(), resetDefault() and the parent-node operations hold around
// serializeToNode()/unSerializeFromNode().
#include <QByteArray>
#include <QByteArrayList>
#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <functional>
#include <memory>

#include "foundation/records/xmlrecordstream.h"

class TXmlStreamWriter;

class MyBaseClass {
public:
    virtual ~MyBaseClass();
    // Writes a debug line; nothing relies on it.
    virtual void dummy();
};

class TMyXmlBase : public MyBaseClass {
public:
    TMyXmlBase();
    ~TMyXmlBase() override;
    // A record owns its mutex: copy with assign(), never by value.
    TMyXmlBase(const TMyXmlBase &) = delete;
    TMyXmlBase &operator=(const TMyXmlBase &) = delete;

    // Every field back to its reader's default (unSerializeFromNode on a null element);
    // a record with an identifier ends with an empty fId. Takes fMutex.
    virtual void resetDefault();
    // Equal copy of `other` when both have the same dynamic type, else nothing. Takes
    // other's lock to serialise, then this record's lock to read; never both at once.
    virtual void assign(TMyXmlBase &other);
    // The whole record as UTF-8 document bytes (one-space indentation). False, with
    // `out` untouched, when XmlRootName does not make a parsable document.
    virtual bool serialize(QByteArray &out);
    // Fills the record from document bytes; always true. Input that is not well-formed
    // gives every field its default; the root's name and version are not looked at.
    virtual bool unSerialize(const QByteArray &in);
    // Base64 of serialize()'s bytes, empty when serialize() fails.
    virtual QString serializeToBase64();
    // unSerialize() of the decoded text.
    virtual bool unSerializeFromBase64(const QString &text);
    // Write/read the record's fields as children (and attributes) of `element`.
    virtual void serializeToNode(QDomElement &element) = 0;
    virtual void unSerializeFromNode(QDomElement &element) = 0;
    // Writes the record as the first child of `parent` named XmlRootName (emptied and
    // reused when present, else appended). Takes fMutex.
    virtual void serializeToParentNode(QDomElement &parent);
    // Reads the record from the first child of `parent` named XmlRootName; unchanged
    // when there is none. Takes fMutex.
    virtual void unSerializeFromParentNode(QDomElement &parent);

    // Typed fields. Each writer replaces the content of the first child element `name`
    // of `parent` (creating it when missing) with one text node holding the value.
    // Each reader looks at the first child element `name` and returns `def` when it is
    // missing or its text is not a valid value of the type (see the .cpp for the rules).
    virtual void writeStringNodeValue(QDomElement &parent, const QString &name, const QString &value) const;
    virtual QString readStringNodeValue(const QDomElement &parent, const QString &name,
                                        const QString &def) const;
    virtual void writeBoolNodeValue(QDomElement &parent, const QString &name, bool value) const;
    virtual bool readBoolNodeValue(const QDomElement &parent, const QString &name, bool def) const;
    virtual void writeInt32NodeValue(QDomElement &parent, const QString &name, qint32 value) const;
    virtual qint32 readInt32NodeValue(const QDomElement &parent, const QString &name, qint32 def) const;
    virtual void writeUInt32NodeValue(QDomElement &parent, const QString &name, quint32 value) const;
    virtual quint32 readUInt32NodeValue(const QDomElement &parent, const QString &name, quint32 def) const;
    virtual void writeInt64NodeValue(QDomElement &parent, const QString &name, qint64 value) const;
    virtual qint64 readInt64NodeValue(const QDomElement &parent, const QString &name, qint64 def) const;
    virtual void writeDataNodeValue(QDomElement &parent, const QString &name, const QByteArray &value) const;
    virtual QByteArray readDataNodeValue(const QDomElement &parent, const QString &name) const;

    // As unSerialize() (the record is filled the same way), but tells whether the input
    // was a well-formed document whose root element is named XmlRootName. Use it where a
    // peer's reply must parse as this record.
    bool tryUnSerialize(const QByteArray &in);

    // Deepest element nesting a document may have to be read at all. Our records nest a
    // handful of levels; the toolkit's DOM recurses once per level, so without a bound a small
    // hostile document overflows the reading thread's stack.
    static constexpr int MaxNestingDepth = 256;
    // Parses `bytes` into `document` the way every record read does (no namespace
    // processing). False, with `document` empty, when the bytes could nest deeper than
    // MaxNestingDepth (checked before anything is built) or are not well-formed. Anything
    // that reads our XML into a DOM outside the records uses this too.
    static bool parseDocument(const QByteArray &bytes, QDomDocument &document);

    // First child element `name` of `parent` with all its child nodes removed
    // (attributes stay); when there is none, a new element appended to `parent`.
    static QDomElement appendUniqueTag(QDomElement &parent, const QString &name);

    // `text` without the characters XML 1.0 cannot carry (controls other than tab, LF
    // and CR, unpaired surrogates, U+FFFE, U+FFFF). The string writer and the id
    // attribute use it; records that write attributes of their own should too.
    static QString xmlSafeText(const QString &text);

    // Writes `items` as children of the container element `name` of `parent` (a second
    // save replaces the first). Each item is written under its own lock.
    template <class T>
    static void saveList(const QString &name, const QList<T *> &items, QDomElement &parent);
    // Appends a new T for each child of the container `name` whose element name is T's
    // XmlRootName; other children are skipped. A missing container leaves `items` as it
    // was. Items are appended: callers empty (and delete) their list first.
    template <class T>
    static void loadList(const QString &name, QList<T *> &items, const QDomElement &parent);
    // The same for the list a stream has just entered (TXmlRecordStream::enterChild): each child
    // element named as T's root becomes a new T read from its own element; others are skipped.
    // Ends with the list, or where the stream gives up (declined()).
    template <class T> static void loadList(TXmlRecordStream &stream, QList<T *> &items);
    // Merge by fId (T derives from TMyXmlBaseWithId): each destination item whose fId
    // equals a source item's is assigned from it; a source item with no match is copied
    // into a new item from `factory()` appended to `destination`; destination items
    // whose fId is absent from `source` are removed and deleted, the rest keep their order.
    template <class T, class Factory>
    static void assignList(const QList<T *> &source, QList<T *> &destination, Factory factory);

    // How writeDocument() makes its bytes: by building the DOM and writing it out, or by
    // streaming each field as the serialisers write it. Both give the same bytes.
    enum class WriteMode { Dom, Stream };
    // The bytes of a document whose root element is `rootName` (with the version attribute,
    // as serialize() writes it) and whose content `content` writes into the root element it
    // is given, through this class's operations: the typed writers, saveList,
    // serializeToParentNode, and attributes set on the element itself. A null array when
    // `rootName` does not make a document. Stream gives Dom's bytes without building the tree,
    // for large documents; whatever it cannot mirror exactly (a name written twice into one
    // element, nodes added through the DOM), it leaves to a DOM build of the whole document.
    // Serialisers called this way must only write to their element, never read from it.
    // `used`, when given, tells which way the bytes were made.
    static QByteArray writeDocument(const QString &rootName,
                                    const std::function<void(QDomElement &root)> &content,
                                    WriteMode mode = WriteMode::Stream, WriteMode *used = nullptr);

private:
    class ChildWriter;

public:
    // A document streamed in steps, so that a large one can be written between other work
    // on the same thread (a book saved on the GUI thread a slice at a time): lists of the
    // root are opened, filled item by item and closed, each item written under its lock as
    // saveList writes it. The bytes are writeDocument's for the same content, or empty when
    // the stream cannot mirror a serialiser; the caller then writes the document in one go.
    // One thread only, and no other document may be streamed on it between two steps.
    class TDocumentStream {
    public:
        explicit TDocumentStream(const QString &rootName);
        ~TDocumentStream();
        TDocumentStream(const TDocumentStream &) = delete;
        TDocumentStream &operator=(const TDocumentStream &) = delete;

        // Opens the list `name` in the root, closing the one open before.
        void openList(const QString &name);
        // Writes one item into the open list; nothing without one.
        void append(TMyXmlBase &item);
        void closeList();
        // Closes the open list and returns the document's bytes in pieces, in order (a large
        // document is never copied into one array here; join them, or write them one after
        // the other); none when the stream could not mirror a serialiser (see above).
        QByteArrayList finish();

    private:
        std::unique_ptr<TXmlStreamWriter> fStream;
        std::unique_ptr<ChildWriter> fList;
    };

    // The record's own lock; never null. Recursive: a record's serialiser may call its
    // own guarded getters, and list operations lock items inside a locked record.
    QRecursiveMutex *fMutex;
    // Name of the root element; set by every concrete constructor, never changed after.
    QString XmlRootName;

protected:
    // Fills the record from `in`; returns whether `in` was well-formed and, when
    // `rootName` is not null, whether its root element is named *rootName.
    bool unSerializeChecked(const QByteArray &in, const QString *rootName);

private:
    // While a record reads or writes its element through the operations of this class,
    // the element's children are indexed by name on the calling thread, so each typed
    // field costs about the same whatever the number of fields before it (a plain lookup
    // walks all earlier siblings). The index keeps the first-match rules exactly: it
    // records the first child of each name in document order and notices children added
    // at the end or removed behind its back. Inside serializeToNode/unSerializeFromNode,
    // add children to the element only at its end (the writers, appendUniqueTag and
    // saveList do so).
    //
    // Records read one after another from a stream come in elements the stream reuses: when it
    // hands out the same element again with the same children (TXmlRecordStream::sameShape),
    // the index made for the record before still holds, and is kept for the next (Keep, then
    // Resume).
    class FieldScope {
    public:
        enum Reuse { Fresh, Keep, Resume };
        explicit FieldScope(const QDomElement &element, Reuse reuse = Fresh);
        ~FieldScope();
        FieldScope(const FieldScope &) = delete;
        FieldScope &operator=(const FieldScope &) = delete;

    private:
        bool fActive;
        bool fKeep;
    };
    friend class TXmlRecordStream;
    // Lets go of the index kept for a stream's element (the stream is done with it).
    static void forgetKeptIndex();
    // Writes one child element `name` of `parent` around a record's serialiser: opened in
    // the stream when writeDocument() streams `parent`, else in the DOM (with `unique`, as
    // appendUniqueTag; else appended), with its children indexed while it is written.
    class ChildWriter {
    public:
        ChildWriter(QDomElement &parent, const QString &name, bool unique);
        ~ChildWriter();
        ChildWriter(const ChildWriter &) = delete;
        ChildWriter &operator=(const ChildWriter &) = delete;
        QDomElement &element() { return fElement; }

    private:
        TXmlStreamWriter *fStream;
        QDomElement fElement;
        FieldScope fScope;
    };
    // Writes `item` as a child of `container` under the item's lock (saveList's step).
    static void writeListItem(QDomElement &container, TMyXmlBase &item);
    // The first child element `name` of `parent` (null when there is none), through the
    // index when `parent` has one.
    static QDomElement childElement(const QDomElement &parent, const QString &name);
    // The text of childElement(parent, name); *present tells whether that element exists.
    static QString childText(const QDomElement &parent, const QString &name, bool *present);
};

class TMyXmlBaseWithId : public TMyXmlBase {
public:
    // fId := a fresh UUID text, "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
    TMyXmlBaseWithId();
    ~TMyXmlBaseWithId() override;
    // Writes / reads the attribute "id" (empty when missing). Derived records call these.
    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    QString fId;
};

// ---- templates ----

template <class T>
void TMyXmlBase::saveList(const QString &name, const QList<T *> &items, QDomElement &parent) {
    ChildWriter container(parent, name, true);
    for (T *item : items)
        writeListItem(container.element(), *item);
}

template <class T>
void TMyXmlBase::loadList(const QString &name, QList<T *> &items, const QDomElement &parent) {
    const QDomElement container = childElement(parent, name);
    if (container.isNull())
        return;
    QString itemName;
    {
        T probe;
        itemName = probe.XmlRootName;
    }
    for (QDomElement child = container.firstChildElement(itemName); !child.isNull();
         child = child.nextSiblingElement(itemName)) {
        // Nobody else can see the new item yet, so it is read without its lock.
        T *item = new T();
        FieldScope scope(child);
        item->unSerializeFromNode(child);
        items.append(item);
    }
}

template <class T> void TMyXmlBase::loadList(TXmlRecordStream &stream, QList<T *> &items) {
    QString itemName;
    {
        T probe;
        itemName = probe.XmlRootName;
    }
    while (stream.nextChild()) {
        if (stream.name() != itemName)
            continue;
        QDomElement element = stream.readChild();
        if (element.isNull())
            return;
        T *item = new T();
        FieldScope scope(element, stream.sameShape() ? FieldScope::Resume : FieldScope::Keep);
        item->unSerializeFromNode(element);
        items.append(item);
    }
}

template <class T, class Factory>
void TMyXmlBase::assignList(const QList<T *> &source, QList<T *> &destination, Factory factory) {
    for (T *src : source) {
        bool matched = false;
        for (T *dst : destination) {
            if (dst->fId == src->fId) {
                dst->assign(*src);
                matched = true;
            }
        }
        if (!matched) {
            T *item = factory();
            item->assign(*src);
            destination.append(item);
        }
    }
    for (int i = destination.size() - 1; i >= 0; --i) {
        const QString &id = destination.at(i)->fId;
        bool present = false;
        for (T *src : source) {
            if (src->fId == id) {
                present = true;
                break;
            }
        }
        if (!present)
            delete destination.takeAt(i);
    }
}
