#pragma once

// Wakes one waiting thread without ever blocking the waker: signal() is a single system
// call that cannot wait, so an audio period may make it. Signals that arrive while nobody
// waits are kept and end the next wait at once.
class HxWakeEvent
{
public:
    HxWakeEvent();
    ~HxWakeEvent();
    HxWakeEvent(const HxWakeEvent &) = delete;
    HxWakeEvent &operator=(const HxWakeEvent &) = delete;

    // Any thread, a period thread included; never blocks or allocates.
    void signal() noexcept;
    // The waiting thread. Returns after a signal (consuming all pending ones) or after ms
    // milliseconds (-1: no limit); true when signalled.
    bool wait(int ms) noexcept;

private:
    int m_fd = -1;
};
