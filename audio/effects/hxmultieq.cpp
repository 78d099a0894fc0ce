/*
 * Runs audio through a chain of band filters, one filter per band and channel, and keeps a
 * matching set of control values that steer them. Changing the bus width rebuilds filters and
 * values together. A value change is decoded from its id into band and parameter, then applied to
 * that band in each channel. Audio blocks are pulled from the sources and filtered in place,
 * through the paired cascade when each filter is a biquad and band by band otherwise. Both routes
 * run the last band first.
 */
#include "audio/effects/hxmultieq.h"

#include "audio/effects/hxbaseeq.h"
#include "audio/effects/hxbiquadeq.h"
#include "audio/effects/ibaseeqfactory.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/hxsaturate.h"
#include "core/qguivalue.h"

#include <algorithm>
#include <cmath>

HxMultiEq::HxMultiEq(IBaseEqFactory *factory, int bandCount, HxObject *owner)
    : HxAudioValueContainer(nullptr, owner)
    , m_factory(factory)
    , m_bandCount(std::max(bandCount, 0))
{
    // m_channels is still 0 here, so the stereo width counts as a change and this call builds the
    // first filters and values.
    setBusType(HxAudioBuffer::Stereo);
}

HxMultiEq::~HxMultiEq()
{
    // Out of the graph while the filters are still whole.
    detachFromGraph();
    releaseFilters();
}

int HxMultiEq::setBusType(int type)
{
    lock();
    const int result = HxAudioValueContainer::setBusType(type);
    // The width is compared, not the type: a new type with the same channel count keeps the
    // filters and their settings.
    if (channelCount() != m_channels) {
        deleteValues();
        releaseFilters();
        m_channels = channelCount();
        if (createFilters()) {
            createValues();
        } else {
            releaseFilters();
            m_channels = 0;
            // The band count is not restored later, so after a failed build a further width change
            // yields an equaliser of no bands.
            m_bandCount = 0;
        }
    }
    unlock();
    return result;
}

bool HxMultiEq::createFilters()
{
    if (!m_factory)
        return m_bandCount == 0 || m_channels == 0;
    const double rate = sampleRate();
    m_filters.reserve(std::size_t(m_bandCount) * std::size_t(m_channels));
    for (int i = 0; i < m_bandCount * m_channels; ++i) {
        std::unique_ptr<HxBaseEq> filter(m_factory->createEq());
        if (!filter)
            return false;
        // Only the rate is given: a filter that ran at its own default rate while the system
        // runs at another would sit at the wrong frequency until the next rate change.
        filter->setSampleRate(rate);
        m_filters.push_back(std::move(filter));
    }
    // Channel by channel, last band first. With 3 bands in stereo, entries 0 to 2 are bands 2, 1,
    // 0 of channel 0, and 3 to 5 the same bands of channel 1.
    m_cascade.reserve(m_filters.size());
    for (int c = 0; c < m_channels; ++c) {
        for (int b = m_bandCount - 1; b >= 0; --b) {
            auto *biquad = dynamic_cast<HxBiquadEq *>(filter(b, c));
            if (!biquad) {
                m_cascade.clear();
                // One filter of another kind drops the whole cascade, yet the build succeeds:
                // processChannels then uses processBlock on each filter.
                return true;
            }
            m_cascade.push_back(biquad);
        }
    }
    return true;
}

void HxMultiEq::createValues()
{
    for (int b = 0; b < m_bandCount; ++b) {
        const QString n = QString::number(b + 1);
        const int id = ValuesPerBand * b;
        // The ids must match the decoding in valueChanged: band 2 gets 8 to 11. The Freq default
        // of 0.05 stands for 1000 Hz.
        addValue(QStringLiteral("Gain%1").arg(n), id + int(Parameter::Gain), 0.5, true, false);
        addValue(QStringLiteral("Freq%1").arg(n), id + int(Parameter::Freq), 0.05, true, false);
        addValue(QStringLiteral("Q%1").arg(n), id + int(Parameter::Q), 0.5, true, false);
        addValue(QStringLiteral("Type%1").arg(n), id + int(Parameter::Type), 2.0, true, false);
    }
}

void HxMultiEq::releaseFilters()
{
    // The cascade holds plain pointers into m_filters, so it goes before the filters they point
    // to.
    m_cascade.clear();
    m_cascade.shrink_to_fit();
    m_filters.clear();
    m_filters.shrink_to_fit();
}

HxBaseEq *HxMultiEq::filter(int band, int channel) const
{
    if (band < 0 || band >= m_bandCount || channel < 0 || channel >= m_channels)
        return nullptr;
    return m_filters[std::size_t(band * m_channels + channel)].get();
}

