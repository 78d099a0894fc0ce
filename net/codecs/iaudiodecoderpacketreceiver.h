#pragma once

#include <cstdint>

// Takes decoded audio; the planes are valid only during the call.
class IAudioDecoderPacketReceiver
{
public:
    enum Error { PacketGap = 1 };

    virtual ~IAudioDecoderPacketReceiver() = default;
    // Decoder's thread. position: stream position (granule) of the first frame.
    virtual void audioDecoded(float **planes, int channels, int frames, std::uint32_t position) = 0;
    virtual void audioError(int code) = 0;
};
