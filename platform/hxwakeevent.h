#pragma once

#include <atomic>

// Wakes one waiting thread without ever blocking the waker. signal() makes a system call
// only when the waiter is (about to be) asleep; otherwise it just marks a wake-up as pending,
// so an audio period that signals every block pays for one atomic exchange. A signal that
// arrives while nobody waits is kept and ends the next wait at once.
class HxWakeEvent
{
public:
    HxWakeEvent();
    ~HxWakeEvent();
    HxWakeEvent(const HxWakeEvent &) = delete;
    HxWakeEvent &operator=(const HxWakeEvent &) = delete;

    // Any thread, the audio thread included; never blocks or allocates.
    void signal() noexcept;
    // One waiting thread only. Returns after a signal (consuming all pending ones) or after
    // ms milliseconds (-1: no limit); true when signalled. May also return true once after
    // a signal that an earlier wait already consumed (a spurious wake-up, never a lost one).
    bool wait(int ms) noexcept;

    // For a waiter that sleeps in an event loop instead of in wait(): the loop watches this
    // descriptor for reading (a QSocketNotifier) and calls takeSignal() whenever it is
    // ready, and once before it starts watching. Use either this or wait(), not both.
    int descriptor() const noexcept { return m_fd; }
    // The event loop's waiter only. Empties the descriptor and goes back to waiting; true
    // when a signal came since the last call. Never blocks.
    bool takeSignal() noexcept;

private:
    enum State : int { Idle, Signalled, Waiting };

    std::atomic<int> m_state{Idle};
    int m_fd = -1;
};
