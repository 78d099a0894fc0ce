#pragma once

class QImage;
class YuvFrame;
class HxFrameProvider;

// Hears of new pictures of a provider; called on the provider's thread under its mutex, so
// an implementation only signals from there and pulls the picture later.
class HxFrameReceiver
{
public:
    virtual ~HxFrameReceiver() = default;
    // Provider's thread. The image may be null: the receiver then asks currentImage().
    virtual void imageReady(QImage *image) = 0;
    // Provider's thread.
    virtual void yuvFrameReady(YuvFrame *frame) { (void)frame; }
    // Thread of the provider's caller. The provider forgets this receiver; it must not be
    // used any more.
    virtual void providerDetached(HxFrameProvider *provider) { (void)provider; }
};
