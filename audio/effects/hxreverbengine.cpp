#include "audio/effects/hxreverbengine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

using namespace HxReverbTuning;

namespace {
// Denormals are many times slower to compute with on common CPUs; a dying tail would cost
// more than a loud signal. The exponent check is cheaper than any arithmetic with them.
inline float flushDenormal(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7f800000u) != 0 ? v : 0.0f;
}

// NaN and infinity would stay in the delays for good; a denormal input would make every
// comb compute with denormals.
inline float normalOrZero(float v)
{
    const float a = std::fabs(v);
    return a >= FLT_MIN && a <= FLT_MAX ? v : 0.0f;
}

// With every delay and store at zero, an input that enters as zero leaves them at zero and
// the reverberation added is exactly +0, which still turns a -0 sample into +0. True when
// the whole block was such; nothing is changed otherwise.
bool passSilence(float *left, float *right, int frames, float inputGain)
{
    for (int i = 0; i < frames; ++i) {
        if (normalOrZero((left[i] + (right ? right[i] : 0.0f)) * inputGain) != 0.0f)
            return false;
    }
    for (int i = 0; i < frames; ++i)
        left[i] += 0.0f;
    if (right) {
        for (int i = 0; i < frames; ++i)
            right[i] += 0.0f;
    }
    return true;
}

bool unit(double v, float &out)
{
    if (std::isnan(v))
        return false;
    out = float(std::clamp(v, 0.0, 1.0));
    return true;
}
} // namespace

HxReverbEngine::HxReverbEngine()
{
    float *next = m_memory.data();
    for (int side = 0; side < 2; ++side) {
        const int spread = side * StereoSpread;
        for (int i = 0; i < CombCount; ++i) {
            m_combs[side][i].buffer = next;
            m_combs[side][i].length = CombLengths[i] + spread;
            next += m_combs[side][i].length;
        }
        for (int i = 0; i < AllPassCount; ++i) {
            m_allPasses[side][i].buffer = next;
            m_allPasses[side][i].length = AllPassLengths[i] + spread;
            next += m_allPasses[side][i].length;
        }
    }
    updateModel();
    m_exchange.take();
    clearBuffers();
}

void HxReverbEngine::setReverbTime(double v)
{
    float u;
    if (!unit(v, u))
        return;
    // A value above 1 would give a feedback above 1: a tail that grows to infinity.
    m_roomSize = u * 0.28f + 0.7f;
    updateModel();
}

void HxReverbEngine::setWetDry(double v)
{
    float u;
    if (!unit(v, u))
        return;
    m_wet = u * 3.0f;
    updateModel();
}

void HxReverbEngine::setDamp(double v)
{
    float u;
    if (!unit(v, u))
        return;
    m_damping = u * 0.4f;
    updateModel();
}

void HxReverbEngine::setWidth(double v)
{
    float u;
    if (!unit(v, u))
        return;
    m_width = u;
    updateModel();
}

void HxReverbEngine::setMode(double mode)
{
    if (std::isnan(mode))
        return;
    m_mode = float(mode);
    updateModel();
}

void HxReverbEngine::updateModel()
{
    Parameters &p = m_parameters;
    p.wet = m_wet;
    p.wet1 = m_wet * (m_width * 0.5f + 0.5f);
    p.wet2 = m_wet * (1.0f - m_width) * 0.5f;
    if (isFrozen()) {
        p.feedback = 1.0f;
        p.damp1 = 0.0f;
        p.inputGain = 0.0f;
    } else {
        p.feedback = m_roomSize;
        p.damp1 = m_damping;
        p.inputGain = FixedGain;
    }
    p.damp2 = 1.0f - p.damp1;
    m_exchange.publish(p);
}

void HxReverbEngine::clearBuffers()
{
    if (isFrozen())
        return;
    m_memory.fill(0.0f);
}

inline float HxReverbEngine::reverberate(Comb *combs, AllPass *allPasses, float input,
                                         const Parameters &p)
{
    float out = 0.0f;
    for (int i = 0; i < CombCount; ++i) {
        Comb &c = combs[i];
        const float y = flushDenormal(c.buffer[c.index]);
        c.store = flushDenormal(y * p.damp2 + c.store * p.damp1);
        c.buffer[c.index] = input + c.store * p.feedback;
        if (++c.index >= c.length)
            c.index = 0;
        out += y;
    }
    for (int i = 0; i < AllPassCount; ++i) {
        AllPass &a = allPasses[i];
        const float b = flushDenormal(a.buffer[a.index]);
        a.buffer[a.index] = out + b * AllPassFeedback;
        if (++a.index >= a.length)
            a.index = 0;
        out = b - out;
    }
    // Two close values can differ by a denormal; the mix downstream should not see one.
    return flushDenormal(out);
}

bool HxReverbEngine::isSilent() const
{
    for (const auto &side : m_combs) {
        for (const Comb &c : side) {
            if (c.store != 0.0f)
                return false;
        }
    }
    // A tail still dying has samples near the start of the first comb, so this mostly stops
    // at once; the whole memory is read only when the tail is about to end.
    return std::all_of(m_memory.begin(), m_memory.end(), [](float v) { return v == 0.0f; });
}

void HxReverbEngine::process(float *left, float *right, int frames)
{
    m_exchange.take();
    const Parameters p = m_exchange.current();
    if (m_silent && passSilence(left, right, frames, p.inputGain))
        return;
    bool quiet = true;
    for (int i = 0; i < frames; ++i) {
        const float l = left[i];
        const float r = right[i];
        const float input = normalOrZero((l + r) * p.inputGain);
        quiet = quiet && input == 0.0f;
        const float outL = reverberate(m_combs[0], m_allPasses[0], input, p);
        const float outR = reverberate(m_combs[1], m_allPasses[1], input, p);
        left[i] = l + flushDenormal(outL * p.wet1 + outR * p.wet2);
        right[i] = r + flushDenormal(outR * p.wet1 + outL * p.wet2);
    }
    m_silent = quiet && isSilent();
}

void HxReverbEngine::processMono(float *samples, int frames)
{
    m_exchange.take();
    const Parameters p = m_exchange.current();
    if (m_silent && passSilence(samples, nullptr, frames, p.inputGain))
        return;
    bool quiet = true;
    for (int i = 0; i < frames; ++i) {
        const float x = samples[i];
        const float input = normalOrZero(x * p.inputGain);
        quiet = quiet && input == 0.0f;
        samples[i] = x + flushDenormal(reverberate(m_combs[0], m_allPasses[0], input, p) * p.wet);
    }
    m_silent = quiet && isSilent();
}
