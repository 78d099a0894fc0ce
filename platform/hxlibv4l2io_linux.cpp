/*
 * Lists the video device nodes and forwards device calls to libv4l2, reshaping results for the
 * caller: interrupted ioctls are repeated, a failed mapping becomes null, and poll's outcome
 * becomes 1, 0 or -1. As open() makes descriptors non-blocking, waitReadable() is where a caller
 * waits for a frame.
 */
#include "platform/hxlibv4l2io.h"

#include <QDir>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <libv4l2.h>
#include <poll.h>
#include <sys/mman.h>

QStringList HxLibV4l2Io::deviceNodes()
{
    const QDir dev(QStringLiteral("/dev"));
    // Device nodes are not regular files, so QDir lists them only with the System filter.
    QStringList names = dev.entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    const auto number = [](const QString &name) {
        // Skips the five letters of "video", so video10 sorts after video2, which plain name order
        // would reverse.
        return name.mid(5).toInt();
    };
    std::sort(names.begin(), names.end(),
              [&number](const QString &a, const QString &b) { return number(a) < number(b); });
    QStringList paths;
    for (const QString &name : qAsConst(names))
        paths << dev.filePath(name);
    return paths;
}

int HxLibV4l2Io::open(const char *path)
{
    // Non-blocking: a dequeue with nothing ready answers EAGAIN instead of hanging the
    // capture thread past a stop request.
    return v4l2_open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

int HxLibV4l2Io::close(int fd)
{
    return v4l2_close(fd);
}

int HxLibV4l2Io::ioctl(int fd, unsigned long request, void *argument)
{
    int result;
    do {
        result = v4l2_ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

void *HxLibV4l2Io::map(int fd, std::size_t length, std::int64_t offset)
{
    void *start = v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return start == MAP_FAILED ? nullptr : start;
}

int HxLibV4l2Io::unmap(void *start, std::size_t length)
{
    return v4l2_munmap(start, length);
}

int HxLibV4l2Io::waitReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    const int result = ::poll(&entry, 1, timeoutMs);
    // An interrupted wait counts as a timeout, so 0 can come before timeoutMs has passed.
    if (result < 0)
        return errno == EINTR ? 0 : -1;
    if (result == 0)
        return 0;
    // A device that was unplugged reports an error or hang-up instead of data.
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // poll() itself succeeded and set no errno, so the reason is supplied here.
        errno = ENODEV;
        return -1;
    }
    return 1;
}
