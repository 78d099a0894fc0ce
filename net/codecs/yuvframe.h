#pragma once

#include <QtGlobal>

#include <cstddef>

// One plane of a planar picture.
struct YuvPlane
{
    int width = 0;
    int height = 0;
    int stride = 0; // bytes per row
    uchar *data = nullptr;
};

// Planar YUV 4:2:0 picture. Chroma planes cover odd sizes too: (w + 1) / 2 x (h + 1) / 2.
// Any thread; a frame is used by one thread at a time.
class YuvFrame
{
public:
    enum PlaneIndex { Y = 0, U = 1, V = 2 };

    // The largest picture side any frame accepts; bigger sizes give an empty frame.
    static constexpr int MaxSide = 16384;

    // An owning frame: one buffer with Y (stride width), U and V (stride chromaWidth) laid out
    // one after the other. Sizes of 0 or less, or above MaxSide, give an empty frame.
    YuvFrame(int width, int height);
    // A view of planes owned elsewhere (a decoder's picture); the caller fills the planes.
    YuvFrame();
    ~YuvFrame();
    Q_DISABLE_COPY_MOVE(YuvFrame)

    static int chromaWidth(int width) { return (width + 1) / 2; }
    static int chromaHeight(int height) { return (height + 1) / 2; }
    // Bytes of an owning frame of this size; 0 for sizes the frame refuses.
    static std::size_t bufferSize(int width, int height);

    int width() const { return planes[Y].width; }
    int height() const { return planes[Y].height; }
    bool isNull() const { return planes[Y].data == nullptr; }
    bool ownsBuffer() const { return m_ownsBuffer; }
    // Start of the owned buffer (the Y plane); null for views.
    uchar *buffer() const { return m_ownsBuffer ? planes[Y].data : nullptr; }

    YuvPlane planes[3];

private:
    bool m_ownsBuffer = false;
};
