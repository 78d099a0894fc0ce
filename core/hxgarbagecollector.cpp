/*
 * Keeps queued objects until a timerShot call or its own destruction deletes them.
 */
#include "core/hxgarbagecollector.h"

HxGarbageCollector::HxGarbageCollector(QObject *parent)
    : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &HxGarbageCollector::timerShot);
}

HxGarbageCollector::~HxGarbageCollector()
{
    m_timer.stop();
    timerShot();
}

void HxGarbageCollector::enqueue(QObject *object)
{
    if (object)
        m_queue.append(object);
}

void HxGarbageCollector::timerShot()
{
    // With A, B, A queued, the first A removes both its entries, so the second finds none and is
    // skipped. Objects queued by a destructor meanwhile are not in this copy.
    const QList<QObject *> queued = m_queue;
    for (QObject *object : queued) {
        if (m_queue.removeAll(object) > 0)
            delete object;
    }
}
