#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

#include "foundation/net/wire.h"
#include "remote/screen/framewalker.h"
#include "remote/screen/renderinputloop.h"
#include "remote/screen/renderprotocol.h"
#include "remote/screen/rendertarget.h"

// What a host sends on a running screen channel, after the opening: the message loop reads
// it from plain bytes until it stops. The first byte picks the host version (the rules of
// echoes, encryption and monitors differ by version); envelopes are taken as plain text, so
// the fuzzer reaches the records inside them.
namespace {

QCoreApplication *gApp = nullptr;

// Takes everything the channel hands on and keeps nothing.
class TDiscardingTarget : public TRenderTarget {
public:
    bool changeHostSize(qint32 w, qint32 h) override { return TRenderProtocol::isHostSizeValid(w, h); }
    void renderIt(const QImage &, const QRect &) override {}
    void moveRect(const QRect &, const QPoint &) override {}
    void processCursorFrame(const TCursorUpdate &cursor) override {
        if (cursor.size <= 0)
            abort();
    }
    void updateMonitorInfo(TXmlMonitorInfoList &) override {}
    void updateTerminalUsersList(TXmlTerminalSessionList &) override {}
    void addEvent(const TMyInputEvent &) override {}
    QByteArray takeInputBatch() override { return {}; }
    void setInputWakeUp(QSemaphore *) override {}
};

const qint32 Versions[] = {68001, 69109, 70139, 70250};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    gApp = new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const qint32 version = Versions[data[0] % (sizeof(Versions) / sizeof(Versions[0]))];
    TBufferWireSource source(QByteArray(reinterpret_cast<const char *>(data + 1), int(size - 1)));
    TWireReader reader(source, TByteOrder::BigEndian);
    TDiscardingTarget target;
    TFrameWalker walker(&target);
    TMsgManager<TMyMessage> primary;
    TMsgManager<TMyMessage> secondary;
    TRenderInputLoop loop(
        reader, walker, version, [](QByteArray &) { return true; }, [] { return true; }, &primary,
        &secondary);
    // Every message reads at least its code, so the loop ends within the input.
    TRenderInputLoop::Step step = TRenderInputLoop::Step::Next;
    while (step == TRenderInputLoop::Step::Next)
        step = loop.readMessage();
    if (step == TRenderInputLoop::Step::Failed) {
        const int result = loop.result();
        if (result != TRenderResult::Compression && result != TRenderResult::EmptyTile &&
            result != TRenderResult::Socket && result != TRenderResult::Encryption)
            abort();
    }
    return 0;
}
