/*
 * Renders metronome clicks by copying samples from two prebuilt tables into the output block.
 * Changes of rate, pitch or length lead to rebuildTables(), which swaps the tables under the lock,
 * while process() takes volumes and the active switch afresh for each block. No playback state is
 * carried from block to block: the place within a click follows from the transport's sample
 * position alone, so a click may span several blocks.
 */
#include "audio/mixer/hxmetronome.h"

#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/transport/hxtransport.h"
#include "core/qguivalue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Turns ids into indexes of m_values: VolumeLo (1000) is 0 and Active (1006) is 6, the last of the
// seven slots.
constexpr int FirstId = int(MetronomeValue::VolumeLo);

// The upper limit also bounds the table: at 1,000,000 Hz the longest click takes 500,000 samples.
bool usableRate(double rate)
{
    return std::isfinite(rate) && rate > 0.0 && rate <= HxMetronome::MaxSampleRate;
}
} // namespace

HxMetronome::HxMetronome(HxTransport *transport)
    : HxAudioValueContainer(nullptr, transport)
    , m_transport(transport)
{
    setClassName("HxMetronome");
    setBusType(HxAudioBuffer::Stereo);
    add("Active", MetronomeValue::Active, 0.0);
    add("Volume Lo", MetronomeValue::VolumeLo, 0.25);
    add("Volume Hi", MetronomeValue::VolumeHi, 0.25);
    add("Freq Lo", MetronomeValue::FreqLo, 0.11);
    add("Freq Hi", MetronomeValue::FreqHi, 0.22);
    add("Length Lo", MetronomeValue::LengthLo, 0.05);
    add("Length Hi", MetronomeValue::LengthHi, 0.05);
    // Until this point rebuildTables() returns at once, so a change reported while values are
    // being added cannot read a slot that is still null. The explicit call afterwards builds the
    // first tables.
    m_building = false;
    rebuildTables();
}

HxMetronome::~HxMetronome()
{
    // Out of the graph while the tables and values are still whole.
    detachFromGraph();
}

void HxMetronome::add(const char *name, MetronomeValue id, double defaultValue)
{
    m_values[int(id) - FirstId] = addValue(QLatin1String(name), int(id), defaultValue, true, false);
}

double HxMetronome::number(MetronomeValue id) const
{
    return m_values[int(id) - FirstId]->value();
}

void HxMetronome::valueChanged(QGuiValue *value)
{
    if (!value)
        return;
    switch (MetronomeValue(value->id())) {
    case MetronomeValue::FreqLo:
    case MetronomeValue::FreqHi:
    case MetronomeValue::LengthLo:
    case MetronomeValue::LengthHi:
        rebuildTables();
        break;
    default:
        break;
    }
}

void HxMetronome::sampleRateChanged()
{
    HxAudioValueContainer::sampleRateChanged();
    rebuildTables();
}

void HxMetronome::rebuildTables()
{
    if (m_building)
        return;
    // The audio thread skips the metronome while its tables are replaced.
    lock();
    // Cleared first, so without an audio system both tables stay empty and process() answers
    // false.
    m_low.clear();
    m_high.clear();
    if (HxAudioSys *system = audioSystem()) {
        const double rate = system->sampleRate();
        buildClick(m_low, number(MetronomeValue::LengthLo), number(MetronomeValue::FreqLo), rate);
        buildClick(m_high, number(MetronomeValue::LengthHi), number(MetronomeValue::FreqHi), rate);
    }
    unlock();
}

