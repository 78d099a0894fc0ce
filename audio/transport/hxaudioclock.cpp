/*
 * Derives time and sample position from the driver's counters and a set of anchors. locate() sets
 * the time and stops the clock; start() then ties that time to a system instant and a driver
 * position, so a running relocation calls them in that order. The mark is separate from the
 * anchors and atomic.
 */
#include "audio/transport/hxaudioclock.h"

#include "audio/driver/hxabstractaudio.h"
#include "audio/hxsaturate.h"

#include <cmath>
#include <cstdlib>

namespace {
constexpr double FreezeBelow = -1000.0;
constexpr double JumpSeconds = 0.25;
} // namespace

HxAudioClock::HxAudioClock(HxAbstractAudio *driver)
    : m_driver(driver)
{}

HxAudioClock::~HxAudioClock() = default;

void HxAudioClock::locate(double seconds)
{
    // Read before the anchors change, since the current time depends on them; -1 asks for the
    // present instant.
    if (seconds <= FreezeBelow)
        seconds = this->seconds(-1.0);
    m_anchors.seconds = seconds;
    m_anchors.running = false;
}

void HxAudioClock::start(double systemSeconds)
{
    const double now = this->systemSeconds();
    if (systemSeconds < 0.0)
        systemSeconds = now;
    m_anchors.systemSeconds = systemSeconds;
    // The driver position at which the start instant falls: later than the current one
    // when the start is delayed.
    m_anchors.samplePosition = truncSaturated<std::int64_t>(
        m_driver->samplePosition() + m_driver->sampleRate() * (systemSeconds - now));
    m_anchors.running = true;
}

double HxAudioClock::seconds(double systemSeconds) const
{
    return secondsAt(m_anchors, systemSeconds);
}

std::int64_t HxAudioClock::samplePosition() const
{
    return samplePositionAt(m_anchors);
}

double HxAudioClock::secondsAt(const HxClockAnchors &anchors, double systemSeconds) const
{
    if (!anchors.running)
        return anchors.seconds;
    if (systemSeconds < 0.0)
        systemSeconds = this->systemSeconds();
    // Started at system second 10 with 2 s located, the clock reads 5 s at system second 13.
    return systemSeconds - anchors.systemSeconds + anchors.seconds;
}

std::int64_t HxAudioClock::samplePositionAt(const HxClockAnchors &anchors) const
{
    const double rate = m_driver->sampleRate();
    if (!anchors.running)
        return truncSaturated<std::int64_t>(rate * anchors.seconds);
    return truncSaturated<std::int64_t>(m_driver->samplePosition() - double(anchors.samplePosition)
                                        + anchors.seconds * rate);
}

double HxAudioClock::sampleRate() const
{
    return m_driver->sampleRate();
}

void HxAudioClock::setSamplePosition(std::int64_t position)
{
    const double rate = sampleRate();
    if (!m_anchors.running) {
        locate(double(position) / rate);
        return;
    }
    const std::int64_t jump = position - samplePosition();
    const std::int64_t distance = std::llabs(jump);
    if (distance > truncSaturated<std::int64_t>(rate * JumpSeconds)) {
        // The two quarter seconds cancel out: both the time and the sample position read the
        // requested place at once and run on from there.
        locate(double(position) / rate + JumpSeconds);
        start(systemSeconds() + JumpSeconds);
    } else if (distance > 1) {
        // Lowering the anchor by the jump raises the reported position by the same amount. A
        // difference of one sample is left alone, as truncation can cause it.
        m_anchors.samplePosition -= jump;
    }
}

void HxAudioClock::setSeconds(double seconds)
{
    if (!m_anchors.running)
        locate(seconds);
    setSamplePosition(truncSaturated<std::int64_t>(seconds * sampleRate()));
}

double HxAudioClock::systemSeconds() const
{
    return m_driver->systemTimeNs() * 1e-9;
}

double HxAudioClock::samplesSinceMark() const
{
    return m_driver->samplePosition() - double(m_markPosition.load());
}

void HxAudioClock::mark(double samples)
{
    // Places the mark the given number of samples back: mark(100) at 5000 stores 4900, so
    // samplesSinceMark() starts at 100.
    m_markPosition.store(truncSaturated<std::int64_t>(m_driver->samplePosition() - samples));
}
