#pragma once

#include <atomic>
#include <mutex>

// The engine's mutex. Under the mark of an audio period a blocking lock is a fault: it is
// counted (the test build fails on any) and still taken, so the program behaves as before.
// A try-lock is what a period may use.
class HxMutex
{
public:
    HxMutex() = default;
    HxMutex(const HxMutex &) = delete;
    HxMutex &operator=(const HxMutex &) = delete;

    // Any thread but the audio thread.
    void lock();
    // Any thread; never waits.
    bool try_lock() noexcept { return m_mutex.try_lock(); }
    void unlock() noexcept { m_mutex.unlock(); }

    // Any thread. Blocking locks taken under the period mark since the program started.
    static long blockingLocksInPeriods();

private:
    std::mutex m_mutex;
};
