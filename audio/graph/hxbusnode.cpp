/*
 * Keeps a port's pins, which it owns, and its link to a bus, on which it holds one reference.
 * Retain and release are paired through setBus() and clearBus().
 */
#include "audio/graph/hxbusnode.h"

#include "audio/graph/hxbus.h"
#include "audio/graph/hxpinnode.h"

HxBusNode::HxBusNode(const QString &name, int direction)
    : m_name(name)
    , m_direction(direction)
{}

HxBusNode::~HxBusNode()
{
    clearBus();
    qDeleteAll(m_pins);
}

QString HxBusNode::name() const
{
    return m_name;
}

int HxBusNode::direction() const
{
    return m_direction;
}

HxPinNode *HxBusNode::addPin(const QString &label, int index)
{
    auto *pin = new HxPinNode(this, label, index);
    m_pins << pin;
    return pin;
}

void HxBusNode::deletePin(HxPinNode *pin)
{
    if (m_pins.removeOne(pin))
        delete pin;
}

void HxBusNode::removePin(const QString &label)
{
    for (HxPinNode *pin : qAsConst(m_pins)) {
        if (pin->label() == label) {
            // Deleting changes the list being iterated, so the loop must end here.
            deletePin(pin);
            return;
        }
    }
}

QList<HxPinNode *> HxBusNode::pins() const
{
    return m_pins;
}

QString HxBusNode::text() const
{
    return m_text;
}

void HxBusNode::setText(const QString &text)
{
    m_text = text;
}

void HxBusNode::setBus(HxBus *bus)
{
    // Relinking the same bus would otherwise release it before retaining it, possibly dropping its
    // last reference.
    if (m_bus == bus)
        return;
    clearBus();
    m_bus = bus;
    if (m_bus)
        m_bus->retain();
}

HxBus *HxBusNode::bus() const
{
    return m_bus.data();
}

void HxBusNode::clearBus()
{
    HxBus *bus = m_bus.data();
    // Unlinked before the release, so code run by it already finds bus() null.
    m_bus.clear();
    if (bus)
        bus->release();
}
