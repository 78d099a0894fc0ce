/*
 * Keeps the list of receivers and tells them of new pictures, holding one recursive mutex through
 * every list change and callback. Removal from another thread therefore waits for a running
 * delivery to end. Callbacks walk a copy of the list, because a receiver may change the list from
 * inside one.
 */
#include "net/pictures/hxframeprovider.h"

#include "net/pictures/hxframereceiver.h"

#include <QMutexLocker>

HxFrameProvider::~HxFrameProvider()
{
    // Virtual dispatch is over here: detach through the base's own code.
    detachAll();
}

void HxFrameProvider::addFrameReceiver(HxFrameReceiver *receiver)
{
    if (!receiver)
        return;
    QMutexLocker locker(&m_mutex);
    m_receivers.append(receiver);
}

void HxFrameProvider::removeFrameReceiver(HxFrameReceiver *receiver)
{
    if (!receiver)
        return;
    QMutexLocker locker(&m_mutex);
    // A receiver added twice is still told only once that it is detached.
    if (!m_receivers.contains(receiver))
        return;
    m_receivers.removeAll(receiver);
    receiver->providerDetached(this);
}

void HxFrameProvider::removeAllFrameReceivers()
{
    detachAll();
}

void HxFrameProvider::detachAll()
{
    QMutexLocker locker(&m_mutex);
    const QVector<HxFrameReceiver *> receivers = m_receivers;
    // Emptied before the calls, so a receiver that removes itself in providerDetached() is not
    // told again.
    m_receivers.clear();
    for (HxFrameReceiver *receiver : receivers)
        receiver->providerDetached(this);
}

void HxFrameProvider::deliverImage(QImage *image)
{
    QMutexLocker locker(&m_mutex);
    m_deliveredImage = image;
    // A copy: a receiver may detach itself while being told.
    const QVector<HxFrameReceiver *> receivers = m_receivers;
    // A receiver removed earlier in this round is skipped, as it may be gone already; one added
    // meanwhile waits for the next picture.
    for (HxFrameReceiver *receiver : receivers) {
        if (m_receivers.contains(receiver))
            receiver->imageReady(image);
    }
    m_deliveredImage = nullptr;
}

void HxFrameProvider::deliverYuvFrame(YuvFrame *frame)
{
    QMutexLocker locker(&m_mutex);
    m_deliveredFrame = frame;
    const QVector<HxFrameReceiver *> receivers = m_receivers;
    for (HxFrameReceiver *receiver : receivers) {
        if (m_receivers.contains(receiver))
            receiver->yuvFrameReady(frame);
    }
    m_deliveredFrame = nullptr;
}
