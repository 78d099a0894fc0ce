#pragma once

#include <QStringList>

#include <cstddef>
#include <cstdint>

// The few calls the V4L2 source makes on a video device, so that tests can stand in for a
// device. Failures answer -1 (or null for map) with errno set, as the system calls do.
class IHxV4l2Io
{
public:
    virtual ~IHxV4l2Io() = default;
    // Device nodes that may be cameras ("/dev/video0", ...), in number order.
    virtual QStringList deviceNodes() = 0;
    virtual int open(const char *path) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void *argument) = 0;
    virtual void *map(int fd, std::size_t length, std::int64_t offset) = 0;
    virtual int unmap(void *start, std::size_t length) = 0;
    // Waits up to timeoutMs for a filled buffer: 1 ready, 0 not yet, -1 failure.
    virtual int waitReadable(int fd, int timeoutMs) = 0;
};
