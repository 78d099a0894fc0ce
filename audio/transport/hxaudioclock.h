#pragma once

#include "audio/transport/hxclock.h"

#include <atomic>
#include <cstdint>

class HxAbstractAudio;

// A clock that follows the audio driver: while running, its time advances with the
// driver's system time and its sample position with the driver's sample position, both
// anchored at the last start. The driver object is not owned and must outlive the clock.
// The clock keeps its anchors for the GUI thread only: the transport publishes them in its
// own snapshot, so the driver and socket threads read them together with the transport's
// state of the same moment.
class HxAudioClock : public HxClock
{
public:
    explicit HxAudioClock(HxAbstractAudio *driver);
    ~HxAudioClock() override;

    // GUI thread. A value of -1000 or less freezes the clock at its current time.
    void locate(double seconds) override;
    // GUI thread. A start in the future (a start delay) leaves the sample position
    // slightly below the located one until that moment.
    void start(double systemSeconds) override;
    // GUI thread.
    double seconds(double systemSeconds) const override;
    std::int64_t samplePosition() const override;
    // Any thread.
    double sampleRate() const override;
    // GUI thread. While running, a jump of more than a quarter second relocates and
    // restarts a quarter second later; a smaller one (above one sample) shifts the sample
    // anchor without touching the time.
    void setSamplePosition(std::int64_t position) override;
    void setSeconds(double seconds) override;
    // Any thread. The driver's system time of its current buffer period.
    double systemSeconds() const override;
    double samplesSinceMark() const override;
    void mark(double samples) override;

    // GUI thread.
    HxClockAnchors anchors() const override { return m_anchors; }
    bool isRunning() const { return m_anchors.running; }
    // Any thread.
    double secondsAt(const HxClockAnchors &anchors, double systemSeconds) const override;
    std::int64_t samplePositionAt(const HxClockAnchors &anchors) const override;

private:
    HxAbstractAudio *const m_driver;
    HxClockAnchors m_anchors; // GUI thread's
    std::atomic<std::int64_t> m_markPosition{0};
};
