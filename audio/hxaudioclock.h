#pragma once

#include "audio/hxclock.h"
#include "core/hxseqlock.h"

#include <atomic>
#include <cstdint>

class HxAbstractAudio;

// A clock that follows the audio driver: while running, its time advances with the
// driver's system time and its sample position with the driver's sample position, both
// anchored at the last start. The driver object is not owned and must outlive the clock.
// The anchors are published in one piece because the transport's readers on the driver and
// socket threads look at them while the GUI thread moves the clock.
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
    // Any thread.
    double seconds(double systemSeconds) const override;
    std::int64_t samplePosition() const override;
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

    // Any thread.
    bool isRunning() const { return anchors().running; }

private:
    struct Anchors
    {
        double seconds = 0.0;
        double systemSeconds = 0.0;
        std::int64_t samplePosition = 0;
        bool running = false;
    };

    // Any thread; the GUI thread, the only writer, reads its own copy.
    Anchors anchors() const;
    void publish(const Anchors &anchors);

    HxAbstractAudio *const m_driver;
    HxSeqLock<Anchors> m_anchors;
    Anchors m_own; // GUI thread's
    std::atomic<std::int64_t> m_markPosition{0};
};
