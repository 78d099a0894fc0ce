#include "platform/hxwakeevent.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// Every state change is an exchange on the one word, so the signaller and the waiter always
// see each other's latest state: either the signaller finds Waiting and writes the eventfd,
// or the waiter finds Signalled and does not sleep. No wake-up can fall between the two.

HxWakeEvent::HxWakeEvent()
    : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{}

HxWakeEvent::~HxWakeEvent()
{
    if (m_fd >= 0)
        close(m_fd);
}

void HxWakeEvent::signal() noexcept
{
    // Release: what the signaller published before this call is visible to the waiter that
    // reads Signalled.
    if (m_state.exchange(Signalled, std::memory_order_acq_rel) != Waiting)
        return;
    const std::uint64_t one = 1;
    // Non-blocking: a counter at its maximum means a wake-up is pending anyway.
    [[maybe_unused]] const ssize_t written = write(m_fd, &one, sizeof(one));
}

bool HxWakeEvent::wait(int ms) noexcept
{
    // Acquire: a Signalled found here carries the signaller's writes with it.
    if (m_state.exchange(Waiting, std::memory_order_acq_rel) == Signalled) {
        // A signal between the two exchanges has already written the eventfd; the count
        // it leaves ends a later wait early, which the waiter's loop tolerates.
        m_state.exchange(Idle, std::memory_order_acq_rel);
        return true;
    }
    pollfd entry{m_fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&entry, 1, ms < 0 ? -1 : ms);
    } while (ready < 0 && errno == EINTR);
    bool signalled = false;
    if (ready > 0) {
        std::uint64_t count = 0;
        signalled = read(m_fd, &count, sizeof(count)) == ssize_t(sizeof(count));
    }
    // Acquire, as above. A signaller that found Waiting just before the time-out has written
    // (or is writing) the eventfd; its signal counts for this wait.
    return m_state.exchange(Idle, std::memory_order_acq_rel) == Signalled || signalled;
}

bool HxWakeEvent::takeSignal() noexcept
{
    // The descriptor is emptied first: a signal from here on either finds Signalled (and is
    // seen by the exchange below) or finds Waiting and writes it anew, so none is lost.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = read(m_fd, &count, sizeof(count));
    // Acquire, as in wait().
    return m_state.exchange(Waiting, std::memory_order_acq_rel) == Signalled;
}
