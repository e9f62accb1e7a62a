#pragma once
// The numbered message of the relay, login, screen-control, ID-state and sync
// conversations: a code and fixed parameter slots. What a code means is up to each
// conversation; the record only carries the values.
#include "foundation/records/myxmlbase.h"

class TMyMessage : public TMyXmlBase {
public:
    TMyMessage();
    ~TMyMessage() override;

    // Writes/reads "code", "string_param", "string_param_2", "string_param_3",
    // "int_param", "int_32_param", "data" in this order; a missing element gives the
    // default (0, empty text, empty bytes).
    void serializeToNode(QDomElement &element) override;
    void unSerializeFromNode(QDomElement &element) override;

    qint32 fCode = 0;       // "code"
    QString fStringParam;   // "string_param"
    QString fStringParam2;  // "string_param_2"
    QString fStringParam3;  // "string_param_3"
    qint64 fIntParam = 0;   // "int_param"
    qint32 fInt32Param = 0; // "int_32_param"
    QByteArray fData;       // "data", base64 in the document
};
