#pragma once

#include <cstdint>

// Takes the encoder's packets as records (VorbisPacketRecord head + packet bytes); the bytes
// are valid only during the call.
class IAudioEncoderPacketReceiver
{
public:
    enum Kind { Audio = 1, CodecHeader = 2 };

    virtual ~IAudioEncoderPacketReceiver() = default;
    // Encoder's thread. length = head + packet; samples = granule position - startGranule.
    virtual void receiveEncodedAudio(const unsigned char *record, int length,
                                     std::int64_t startGranule, int samples, int kind, bool restart)
        = 0;
};
