/*
 * Lists the machine's V4L2 capture nodes and builds a source for one of them by its place in that
 * list. friendlyNames() rebuilds m_devices and createSource() indexes the same list, so an index
 * counts only against the latest friendlyNames() call; before the first one the list is empty and
 * any index gives null.
 */
#include "platform/hxcapturedevices.h"

#include "platform/hxlibv4l2io.h"
#include "platform/hxv4l2source.h"

#include <cstring>

#include <linux/videodev2.h>

// m_ownIo is declared before m_io, so it is already built when m_io takes its pointer.
HxCaptureDevices::HxCaptureDevices(IHxV4l2Io *io, const HxTestPatternSource::Config &pattern)
    : m_ownIo(io ? nullptr : std::make_unique<HxLibV4l2Io>())
    , m_io(io ? io : m_ownIo.get())
    , m_pattern(pattern)
{}

HxCaptureDevices::~HxCaptureDevices() = default;

HxCaptureDevices &HxCaptureDevices::system()
{
    static HxCaptureDevices devices;
    return devices;
}

QStringList HxCaptureDevices::friendlyNames()
{
    m_devices.clear();
    const QStringList nodes = m_io->deviceNodes();
    for (const QString &path : nodes) {
        const int fd = m_io->open(path.toLocal8Bit().constData());
        if (fd < 0)
            continue;
        v4l2_capability caps{};
        const bool known = m_io->ioctl(fd, VIDIOC_QUERYCAP, &caps) != -1;
        // Closed before the result is looked at, so a node that fails the query leaves no
        // descriptor open.
        m_io->close(fd);
        if (!known)
            continue;
        // A camera's driver also offers metadata and output nodes; only capture nodes count.
        const std::uint32_t flags
            = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if (!(flags & V4L2_CAP_VIDEO_CAPTURE))
            continue;
        // The card name need not be terminated within its field.
        const char *card = reinterpret_cast<const char *>(caps.card);
        const int length = int(strnlen(card, sizeof(caps.card)));
        m_devices.append({path, QString::fromLocal8Bit(card, length).trimmed()});
    }
    // After this the list holds at least one entry, so index 0 is valid even without a camera.
    if (m_devices.isEmpty())
        m_devices.append({QString(), QString::fromLatin1(HxTestPatternSource::friendlyName())});
    QStringList names;
    for (const Device &device : qAsConst(m_devices))
        names << device.name;
    return names;
}

std::unique_ptr<IHxCaptureSource> HxCaptureDevices::createSource(int index)
{
    if (index < 0 || index >= m_devices.size())
        return nullptr;
    const Device &device = m_devices.at(index);
    if (device.path.isEmpty())
        return std::make_unique<HxTestPatternSource>(m_pattern);
    return std::make_unique<HxV4l2Source>(m_io, device.path, device.name);
}
