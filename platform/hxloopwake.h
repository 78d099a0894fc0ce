#pragma once

#include <atomic>

// Wakes an event loop without ever blocking the waker: the loop watches descriptor() for
// reading (a QSocketNotifier) and calls takeSignal() whenever it is ready, and once before it
// starts watching. signal() makes a system call only when the loop has taken the previous
// signal; otherwise it just marks one as pending, so a producer that signals every block or
// every picture pays for one atomic exchange. A thread that sleeps in a wait of its own uses
// HxWakeEvent, which needs no descriptor.
class HxLoopWake
{
public:
    HxLoopWake();
    ~HxLoopWake();
    HxLoopWake(const HxLoopWake &) = delete;
    HxLoopWake &operator=(const HxLoopWake &) = delete;

    // Any thread, the audio thread included; never blocks or allocates.
    void signal() noexcept;
    // The event loop's thread.
    int descriptor() const noexcept { return m_fd; }
    // The event loop's thread. Empties the descriptor and goes back to waiting; true when a
    // signal came since the last call. Never blocks.
    bool takeSignal() noexcept;

private:
    enum State : int { Idle, Signalled, Waiting };

    std::atomic<int> m_state{Idle};
    int m_fd = -1;
};
