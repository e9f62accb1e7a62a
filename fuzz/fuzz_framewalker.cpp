#include <QApplication>
#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <cstdlib>

#include "foundation/net/peerbounds.h"
#include "remote/screen/framewalker.h"
#include "remote/screenwindow/renderframe.h"

// Decrypted frame blocks come from hosts: the walker draws whatever they hold into a frame
// that is never shown.
namespace {
// Both live for the whole run and are never torn down: the fuzzer exits from anywhere.
QApplication *gApp = nullptr;
TRenderFrame *gFrame = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    gApp = new QApplication(*argc, *argv);
    gFrame = new TRenderFrame;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray block = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    TFrameWalker walker(gFrame);
    const int result = walker.walk(block);
    // The codes are the walker's own.
    if (result != 0 && result != 3 && result != 4 && result != 6)
        abort();
    const QSize image = gFrame->hostImageSize();
    if (qint64(image.width()) * image.height() * 4 > PeerBounds::MaxPixelBytes)
        abort();
    // The repaint requests are queued to the frame; drop them rather than let them pile up.
    QCoreApplication::removePostedEvents(nullptr);
    return 0;
}
