#include "audio/hxbiquadeq.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {
constexpr double MaxGainDb = 18.0;
constexpr double MinFreq = 10.0;
constexpr double MaxFreqOfRate = 0.45;
constexpr double MinBandwidth = 0.01;
// Twice the widest control setting. Far wider bands push alpha so high that a pole rounds
// onto the unit circle near Nyquist.
constexpr double MaxBandwidth = 4.0;
constexpr double HalfLn2 = 0.34657359027997264;
// Far below anything a float sample can carry audibly (about -600 dBFS) and far above the
// denormal range: a dying state is cut here instead of creeping through denormals, where
// rounding can even keep it circling for good.
constexpr double SilentState = 1e-30;
constexpr double Pi = 3.14159265358979323846;
} // namespace

HxBiquadEq::HxBiquadEq()
{
    updateCoefficients();
    m_active = m_published;
    // The constructor's set is already active; nothing is left to take.
    m_exchange.take();
}

HxBiquadEq::~HxBiquadEq() = default;

void HxBiquadEq::setSampleRate(double rate)
{
    if (!std::isfinite(rate) || rate <= 0.0 || rate == m_sampleRate)
        return;
    HxBaseEq::setSampleRate(rate);
    updateCoefficients();
}

void HxBiquadEq::setGain(double gain)
{
    if (!std::isfinite(gain) || gain == m_gain)
        return;
    m_gain = gain;
    updateCoefficients();
}

void HxBiquadEq::setFreq(double freq)
{
    if (!std::isfinite(freq) || freq == m_freq)
        return;
    m_freq = freq;
    updateCoefficients();
}

void HxBiquadEq::setBandwidth(double bandwidth)
{
    const double octaves = 2.0 * bandwidth;
    if (!std::isfinite(octaves) || octaves == m_bandwidth)
        return;
    m_bandwidth = octaves;
    updateCoefficients();
}

void HxBiquadEq::setType(int type)
{
    if (type == m_type)
        return;
    m_type = type;
    updateCoefficients();
}

void HxBiquadEq::updateCoefficients()
{
    m_published = computeCoefficients(m_type, m_gain, m_freq, m_bandwidth, m_sampleRate);
    m_exchange.publish(m_published);
}

void HxBiquadEq::beginBlock()
{
    if (!m_exchange.take())
        return;
    // A new response starts from silence: old state under new coefficients can ring loudly.
    m_active = m_exchange.current();
    m_x1 = m_x2 = m_y1 = m_y2 = 0.0;
}

void HxBiquadEq::processBlock(double *samples, int count)
{
    beginBlock();
    // The coefficients and the state live in locals for the whole block: written through
    // the members, every sample's stores would have to reach memory before the next loads,
    // since the compiler cannot rule out that samples aliases them.
    const Coefficients c = m_active;
    double x1 = m_x1;
    double x2 = m_x2;
    double y1 = m_y1;
    double y2 = m_y2;
    for (int i = 0; i < count; ++i) {
        const double x = samples[i];
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        samples[i] = y;
    }
    // One check per block instead of per sample. The sum is non-finite when any term is, so
    // the comparison is false for NaN and infinity as well as for a dying state.
    const double size = std::fabs(x1) + std::fabs(x2) + std::fabs(y1) + std::fabs(y2);
    if (!(size >= SilentState && size <= DBL_MAX))
        x1 = x2 = y1 = y2 = 0.0;
    m_x1 = x1;
    m_x2 = x2;
    m_y1 = y1;
    m_y2 = y2;
}

HxBiquadEq::Coefficients HxBiquadEq::computeCoefficients(int type, double gain, double freq,
                                                         double bandwidthOctaves, double rate)
{
    Coefficients c;
    if (!std::isfinite(gain) || !std::isfinite(freq) || !std::isfinite(bandwidthOctaves)
        || !std::isfinite(rate) || rate <= 0.0 || type < 0 || type > int(Type::HighShelf)) {
        return c; // pass-through
    }

    const double dB = std::clamp((gain - 0.5) * 36.0, -MaxGainDb, MaxGainDb);
    // The upper bound wins over the lower one at absurdly low rates, keeping w0 below pi.
    const double f = std::min(std::max(freq, MinFreq), MaxFreqOfRate * rate);
    const double bw = std::clamp(bandwidthOctaves, MinBandwidth, MaxBandwidth);

    const double A = std::pow(10.0, dB / 40.0);
    const double w0 = 2.0 * Pi * f / rate;
    const double sn = std::sin(w0);
    const double cs = std::cos(w0);
    const double alpha = sn * std::sinh(HalfLn2 * bw * w0 / sn);
    const double beta = std::sqrt(2.0 * A) * sn;

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0 + alpha, a1 = -2.0 * cs, a2 = 1.0 - alpha;
    switch (Type(type)) {
    case Type::LowPass:
        b0 = (1.0 - cs) / 2.0;
        b1 = 1.0 - cs;
        b2 = (1.0 - cs) / 2.0;
        break;
    case Type::HighPass:
        b0 = (1.0 + cs) / 2.0;
        b1 = -(1.0 + cs);
        b2 = (1.0 + cs) / 2.0;
        break;
    case Type::BandPass:
        b0 = alpha;
        b1 = 0.0;
        b2 = -alpha;
        break;
    case Type::Notch:
        b0 = 1.0;
        b1 = -2.0 * cs;
        b2 = 1.0;
        break;
    case Type::Peaking:
        b0 = 1.0 + alpha * A;
        b1 = -2.0 * cs;
        b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A;
        a2 = 1.0 - alpha / A;
        break;
    case Type::LowShelf:
        b0 = A * ((A + 1.0) - (A - 1.0) * cs + beta);
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs);
        b2 = A * ((A + 1.0) - (A - 1.0) * cs - beta);
        a0 = (A + 1.0) + (A - 1.0) * cs + beta;
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs);
        a2 = (A + 1.0) + (A - 1.0) * cs - beta;
        break;
    case Type::HighShelf:
        b0 = A * ((A + 1.0) + (A - 1.0) * cs + beta);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
        b2 = A * ((A + 1.0) + (A - 1.0) * cs - beta);
        a0 = (A + 1.0) - (A - 1.0) * cs + beta;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
        a2 = (A + 1.0) - (A - 1.0) * cs - beta;
        break;
    }
    c.b0 = b0 / a0;
    c.b1 = b1 / a0;
    c.b2 = b2 / a0;
    c.a1 = a1 / a0;
    c.a2 = a2 / a0;
    return c;
}
