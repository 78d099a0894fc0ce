#include "platform/hxwakeevent.h"

#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Every state change is an exchange on the one word, so the signaller and the waiter always
// see each other's latest state: either the signaller finds Waiting and wakes the word, or
// the waiter finds Signalled and does not sleep. The kernel sleeps only while the word still
// holds Waiting, so a signal between the waiter's check and its sleep is not lost either.

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the futex word is the atomic itself");

namespace {

int *futexWord(std::atomic<int> &state)
{
    return reinterpret_cast<int *>(&state);
}

// Zero when the deadline has passed.
bool timeLeft(const timespec &deadline, timespec *left)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (ns <= 0)
        return false;
    left->tv_sec = time_t(ns / 1000000000LL);
    left->tv_nsec = long(ns % 1000000000LL);
    return true;
}

} // namespace

void HxWakeEvent::signal() noexcept
{
    // Release: what the signaller published before this call is visible to the waiter that
    // reads Signalled.
    if (m_state.exchange(Signalled, std::memory_order_acq_rel) != Waiting)
        return;
    // Never blocks: it only makes a sleeper on the word runnable.
    syscall(SYS_futex, futexWord(m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool HxWakeEvent::wait(int ms) noexcept
{
    // Acquire: a Signalled found here carries the signaller's writes with it.
    if (m_state.exchange(Waiting, std::memory_order_acq_rel) == Signalled) {
        m_state.exchange(Idle, std::memory_order_acq_rel);
        return true;
    }
    timespec deadline{};
    if (ms >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += long(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            ++deadline.tv_sec;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    // Relaxed: only a change of the word matters here; the exchange below orders the data.
    // Wake-ups by interruption or by chance just come round again.
    while (m_state.load(std::memory_order_relaxed) == Waiting) {
        timespec left{};
        if (ms >= 0 && !timeLeft(deadline, &left))
            break;
        syscall(SYS_futex, futexWord(m_state), FUTEX_WAIT_PRIVATE, int(Waiting),
                ms >= 0 ? &left : nullptr, nullptr, 0);
    }
    // Acquire, as above. A signaller that found Waiting just before the time-out has changed
    // the word; its signal counts for this wait.
    return m_state.exchange(Idle, std::memory_order_acq_rel) == Signalled;
}