int HxMultiEq::typeCode(double value)
{
    return std::isnan(value) ? -1 : truncSaturated<int>(value);
}

void HxMultiEq::valueChanged(QGuiValue *value)
{
    // Division truncates toward zero, so an id of -1 would otherwise land in band 0. Id 6 gives
    // band 1 and parameter 2, its Q.
    if (!value || value->id() < 0)
        return;
    const int band = value->id() / ValuesPerBand;
    if (band >= m_bandCount)
        return;
    const double v = value->value();
    const auto parameter = Parameter(value->id() % ValuesPerBand);
    for (int c = 0; c < m_channels; ++c) {
        HxBaseEq *eq = filter(band, c);
        switch (parameter) {
        case Parameter::Gain:
            eq->setGain(v);
            break;
        case Parameter::Freq:
            eq->setFreq(v * FreqScale);
            break;
        case Parameter::Q:
            eq->setBandwidth(v);
            break;
        case Parameter::Type:
            eq->setType(typeCode(v));
            break;
        }
    }
}

void HxMultiEq::sampleRateChanged()
{
    HxAudioValueContainer::sampleRateChanged();
    const double rate = sampleRate();
    for (const std::unique_ptr<HxBaseEq> &eq : m_filters)
        eq->setSampleRate(rate);
}

bool HxMultiEq::process()
{
    if (!beginProcess())
        return hasOutput();
    // Sources are not pulled when there are no bands or channels. Each path from here on calls
    // endProcess once.
    if (m_bandCount == 0 || m_channels == 0 || !pullSources()) {
        endProcess(false);
        return false;
    }
    HxAudioBuffer *out = outputBuffer();
    // A width the filters were not made for (the graph widened the bus): the pulled samples
    // stay as they are, but nothing is reported.
    if (out->channelCount() != m_channels) {
        endProcess(false);
        return false;
    }
    processChannels(out->channels(), out->channelCount(), 0, out->frameCount());
    endProcess(true);
    return true;
}

void HxMultiEq::processChannels(float **channels, int channelCount, int first, int end)
{
    if (!channels)
        return;
    // Only the start is clamped; the caller keeps end within the buffers. An end at or below first
    // filters nothing.
    first = std::max(first, 0);
    const int count = std::min(channelCount, m_channels);
    if (!m_cascade.empty()) {
        processCascade(channels, count, first, end);
        return;
    }
    // Samples stay in double across all bands and are rounded to float once, after the last one.
    double scratch[ChunkFrames];
    for (int c = 0; c < count; ++c) {
        float *samples = channels[c];
        if (!samples)
            continue;
        // From 100 to 2500 the passes are 1024, 1024 and 352 samples long.
        for (int from = first; from < end; from += ChunkFrames) {
            const int n = std::min(ChunkFrames, end - from);
            std::copy_n(samples + from, n, scratch);
            // Band by band over the chunk gives the same numbers as the chain sample by
            // sample: each band depends only on its own input and state.
            for (int b = m_bandCount - 1; b >= 0; --b)
                m_filters[std::size_t(b * m_channels + c)]->processBlock(scratch, n);
            for (int i = 0; i < n; ++i)
                samples[from + i] = float(scratch[i]);
        }
    }
}

void HxMultiEq::processCascade(float **channels, int count, int first, int end)
{
    // Channels go through in pairs, each channel with its own bands and numbers.
    int waiting = -1;
    for (int c = 0; c < count; ++c) {
        // A null channel is skipped without breaking the pairing: if channel 1 of three is null, 0
        // pairs with 2.
        if (!channels[c])
            continue;
        if (waiting < 0) {
            waiting = c;
            continue;
        }
        HxBiquadEq *const *left = &m_cascade[std::size_t(waiting * m_bandCount)];
        HxBiquadEq *const *right = &m_cascade[std::size_t(c * m_bandCount)];
        for (int from = first; from < end; from += ChunkFrames)
            HxBiquadEq::processCascadePair(left, right, m_bandCount, channels[waiting] + from,
                                           channels[c] + from, std::min(ChunkFrames, end - from));
        waiting = -1;
    }
    // With an odd number of usable channels the last one has no partner and runs alone.
    if (waiting < 0)
        return;
    HxBiquadEq *const *bands = &m_cascade[std::size_t(waiting * m_bandCount)];
    for (int from = first; from < end; from += ChunkFrames)
        HxBiquadEq::processCascade(bands, m_bandCount, channels[waiting] + from,
                                   std::min(ChunkFrames, end - from));
}
