/*
 * Owns a device's ports and finds them by name and direction or by the bus linked to them. Lookups
 * hand out borrowed pointers, valid until the port is removed or the device is destroyed. Requests
 * for a bus answer null here, whatever the name.
 */
#include "audio/graph/hxmediadevice.h"

#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxmediadevices.h"

HxMediaDevice::HxMediaDevice(const QString &name, int typeId)
    : m_deviceName(name)
    , m_typeId(typeId)
{}

HxMediaDevice::~HxMediaDevice()
{
    // Taken out of the list first: a bus going with its port may look the port up.
    while (!m_ports.isEmpty())
        delete m_ports.takeLast();
}

QString HxMediaDevice::deviceName() const
{
    return m_deviceName;
}

void HxMediaDevice::setDeviceName(const QString &name)
{
    m_deviceName = name;
}

QString HxMediaDevice::text() const
{
    return m_text;
}

int HxMediaDevice::typeId() const
{
    return m_typeId;
}

QStringList HxMediaDevice::portNames(int direction) const
{
    QStringList names;
    for (const HxBusNode *port : m_ports) {
        if (port->direction() == direction)
            names << port->name();
    }
    return names;
}

QStringList HxMediaDevice::inputPortNames() const
{
    return portNames(HxBusNode::Input);
}

QStringList HxMediaDevice::outputPortNames() const
{
    return portNames(HxBusNode::Output);
}

HxBus *HxMediaDevice::busForInputPort(const QString &)
{
    return nullptr;
}

HxBus *HxMediaDevice::busForOutputPort(const QString &)
{
    return nullptr;
}

void HxMediaDevice::releaseBus(HxBus *) {}

HxBusNode *HxMediaDevice::findPort(const QString &name, int direction, bool stripDevice) const
{
    // Only the wanted name is stripped; port names are compared as stored, case included.
    const QString wanted = stripDevice ? HxMediaDevices::stripName(name) : name;
    for (HxBusNode *port : m_ports) {
        // Direction 0 matches both directions, and the first match in the order of adding wins.
        if (port->name() == wanted && (direction == 0 || port->direction() == direction))
            return port;
    }
    return nullptr;
}

HxBusNode *HxMediaDevice::portForBus(HxBus *bus) const
{
    // An unlinked port's bus() is null too, so a null argument would match the first unlinked
    // port.
    if (!bus)
        return nullptr;
    for (HxBusNode *port : m_ports) {
        if (port->bus() == bus)
            return port;
    }
    return nullptr;
}

QList<HxBusNode *> HxMediaDevice::ports() const
{
    return m_ports;
}

HxBusNode *HxMediaDevice::addPort(const QString &name, int direction)
{
    auto *port = new HxBusNode(name, direction);
    m_ports << port;
    return port;
}

void HxMediaDevice::removePort(HxBusNode *port)
{
    // A port that is not in the list is left alone, not deleted.
    if (m_ports.removeOne(port))
        delete port;
}

void HxMediaDevice::removePorts(int direction)
{
    // Iterates over a copy, because removePort() takes entries out of m_ports.
    const QList<HxBusNode *> ports = m_ports;
    for (HxBusNode *port : ports) {
        if (direction == 0 || port->direction() == direction)
            removePort(port);
    }
}

QString HxMediaDevice::sanitizeName(const QString &name) const
{
    QString clean = name;
    // Works on a copy: "In:1" becomes "In 1". HxBus::portName() puts a colon between device and
    // port.
    return clean.replace(QLatin1Char(':'), QLatin1Char(' '));
}
