/*
 * Derives time and sample position from the driver's counters and a set of anchors: while running,
 * the driver's advance since the anchor is added to the located time; while stopped, the located
 * time stands still. Changes start from the GUI thread's copy m_own and go out through publish, so
 * readers get the anchors as one set. locate always stops the clock, and start must follow to run
 * it again.
 */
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

HxAudioClock::Anchors HxAudioClock::anchors() const
{
    // A period that meets a move in flight every time keeps the anchors it read last.
    static thread_local Anchors s_last;
    Anchors read = s_last;
    if (m_anchors.tryLoad(&read))
        s_last = read;
    return read;
}

void HxAudioClock::publish(const Anchors &anchors)
{
    m_own = anchors;
    m_anchors.store(anchors);
}

void HxAudioClock::locate(double seconds)
{
    // Passing -1 asks for the time at the driver's current system time, which is read before the
    // clock is stopped below.
    if (seconds <= FreezeBelow)
        seconds = this->seconds(-1.0);
    Anchors next = m_own;
    next.seconds = seconds;
    next.running = false;
    publish(next);
}

void HxAudioClock::start(double systemSeconds)
{
    const double now = this->systemSeconds();
    if (systemSeconds < 0.0)
        systemSeconds = now;
    Anchors next = m_own;
    next.systemSeconds = systemSeconds;
    // The driver position at which the start instant falls: later than the current one
    // when the start is delayed.
    next.samplePosition = truncSaturated<std::int64_t>(
        m_driver->samplePosition() + m_driver->sampleRate() * (systemSeconds - now));
    next.running = true;
    publish(next);
}

double HxAudioClock::seconds(double systemSeconds) const
{
    const Anchors at = anchors();
    if (!at.running)
        return at.seconds;
    if (systemSeconds < 0.0)
        systemSeconds = this->systemSeconds();
    return systemSeconds - at.systemSeconds + at.seconds;
}

std::int64_t HxAudioClock::samplePosition() const
{
    const double rate = m_driver->sampleRate();
    const Anchors at = anchors();
    if (!at.running)
        return truncSaturated<std::int64_t>(rate * at.seconds);
    return truncSaturated<std::int64_t>(m_driver->samplePosition() - double(at.samplePosition)
                                        + at.seconds * rate);
}

double HxAudioClock::sampleRate() const
{
    return m_driver->sampleRate();
}

void HxAudioClock::setSamplePosition(std::int64_t position)
{
    const double rate = sampleRate();
    if (!m_own.running) {
        locate(double(position) / rate);
        return;
    }
    const std::int64_t jump = position - samplePosition();
    const std::int64_t distance = std::llabs(jump);
    if (distance > truncSaturated<std::int64_t>(rate * JumpSeconds)) {
        // The quarter second added here cancels the delayed start. A jump to 480000 at 48000 Hz
        // locates 10.25 s, and with the start 0.25 s ahead the clock reads 10 s at once.
        locate(double(position) / rate + JumpSeconds);
        start(systemSeconds() + JumpSeconds);
    } else if (distance > 1) {
        Anchors next = m_own;
        // Lowering the anchor raises the position: a jump of +100 takes 100 off it. A difference
        // of one sample, which truncation alone can cause, is left alone.
        next.samplePosition -= jump;
        publish(next);
    }
}

void HxAudioClock::setSeconds(double seconds)
{
    if (!m_own.running)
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
    // With the driver at 5000, mark(100) stores 4900, so samplesSinceMark gives 100 at once and
    // 600 when the driver reaches 5500. Locating the clock does not affect this.
    m_markPosition.store(truncSaturated<std::int64_t>(m_driver->samplePosition() - samples));
}
