/*
 * Computes row and picture sizes for the pixel layouts, answering 0 for whatever it cannot size,
 * so callers need just one check.
 */
#include "platform/hxvideomediatype.h"

namespace {
// Larger sides than any capture device delivers; keeps every size product inside 64 bits.
constexpr int MaxSide = 16384;
} // namespace

int HxVideoMediaType::bitsPerPixel(HxPixelFormat format)
{
    switch (format) {
    case HxPixelFormat::Rgb24:
        return 24;
    case HxPixelFormat::Rgb32:
        return 32;
    case HxPixelFormat::Yuy2:
        return 16;
    case HxPixelFormat::I420:
        return 12;
    case HxPixelFormat::None:
        break;
    }
    return 0;
}

int HxVideoMediaType::bitmapStride(HxPixelFormat format, int width)
{
    if (width <= 0 || width > MaxSide)
        return 0;
    switch (format) {
    case HxPixelFormat::Rgb24:
    case HxPixelFormat::Rgb32:
        // Rounds up to four bytes: 5 pixels of Rgb24 take 15 bytes and give 16.
        return (width * bitsPerPixel(format) / 8 + 3) & ~3;
    case HxPixelFormat::Yuy2:
        // Two pixels share four bytes, so an odd width rounds up: 5 pixels take 12 bytes.
        return ((width + 1) / 2) * 4;
    case HxPixelFormat::I420:
        return width;
    case HxPixelFormat::None:
        break;
    }
    return 0;
}

std::int64_t HxVideoMediaType::pictureBytes(HxPixelFormat format, int width, int height, int stride)
{
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide)
        return 0;
    // Unpadded row length, so tightly packed rows pass too; None gives 0 and is refused below.
    const int rowBytes = format == HxPixelFormat::I420
                             ? width
                             : (format == HxPixelFormat::Yuy2 ? ((width + 1) / 2) * 4
                                                              : width * bitsPerPixel(format) / 8);
    if (rowBytes <= 0 || stride < rowBytes)
        return 0;
    std::int64_t bytes = std::int64_t(stride) * height;
    if (format == HxPixelFormat::I420) {
        // Two chroma planes of half size, rounded up: 640 x 480 adds 153600 to 307200 bytes.
        const std::int64_t chromaStride = (stride + 1) / 2;
        bytes += 2 * chromaStride * ((height + 1) / 2);
    }
    return bytes;
}
