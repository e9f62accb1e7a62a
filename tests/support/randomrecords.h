#pragma once

// Records with every field set to a random value, for tests that write the same record two
// ways and compare the bytes: texts that mix markup characters, white space (alone too), line
// ends, non-ASCII and characters XML cannot carry; numbers across their range; bools, and
// texts in number and bool fields that are neither.

#include "foundation/records/myxmlbase.h"

#include <QDomDocument>
#include <QDomNamedNodeMap>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStringList>
#include <QtTest>
#include <functional>
#include <memory>

inline QString randomText(QRandomGenerator &rng) {
    static const QStringList chunks = {"a",
                                       "Z",
                                       "0",
                                       "9",
                                       "host",
                                       " ",
                                       "  ",
                                       "\t",
                                       "\r",
                                       "\n",
                                       "\r\n",
                                       "<",
                                       ">",
                                       "&",
                                       "\"",
                                       "'",
                                       "]",
                                       "]]",
                                       "]]>",
                                       "[",
                                       "&amp;",
                                       "<![CDATA[",
                                       "-->",
                                       "/>",
                                       "=",
                                       QString::fromUtf8("é"),
                                       QString::fromUtf8("ß"),
                                       QString::fromUtf8("中"),
                                       QString::fromUtf8("\xF0\x9F\x98\x80"),
                                       QString(QChar(0x00A0)),
                                       QString(QChar(0x0085)),
                                       QString(QChar(0x2028)),
                                       QString(QChar(0x3000)),
                                       QString(QChar(0x01)),
                                       QString(QChar(0xFFFE)),
                                       QString(QChar(0xD800)),
                                       QString(QChar(0xDC00))};
    static const QStringList blanks = {" ", "\t", "\r", "\n", QString(QChar(0x00A0)), QString(QChar(0x3000))};
    QString text;
    switch (rng.bounded(8)) {
    case 0:
        return text;
    case 1: // white space only
        for (int n = 1 + int(rng.bounded(4)); n > 0; --n)
            text += blanks.at(int(rng.bounded(blanks.size())));
        return text;
    default:
        for (int n = 1 + int(rng.bounded(12)); n > 0; --n)
            text += chunks.at(int(rng.bounded(chunks.size())));
        return text;
    }
}

// A value of the same kind as `old`, the text a record wrote for a field.
inline QString randomValueLike(const QString &old, QRandomGenerator &rng) {
    if (rng.bounded(10) == 0)
        return randomText(rng);
    if (old == QLatin1String("true") || old == QLatin1String("false"))
        return rng.bounded(2) ? QStringLiteral("true") : QStringLiteral("false");
    bool number = false;
    old.toLongLong(&number);
    if (number) {
        const qint64 magnitude = qint64(rng.generate64() >> rng.bounded(64));
        return QString::number(rng.bounded(2) ? magnitude : -magnitude);
    }
    return randomText(rng);
}

// Replaces every attribute value (but the envelope's version) and every field text below
// `element`, and recurses into elements that hold elements.
inline void randomizeElement(QDomElement element, QRandomGenerator &rng) {
    QDomDocument doc = element.ownerDocument();
    const QDomNamedNodeMap attributes = element.attributes();
    QStringList names;
    for (int i = 0; i < attributes.count(); ++i)
        names << attributes.item(i).nodeName();
    for (const QString &name : names) {
        if (!(element == doc.documentElement() && name == QLatin1String("version")))
            element.setAttribute(name, TMyXmlBase::xmlSafeText(randomText(rng)));
    }
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (!child.firstChildElement().isNull()) {
            randomizeElement(child, rng);
            continue;
        }
        const QString value = TMyXmlBase::xmlSafeText(randomValueLike(child.text(), rng));
        while (child.hasChildNodes())
            child.removeChild(child.firstChild());
        // White space alone only survives a read in a CDATA section.
        const bool blank = !value.isEmpty() && value.trimmed().isEmpty();
        child.appendChild(blank ? QDomNode(doc.createCDATASection(value))
                                : QDomNode(doc.createTextNode(value)));
    }
}

// Every field `record` writes gets a random value: the record reads back its own document with
// every value replaced. Lists keep their number of items, each randomized.
inline void randomizeRecord(TMyXmlBase &record, QRandomGenerator &rng) {
    QByteArray bytes;
    record.serialize(bytes);
    QDomDocument doc;
    doc.setContent(bytes, false);
    QDomElement root = doc.documentElement();
    randomizeElement(root, rng);
    QMutexLocker locker(record.fMutex);
    record.unSerializeFromNode(root);
}

template <class T> std::unique_ptr<TMyXmlBase> randomRecord(QRandomGenerator &rng) {
    auto record = std::make_unique<T>();
    randomizeRecord(*record, rng);
    return record;
}

// The record's document as writeDocument() streams it (serialize() builds the DOM); `used`
// tells whether the stream had to leave it to the DOM.
inline QByteArray streamedBytes(TMyXmlBase &record, TMyXmlBase::WriteMode *used) {
    return TMyXmlBase::writeDocument(
        record.XmlRootName,
        [&record](QDomElement &root) {
            QMutexLocker locker(record.fMutex);
            record.serializeToNode(root);
        },
        TMyXmlBase::WriteMode::Stream, used);
}

using RecordMaker = std::function<std::unique_ptr<TMyXmlBase>(QRandomGenerator &)>;
Q_DECLARE_METATYPE(RecordMaker)

// `rounds` records from `make`, each streamed byte for byte as serialize() builds it through
// the DOM, without leaving it to the DOM.
inline void compareStreamedWithDom(const RecordMaker &make, int rounds) {
    QRandomGenerator rng(QRandomGenerator::global()->generate());
    for (int round = 0; round < rounds; ++round) {
        const std::unique_ptr<TMyXmlBase> record = make(rng);
        QByteArray dom;
        QVERIFY(record->serialize(dom));
        TMyXmlBase::WriteMode used = TMyXmlBase::WriteMode::Dom;
        QCOMPARE(streamedBytes(*record, &used), dom);
        QCOMPARE(used, TMyXmlBase::WriteMode::Stream);
    }
}
