#pragma once

// Fired by the transport's timer at fixed intervals of transport time (or, when free
// running, of its own time). GUI thread. Not owned by the transport.
class IHxPeriodicCallback
{
public:
    virtual ~IHxPeriodicCallback() = default;

    // time: the moment that became due. Must not add or remove periodic callbacks.
    virtual void fire(double time) = 0;
    // Free-running callbacks follow their own clock, which advances with the timer
    // whether or not the transport plays.
    virtual bool isFreeRunning() const { return false; }
};
