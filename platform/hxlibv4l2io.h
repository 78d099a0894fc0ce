#pragma once

#include "platform/ihxv4l2io.h"

// The V4L2 calls through libv4l2, whose format emulation converts the formats cameras
// deliver (YUYV, MJPEG, ...) to the packed RGB the capture filter takes.
class HxLibV4l2Io : public IHxV4l2Io
{
public:
    QStringList deviceNodes() override;
    int open(const char *path) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void *argument) override;
    void *map(int fd, std::size_t length, std::int64_t offset) override;
    int unmap(void *start, std::size_t length) override;
    int waitReadable(int fd, int timeoutMs) override;
};
