#pragma once

#include "net/codecs/ivideoencoderpacketreceiver.h"

#include <QtGlobal>

#include <atomic>

class IHxMediaPacketSink;

// Wraps each frame the video encoder hands over into a video packet stamped with the
// transport's position and flags, and passes it to the media sink. A frame too long for
// the packet's 16-bit length field is dropped and counted, never sent cut short.
class HxVideoPacketBuilder : public IVideoEncoderPacketReceiver
{
public:
    // sink is not owned and must outlive the builder.
    explicit HxVideoPacketBuilder(IHxMediaPacketSink *sink);

    // Encoder's thread, before the encoder runs.
    void setPicture(int width, int height, int frameRate);
    // Encoder's thread. The position of the frame about to be encoded; below 0 the
    // transport's position is taken when the frame is sent.
    void setFramePosition(qint64 position) { m_framePosition = position; }

    void receiveEncodedVideo(const char *data, int size, int reserved1, int reserved2,
                             int kind) override;

    // Any thread.
    int droppedFrames() const { return m_droppedFrames.load(); }

private:
    IHxMediaPacketSink *const m_sink;
    qint64 m_framePosition = -1;
    int m_width = 0;
    int m_height = 0;
    int m_frameRate = 18;
    std::atomic<int> m_droppedFrames{0};
};
