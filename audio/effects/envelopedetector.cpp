#include "audio/effects/envelopedetector.h"

#include <cmath>

EnvelopeDetector::EnvelopeDetector()
{
    setCoef();
}

void EnvelopeDetector::setTc(double ms)
{
    // A negative time constant would give a coefficient above 1: an envelope that explodes.
    if (!std::isfinite(ms) || ms <= 0.0)
        return;
    m_ms = ms;
    setCoef();
}

void EnvelopeDetector::setSampleRate(double rate)
{
    if (!std::isfinite(rate) || rate <= 0.0)
        return;
    m_sampleRate = rate;
    setCoef();
}

void EnvelopeDetector::setCoef()
{
    m_coefficient = std::exp(-1000.0 / (m_ms * m_sampleRate));
}
