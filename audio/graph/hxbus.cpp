/*
 * Ties a node to a media device and asks that device for the port on each call, so nothing here
 * goes stale when a port is relinked.
 */
#include "audio/graph/hxbus.h"

#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxmediadevice.h"

HxBus::HxBus(HxMediaDevice *device, HxObject *owner)
    : HxNode(QStringLiteral("HxBus"), nullptr, owner)
    , m_device(device)
{
    setClassName("HxBus");
}

HxBus::~HxBus() = default;

void HxBus::setDevice(HxMediaDevice *device)
{
    m_device = device;
}

HxMediaDevice *HxBus::device() const
{
    return m_device;
}

HxBusNode *HxBus::devicePort() const
{
    return m_device ? m_device->portForBus(const_cast<HxBus *>(this)) : nullptr;
}

QString HxBus::portName(bool withDevice) const
{
    const HxBusNode *port = devicePort();
    if (!port)
        return QString();
    // Device "Dev" and port "Out 1" give "Dev: Out 1".
    if (withDevice && m_device)
        return QStringLiteral("%1: ").arg(m_device->deviceName()) + port->name();
    return port->name();
}
