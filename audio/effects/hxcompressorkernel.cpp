#include "audio/effects/hxcompressorkernel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {
constexpr double DcOffset = 1e-25;
constexpr double DbPerNeper = 8.685889638065037;    // 20 / ln 10
constexpr double NepersPerDb = 0.11512925464970228; // ln 10 / 20

// NaN is refused by the caller; the rest lands in the control range.
double unit(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

inline double levelOf(double key)
{
    return std::log(std::fabs(key) + DcOffset) * DbPerNeper;
}

// Moves the envelope one sample toward a key of the given level.
inline void follow(const HxCompressorKernel::Parameters &p, double &envelope, double level)
{
    const double over = std::max(level - p.threshold, 0.0) + DcOffset;
    const double coef = over > envelope ? p.attackCoef : p.releaseCoef;
    envelope = over + coef * (envelope - over);
}

inline double gainOf(const HxCompressorKernel::Parameters &p, double envelope)
{
    return std::exp((p.ratioFactor - 1.0) * (envelope - DcOffset) * NepersPerDb);
}

// One envelope step; returns the gain for this sample.
inline double step(const HxCompressorKernel::Parameters &p, double &envelope, double key)
{
    follow(p, envelope, levelOf(key));
    return gainOf(p, envelope);
}

// Zeros of either sign only: no NaN.
bool isSilent(const float *left, const float *right, int frames)
{
    for (int i = 0; i < frames; ++i) {
        if (left[i] != 0.0f || right[i] != 0.0f)
            return false;
    }
    return true;
}

// Infinity and NaN key as silence.
inline float finiteKey(float key)
{
    return key <= FLT_MAX ? key : 0.0f;
}
} // namespace

HxCompressorKernel::HxCompressorKernel()
{
    m_parameters.attackCoef = m_attack.coefficient();
    m_parameters.releaseCoef = m_release.coefficient();
    publish();
}

void HxCompressorKernel::setThreshold(double v)
{
    if (std::isnan(v))
        return;
    m_parameters.threshold = std::max(unit(v), 0.00001) * -96.0;
    publish();
}

void HxCompressorKernel::setRatio(double v)
{
    if (std::isnan(v))
        return;
    m_parameters.ratioFactor = 1.0 - unit(v);
    publish();
}

void HxCompressorKernel::setAttack(double v)
{
    if (std::isnan(v))
        return;
    m_attack.setTc(std::max(unit(v) * 100.0, 1.0));
    m_parameters.attackCoef = m_attack.coefficient();
    publish();
}

void HxCompressorKernel::setRelease(double v)
{
    if (std::isnan(v))
        return;
    m_release.setTc(std::max(unit(v) * 2000.0, 10.0));
    m_parameters.releaseCoef = m_release.coefficient();
    publish();
}

void HxCompressorKernel::setOut(double v)
{
    if (std::isnan(v))
        return;
    m_parameters.makeUp = unit(v) * 4.0;
    publish();
}

void HxCompressorKernel::setSampleRate(double rate)
{
    m_attack.setSampleRate(rate);
    m_release.setSampleRate(rate);
    m_parameters.attackCoef = m_attack.coefficient();
    m_parameters.releaseCoef = m_release.coefficient();
    publish();
}

void HxCompressorKernel::publish()
{
    m_exchange.publish(m_parameters);
}

void HxCompressorKernel::beginBlock()
{
    m_exchange.take();
}

void HxCompressorKernel::process(float *left, float *right, int frames)
{
    beginBlock();
    if (frames <= 0)
        return;
    const Parameters p = m_exchange.current();
    double envelope = m_envelope;
    double gain = 1.0;
    if (isSilent(left, right, frames)) {
        // The gain is positive and the make-up 0 or more, so every zero keeps its sign and
        // only the envelope moves, toward the level of silence, the same every sample. The
        // step is a function of the envelope alone then: once it stays put, it stays.
        const double level = levelOf(0.0f);
        for (int i = 0; i < frames; ++i) {
            const double before = envelope;
            follow(p, envelope, level);
            if (envelope == before)
                break;
        }
        gain = gainOf(p, envelope);
    } else {
        for (int i = 0; i < frames; ++i) {
            const float key = finiteKey(std::max(std::fabs(left[i]), std::fabs(right[i])));
            gain = step(p, envelope, key);
            left[i] = float(double(left[i]) * gain * p.makeUp);
            right[i] = float(double(right[i]) * gain * p.makeUp);
        }
    }
    m_envelope = envelope;
    // Relaxed: a meter value the GUI polls on its own.
    m_gainReduction.store(std::clamp(1.0 - gain, 0.0, 1.0), std::memory_order_relaxed);
}

void HxCompressorKernel::compressSample(double &left, double &right, double key)
{
    const double gain = step(m_exchange.current(), m_envelope, std::isfinite(key) ? key : 0.0);
    left *= gain;
    right *= gain;
    // Relaxed: as in the block form.
    m_gainReduction.store(std::clamp(1.0 - gain, 0.0, 1.0), std::memory_order_relaxed);
}
