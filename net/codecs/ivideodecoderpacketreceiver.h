#pragma once

#include <QtGlobal>

class YuvFrame;

// Takes decoded pictures; frames and bytes are valid only during the call.
class IVideoDecoderPacketReceiver
{
public:
    virtual ~IVideoDecoderPacketReceiver() = default;
    // Decoder's thread.
    virtual void rgbFrameDecoded(const uchar *rgb, int width, int height) = 0;
    virtual void yuvFrameDecoded(YuvFrame *frame, int width, int height) = 0;
    virtual void videoDecodeError(int code) = 0;
};
