#pragma once

// Walks one decrypted frame block of the screen channel and draws it into a render target:
// a sequence of records, each a 36-byte TSendRecord header and its payload.
//   0, 6, 7  a zlib-compressed bitmap tile; 14 a JPEG tile: decoded and drawn at its own
//            size from its rectangle's corner; its host size (param1 x param2) is announced
//            to the target first when it differs from the last one announced
//   10       a cursor record: a move, a hide or a new shape (a 32-bit bitmap payload)
//   12       a copy of the area at (param1, param2) into the rectangle
//   other    nothing
// Every record's payload is passed by its length (fewer bytes at the block's end), whatever
// the record was, so records that carry more than the walker reads keep it in step. A short
// header at the end reads as zeros.
//
// Host sizes: the first tile always announces its size. A size is applied at once unless a
// change was applied less than HostSizeSettleMs ago: a host that changes its size faster than
// anyone could see gets only its latest size applied, once it has kept it that long (by the
// next tile, or applyPendingHostSize when nothing more comes), so a small block cannot make
// the target rescale its picture again and again. Tiles drawn meanwhile land in the picture
// of the size applied last, clipped to it; once the held-back size is applied the host is
// asked for a whole new screen (a refresh event).
//
// Bounds: a negative length or an invalid host size ends the walk with Socket; a tile
// inflates to at most the pixels of its host screen (plus bitmap headers) or ends it with
// Compression; an image whose header names more pixels than its host screen holds, or more
// than its payload can plausibly describe (MaxPixelsPerJpegByte, MaxPixelsPerBitmapByte), is
// not decoded (the target gets a null tile), so a small record cannot make the walker
// allocate a large picture.
//
// Used by one thread at a time; it keeps buffers between tiles.

#include "foundation/util/myzlibcompressor.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QtGlobal>

class TRenderTarget;
struct TSendRecord;

class TFrameWalker {
public:
    // aTarget is borrowed and may be null: the block is then parsed and decoded, nothing drawn.
    explicit TFrameWalker(TRenderTarget *aTarget);

    // Walks one block; TRenderResult::Normal (0) when every byte was consumed, otherwise the
    // code the channel ends with (Compression, EmptyTile or Socket). An empty block is fine.
    int walk(const QByteArray &aBlock);

    // Host size last announced by a tile; the first tile always announces.
    qint32 announcedWidth() const { return fHostWidth; }
    qint32 announcedHeight() const { return fHostHeight; }
    TRenderTarget *target() const { return fTarget; }

    // The host size the target already has (the channel's configured one): applying it again
    // is no change and starts no settle time. Call before the first walk.
    void setTargetHostSize(qint32 aWidth, qint32 aHeight);
    // A host size announced but held back (see above).
    bool hasPendingHostSize() const;
    // Milliseconds until a held-back size may be applied (0: now).
    int pendingHostSizeWaitMs() const;
    // Applies a held-back size when its time has come; false when the target refused it
    // (the channel then ends with Socket).
    bool applyPendingHostSize();

    // Bytes of the decoding buffers kept for the next tile.
    qint64 keptBytes() const;
    // The inflate state the zlib tiles share (one for the walker's life).
    const TZLibInflater &inflater() const { return fInflater; }
    // The most each decoding buffer keeps between tiles: a whole-screen tile of a 5K screen.
    // A larger tile's buffers are freed after it, so what a screen at the pixel bound leaves
    // behind is its picture alone, and a size change has room to build the next one.
    static constexpr qint64 KeptBufferBytes = qint64(64) << 20;
    // Least time between two host size changes applied to the target.
    static constexpr int HostSizeSettleMs = 250;
    // The most pixels one byte of payload may describe. A JPEG needs some bits per 8 x 8
    // block even for a flat area (a flat screen is about 64 pixels per byte); a bitmap that
    // is not a plain 24- or 32-bit one (palettes, run lengths) at most 8 per inflated byte
    // (1 bit per pixel).
    static constexpr qint64 MaxPixelsPerJpegByte = 1024;
    static constexpr qint64 MaxPixelsPerBitmapByte = 8;

    // Most bytes a tile of a host screen of that size may inflate to: its 32-bit pixels and
    // room for the bitmap headers and a palette. 0 for an invalid size.
    static qint64 maxTileBytes(qint64 aHostWidth, qint64 aHostHeight);

    enum BitmapDecode {
        Decoded, // aImage holds the picture
        Refused, // its pixels would exceed the bound (or could not be had): no picture
        NotPlain // not a plain bitmap: left to the toolkit's reader
    };
    // Decodes the bitmaps hosts send for screen tiles, straight and fast: a 40-byte info
    // header, 24 or 32 bits per pixel, no compression, bottom-up or top-down, with every row
    // present. The picture is what the toolkit's reader gives for the same bytes (RGB32, the
    // fourth byte of 32-bit pixels ignored). aImage is reused when it has the size already;
    // with aStore, aImage is made over aStore's memory instead, which only ever grows, so tiles
    // of changing sizes need no new memory either.
    static BitmapDecode decodePlainBitmap(const QByteArray &aBytes, qint64 aBound, QImage &aImage,
                                          QByteArray *aStore = nullptr);

private:
    // Where the pixels of a plain bitmap lie in its bytes (which must outlive it).
    struct TPlainBitmap {
        const uchar *pixels = nullptr; // the first stored row; null: no plain bitmap
        int width = 0;
        int height = 0;
        int bytesPerPixel = 0;
        qint64 rowBytes = 0;
        bool topDown = false;
        // Converts the part that lies in aPicture (32 bits per pixel) to opaque RGB32 pixels
        // with the top-left corner at aAt.
        void drawInto(QImage &aPicture, const QPoint &aAt) const;
    };
    // The header checks of decodePlainBitmap; Decoded fills aPlain.
    static BitmapDecode parsePlainBitmap(const QByteArray &aBytes, qint64 aBound, TPlainBitmap &aPlain);

    int walkRecords(const QByteArray &aBlock);
    int drawTile(const TSendRecord &aRecord, const QByteArray &aPayload);
    void handOnCursor(const TSendRecord &aRecord, const QByteArray &aPayload);
    // The tile's image (JPEG or zlib bitmap): aImage points at it, or at a null image when the
    // bytes do not decode to an image within aBound; a plain bitmap is only located (aPlain)
    // for drawTile to convert. False when the bitmap did not inflate within aBound. Both stay
    // valid until the next tile.
    bool decodeTile(const TSendRecord &aRecord, const QByteArray &aPayload, qint64 aBound,
                    const QImage *&aImage, TPlainBitmap &aPlain);
    bool announceHostSize(qint32 aWidth, qint32 aHeight);
    void releaseLargeBuffers();

    TRenderTarget *fTarget;
    qint32 fHostWidth = 0;
    qint32 fHostHeight = 0;
    // The size last applied to the target, and when a change was last applied.
    qint32 fAppliedWidth = 0;
    qint32 fAppliedHeight = 0;
    QElapsedTimer fAppliedClock;
    // The size the target has before the first tile (0 x 0: unknown).
    qint32 fTargetWidth = 0;
    qint32 fTargetHeight = 0;
    bool fHeldBack = false; // a size was held back since the last one applied
    // Kept between tiles, so tiles decode without new allocations (fresh memory costs a page
    // fault per page, more than the decoding itself): the inflate state, the inflated bitmap,
    // and the pixels of the decoded picture, which fTile is made over.
    TZLibInflater fInflater;
    QByteArray fInflated;
    QByteArray fTilePixels;
    QImage fTile;
};
