/*
 * Plain storage for one pin's values. The port is read only while constructing and not kept, so a
 * later change there does not reach the pin; a null port gives direction 0, neither input nor
 * output.
 */
#include "audio/graph/hxpinnode.h"

#include "audio/graph/hxbusnode.h"

HxPinNode::HxPinNode(HxBusNode *port, const QString &label, int index)
    : m_label(label)
    , m_direction(port ? port->direction() : 0)
    , m_index(index)
{}

HxPinNode::~HxPinNode() = default;

QString HxPinNode::label() const
{
    return m_label;
}

int HxPinNode::index() const
{
    return m_index;
}

void HxPinNode::setName(const QString &name)
{
    m_name = name;
}

QString HxPinNode::name() const
{
    return m_name;
}

void HxPinNode::setChannel(int channel)
{
    m_channel = channel;
}

int HxPinNode::channel() const
{
    return m_channel;
}

int HxPinNode::direction() const
{
    return m_direction;
}