void HxMetronome::buildClick(std::vector<float> &table, double lengthValue, double pitchValue,
                             double rate)
{
    table.clear();
    if (!usableRate(rate))
        return;
    // The length sizes an allocation, so it stays within the control range; NaN counts as
    // the shortest click.
    const double length = std::isnan(lengthValue) ? 0.0 : std::clamp(lengthValue, 0.0, 1.0);
    // At 48000 Hz a length of 0.05 gives 1200 samples, or 25 ms. The count is then made even and
    // raised to the minimum, which also covers a length of 0.
    int n = int(length * rate * 0.5);
    n -= n % 2;
    n = std::max(n, MinClickLength);
    double pitch = pitchValue * ClickPitchScale;
    if (!(pitch >= MinClickPitch)) // also NaN
        pitch = MinClickPitch;
    // Samples between sign changes. A pitch value of 0.11 means 440 Hz, so 48000 Hz gives about
    // 54.55; the first three halves last 55, 55 and 54 samples.
    const double halfPeriod = rate / pitch * 0.5;

    table.resize(std::size_t(n));
    const double decay = 1.0 / n;
    double envelope = 1.0;
    double sign = -1.0;
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
        table[std::size_t(i)] = float(envelope * sign);
        // The fractional part of the half period carries over, so the pitch is exact on
        // average.
        phase += 1.0;
        if (phase >= halfPeriod) {
            sign = -sign;
            phase -= halfPeriod;
        }
        // Falls from 1 at the first sample to about 1/n at the last; the clamp stops accumulated
        // rounding from taking it below 0.
        envelope = std::max(envelope - decay, 0.0);
    }
}

bool HxMetronome::beatGrid(double secondsPerBeat, double quartersPerBar, double tempo, double rate,
                           double &beat, double &bar)
{
    beat = secondsPerBeat * rate;
    // The tempo counts quarter notes per minute. At 120 with 4 quarters per bar, 0.5 seconds per
    // beat and 48000 Hz, a beat is 24000 samples and a bar 96000.
    bar = quartersPerBar * (60.0 / tempo) * rate;
    return std::isfinite(beat) && beat > 0.0 && std::isfinite(bar) && bar > 0.0;
}

bool HxMetronome::process()
{
    if (!beginProcess())
        return hasOutput();
    HxAudioBuffer *out = outputBuffer();
    // Cleared before the early exits, so each of them leaves a silent block behind.
    out->clear();
    const int frames = out->frameCount();
    float *first = out->channel(0);
    HxAudioSys *system = audioSystem();
    const HxTransport::BeatReading reading
        = m_transport ? m_transport->beatReading() : HxTransport::BeatReading();
    // The negated comparison makes a NaN in "Active" count as off.
    if (!m_transport || !reading.playing || !system || !(number(MetronomeValue::Active) > 0.0)
        || !first || m_low.empty() || m_high.empty() || frames <= 0) {
        endProcess(false);
        return false;
    }
    const std::int64_t position = m_transport->samplePosition();
    if (position + frames < 0) {
        endProcess(false);
        return false;
    }
    double beat = 0.0, bar = 0.0;
    if (!beatGrid(reading.secondsPerBeat, reading.quartersPerBar, reading.tempo,
                  system->sampleRate(), beat, bar)) {
        endProcess(false);
        return false;
    }

    const double lo = 2.0 * number(MetronomeValue::VolumeLo);
    const double hi = 2.0 * number(MetronomeValue::VolumeHi);
    const double lowLength = double(m_low.size());
    const double highLength = double(m_high.size());
    const double longest = std::max(lowLength, highLength);
    // The check above ensures -position is at most frames, so the conversion fits an int. At
    // position -100 the first 100 samples stay silent and index 100 is sample 0 of the song.
    const int start = position < 0 ? int(-position) : 0;
    for (int i = start; i < frames; ++i) {
        const double x = double(position + i);
        // Compared as doubles before any conversion: the distance may exceed every integer
        // type when a beat is very long.
        const double sinceBeat = std::fmod(x, beat);
        if (sinceBeat >= longest)
            continue;
        // The first beat of a bar. With beats of 24000 and bars of 96000, sample 96100 reads
        // m_high[100], while 24100 lies 24100 into its bar and reads m_low[100].
        if (std::fmod(x, bar) < beat) {
            if (sinceBeat < highLength)
                first[i] = float(hi * m_high[std::size_t(sinceBeat)]);
        } else if (sinceBeat < lowLength) {
            first[i] = float(lo * m_low[std::size_t(sinceBeat)]);
        }
    }
    // Copies the whole block, silent stretches included, so the channels are identical.
    for (int c = 1; c < out->channelCount(); ++c)
        std::memcpy(out->channel(c), first, std::size_t(frames) * sizeof(float));
    endProcess(true);
    return true;
}
