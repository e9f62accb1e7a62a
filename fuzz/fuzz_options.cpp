// fuzz: -max_len=1048576
// Loads an options file of arbitrary bytes, as the program does at start-up: whatever the file
// holds, the load gives a record that saves and reads back to the same bytes, and a file that is
// not a document is first kept aside, byte for byte, before anything can replace it.
#include "foundation/records/optbase.h"
#include "recordcheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Fields of every kind, an embedded record and a list, like the program's options.
class Item : public TMyXmlBaseWithId {
public:
    Item() { XmlRootName = QStringLiteral("item"); }
    void serializeToNode(QDomElement &e) override {
        TMyXmlBaseWithId::serializeToNode(e);
        writeStringNodeValue(e, QStringLiteral("caption"), fCaption);
    }
    void unSerializeFromNode(QDomElement &e) override {
        TMyXmlBaseWithId::unSerializeFromNode(e);
        fCaption = readStringNodeValue(e, QStringLiteral("caption"), QString());
    }
    QString fCaption;
};

class Options : public TOptBase {
public:
    explicit Options(const QString &file) : TOptBase(file) { XmlRootName = QStringLiteral("options"); }
    ~Options() override { qDeleteAll(fItems); }
    void serializeToNode(QDomElement &e) override {
        writeStringNodeValue(e, QStringLiteral("last_folder"), fText);
        writeBoolNodeValue(e, QStringLiteral("checked"), fFlag);
        writeInt32NodeValue(e, QStringLiteral("count"), fNumber);
        writeInt64NodeValue(e, QStringLiteral("stamp"), fStamp);
        writeDataNodeValue(e, QStringLiteral("window_state"), fData);
        fItem.serializeToParentNode(e);
        saveList(QStringLiteral("items"), fItems, e);
    }
    void unSerializeFromNode(QDomElement &e) override {
        fText = readStringNodeValue(e, QStringLiteral("last_folder"), QString());
        fFlag = readBoolNodeValue(e, QStringLiteral("checked"), true);
        fNumber = readInt32NodeValue(e, QStringLiteral("count"), 5);
        fStamp = readInt64NodeValue(e, QStringLiteral("stamp"), 0);
        fData = readDataNodeValue(e, QStringLiteral("window_state"));
        fItem.unSerializeFromParentNode(e);
        qDeleteAll(fItems);
        fItems.clear();
        loadList(QStringLiteral("items"), fItems, e);
    }
    QString fText;
    bool fFlag = true;
    qint32 fNumber = 5;
    qint64 fStamp = 0;
    QByteArray fData;
    Item fItem;
    QList<Item *> fItems;
};

QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.xml"));
    const QString bad = path + QStringLiteral(".bad");
    QFile::remove(bad);
    const QByteArray input = fuzzInput(data, size);
    {
        QFile file(path);
        fuzzCheck(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(input) == input.size());
    }

    Options options(path);
    fuzzCheck(options.load());
    fuzzCheck(!options.fLoadFailed);
    QDomDocument parsed;
    const bool readable = TMyXmlBase::parseDocument(input, parsed);
    fuzzCheck(QFile::exists(bad) == !readable);
    if (!readable)
        fuzzCheck(contents(bad) == input);

    fuzzCheck(options.save(true));
    const QByteArray saved = contents(path);
    fuzzCheck(saved == fuzzBytesOf(options));
    Options again(path);
    fuzzCheck(again.load());
    fuzzCheck(!QFile::exists(bad) || !readable);
    fuzzCheck(fuzzBytesOf(again) == saved);
    return 0;
}
