#include "platform/hxwakeevent.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
    const std::uint64_t one = 1;
    // Non-blocking: a counter at its maximum means a wake-up is pending anyway.
    [[maybe_unused]] const ssize_t written = write(m_fd, &one, sizeof(one));
}

bool HxWakeEvent::wait(int ms) noexcept
{
    pollfd entry{m_fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&entry, 1, ms < 0 ? -1 : ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    std::uint64_t count = 0;
    return read(m_fd, &count, sizeof(count)) == ssize_t(sizeof(count));
}
