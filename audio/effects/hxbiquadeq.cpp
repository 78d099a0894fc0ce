#include "audio/effects/hxbiquadeq.h"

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
    keepState(x1, x2, y1, y2);
}

void HxBiquadEq::keepState(double x1, double x2, double y1, double y2)
{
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

template<int Bands>
void HxBiquadEq::processCascadeOf(HxBiquadEq *const *bands, float *samples, int count)
{
    // All bands in one pass: a sample goes through every band while the bands' own
    // recurrences overlap, and the samples stay in double between the bands without a copy.
    // With the band count fixed the coefficients and states stay in locals.
    Coefficients c[Bands];
    double s[Bands][4];
    for (int b = 0; b < Bands; ++b) {
        bands[b]->beginBlock();
        c[b] = bands[b]->m_active;
        s[b][0] = bands[b]->m_x1;
        s[b][1] = bands[b]->m_x2;
        s[b][2] = bands[b]->m_y1;
        s[b][3] = bands[b]->m_y2;
    }
    for (int i = 0; i < count; ++i) {
        double x = double(samples[i]);
        for (int b = 0; b < Bands; ++b) {
            const double y = c[b].b0 * x + c[b].b1 * s[b][0] + c[b].b2 * s[b][1] - c[b].a1 * s[b][2]
                             - c[b].a2 * s[b][3];
            s[b][1] = s[b][0];
            s[b][0] = x;
            s[b][3] = s[b][2];
            s[b][2] = y;
            x = y;
        }
        samples[i] = float(x);
    }
    for (int b = 0; b < Bands; ++b)
        bands[b]->keepState(s[b][0], s[b][1], s[b][2], s[b][3]);
}

template<int Bands>
void HxBiquadEq::processPairOf(HxBiquadEq *const *left, HxBiquadEq *const *right, float *l,
                               float *r, int count)
{
    // Two channels side by side in the two halves of each vector: every operation works on
    // both at once, each half exactly as the single-channel kernel would, in the same order.
    using Pair = double __attribute__((vector_size(16)));
    Pair b0[Bands], b1[Bands], b2[Bands], a1[Bands], a2[Bands];
    Pair x1[Bands], x2[Bands], y1[Bands], y2[Bands];
    for (int b = 0; b < Bands; ++b) {
        HxBiquadEq *const lb = left[b];
        HxBiquadEq *const rb = right[b];
        lb->beginBlock();
        rb->beginBlock();
        b0[b] = Pair{lb->m_active.b0, rb->m_active.b0};
        b1[b] = Pair{lb->m_active.b1, rb->m_active.b1};
        b2[b] = Pair{lb->m_active.b2, rb->m_active.b2};
        a1[b] = Pair{lb->m_active.a1, rb->m_active.a1};
        a2[b] = Pair{lb->m_active.a2, rb->m_active.a2};
        x1[b] = Pair{lb->m_x1, rb->m_x1};
        x2[b] = Pair{lb->m_x2, rb->m_x2};
        y1[b] = Pair{lb->m_y1, rb->m_y1};
        y2[b] = Pair{lb->m_y2, rb->m_y2};
    }
    for (int i = 0; i < count; ++i) {
        Pair x = Pair{double(l[i]), double(r[i])};
        for (int b = 0; b < Bands; ++b) {
            const Pair y
                = b0[b] * x + b1[b] * x1[b] + b2[b] * x2[b] - a1[b] * y1[b] - a2[b] * y2[b];
            x2[b] = x1[b];
            x1[b] = x;
            y2[b] = y1[b];
            y1[b] = y;
            x = y;
        }
        l[i] = float(x[0]);
        r[i] = float(x[1]);
    }
    for (int b = 0; b < Bands; ++b) {
        left[b]->keepState(x1[b][0], x2[b][0], y1[b][0], y2[b][0]);
        right[b]->keepState(x1[b][1], x2[b][1], y1[b][1], y2[b][1]);
    }
}

void HxBiquadEq::processCascadePair(HxBiquadEq *const *left, HxBiquadEq *const *right,
                                    int bandCount, float *l, float *r, int count)
{
    switch (bandCount) {
    case 1:
        processPairOf<1>(left, right, l, r, count);
        return;
    case 2:
        processPairOf<2>(left, right, l, r, count);
        return;
    case 3:
        processPairOf<3>(left, right, l, r, count);
        return;
    default:
        processCascade(left, bandCount, l, count);
        processCascade(right, bandCount, r, count);
        return;
    }
}

void HxBiquadEq::processCascade(HxBiquadEq *const *bands, int bandCount, float *samples, int count)
{
    switch (bandCount) {
    case 0:
        return;
    case 1:
        processCascadeOf<1>(bands, samples, count);
        return;
    case 2:
        processCascadeOf<2>(bands, samples, count);
        return;
    case 3:
        processCascadeOf<3>(bands, samples, count);
        return;
    default:
        break;
    }
    // Longer chains in steps of three bands would round to float between the steps; one
    // sample at a time through all of them keeps double.
    for (int b = 0; b < bandCount; ++b)
        bands[b]->beginBlock();
    for (int i = 0; i < count; ++i) {
        double x = double(samples[i]);
        for (int b = 0; b < bandCount; ++b)
            x = bands[b]->processSample(x);
        samples[i] = float(x);
    }
    for (int b = 0; b < bandCount; ++b) {
        HxBiquadEq *band = bands[b];
        band->keepState(band->m_x1, band->m_x2, band->m_y1, band->m_y2);
    }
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
