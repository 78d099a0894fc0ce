/*
 * Abstract audio decoder: subclasses must supply open and isReady, while close and decode default
 * to doing nothing.
 */
#pragma once

#include <QtGlobal>

class IAudioDecoderPacketReceiver;

// Audio decoder base.
class HxAudioStreamDecoder
{
public:
    HxAudioStreamDecoder() = default;
    virtual ~HxAudioStreamDecoder() = default;
    Q_DISABLE_COPY_MOVE(HxAudioStreamDecoder)

    virtual bool open() = 0;
    virtual void close() {}
    // Unless overridden, the data is dropped and receiver is never called.
    virtual void decode(const char *data, int length, int position,
                        IAudioDecoderPacketReceiver *receiver)
    {
        (void)data, (void)length, (void)position, (void)receiver;
    }
    virtual bool isReady() const = 0;
};
