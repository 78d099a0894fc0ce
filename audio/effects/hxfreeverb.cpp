#include "audio/effects/hxfreeverb.h"

#include "audio/graph/hxaudiobuffer.h"
#include "core/qguivalue.h"

HxFreeverb::HxFreeverb(HxObject *owner)
    : HxAudioValueContainer(nullptr, owner)
{
    // The engine's own start matches these defaults, so they are not applied to it.
    addValue(QStringLiteral("ReverbTime"), int(FreeverbValue::ReverbTime), 0.5, true, false);
    addValue(QStringLiteral("WetDry"), int(FreeverbValue::WetDry), 0.0, true, false);
    addValue(QStringLiteral("Damp"), int(FreeverbValue::Damp), 0.5, true, false);
    addValue(QStringLiteral("Width"), int(FreeverbValue::Width), 1.0, true, false);
    setBusType(HxAudioBuffer::Stereo);
}

HxFreeverb::~HxFreeverb()
{
    // Out of the graph while the engine is still whole.
    detachFromGraph();
}

void HxFreeverb::valueChanged(QGuiValue *value)
{
    if (!value)
        return;
    const double v = value->value();
    switch (FreeverbValue(value->id())) {
    case FreeverbValue::ReverbTime:
        m_engine.setReverbTime(v);
        break;
    case FreeverbValue::WetDry:
        m_engine.setWetDry(v);
        break;
    case FreeverbValue::Damp:
        m_engine.setDamp(v);
        break;
    case FreeverbValue::Width:
        m_engine.setWidth(v);
        break;
    }
}

void HxFreeverb::clearBuffers()
{
    // The audio thread skips the reverb while its delays are zeroed.
    lock();
    m_engine.clearBuffers();
    unlock();
}

void HxFreeverb::setMode(double mode)
{
    m_engine.setMode(mode);
}

bool HxFreeverb::process()
{
    if (!beginProcess())
        return hasOutput();
    HxAudioBuffer *out = outputBuffer();
    bool produced = pullSources();
    if (produced && out->channelCount() == 2)
        m_engine.process(out->channel(0), out->channel(1), out->frameCount());
    else if (produced && out->channelCount() == 1)
        m_engine.processMono(out->channel(0), out->frameCount());
    else
        produced = false; // other widths are left as pulled
    endProcess(produced);
    return produced;
}
