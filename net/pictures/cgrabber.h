#pragma once

#include "platform/ihxsamplefilter.h"

#include <QString>

#include <atomic>

class IFrameProcessor;

// The capture filter between a camera and the program: it takes uncompressed RGB24 or RGB32
// video only and hands every sample, unchanged, to a frame processor. A negative height in
// the offered type marks a source whose rows are stored top row first.
class CGrabber : public IHxSampleFilter
{
public:
    static constexpr const char *FilterName = "cgrabber";
    static constexpr const char *InputPinName = "Input";
    static constexpr const char *InputPinObjectName = "SampleGrabberInputPin";

    // Building thread. The processor is not owned and must outlive the capture.
    explicit CGrabber(IFrameProcessor *processor);
    CGrabber(const CGrabber &) = delete;
    CGrabber &operator=(const CGrabber &) = delete;

    // Building thread. Takes video of subtype RGB24 or RGB32 with a video-info format block
    // and remembers its size, format and row order.
    bool checkInputType(const HxVideoMediaType &type) override;
    void setMediaType(const HxVideoMediaType &type) override;
    // Capture thread. Hands the sample to the processor.
    void receive(const HxVideoSample &sample) override;

    // Building thread, after the type is agreed.
    int width() const { return m_width; }
    int height() const { return m_height; }
    int format() const { return m_format; }
    bool isTopDown() const { return m_topDown; }
    // Any thread. Set when a media type is agreed, cleared by the first sample after it.
    bool mediaTypeChanged() const { return m_mediaTypeChanged.load(); }

private:
    IFrameProcessor *m_processor;
    int m_width = 0;
    int m_height = 0;
    int m_format = 0;
    bool m_topDown = false;
    std::atomic<bool> m_mediaTypeChanged{false};
};
