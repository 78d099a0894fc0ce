/*
 * Answers as a clock at rest: every reading is 0, and locating, starting or marking changes
 * nothing. The setters still go through the virtual locate().
 */
#include "audio/transport/hxclock.h"

HxClock::~HxClock() = default;

void HxClock::locate(double) {}

void HxClock::start(double) {}

double HxClock::seconds(double) const
{
    return 0.0;
}

std::int64_t HxClock::samplePosition() const
{
    return 0;
}

double HxClock::sampleRate() const
{
    return 48000.0;
}

void HxClock::setSamplePosition(std::int64_t position)
{
    // With the rate of 48000, position 96000 becomes 2.0 seconds; an override of sampleRate()
    // changes the divisor.
    setSeconds(double(position) / sampleRate());
}

void HxClock::setSeconds(double seconds)
{
    locate(seconds);
}

double HxClock::systemSeconds() const
{
    return 0.0;
}

double HxClock::samplesSinceMark() const
{
    return 0.0;
}

void HxClock::mark(double) {}

HxClockAnchors HxClock::anchors() const
{
    return {};
}

double HxClock::secondsAt(const HxClockAnchors &, double systemSeconds) const
{
    return seconds(systemSeconds);
}

std::int64_t HxClock::samplePositionAt(const HxClockAnchors &) const
{
    return samplePosition();
}
