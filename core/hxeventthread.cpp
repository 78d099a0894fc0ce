#include "core/hxeventthread.h"

#include "core/hxtime.h"

#include <QCoreApplication>
#include <QDebug>

namespace {
constexpr int StopPollMs = 50;
constexpr int StopBoundMs = 2000;
constexpr unsigned long JoinLogIntervalMs = 1000;
} // namespace

HxEventThread::HxEventThread(QObject *parent)
    : QThread(parent)
{
    setObjectName(QStringLiteral("HxEventThread"));
}

HxEventThread::~HxEventThread()
{
    stopThread();
}

void HxEventThread::startThread(int priority)
{
    if (m_running.load())
        return;
    // A thread stopped after the bound may still be ending; it must be joined before
    // QThread::start can run it again.
    wait();
    m_wake.wait(0); // a wake-up left from the previous run
    m_finished.store(false);
    m_running.store(true);
    start(QThread::Priority(priority));
}

void HxEventThread::stopThread()
{
    if (m_running.load()) {
        m_running.store(false);
        wakeUp();
        for (int elapsed = 0; !m_finished.load() && elapsed < StopBoundMs; elapsed += StopPollMs) {
            sleepMs(StopPollMs);
            QThread::yieldCurrentThread();
        }
        while (!wait(JoinLogIntervalMs))
            qWarning() << objectName() << "is still running after stopThread; waiting";
    } else {
        wait();
    }
    // An exchange, so that it reads the thread's own markFinished, its last act: everything
    // the thread did is ordered before what the caller does next (deleting this object, say)
    // also where the poll above gave up, through a word the race checker sees. Qt's own join
    // is out of its sight.
    m_finished.exchange(true);
}

void HxEventThread::wakeUp()
{
    m_wake.signal();
}

void HxEventThread::waitForWork(int ms)
{
    // stopThread clears the flag before it wakes us, so a stop is never missed.
    if (m_running.load())
        m_wake.wait(ms);
}

bool HxEventThread::isActive() const
{
    return m_running.load();
}

bool HxEventThread::hasFinished() const
{
    return m_finished.load();
}

void HxEventThread::sleepMs(int ms)
{
    ::sleepMs(ms);
}

void HxEventThread::processEventsFor(int ms)
{
    const int passes = qMax(ms / 10, 1);
    for (int i = 0; i < passes; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        sleepMs(10);
    }
}

void HxEventThread::markFinished()
{
    m_finished.store(true);
}
