/*
 * Keeps a camera's buffers in memory and passes their indices between two queues, so that capture
 * code can run with no device. A buffer enters m_queued at VIDIOC_QBUF, fill() moves the oldest to
 * m_filled and wakes waitReadable(), and VIDIOC_DQBUF hands it out, leaving it in neither queue
 * until it is queued again. The expected order is open, VIDIOC_S_FMT, VIDIOC_REQBUFS,
 * VIDIOC_QUERYBUF with map(), then queueing and reading. One mutex guards the queues, buffers and
 * counters. The nodes and public format fields are set without it, so set them before a capture
 * thread is at work.
 */
#pragma once

#include "platform/ihxv4l2io.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <linux/videodev2.h>

// A V4L2 camera in memory: answers the few calls the source makes, fills a queued buffer
// when the test says so and can vanish like an unplugged camera. Safe to drive from the
// test thread while the capture thread reads.
class FakeV4l2Io : public IHxV4l2Io
{
public:
    struct Node
    {
        QString path;
        QByteArray card; // copied into the 32-byte field, unterminated when it is that long
        std::uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    };

    // Node i opens as FirstFd + i, so the second node gets 41; ioctl() subtracts it again to find
    // the node.
    static constexpr int FirstFd = 40;

    // The format every S_FMT settles on.
    std::uint32_t width = 64;
    std::uint32_t height = 48;
    std::uint32_t pixelFormat = V4L2_PIX_FMT_BGR24;
    // These values do not follow width, height or one another: a test that changes the size has to
    // set them as well. By default a row is 192 bytes and a buffer 192 * 48 = 9216.
    std::uint32_t bytesPerLine = 64 * 3;
    // VIDIOC_REQBUFS answers with this number whatever count the caller asked for.
    std::uint32_t grantedBuffers = 4;
    std::uint32_t bufferLength = 64 * 3 * 48;

    void addNode(const QString &path, const QByteArray &card,
                 std::uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING)
    {
        m_nodes.append({path, card, caps});
    }

    QStringList deviceNodes() override
    {
        QStringList paths;
        for (const Node &node : qAsConst(m_nodes))
            paths << node.path;
        return paths;
    }

