/*
 * Answers queries for a process's values from its own container or from a linked one, decided
 * afresh on each query. The link is stored as a plain QObject and cast to a value container only
 * when asked, so a deleted or unsuitable target falls back to the own values.
 */
#include "audio/graph/hxaudiovaluecontainer.h"

HxAudioValueContainer::HxAudioValueContainer(HxMediaDevice *device, HxObject *owner)
    : HxAudioProcess(device, owner)
    , HxValueContainer(this)
{
    setClassName("HxAudioValueContainer");
}

HxAudioValueContainer::~HxAudioValueContainer()
{
    m_linked.clear();
    // The values go before the process part leaves the graph.
    deleteValues();
}

void HxAudioValueContainer::setLinkedContainer(QObject *other)
{
    m_linked = other;
}

QObject *HxAudioValueContainer::linkedContainer() const
{
    return m_linked.data();
}

HxValueContainer *HxAudioValueContainer::linked() const
{
    QObject *other = m_linked.data();
    // A link to itself counts as none. The cast below crosses from QObject to the container base
    // and yields null for other objects.
    if (!other || other == this)
        return nullptr;
    return dynamic_cast<HxValueContainer *>(other);
}

QGuiValue *HxAudioValueContainer::valueByName(const QString &name)
{
    // The qualified call skips virtual dispatch: with A linked to B, A reaches B's base lookup,
    // not B's override, which would follow B's own link in turn.
    if (HxValueContainer *other = linked())
        return other->HxValueContainer::valueByName(name);
    return HxValueContainer::valueByName(name);
}

QGuiValue *HxAudioValueContainer::valueById(int id)
{
    if (HxValueContainer *other = linked())
        return other->HxValueContainer::valueById(id);
    return HxValueContainer::valueById(id);
}

QList<QGuiValue *> HxAudioValueContainer::values() const
{
    if (HxValueContainer *other = linked())
        return other->HxValueContainer::values();
    return HxValueContainer::values();
}

bool HxAudioValueContainer::saveAttributes(QDomElement node, QDomElement properties)
{
    HxAudioProcess::saveAttributes(node, properties);
    // The result reports the value part alone.
    return HxValueContainer::saveAttributes(node, properties);
}

bool HxAudioValueContainer::loadAttributes(QDomElement node, QDomElement properties)
{
    HxAudioProcess::loadAttributes(node, properties);
    return HxValueContainer::loadAttributes(node, properties);
}
