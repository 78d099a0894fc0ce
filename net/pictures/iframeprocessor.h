#pragma once

#include <QtGlobal>

// One captured picture as the grabber hands it on: its bytes stay valid only for the call.
struct CapturedFrame
{
    enum Format : int { Rgb24 = 1, Rgb32 = 2, Yuv420 = 3 };

    const uchar *data = nullptr;
    int byteCount = 0;
    // Bytes from one stored row to the next; for Yuv420 the planes are packed one after the
    // other (Y rows width apart, U and V rows (width + 1) / 2 apart).
    int stride = 0;
    int width = 0;
    int height = 0;
    int format = 0;
    // Rgb24/Rgb32 rows are stored bottom row first unless this is set.
    bool topDown = false;
};

// Takes the pictures of a capture filter.
class IFrameProcessor
{
public:
    virtual ~IFrameProcessor() = default;
    // Capture thread.
    virtual void processFrame(const CapturedFrame &frame) = 0;
};
