#pragma once

#include "platform/hxwakeevent.h"

#include <QThread>

#include <atomic>

// Worker-thread base. A derived run() loops while isActive(): waitForWork(-1), leave when
// no longer active, drain its own queues, loop; then calls markFinished() last.
class HxEventThread : public QThread
{
    Q_OBJECT

public:
    explicit HxEventThread(QObject *parent = nullptr);
    // Stops and joins the thread; a derived destructor calls stopThread() itself before
    // freeing what its loop uses.
    ~HxEventThread() override;

    // Owner's thread. Does nothing while already running.
    virtual void startThread(int priority);
    // Owner's thread. Waits up to 2000 ms for the loop to mark itself finished, then keeps
    // waiting (and logs) until the thread has really ended: a running QThread is never
    // left behind.
    virtual void stopThread();
    // Any thread, an audio period included: never blocks. Wakes the loop; a wake-up that
    // arrives before the loop waits is kept.
    virtual void wakeUp();
    // Worker thread only. Returns after a wake-up or after ms milliseconds (-1: no limit).
    virtual void waitForWork(int ms);
    // Any thread.
    virtual bool isActive() const;
    virtual bool hasFinished() const;
    virtual void sleepMs(int ms);
    // Calling thread. Processes its pending events max(ms / 10, 1) times, 10 ms apart.
    virtual void processEventsFor(int ms);

protected:
    // Worker thread only; the last thing run() does.
    void markFinished();

private:
    HxWakeEvent m_wake;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_finished{false};
};
