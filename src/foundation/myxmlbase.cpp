/*
 * Gives objects an XML form. The subclass's serializeToNode and unSerializeFromNode write and read
 * its fields under one element, which the base wraps in a document rooted at XmlRootName with the
 * program's version number, or nests as a child of another element; both calls run under the
 * object's mutex. Typed helpers keep each field as one child element of text, replaced on rewrite,
 * and read it back with a default for missing or unparsable text. TMyXmlBaseWithId adds an id
 * attribute, a fresh UUID at construction.
 */
#include "myxmlbase.h"

#include "globalconst.h"

#include <QDebug>
#include <QDomDocument>
#include <QUuid>
#include <typeinfo>

MyBaseClass::~MyBaseClass() = default;

void MyBaseClass::dummy() {
    qDebug() << "MyBaseClass::dummy";
}

// Recursive, so a node method that calls back into a locking member of the same object on the same
// thread does not deadlock.
TMyXmlBase::TMyXmlBase() : fMutex(new QRecursiveMutex()) {}

TMyXmlBase::~TMyXmlBase() {
    delete fMutex;
}

// A null element makes every typed reader miss its child and return its default, so this sets each
// field to its default; for TMyXmlBaseWithId the id becomes empty.
void TMyXmlBase::resetDefault() {
    QMutexLocker locker(fMutex);
    QDomElement none;
    unSerializeFromNode(none);
}

// Copies through the XML form: other is serialized under its own lock, then read into this object
// under this one, so the two locks are never held together. Different dynamic types and
// self-assignment do nothing.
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
        qDebug() << "Warning! XmlRootName is empty.";
    // For root name Settings this gives <Settings version='70250'></Settings>. With an empty name
    // the skeleton does not parse, and serialize returns false after the warning.
    const QString skeleton = QStringLiteral("<?xml version='1.0'?><%1 version='%2'></%1>")
                                 .arg(XmlRootName)
                                 .arg(GlobalConst::VersionNumber);
    QDomDocument doc;
    if (!doc.setContent(skeleton, false))
        return false;
    QDomElement root = doc.documentElement();
    {
        QMutexLocker locker(fMutex);
        serializeToNode(root);
    }
    out = doc.toByteArray(1);
    return true;
}

bool TMyXmlBase::unSerializeChecked(const QByteArray &in, const QString *rootName) {
    QDomDocument doc;
    const bool parsed = doc.setContent(in, false);
    QDomElement element;
    if (parsed) {
        element = doc.documentElement();
    } else {
        // A detached empty element: every reader falls back to its default.
        element = doc.createElement(QStringLiteral("Temp document"));
    }
    {
        // Even unparsable input is read, through a detached empty element, so the object falls
        // back to its defaults while false is returned.
        QMutexLocker locker(fMutex);
        unSerializeFromNode(element);
    }
    if (!parsed || element.isNull())
        return false;
    // A root tag other than rootName has still been read into the object; only the result tells
    // the caller.
    return rootName == nullptr || element.tagName() == *rootName;
}

bool TMyXmlBase::unSerialize(const QByteArray &in) {
    // The result of the check is dropped: true even when the bytes did not parse and the fields
    // were reset.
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
    // Unlike serialize, no version attribute is written; an existing child of that name is reused
    // with its children removed and its attributes kept.
    QDomElement element = appendUniqueTag(parent, XmlRootName);
    serializeToNode(element);
}

void TMyXmlBase::unSerializeFromParentNode(QDomElement &parent) {
    QDomElement element = parent.firstChildElement(XmlRootName);
    // A missing child leaves the object untouched, whereas unSerialize of bad bytes resets it.
    if (element.isNull())
        return;
    QMutexLocker locker(fMutex);
    unSerializeFromNode(element);
}

QDomElement TMyXmlBase::appendUniqueTag(QDomElement &parent, const QString &name) {
    // Only the first child of that name is reused; later ones with the same name stay.
    QDomElement element = parent.firstChildElement(name);
    if (!element.isNull()) {
        while (element.hasChildNodes())
            element.removeChild(element.firstChild());
        return element;
    }
    element = parent.ownerDocument().createElement(name);
    parent.appendChild(element);
    return element;
}

QString TMyXmlBase::xmlSafeText(const QString &text) {
    // The Char production of XML 1.0: for example a, U+0001, b becomes ab. A surrogate without its
    // partner next to it lies in D800 to DFFF and is dropped.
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

// The text of the first child element `name`; null when the element is missing.
QString childText(const QDomElement &parent, const QString &name, bool *present) {
    const QDomElement element = parent.firstChildElement(name);
    *present = !element.isNull();
    return *present ? element.text() : QString();
}

void writeText(QDomElement &parent, const QString &name, const QString &text) {
    // appendUniqueTag empties the element first, so writing a field twice leaves one text node
    // with the last value.
    QDomElement element = TMyXmlBase::appendUniqueTag(parent, name);
    element.appendChild(parent.ownerDocument().createTextNode(text));
}

} // namespace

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
    // Only an exact, case-sensitive match counts: True, 1 or a missing element give def.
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
    // A missing element gives null text, which fails conversion just as out-of-range text such as
    // 2147483648 does; both return def.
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

// There is no default parameter: a missing element gives an empty array, the same as an empty
// stored value.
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
    // A missing attribute gives an empty id, not a new UUID.
    fId = element.attribute(QStringLiteral("id"), QString());
}
