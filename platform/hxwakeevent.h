#pragma once

#include <atomic>

// Wakes one waiting thread without ever blocking the waker. signal() makes a system call
// only when the waiter is (about to be) asleep; otherwise it just marks a wake-up as pending,
// so an audio period that signals every block pays for one atomic exchange. A signal that
// arrives while nobody waits is kept and ends the next wait at once. An event loop that
// waits for a signal uses HxLoopWake instead.
class HxWakeEvent
{
public:
    HxWakeEvent() = default;
    HxWakeEvent(const HxWakeEvent &) = delete;
    HxWakeEvent &operator=(const HxWakeEvent &) = delete;

    // Any thread, the audio thread included; never blocks or allocates.
    void signal() noexcept;
    // One waiting thread only. Returns after a signal (consuming all pending ones) or after
    // ms milliseconds (-1: no limit); true when signalled.
    bool wait(int ms) noexcept;

private:
    enum State : int { Idle, Signalled, Waiting };

    // The kernel sleeps on this word itself, so no descriptor stands between the two sides.
    std::atomic<int> m_state{Idle};
};
