#pragma once

#include "net/codecs/hxvideoencoder.h"

#include <vpx/vpx_encoder.h>
#include <vpx/vpx_image.h>

#include <cstdint>
#include <functional>

// VP8 encoder: error resilient, real-time deadline, key frames on request (at most one per
// 500 ms). Encoder's thread, apart from requestKeyFrame.
class HxVpxEncoder : public HxVideoEncoder
{
public:
    static constexpr int KeyFrameSpacingMs = 500;

    HxVpxEncoder();
    ~HxVpxEncoder() override;
    Q_DISABLE_COPY_MOVE(HxVpxEncoder)

    void encodeFrame(YuvFrame *frame, IVideoEncoderPacketReceiver *receiver) override;
    void close() override;
    bool open() override;

    // Presentation time of the next frame; counts from 0 after each open.
    int frameCounter() const { return m_frameCounter; }
    double framePeriod() const { return m_framePeriod; }
    int forcedKeyFrames() const { return m_forcedKeyFrames; }
    int droppedFrames() const { return m_droppedFrames; }
    // Encoder's thread. Time source for the key-frame spacing; the default is milliClock.
    void setClock(std::function<std::int64_t()> clock);

private:
    vpx_codec_ctx_t m_codec{};
    vpx_image_t m_image{};
    bool m_imageWrapped = false;
    double m_framePeriod = 1.0 / 18.0;
    int m_frameCounter = 0;
    std::int64_t m_lastKeyFrameMs = 0;
    bool m_keyFrameSeen = false;
    int m_forcedKeyFrames = 0;
    int m_droppedFrames = 0;
    std::function<std::int64_t()> m_clock;
};
