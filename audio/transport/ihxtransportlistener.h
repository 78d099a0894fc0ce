#pragma once

// Told of the transport's changes on the GUI thread; may veto starting and recording.
// Not owned by the transport, and removed from it before it goes.
class IHxTransportListener
{
public:
    virtual ~IHxTransportListener() = default;

    virtual void started() {}
    virtual void stopped() {}
    virtual void recordChanged(bool on) { (void)on; }
    virtual void located(double seconds) { (void)seconds; }
    virtual void tempoChanged(double tempo) { (void)tempo; }
    virtual void cycleChanged(double marker1, double marker2, bool cycleOn)
    {
        (void)marker1;
        (void)marker2;
        (void)cycleOn;
    }
    virtual void timeSignatureChanged(int numerator, int denominator)
    {
        (void)numerator;
        (void)denominator;
    }
    // False keeps the transport from starting (or recording).
    virtual bool mayStart() { return true; }
    virtual bool mayRecord() { return true; }
};
