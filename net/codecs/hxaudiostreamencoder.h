#pragma once

#include <QtGlobal>

class IAudioEncoderPacketReceiver;

// Audio encoder base. One thread at a time.
class HxAudioStreamEncoder
{
public:
    HxAudioStreamEncoder() = default;
    virtual ~HxAudioStreamEncoder() = default;
    Q_DISABLE_COPY_MOVE(HxAudioStreamEncoder)

    // Emits the codec headers to the receiver before returning true. streamFlag is the flag
    // bit a peer's stream info carries (bit 0 of its flags byte); it travels with the other
    // settings, and no codec here has a use for it.
    virtual bool open(IAudioEncoderPacketReceiver *receiver, int channels, double sampleRate,
                      int bitrate, bool streamFlag)
        = 0;
    virtual void setBitrate(int bitrate) { (void)bitrate; }
    virtual void encode(float **planes, int frames, IAudioEncoderPacketReceiver *receiver) = 0;
    virtual void close() {}
    virtual int encoderDelay() const { return 0; }
    virtual int minBitrate() const { return 32000; }
    virtual int maxBitrate() const { return 1536000; }
};
