#include "platform/hxloopwake.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

// Every state change is an exchange on the one word, so the signaller and the loop always see
// each other's latest state: either the signaller finds Waiting and writes the eventfd, or the
// loop finds Signalled when it takes the signal. No wake-up can fall between the two.

HxLoopWake::HxLoopWake()
    : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{}

HxLoopWake::~HxLoopWake()
{
    if (m_fd >= 0)
        close(m_fd);
}

void HxLoopWake::signal() noexcept
{
    // Release: what the signaller published before this call is visible to the loop that
    // reads Signalled.
    if (m_state.exchange(Signalled, std::memory_order_acq_rel) != Waiting)
        return;
    const std::uint64_t one = 1;
    // Non-blocking: a counter at its maximum means a wake-up is pending anyway.
    [[maybe_unused]] const ssize_t written = write(m_fd, &one, sizeof(one));
}

bool HxLoopWake::takeSignal() noexcept
{
    // The descriptor is emptied first: a signal from here on either finds Signalled (and is
    // seen by the exchange below) or finds Waiting and writes it anew, so none is lost.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = read(m_fd, &count, sizeof(count));
    // Acquire: a Signalled found here carries the signaller's writes with it.
    return m_state.exchange(Waiting, std::memory_order_acq_rel) == Signalled;
}
