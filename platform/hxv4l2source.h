#pragma once

#include "platform/ihxcapturesource.h"

#include <atomic>
#include <cstdint>
#include <vector>

class IHxV4l2Io;

// A V4L2 camera read through memory-mapped streaming buffers. It asks the device for packed
// 24-bit RGB, blue first, which libv4l2's format emulation makes from what the camera
// delivers; V4L2 pictures are stored top row first. A dequeued buffer is handed on and only
// queued again once the filter is done with it, so nothing reads a buffer the device is
// filling.
class HxV4l2Source : public IHxCaptureSource
{
public:
    static constexpr int BufferCount = 4;
    static constexpr int PreferredWidth = 640;
    static constexpr int PreferredHeight = 480;
    // The longest a read waits for the device before the capture thread looks at its stop
    // flag again.
    static constexpr int ReadWaitMs = 50;

    // The io must outlive the source.
    HxV4l2Source(IHxV4l2Io *io, const QString &devicePath, const QString &friendlyName);
    ~HxV4l2Source() override;
    HxV4l2Source(const HxV4l2Source &) = delete;
    HxV4l2Source &operator=(const HxV4l2Source &) = delete;

    QVector<HxVideoMediaType> offeredFormats() override;
    bool setFormat(const HxVideoMediaType &type) override;
    bool start() override;
    ReadResult readSample(const Deliver &deliver) override;
    // Returns within ReadWaitMs: the wait on the device is not woken early.
    void interrupt() override;
    void stop() override;
    QString errorText() const override { return m_error; }

    // Any thread. Buffers that held less than a whole picture and were given back unread.
    std::int64_t shortBuffers() const { return m_shortBuffers.load(); }

private:
    struct Buffer
    {
        void *start = nullptr;
        std::size_t length = 0;
    };

    bool openDevice();
    bool fail(const QString &what);
    void releaseBuffers();
    void closeDevice();

    IHxV4l2Io *m_io;
    QString m_path;
    QString m_name;
    QString m_error;
    std::vector<Buffer> m_buffers;
    HxVideoMediaType m_type;
    int m_stride = 0;
    std::int64_t m_pictureBytes = 0;
    int m_fd = -1;
    bool m_streaming = false;
    std::atomic<bool> m_interrupted{false};
    std::atomic<std::int64_t> m_shortBuffers{0};
};
