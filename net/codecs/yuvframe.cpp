/*
 * Keeps the three planes of an owning frame in one zero-filled block, which is freed through the Y
 * pointer, so that pointer must not be changed while the frame owns it.
 */
#include "net/codecs/yuvframe.h"

std::size_t YuvFrame::bufferSize(int width, int height)
{
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide)
        return 0;
    const std::size_t luma = std::size_t(width) * std::size_t(height);
    const std::size_t chroma = std::size_t(chromaWidth(width)) * std::size_t(chromaHeight(height));
    // For 5 x 3 this is 15 + 2 * (3 * 2) = 27 bytes, with U at 15 and V at 21.
    return luma + 2 * chroma;
}

YuvFrame::YuvFrame(int width, int height)
{
    const std::size_t size = bufferSize(width, height);
    if (size == 0)
        return;
    auto *buffer = new uchar[size]();
    const int cw = chromaWidth(width);
    const int ch = chromaHeight(height);
    planes[Y] = {width, height, width, buffer};
    planes[U] = {cw, ch, cw, buffer + std::size_t(width) * height};
    planes[V] = {cw, ch, cw, planes[U].data + std::size_t(cw) * ch};
    m_ownsBuffer = true;
}

YuvFrame::YuvFrame() = default;

YuvFrame::~YuvFrame()
{
    if (m_ownsBuffer)
        delete[] planes[Y].data;
}
