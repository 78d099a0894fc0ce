#pragma once

#include "audio/driver/hxabstractaudio.h"

#include <atomic>
#include <cmath>

// A driver object whose sample position and system time move only when the test says so.
// One thread moves it; any thread reads it.
class FakeAudioDriver : public HxAbstractAudio
{
public:
    FakeAudioDriver()
        : HxAbstractAudio(nullptr)
    {}

    double samplePosition() const override { return m_position.load(); }
    double systemTimeNs() const override { return m_timeNs.load(); }

    // Whole nanoseconds, so that equal steps add up exactly.
    void advance(double seconds)
    {
        m_timeNs.store(m_timeNs.load() + std::round(seconds * 1e9));
        m_position.store(m_position.load() + std::round(seconds * sampleRate()));
    }
    void set(double position, double timeNs)
    {
        m_position.store(position);
        m_timeNs.store(timeNs);
    }
    void setRate(double rate) { m_sampleRate.store(rate); }

private:
    std::atomic<double> m_position{100000.0};
    std::atomic<double> m_timeNs{1e9};
};
