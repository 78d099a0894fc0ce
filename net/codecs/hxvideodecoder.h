/*
 * Provides defaults that do nothing, so a subclass overrides just what it supports: opening
 * succeeds, the size reads 0 x 0, data given to decode is dropped without a call to the receiver,
 * and no reopening is asked for.
 */
#pragma once

#include <QtGlobal>

class IVideoDecoderPacketReceiver;

// Decoder base. One thread at a time (the owner serialises its callers).
class HxVideoDecoder
{
public:
    HxVideoDecoder() = default;
    virtual ~HxVideoDecoder() = default;
    Q_DISABLE_COPY_MOVE(HxVideoDecoder)

    virtual bool open() { return true; }
    virtual void close() {}
    virtual int width() const { return 0; }
    virtual int height() const { return 0; }
    virtual void decode(const char *data, int size, int position,
                        IVideoDecoderPacketReceiver *receiver)
    {
        (void)data, (void)size, (void)position, (void)receiver;
    }
    virtual bool needsReopen() const { return false; }
};
