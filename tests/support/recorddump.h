#pragma once
// Reads a document of lists of records both ways, for the tests and fuzz targets that compare
// them: through TXmlRecordStream, and through a DOM of the whole document as every record read
// makes it (TMyXmlBase::parseDocument). Every child element of the root is a list, and every
// child element of a list a record; each record comes out as one text with everything below it:
// elements with their attributes sorted by name, texts, CDATA sections, comments and
// processing instructions, in document order.
#include "foundation/records/myxmlbase.h"
#include "foundation/records/xmlrecordstream.h"

#include <QDomDocument>
#include <QStringList>
#include <algorithm>

namespace RecordDump {

inline void dumpNode(const QDomNode &node, QString &out) {
    switch (node.nodeType()) {
    case QDomNode::ElementNode: {
        const QDomNamedNodeMap map = node.attributes();
        QStringList attributes;
        for (int i = 0; i < map.count(); ++i)
            attributes << map.item(i).nodeName() + QStringLiteral("=\"") + map.item(i).nodeValue() + '"';
        std::sort(attributes.begin(), attributes.end());
        out += '<' + node.nodeName();
        for (const QString &attribute : attributes)
            out += ' ' + attribute;
        out += '>';
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
            dumpNode(child, out);
        out += QStringLiteral("</>");
        break;
    }
    case QDomNode::TextNode:
        out += QStringLiteral("T[") + node.nodeValue() + ']';
        break;
    case QDomNode::CDATASectionNode:
        out += QStringLiteral("CDATA[") + node.nodeValue() + ']';
        break;
    case QDomNode::CommentNode:
        out += QStringLiteral("C[") + node.nodeValue() + ']';
        break;
    case QDomNode::ProcessingInstructionNode:
        out += QStringLiteral("PI[") + node.nodeName() + ' ' + node.nodeValue() + ']';
        break;
    default:
        out += QStringLiteral("N%1").arg(int(node.nodeType()));
        break;
    }
}

struct TRead {
    bool declined = false; // the stream gave up: the DOM must be asked
    bool complete = false; // read to the end
    QString root;
    QStringList records; // "list <name>" before the records of each list
};

inline TRead viaStream(const QByteArray &bytes) {
    TRead read;
    TXmlRecordStream stream(bytes);
    if (stream.readRoot()) {
        read.root = stream.rootName();
        while (stream.nextChild()) {
            read.records << QStringLiteral("list ") + stream.name();
            stream.enterChild();
            while (stream.nextChild()) {
                const QDomElement record = stream.readChild();
                if (record.isNull())
                    break;
                QString text;
                dumpNode(record, text);
                read.records << text;
            }
        }
        read.complete = stream.finish();
    }
    read.declined = stream.declined();
    return read;
}

inline TRead viaDom(const QByteArray &bytes) {
    TRead read;
    QDomDocument document;
    if (!TMyXmlBase::parseDocument(bytes, document))
        return read;
    const QDomElement root = document.documentElement();
    read.root = root.tagName();
    for (QDomElement list = root.firstChildElement(); !list.isNull(); list = list.nextSiblingElement()) {
        read.records << QStringLiteral("list ") + list.tagName();
        for (QDomElement record = list.firstChildElement(); !record.isNull();
             record = record.nextSiblingElement()) {
            QString text;
            dumpNode(record, text);
            read.records << text;
        }
    }
    read.complete = !root.isNull();
    return read;
}

} // namespace RecordDump
