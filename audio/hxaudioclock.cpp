#include "audio/hxaudioclock.h"

#include "audio/hxabstractaudio.h"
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
    if (seconds <= FreezeBelow)
        seconds = this->seconds(-1.0);
    m_anchorSeconds.store(seconds);
    m_running.store(false);
}

void HxAudioClock::start(double systemSeconds)
{
    const double now = this->systemSeconds();
    if (systemSeconds < 0.0)
        systemSeconds = now;
    m_anchorSystemSeconds.store(systemSeconds);
    // The driver position at which the start instant falls: later than the current one
    // when the start is delayed.
    m_anchorSamplePosition.store(truncSaturated<std::int64_t>(
        m_driver->samplePosition() + m_driver->sampleRate() * (systemSeconds - now)));
    m_running.store(true);
}

double HxAudioClock::seconds(double systemSeconds) const
{
    if (!m_running.load())
        return m_anchorSeconds.load();
    if (systemSeconds < 0.0)
        systemSeconds = this->systemSeconds();
    return systemSeconds - m_anchorSystemSeconds.load() + m_anchorSeconds.load();
}

std::int64_t HxAudioClock::samplePosition() const
{
    const double rate = m_driver->sampleRate();
    if (!m_running.load())
        return truncSaturated<std::int64_t>(rate * m_anchorSeconds.load());
    return truncSaturated<std::int64_t>(m_driver->samplePosition()
                                        - double(m_anchorSamplePosition.load())
                                        + m_anchorSeconds.load() * rate);
}

double HxAudioClock::sampleRate() const
{
    return m_driver->sampleRate();
}

void HxAudioClock::setSamplePosition(std::int64_t position)
{
    const double rate = sampleRate();
    if (!m_running.load()) {
        locate(double(position) / rate);
        return;
    }
    const std::int64_t jump = position - samplePosition();
    const std::int64_t distance = std::llabs(jump);
    if (distance > truncSaturated<std::int64_t>(rate * JumpSeconds)) {
        locate(double(position) / rate + JumpSeconds);
        start(systemSeconds() + JumpSeconds);
    } else if (distance > 1) {
        m_anchorSamplePosition.fetch_sub(jump);
    }
}

void HxAudioClock::setSeconds(double seconds)
{
    if (!m_running.load())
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
    m_markPosition.store(truncSaturated<std::int64_t>(m_driver->samplePosition() - samples));
}
