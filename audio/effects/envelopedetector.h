#pragma once

// One-pole smoothing factor for an attack or release time constant. Embedded by value and
// never deleted through a pointer, so it has no virtual destructor; final, so that nothing
// derived from it is ever deleted through one either.
// GUI thread: its users hand the coefficient to the audio thread inside a parameter set.
class EnvelopeDetector final
{
public:
    // 1 ms at 48000 Hz.
    EnvelopeDetector();

    // Time constant in milliseconds; recomputes the coefficient. A non-finite or
    // non-positive number is ignored.
    virtual void setTc(double ms);
    // Recomputes the coefficient. A non-finite or non-positive rate is ignored.
    virtual void setSampleRate(double rate);
    // coefficient := exp(-1000 / (ms x rate)).
    virtual void setCoef();

    double tc() const { return m_ms; }
    double sampleRate() const { return m_sampleRate; }
    double coefficient() const { return m_coefficient; }

private:
    double m_sampleRate = 48000.0;
    double m_ms = 1.0;
    double m_coefficient = 0.0;
};
