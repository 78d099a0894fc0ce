/*
 * Keeps the processes that feed one input and, on request, runs them in list order and mixes their
 * output into a buffer of its own.
 */
#include "audio/graph/hxaudioport.h"

#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/graph/hxaudioprocess.h"

HxAudioPort::HxAudioPort(int kind, int portIndex, HxObject *owner)
    : HxNode(QStringLiteral("HxAudioPort"), nullptr, owner)
    , m_kind(kind)
    , m_portIndex(portIndex)
{
    setClassName("HxAudioPort");
    setName(QStringLiteral("Audio Port"));
    HxAudioSys *system = HxAudioSys::instance();
    // With 0 channels there are no sample arrays, and mixing stores nothing until the buffer is
    // given channels.
    m_buffer = std::make_unique<HxAudioBuffer>(system ? system->blockSize() : 0, 0);
}

HxAudioPort::~HxAudioPort() = default;

void HxAudioPort::setKind(int kind)
{
    m_kind = kind;
}

int HxAudioPort::kind() const
{
    return m_kind;
}

void HxAudioPort::setPortIndex(int index)
{
    m_portIndex = index;
}

int HxAudioPort::portIndex() const
{
    return m_portIndex;
}

void HxAudioPort::addSource(HxAudioProcess *source)
{
    m_sources << source;
}

void HxAudioPort::removeSource(HxAudioProcess *source)
{
    m_sources.removeAll(source);
}

void HxAudioPort::removeAllSources()
{
    m_sources.clear();
}

int HxAudioPort::sourceCount() const
{
    return m_sources.size();
}

const QList<HxAudioProcess *> &HxAudioPort::sources() const
{
    return m_sources;
}

bool HxAudioPort::mixSources()
{
    // Channels that the first copy does not cover would otherwise keep the previous block's
    // samples.
    m_buffer->clear();
    bool any = false;
    for (HxAudioProcess *source : m_sources) {
        if (!source->process())
            continue;
        // The copy goes to the first source with output, not the first in the list. Copy-only
        // conversions, such as stereo into 5.1, take effect for that source alone.
        if (any)
            m_buffer->addFrom(source->outputBuffer(), -1, -1);
        else
            m_buffer->copyFrom(source->outputBuffer(), -1, -1);
        any = true;
    }
    return any;
}

HxAudioBuffer *HxAudioPort::buffer() const
{
    return m_buffer.get();
}
