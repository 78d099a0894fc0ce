#pragma once

#include <cstdint>

// Where a clock stands: the points its readings count from. Its owner publishes them with
// its own state, so a reader on another thread pairs anchors and state of one moment.
struct HxClockAnchors
{
    double seconds = 0.0;
    double systemSeconds = 0.0;
    std::int64_t samplePosition = 0;
    bool running = false;
};

// The transport's time base. This plain clock stands still at 0 at 48000 Hz; the audio
// system replaces it with one that follows the driver. A negative systemSeconds argument
// stands for the present moment. The changing operations and anchors() belong to the
// owner's (GUI) thread; the other threads read through the ...At() forms, from anchors the
// owner published.
class HxClock
{
public:
    HxClock() = default;
    virtual ~HxClock();

    HxClock(const HxClock &) = delete;
    HxClock &operator=(const HxClock &) = delete;

    // Stops the clock at seconds.
    virtual void locate(double seconds);
    // Runs the clock from its located time on, counting from systemSeconds.
    virtual void start(double systemSeconds);
    // The clock time at systemSeconds.
    virtual double seconds(double systemSeconds) const;
    virtual std::int64_t samplePosition() const;
    virtual double sampleRate() const;
    // setSeconds(position / sampleRate()).
    virtual void setSamplePosition(std::int64_t position);
    // locate(seconds).
    virtual void setSeconds(double seconds);
    virtual double systemSeconds() const;
    virtual double samplesSinceMark() const;
    virtual void mark(double samples);

    // Owner's thread. The anchors as the last change left them.
    virtual HxClockAnchors anchors() const;
    // Any thread. seconds() and samplePosition() counted from the given anchors; a clock
    // without anchors of its own answers as those do.
    virtual double secondsAt(const HxClockAnchors &anchors, double systemSeconds) const;
    virtual std::int64_t samplePositionAt(const HxClockAnchors &anchors) const;
};
