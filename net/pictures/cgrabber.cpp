/*
 * Agrees on an RGB video type, then wraps each sample in a frame description built from that type
 * and passes it to the processor on the calling thread; checkInputType must have accepted a type
 * first, as samples bring only their data, byte count and stride.
 */
#include "net/pictures/cgrabber.h"

#include "net/pictures/iframeprocessor.h"

#include <cstdlib>

CGrabber::CGrabber(IFrameProcessor *processor)
    : m_processor(processor)
{}

bool CGrabber::checkInputType(const HxVideoMediaType &type)
{
    if (!type.isVideo)
        return false;
    int format = 0;
    if (type.subtype == HxPixelFormat::Rgb32)
        format = CapturedFrame::Rgb32;
    else if (type.subtype == HxPixelFormat::Rgb24)
        format = CapturedFrame::Rgb24;
    else
        return false;
    if (type.block != HxVideoMediaType::Block::VideoInfo
        && type.block != HxVideoMediaType::Block::VideoInfo2)
        return false;
    if (type.width <= 0 || type.height == 0)
        return false;
    // Stored only after every test has passed, so a refused type leaves the earlier values in
    // place. A height of -480 becomes 480 with m_topDown set.
    m_width = type.width;
    m_height = std::abs(type.height);
    m_topDown = type.height < 0;
    m_format = format;
    return true;
}

void CGrabber::setMediaType(const HxVideoMediaType &)
{
    m_mediaTypeChanged = true;
}

// Only the session's one capture thread calls this, and the processor serialises with its
// own mutex, so the grabber needs no lock of its own.
void CGrabber::receive(const HxVideoSample &sample)
{
    if (m_processor && sample.data) {
        CapturedFrame frame;
        frame.data = sample.data;
        frame.byteCount = sample.byteCount;
        frame.stride = sample.stride;
        frame.width = m_width;
        frame.height = m_height;
        frame.format = m_format;
        frame.topDown = m_topDown;
        m_processor->processFrame(frame);
    }
    m_mediaTypeChanged = false;
}
