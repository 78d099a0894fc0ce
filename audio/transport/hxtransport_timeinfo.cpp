// The transport's time-info record, its beat arithmetic and the text form of positions.
#include "audio/transport/hxtransport.h"

#include "audio/hxsaturate.h"
#include "audio/transport/hxclock.h"
#include "core/hxtime.h"
#include "core/qguivalue.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double DefaultSampleRate = 48000.0;
constexpr double QuartersOfPlainBar = 4.0;

QString field(qint64 value, int width, char fill)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char(fill));
}
} // namespace

HxTransport::ClockUse::ClockUse(const HxTransport &transport)
    : m_transport(transport)
{
    // Sequentially consistent, both: the swap either sees this reader or this reader sees
    // the new pointer, and with it the snapshot published before it.
    m_transport.m_clockReaders.fetch_add(1);
    const HxClock *published = m_transport.m_publishedClock.load();
    bool fresh = false;
    m_state = m_transport.loadTimeState(&fresh);
    // A fresh snapshot names a clock that lives at least as long as this use; a thread's
    // older one may name a clock a swap has deleted since, whose anchors mean nothing to
    // the clock in force: that clock is read standing at the snapshot's time.
    if (!fresh && m_state.clock != published) {
        m_state.clock = published;
        m_state.anchors = HxClockAnchors{};
        m_state.anchors.seconds = m_state.seconds;
    }
}

HxTransport::ClockUse::~ClockUse()
{
    // Release: our use of the clock happens before the swap that waits for the count.
    m_transport.m_clockReaders.fetch_sub(1, std::memory_order_release);
}

void HxTransport::publishTimeState()
{
    TimeState state;
    state.seconds = m_seconds.load();
    state.tempo = m_tempo.load();
    state.beatsPerSecond = m_beatsPerSecond.load();
    state.numerator = m_numerator.load();
    state.denominator = m_denominator.load();
    state.cycleStart = m_markers[0].load();
    state.cycleEnd = m_markers[1].load();
    state.playing = m_playing.load();
    state.cycle = number(TransportValue::Cycle) != 0.0;
    state.record = number(TransportValue::Record) > 0.0;
    if (m_clock)
        state.anchors = m_clock->anchors();
    state.clock = m_clock.get();
    m_timeState.store(state);
    keepTicking();
}

std::int64_t HxTransport::samplePosition() const
{
    const ClockUse use(*this);
    return use.clock() ? use.clock()->samplePositionAt(use.state().anchors) : 0;
}

HxTransport::TimeState HxTransport::loadTimeState(bool *fresh) const
{
    // Loaded in place: a failed try leaves the thread's last snapshot as it was.
    static thread_local TimeState s_last;
    const bool loaded = m_timeState.tryLoad(&s_last);
    if (fresh)
        *fresh = loaded;
    return s_last;
}

TransportTimeInfo HxTransport::fillTimeInfo()
{
    TransportTimeInfo info;
    TimeState state;
    {
        const ClockUse use(*this);
        state = use.state();
        const HxClock *clock = use.clock();
        info.samplePosition = clock ? double(clock->samplePositionAt(state.anchors)) : 0.0;
        info.sampleRate = clock ? clock->sampleRate() : DefaultSampleRate;
        info.systemTime = clock ? clock->systemSeconds() : nanoClock() * 1e-9;
    }
    info.quarterPosition = state.seconds * state.beatsPerSecond;
    info.tempo = state.tempo;
    info.barStartQuarters = 0.0;
    info.cycleStartQuarters = state.cycleStart * state.beatsPerSecond;
    info.cycleEndQuarters = state.cycleEnd * state.beatsPerSecond;
    info.timeSignatureNumerator = truncSaturated<std::int32_t>(state.numerator);
    info.timeSignatureDenominator = truncSaturated<std::int32_t>(state.denominator);
    info.timecodeOffset = 0;
    info.timecodeFrameRate = TransportFlags::TimecodeFrameRate;
    info.clockOffset = 0;

    std::uint32_t flags = TransportFlags::Always;
    if (state.playing)
        flags |= TransportFlags::Playing;
    // The change of the playing state is reported once, to whichever caller comes first
    // (audio sender, video sender or receive side); the studio sees the bit in the
    // packets, so the others deliberately do not get it again.
    if (m_previousPlaying.exchange(state.playing) != state.playing)
        flags |= TransportFlags::PlayingChanged;
    if (state.cycle)
        flags |= TransportFlags::Cycle;
    if (state.record)
        flags |= TransportFlags::Record;
    info.flags = flags;
    return info;
}

