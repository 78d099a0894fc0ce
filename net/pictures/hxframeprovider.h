#pragma once

#include <QRecursiveMutex>
#include <QVector>

class QImage;
class YuvFrame;
class HxFrameReceiver;

// Publish-and-pull source of pictures: tells its receivers that a picture exists; they fetch
// it with currentImage() when they need it.
class HxFrameProvider
{
public:
    HxFrameProvider() = default;
    // Detaches every receiver.
    virtual ~HxFrameProvider();
    Q_DISABLE_COPY_MOVE(HxFrameProvider)

    // GUI thread. The newest picture, owned by the provider; null when there is none.
    virtual QImage *currentImage() = 0;
    // GUI thread.
    virtual YuvFrame *currentYuvFrame() { return nullptr; }

    // GUI thread. A receiver added twice is told twice.
    virtual void addFrameReceiver(HxFrameReceiver *receiver);
    // GUI thread. Tells the receiver it is detached and removes every occurrence; harmless
    // for a receiver that is not registered.
    virtual void removeFrameReceiver(HxFrameReceiver *receiver);
    // GUI thread.
    virtual void removeAllFrameReceivers();

    // Provider's thread. Tells every receiver, in the order they were added.
    void deliverImage(QImage *image);
    void deliverYuvFrame(YuvFrame *frame);

private:
    void detachAll();

    // Recursive: a receiver may detach itself from inside a delivery.
    QRecursiveMutex m_mutex;
    QVector<HxFrameReceiver *> m_receivers;
    QImage *m_deliveredImage = nullptr;
    YuvFrame *m_deliveredFrame = nullptr;
};
