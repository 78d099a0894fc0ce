#pragma once

// Takes the encoder's compressed frames; the bytes are valid only during the call.
class IVideoEncoderPacketReceiver
{
public:
    enum Kind { Frame = 1, CodecHeader = 2 };

    virtual ~IVideoEncoderPacketReceiver() = default;
    // Encoder's thread. reserved1 and reserved2 are 0.
    virtual void receiveEncodedVideo(const char *data, int size, int reserved1, int reserved2,
                                     int kind)
        = 0;
};