HxTransport::BeatReading HxTransport::beatReading() const
{
    const TimeState state = loadTimeState();
    BeatReading reading;
    reading.playing = state.playing;
    reading.tempo = state.tempo;
    reading.secondsPerBeat = beatSeconds(state.tempo, state.denominator);
    reading.quartersPerBar = barQuarters(state.numerator, state.denominator);
    return reading;
}

double HxTransport::secondsPerBeat() const
{
    return beatSeconds(m_tempo.load(), m_denominator.load());
}

double HxTransport::quartersPerBar() const
{
    return barQuarters(m_numerator.load(), m_denominator.load());
}

double HxTransport::beatSeconds(double tempo, double denominator)
{
    const double quarter = 60.0 / tempo;
    // Without a usable denominator the beat is a quarter note.
    if (!std::isfinite(denominator) || denominator <= 0.0)
        return quarter;
    return quarter * 4.0 / denominator;
}

double HxTransport::barQuarters(double numerator, double denominator)
{
    const double quarters = denominator == 4.0 ? numerator : 4.0 / denominator * numerator;
    // Bars are divided by this: a time signature that gives no positive, finite length
    // falls back to a bar of four quarters.
    if (denominator == 0.0 || !std::isfinite(quarters) || quarters <= 0.0)
        return QuartersOfPlainBar;
    return quarters;
}

QString HxTransport::formatTime(double seconds, bool bars, bool shortForm, bool compact) const
{
    const bool negative = seconds < 0.0;
    const double a = std::abs(seconds);
    if (!bars) {
        const qint64 h = truncSaturated<qint64>(a / 3600.0);
        const qint64 m = truncSaturated<qint64>((a - 3600.0 * double(h)) / 60.0);
        const double rest = a - 3600.0 * double(h) - 60.0 * double(m);
        const qint64 s = truncSaturated<qint64>(rest);
        const qint64 c = truncSaturated<qint64>((rest - double(s)) * 100.0);
        const QString hundredths = shortForm ? QString() : QLatin1Char(':') + field(c, 2, '0');
        if (!negative)
            return field(h, 2, '0') + QLatin1Char(':') + field(m, 2, '0') + QLatin1Char(':')
                   + field(s, 2, '0') + hundredths;
        // Ten hours or more back do not fit the field; the hours are left out.
        if (h >= 10)
            return QStringLiteral("-!:") + field(m, 2, '0') + QLatin1Char(':') + field(s, 2, '0')
                   + hundredths;
        return QLatin1Char('-') + field(h, 1, '0') + QLatin1Char(':') + field(m, 2, '0')
               + QLatin1Char(':') + field(s, 2, '0') + hundredths;
    }

    const double quarters = quartersPerBar();
    const double beats = a * m_beatsPerSecond.load();
    const qint64 bar = truncSaturated<qint64>(beats / quarters);
    const double offset = std::max(0.0, beats - quarters * double(bar));
    const qint64 beat = truncSaturated<qint64>(offset);
    const qint64 sixteenth = 1 + truncSaturated<qint64>(4.0 * (offset - double(beat)));
    const int beatWidth = m_denominator.load() >= 10.0 ? 2 : 1;
    const QString beatField = field(beat + 1, beatWidth, ' ');
    const QString sixteenthField = field(sixteenth, 1, ' ');
    if (!negative) {
        if (shortForm)
            return field(bar + 1, compact ? 0 : 4, ' ') + QLatin1Char('.') + beatField;
        return field(bar + 1, 4, '0') + QLatin1Char('.') + beatField + QLatin1Char('.')
               + sixteenthField;
    }
    if (shortForm)
        return QLatin1Char('-') + field(bar + 1, 3, ' ') + QLatin1Char('.') + beatField;
    return QLatin1Char('-') + field(bar + 1, 3, '0') + QLatin1Char('.') + beatField
           + QLatin1Char('.') + sixteenthField;
}