    int open(const char *path) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (int i = 0; i < m_nodes.size(); ++i) {
            if (m_nodes.at(i).path == QString::fromLocal8Bit(path)) {
                // Counted per open, not per node: opening one path twice gives the same descriptor
                // and a count of two, so two closes bring it back to zero.
                ++m_openCount;
                return FirstFd + i;
            }
        }
        errno = ENOENT;
        return -1;
    }

    int close(int) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        --m_openCount;
        return 0;
    }

    int ioctl(int fd, unsigned long request, void *argument) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Checked before the descriptor, so that after vanish() every request gives ENODEV.
        if (m_vanished) {
            errno = ENODEV;
            return -1;
        }
        const int node = fd - FirstFd;
        if (node < 0 || node >= m_nodes.size()) {
            errno = EBADF;
            return -1;
        }
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto *caps = static_cast<v4l2_capability *>(argument);
            *caps = v4l2_capability{};
            const QByteArray &card = m_nodes.at(node).card;
            // A card name of 32 bytes or more fills the field and leaves no terminator; a shorter
            // one ends in the zeros written above.
            std::memcpy(caps->card, card.constData(),
                        std::min<std::size_t>(sizeof(caps->card), std::size_t(card.size())));
            // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in and describes
            // this node.
            caps->capabilities = m_nodes.at(node).caps | V4L2_CAP_DEVICE_CAPS;
            caps->device_caps = m_nodes.at(node).caps;
            return 0;
        }
        case VIDIOC_S_FMT: {
            auto *format = static_cast<v4l2_format *>(argument);
            // Has to be read before the answer overwrites the same structure.
            m_requestedFormat = format->fmt.pix.pixelformat;
            format->fmt.pix.width = width;
            format->fmt.pix.height = height;
            format->fmt.pix.pixelformat = pixelFormat;
            format->fmt.pix.bytesperline = bytesPerLine;
            format->fmt.pix.sizeimage = bytesPerLine * height;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto *request = static_cast<v4l2_requestbuffers *>(argument);
            // A count of zero frees the buffers. Both queues go with them, as their indices would
            // name nothing, and pointers that map() gave out are no longer valid.
            if (request->count == 0) {
                m_buffers.clear();
                m_queued.clear();
                m_filled.clear();
                return 0;
            }
            request->count = grantedBuffers;
            m_buffers.assign(grantedBuffers, std::vector<uchar>(bufferLength));
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto *buffer = static_cast<v4l2_buffer *>(argument);
            if (buffer->index >= m_buffers.size()) {
                errno = EINVAL;
                return -1;
            }
            buffer->length = bufferLength;
            // The offset is only a token for map(): buffer 2 gets 0x20000, which map() divides by
            // OffsetStep to find 2 again.
            buffer->m.offset = buffer->index * OffsetStep;
            return 0;
        }
        case VIDIOC_QBUF: {
            auto *buffer = static_cast<v4l2_buffer *>(argument);
            // An index out of range or already waiting in the queue is refused, so m_queued holds
            // no duplicates.
            if (buffer->index >= m_buffers.size() || isQueuedLocked(int(buffer->index))) {
                errno = EINVAL;
                return -1;
            }
            m_queued.push_back(int(buffer->index));
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto *buffer = static_cast<v4l2_buffer *>(argument);
            // Does not block when nothing is filled; waiting is the work of waitReadable().
            if (m_filled.empty()) {
                errno = EAGAIN;
                return -1;
            }
            // Pictures come out in the order they were filled.
            const Filled filled = m_filled.front();
            m_filled.pop_front();
            buffer->index = filled.index;
            buffer->bytesused = filled.bytesUsed;
            buffer->flags = 0;
            return 0;
        }
        case VIDIOC_STREAMON:
            m_streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            // Only the flag changes; the queues keep their contents until VIDIOC_REQBUFS with a
            // count of zero.
            m_streaming = false;
            return 0;
        default:
            errno = ENOTTY;
            return -1;
        }
    }

    void *map(int, std::size_t length, std::int64_t offset) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const std::size_t index = std::size_t(offset / OffsetStep);
        // Failure is a null pointer with errno set, not the MAP_FAILED of the system call.
        if (index >= m_buffers.size() || length > m_buffers[index].size()) {
            errno = EINVAL;
            return nullptr;
        }
        ++m_mapped;
        return m_buffers[index].data();
    }

    int unmap(void *, std::size_t) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        --m_mapped;
        return 0;
    }

    // Returns 1 when a picture waits, 0 on timeout and -1 once the camera has vanished, even if
    // filled pictures are left.
    int waitReadable(int, int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait gives up the mutex, which lets fill() and vanish() in. The predicate is tested
        // first, so a fill made before the wait began is not missed.
        m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return m_vanished || !m_filled.empty(); });
        if (m_vanished) {
            errno = ENODEV;
            return -1;
        }
        return m_filled.empty() ? 0 : 1;
    }

    // Test thread. The camera fills the oldest queued buffer with bytesUsed bytes of value
    // (a counter of fills when value is negative). False when no buffer is queued.
    bool fill(std::uint32_t bytesUsed, int value = -1)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_queued.empty())
                return false;
            const int index = m_queued.front();
            m_queued.pop_front();
            std::vector<uchar> &bytes = m_buffers[std::size_t(index)];
            // The whole buffer is set, and bytesUsed is only reported to the reader. The counter
            // starts at 0 and wraps after 255, so the 257th fill writes 0 again.
            std::memset(bytes.data(), value < 0 ? (m_fills & 0xFF) : value, bytes.size());
            ++m_fills;
            m_filled.push_back({std::uint32_t(index), bytesUsed});
        }
        m_wake.notify_all();
        return true;
    }
    // Test thread. Every later call fails as on an unplugged camera.
    void vanish()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_vanished = true;
        }
        m_wake.notify_all();
    }

    // Finds the buffer by its start address. False for one that is filled or handed out, and for a
    // pointer that is no buffer's start.
    bool isQueued(const uchar *data) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (std::size_t i = 0; i < m_buffers.size(); ++i) {
            if (m_buffers[i].data() == data)
                return isQueuedLocked(int(i));
        }
        return false;
    }
    int queuedCount() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return int(m_queued.size());
    }
    int openCount() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_openCount;
    }
    int mappedCount() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_mapped;
    }
    bool isStreaming() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_streaming;
    }
    std::uint32_t requestedFormat() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requestedFormat;
    }

private:
    struct Filled
    {
        std::uint32_t index;
        std::uint32_t bytesUsed;
    };
    static constexpr std::int64_t OffsetStep = 0x10000;

    // The caller holds m_mutex; locking it here again would deadlock, as std::mutex is not
    // recursive.
    bool isQueuedLocked(int index) const
    {
        return std::find(m_queued.begin(), m_queued.end(), index) != m_queued.end();
    }

    QVector<Node> m_nodes;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::vector<uchar>> m_buffers;
    std::deque<int> m_queued;
    std::deque<Filled> m_filled;
    std::uint32_t m_requestedFormat = 0;
    int m_openCount = 0;
    int m_mapped = 0;
    int m_fills = 0;
    bool m_streaming = false;
    bool m_vanished = false;
};
