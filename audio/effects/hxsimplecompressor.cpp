#include "audio/effects/hxsimplecompressor.h"

#include "audio/graph/hxaudiobuffer.h"
#include "core/qguivalue.h"

#include <iterator>

namespace {
struct ValueSpec
{
    const char *name;
    CompressorValue id;
    double defaultValue;
};
constexpr ValueSpec Values[] = {
    {"Threshold", CompressorValue::Threshold, 0.5},
    {"Ratio", CompressorValue::Ratio, 0.0},
    {"Attack", CompressorValue::Attack, 0.1},
    {"Release", CompressorValue::Release, 0.5},
    {"Out", CompressorValue::Out, 0.25},
};
// The kernel starts at these numbers; moving each value from here to its default runs the
// change handling for exactly those that differ.
constexpr double CreationNumbers[] = {0.0, 0.0, 0.0, 0.0, 0.25};
} // namespace

HxSimpleCompressor::HxSimpleCompressor(HxObject *owner)
    : HxAudioValueContainer(nullptr, owner)
{
    // A compressor made while the system runs at another rate starts at that rate.
    m_kernel.setSampleRate(sampleRate());
    setBusType(HxAudioBuffer::Stereo);
    QGuiValue *values[std::size(Values)];
    for (std::size_t i = 0; i < std::size(Values); ++i) {
        values[i] = addValue(QLatin1String(Values[i].name), int(Values[i].id), CreationNumbers[i],
                             true, false);
    }
    for (std::size_t i = 0; i < std::size(Values); ++i) {
        values[i]->setDefaultValue(Values[i].defaultValue);
        values[i]->setValue(Values[i].defaultValue);
    }
}

HxSimpleCompressor::~HxSimpleCompressor()
{
    // Out of the graph while the kernel is still whole.
    detachFromGraph();
}

void HxSimpleCompressor::valueChanged(QGuiValue *value)
{
    if (!value)
        return;
    const double v = value->value();
    switch (CompressorValue(value->id())) {
    case CompressorValue::Threshold:
        m_kernel.setThreshold(v);
        break;
    case CompressorValue::Ratio:
        m_kernel.setRatio(v);
        break;
    case CompressorValue::Attack:
        m_kernel.setAttack(v);
        break;
    case CompressorValue::Release:
        m_kernel.setRelease(v);
        break;
    case CompressorValue::Out:
        m_kernel.setOut(v);
        break;
    }
}

void HxSimpleCompressor::sampleRateChanged()
{
    HxAudioValueContainer::sampleRateChanged();
    m_kernel.setSampleRate(sampleRate());
}

void HxSimpleCompressor::compressSample(double &left, double &right, double key)
{
    m_kernel.compressSample(left, right, key);
}

bool HxSimpleCompressor::process()
{
    if (!beginProcess())
        return hasOutput();
    // Any other width is left as pulled.
    HxAudioBuffer *out = outputBuffer();
    const bool produced = pullSources() && out->channelCount() == 2;
    if (produced)
        m_kernel.process(out->channel(0), out->channel(1), out->frameCount());
    endProcess(produced);
    return produced;
}
