#pragma once

#include <QtGlobal>

#include <cstdint>

// Pixel layouts a capture source can deliver. Rgb24 and Rgb32 are device-independent bitmaps:
// blue first, rows padded to four bytes, bottom-up unless the height is negative.
enum class HxPixelFormat { None, Rgb24, Rgb32, Yuy2, I420 };

// How a capture source describes what it delivers, as a capture filter sees a media type.
struct HxVideoMediaType
{
    enum class Block { None, VideoInfo, VideoInfo2 };

    bool isVideo = true;
    HxPixelFormat subtype = HxPixelFormat::None;
    Block block = Block::VideoInfo;
    int width = 0;
    // Negative: the rows are stored top row first (a top-down bitmap).
    int height = 0;
    int framesPerSecond = 0;

    // Any thread. Bits per pixel of the packed formats, 12 for I420, 0 when unknown.
    static int bitsPerPixel(HxPixelFormat format);
    // Any thread. Bytes from one row of a bitmap to the next: (width x bits / 8 + 3) & ~3 for
    // the RGB formats, width x 2 for YUY2, width for I420's luma; 0 for bad sizes.
    static int bitmapStride(HxPixelFormat format, int width);
    // Any thread. Bytes a whole picture of these sizes needs with rows stride apart; 0 for bad
    // sizes or a stride too small for a row.
    static std::int64_t pictureBytes(HxPixelFormat format, int width, int height, int stride);
};

// One captured picture as a source hands it on. The bytes stay valid only for the call that
// receives the sample.
struct HxVideoSample
{
    const uchar *data = nullptr;
    int byteCount = 0;
    int stride = 0;
    // Nanoseconds on the monotonic clock when the picture was taken; 0 when unknown.
    std::int64_t timeNs = 0;
};
