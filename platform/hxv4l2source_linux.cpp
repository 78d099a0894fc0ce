/*
 * Negotiates one capture format with a V4L2 device, maps its streaming buffers and lends each
 * whole picture to a callback. The calls build on each other: offeredFormats() opens the device
 * and fixes the stride and picture size, start() maps and queues the buffers, and readSample()
 * takes one out and queues it again. Failures pass through fail(), which keeps the text for
 * errorText(). After stop() the descriptor is gone, so another start() needs offeredFormats()
 * first.
 */
#include "platform/hxv4l2source.h"

#include "platform/ihxv4l2io.h"

#include <cerrno>
#include <cstring>

#include <linux/videodev2.h>

namespace {

// V4L2 names these formats by byte order in memory, so its BGR24 is the blue-first layout called
// Rgb24 here. Unlisted formats become None, which offeredFormats() refuses.
HxPixelFormat formatOf(std::uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case V4L2_PIX_FMT_BGR24:
        return HxPixelFormat::Rgb24;
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32:
        return HxPixelFormat::Rgb32;
    case V4L2_PIX_FMT_YUYV:
        return HxPixelFormat::Yuy2;
    case V4L2_PIX_FMT_YUV420:
        return HxPixelFormat::I420;
    default:
        return HxPixelFormat::None;
    }
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

HxV4l2Source::HxV4l2Source(IHxV4l2Io *io, const QString &devicePath, const QString &friendlyName)
    : m_io(io)
    , m_path(devicePath)
    , m_name(friendlyName)
{}

HxV4l2Source::~HxV4l2Source()
{
    stop();
}

// Returns false so that callers can report and return in one statement. The three-argument arg()
// fills all places in one pass, so a percent sign in the path is not taken for a placeholder.
bool HxV4l2Source::fail(const QString &what)
{
    m_error = QStringLiteral("%1 (%2): %3").arg(m_path, m_name, what);
    return false;
}

bool HxV4l2Source::openDevice()
{
    if (m_fd >= 0)
        return true;
    m_fd = m_io->open(m_path.toLocal8Bit().constData());
    if (m_fd < 0)
        return fail(QStringLiteral("cannot open: %1").arg(systemError(errno)));
    v4l2_capability caps{};
    if (m_io->ioctl(m_fd, VIDIOC_QUERYCAP, &caps) == -1) {
        // Kept first, because closing the device may overwrite errno.
        const int error = errno;
        closeDevice();
        return fail(QStringLiteral("not a V4L2 device: %1").arg(systemError(error)));
    }
    // capabilities covers the whole physical device, device_caps only this node; a camera may have
    // further nodes that capture no video.
    const std::uint32_t flags
        = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    if (!(flags & V4L2_CAP_VIDEO_CAPTURE) || !(flags & V4L2_CAP_STREAMING)) {
        closeDevice();
        return fail(QStringLiteral("no streaming video capture"));
    }
    return true;
}

QVector<HxVideoMediaType> HxV4l2Source::offeredFormats()
{
    if (!openDevice())
        return {};
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = PreferredWidth;
    format.fmt.pix.height = PreferredHeight;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // The driver may adjust the request instead of refusing it, so everything below is read from
    // its answer, not from the preferred values.
    if (m_io->ioctl(m_fd, VIDIOC_S_FMT, &format) == -1) {
        fail(QStringLiteral("no format: %1").arg(systemError(errno)));
        return {};
    }
    const v4l2_pix_format &pix = format.fmt.pix;
    HxVideoMediaType type;
    type.subtype = formatOf(pix.pixelformat);
    // The cap keeps the conversion to int positive. A side above 16384 still fails, as
    // pictureBytes() then gives 0.
    type.width = int(qMin<std::uint32_t>(pix.width, 0x7FFF));
    type.height = -int(qMin<std::uint32_t>(pix.height, 0x7FFF));
    const int rowBytes = HxVideoMediaType::bitmapStride(type.subtype, type.width);
    const int stride = int(qMin<std::uint32_t>(pix.bytesperline, 0x7FFFFFFF));
    // A driver that reports no row length gets the computed one: 640 pixels of Rgb24 make 1920
    // bytes, and 480 such rows 921600.
    m_stride = stride > 0 ? stride : rowBytes;
    m_pictureBytes
        = HxVideoMediaType::pictureBytes(type.subtype, type.width, -type.height, m_stride);
    if (type.subtype == HxPixelFormat::None || m_pictureBytes <= 0) {
        fail(QStringLiteral("the device answers an unusable format"));
        return {};
    }
    m_type = type;
    return {type};
}

bool HxV4l2Source::setFormat(const HxVideoMediaType &type)
{
    // The device already holds this format since offeredFormats(), so a match is enough and no
    // further ioctl is made.
    if (m_fd < 0 || type.subtype != m_type.subtype || type.width != m_type.width
        || type.height != m_type.height)
        return fail(QStringLiteral("the format was not offered"));
    return true;
}

bool HxV4l2Source::start()
{
    if (m_fd < 0 || m_pictureBytes <= 0)
        return fail(QStringLiteral("started before its format was set"));
    v4l2_requestbuffers request{};
    request.count = BufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (m_io->ioctl(m_fd, VIDIOC_REQBUFS, &request) == -1)
        return fail(QStringLiteral("no streaming buffers: %1").arg(systemError(errno)));
    // The driver may grant another count than requested. With a single buffer the device would
    // have none to fill while the filter reads.
    if (request.count < 2 || request.count > 32) {
        releaseBuffers();
        return fail(QStringLiteral("the driver grants %1 buffers").arg(request.count));
    }
    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (m_io->ioctl(m_fd, VIDIOC_QUERYBUF, &buffer) == -1) {
            const int error = errno;
            releaseBuffers();
            return fail(QStringLiteral("buffer %1 unknown: %2").arg(i).arg(systemError(error)));
        }
        void *start = m_io->map(m_fd, buffer.length, buffer.m.offset);
        if (!start) {
            const int error = errno;
            releaseBuffers();
            return fail(QStringLiteral("cannot map buffer %1: %2").arg(i).arg(systemError(error)));
        }
        // Recorded before it is queued, so that releaseBuffers() also unmaps it when queueing
        // fails.
        m_buffers.push_back({start, buffer.length});
        if (m_io->ioctl(m_fd, VIDIOC_QBUF, &buffer) == -1) {
            const int error = errno;
            releaseBuffers();
            return fail(
                QStringLiteral("cannot queue buffer %1: %2").arg(i).arg(systemError(error)));
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_io->ioctl(m_fd, VIDIOC_STREAMON, &type) == -1) {
        const int error = errno;
        releaseBuffers();
        return fail(QStringLiteral("cannot start streaming: %1").arg(systemError(error)));
    }
    m_streaming = true;
    // An interrupt left from before the start would otherwise cost the first read its picture.
    m_interrupted = false;
    return true;
}

IHxCaptureSource::ReadResult HxV4l2Source::readSample(const Deliver &deliver)
{
    if (!m_streaming) {
        fail(QStringLiteral("not streaming"));
        return ReadResult::Failed;
    }
    const int ready = m_io->waitReadable(m_fd, ReadWaitMs);
    // Taking the flag also clears it, so one interrupt ends one read. It is checked before the
    // result of the wait; a picture that is ready stays queued for the next read.
    if (m_interrupted.exchange(false))
        return ReadResult::NothingYet;
    if (ready < 0) {
        fail(QStringLiteral("the device is gone: %1").arg(systemError(errno)));
        return ReadResult::Failed;
    }
    if (ready == 0)
        return ReadResult::NothingYet;

    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (m_io->ioctl(m_fd, VIDIOC_DQBUF, &buffer) == -1) {
        if (errno == EAGAIN)
            return ReadResult::NothingYet;
        fail(QStringLiteral("the device is gone: %1").arg(systemError(errno)));
        return ReadResult::Failed;
    }
    if (buffer.index >= m_buffers.size()) {
        fail(QStringLiteral("the driver returned buffer %1 of %2")
                 .arg(buffer.index)
                 .arg(m_buffers.size()));
        return ReadResult::Failed;
    }
    const Buffer &mapped = m_buffers[buffer.index];
    const std::size_t used = qMin<std::size_t>(buffer.bytesused, mapped.length);
    // For 640 x 480 Rgb24 with a stride of 1920, 921600 bytes pass and 921599 do not. A size
    // beyond the mapping or the driver's error flag also rejects the buffer.
    const bool whole = buffer.bytesused <= mapped.length && std::int64_t(used) >= m_pictureBytes
                       && !(buffer.flags & V4L2_BUF_FLAG_ERROR);
    if (whole) {
        HxVideoSample sample;
        sample.data = static_cast<const uchar *>(mapped.start);
        sample.byteCount = int(used);
        sample.stride = m_stride;
        // Widened before multiplying, since three seconds in nanoseconds already exceed 32 bits.
        sample.timeNs = std::int64_t(buffer.timestamp.tv_sec) * 1000000000
                        + std::int64_t(buffer.timestamp.tv_usec) * 1000;
        deliver(sample);
    } else {
        // A truncated or damaged picture is skipped; the next one may be whole.
        ++m_shortBuffers;
    }
    // Rejected buffers go back too; otherwise each would be lost to the device until it had none
    // left to fill.
    if (m_io->ioctl(m_fd, VIDIOC_QBUF, &buffer) == -1) {
        fail(QStringLiteral("cannot queue buffer %1 again: %2")
                 .arg(buffer.index)
                 .arg(systemError(errno)));
        return ReadResult::Failed;
    }
    return whole ? ReadResult::Delivered : ReadResult::NothingYet;
}

void HxV4l2Source::interrupt()
{
    m_interrupted = true;
}

void HxV4l2Source::releaseBuffers()
{
    if (m_fd < 0)
        return;
    // Streaming ends before the unmapping, so the device no longer fills buffers that are being
    // taken away.
    if (m_streaming) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        m_io->ioctl(m_fd, VIDIOC_STREAMOFF, &type);
        m_streaming = false;
    }
    for (const Buffer &buffer : m_buffers)
        m_io->unmap(buffer.start, buffer.length);
    m_buffers.clear();
    // A count of zero frees the driver's buffers. This follows the unmapping because a driver may
    // refuse while they are mapped.
    v4l2_requestbuffers none{};
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    m_io->ioctl(m_fd, VIDIOC_REQBUFS, &none);
}

void HxV4l2Source::closeDevice()
{
    if (m_fd < 0)
        return;
    m_io->close(m_fd);
    m_fd = -1;
}

void HxV4l2Source::stop()
{
    // Buffers go first, since releasing them needs the open descriptor. Both calls do nothing
    // without one, so repeated stops are harmless.
    releaseBuffers();
    closeDevice();
}
