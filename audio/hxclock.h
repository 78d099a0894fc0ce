#pragma once

#include <cstdint>

// The transport's time base. This plain clock stands still at 0 at 48000 Hz; the audio
// system replaces it with one that follows the driver. A negative systemSeconds argument
// stands for the present moment. GUI thread for the changing operations; the reading ones
// may also run on the driver and socket threads, under the transport's mutex.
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
};
