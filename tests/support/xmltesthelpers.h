#pragma once

// Small helpers for tests that pin the XML of a record: the bytes a record writes, the
// root of a document and the names of its child elements.

#include "foundation/records/myxmlbase.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QStringList>

// The document's root element; a null element when the bytes are not well-formed XML.
inline QDomElement rootOf(const QByteArray &bytes) {
    QDomDocument doc;
    if (!doc.setContent(bytes, false))
        return QDomElement();
    return doc.documentElement();
}

// Tag names of the element's children, in document order.
inline QStringList childNames(const QDomElement &element) {
    QStringList names;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        names << child.tagName();
    return names;
}

// What the record writes; empty when writing fails.
inline QByteArray bytesOf(TMyXmlBase &record) {
    QByteArray out;
    if (!record.serialize(out))
        return QByteArray();
    return out;
}
