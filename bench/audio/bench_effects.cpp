// The effects chain as the performer runs it (compressor, three-band equaliser, reverb),
// 48 kHz stereo, per block, beside a plain loop of the same three kernels written in the
// most direct way. Reports each block's cost as a share of the block period, the ratio to
// the plain loop, allocations per block, and the cost of blocks in a dying tail.
#include "bench/allocationcounter.h"
#include "bench/briefrun.h"

#include "audio/effects/hxbiquadeq.h"
#include "audio/effects/hxcompressorkernel.h"
#include "audio/effects/hxmultieq.h"
#include "audio/effects/hxreverbengine.h"
#include "audio/effects/ibaseeqfactory.h"
#include "core/qguivalue.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace {
constexpr double Rate = 48000.0;
constexpr int MaxFrames = 1024;

struct Band
{
    double freq;
    double width; // control value: half the octaves
    double gain;  // control value
};
// The performer's three bands, with some gain on each.
constexpr Band Bands[3] = {{80.0, 0.5, 0.6}, {1000.0, 0.4, 0.4}, {6000.0, 0.5, 0.7}};

// The kernels as the processes run them: each stage over the whole block.
class Chain
{
public:
    Chain()
    {
        m_compressor.setThreshold(0.5);
        m_compressor.setRatio(0.5);
        m_compressor.setAttack(0.1);
        m_compressor.setRelease(0.5);
        for (auto &channel : m_eq) {
            for (int b = 0; b < 3; ++b) {
                // Stored in the order the bands run: the last band first.
                HxBiquadEq &eq = channel[2 - b];
                eq.setFreq(Bands[b].freq);
                eq.setBandwidth(Bands[b].width);
                eq.setGain(Bands[b].gain);
            }
        }
        m_reverb.setWetDry(0.3);
    }

    void process(float *left, float *right, int frames)
    {
        m_compressor.process(left, right, frames);
        HxBiquadEq *bands[2][3]
            = {{&m_eq[0][0], &m_eq[0][1], &m_eq[0][2]}, {&m_eq[1][0], &m_eq[1][1], &m_eq[1][2]}};
        HxBiquadEq::processCascadePair(bands[0], bands[1], 3, left, right, frames);
        m_reverb.process(left, right, frames);
    }

private:
    HxCompressorKernel m_compressor;
    HxBiquadEq m_eq[2][3];
    HxReverbEngine m_reverb;
};

// The same three kernels in one plain per-frame loop.
class NaiveChain
{
public:
    NaiveChain()
    {
        m_attack = std::exp(-1000.0 / (10.0 * Rate));
        m_release = std::exp(-1000.0 / (1000.0 * Rate));
        for (int b = 0; b < 3; ++b) {
            const HxBiquadEq::Coefficients c = HxBiquadEq::computeCoefficients(
                4, Bands[b].gain, Bands[b].freq, 2 * Bands[b].width, Rate);
            m_c[b][0] = c.b0;
            m_c[b][1] = c.b1;
            m_c[b][2] = c.b2;
            m_c[b][3] = c.a1;
            m_c[b][4] = c.a2;
        }
        const int combs[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        const int allPasses[4] = {556, 441, 341, 225};
        for (int s = 0; s < 2; ++s) {
            for (int i = 0; i < 8; ++i)
                m_comb[s][i].assign(size_t(combs[i] + 23 * s), 0.0f);
            for (int i = 0; i < 4; ++i)
                m_allPass[s][i].assign(size_t(allPasses[i] + 23 * s), 0.0f);
        }
    }

    static float flush(float v)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return (bits & 0x7f800000u) ? v : 0.0f;
    }

    void process(float *left, float *right, int frames)
    {
        for (int i = 0; i < frames; ++i) {
            // Compressor.
            const float key = std::max(std::fabs(left[i]), std::fabs(right[i]));
            const double level = std::log(key + 1e-25) * 8.685889638065037;
            const double over = std::max(level - m_threshold, 0.0) + 1e-25;
            const double coef = over > m_envelope ? m_attack : m_release;
            m_envelope = over + coef * (m_envelope - over);
            const double gain
                = std::exp((m_ratioFactor - 1.0) * (m_envelope - 1e-25) * 0.11512925464970228);
            float io[2] = {float(left[i] * gain), float(right[i] * gain)};
            // Equaliser, last band first.
            for (int c = 0; c < 2; ++c) {
                double x = io[c];
                for (int b = 2; b >= 0; --b) {
                    double *s = m_state[c][b];
                    const double *k = m_c[b];
                    const double y
                        = k[0] * x + k[1] * s[0] + k[2] * s[1] - k[3] * s[2] - k[4] * s[3];
                    s[1] = s[0];
                    s[0] = x;
                    s[3] = s[2];
                    s[2] = y;
                    x = y;
                }
                io[c] = float(x);
            }
            // Reverb.
            const float input = (io[0] + io[1]) * 0.015f;
            float out[2] = {0.0f, 0.0f};
            for (int s = 0; s < 2; ++s) {
                for (int k = 0; k < 8; ++k) {
                    std::vector<float> &buf = m_comb[s][k];
                    int &idx = m_combIndex[s][k];
                    const float y = flush(buf[size_t(idx)]);
                    m_store[s][k] = flush(y * 0.8f + m_store[s][k] * 0.2f);
                    buf[size_t(idx)] = input + m_store[s][k] * 0.84f;
                    if (++idx >= int(buf.size()))
                        idx = 0;
                    out[s] += y;
                }
                for (int k = 0; k < 4; ++k) {
                    std::vector<float> &buf = m_allPass[s][k];
                    int &idx = m_allPassIndex[s][k];
                    const float b = flush(buf[size_t(idx)]);
                    buf[size_t(idx)] = out[s] + b * 0.5f;
                    if (++idx >= int(buf.size()))
                        idx = 0;
                    out[s] = b - out[s];
                }
            }
            left[i] = io[0] + out[0] * 0.9f;
            right[i] = io[1] + out[1] * 0.9f;
        }
    }

private:
    double m_threshold = -48.0;
    double m_ratioFactor = 0.5;
    double m_attack = 0.0;
    double m_release = 0.0;
    double m_envelope = 1e-25;
    double m_c[3][5] = {};
    double m_state[2][3][4] = {};
    std::vector<float> m_comb[2][8];
    int m_combIndex[2][8] = {};
    float m_store[2][8] = {};
    std::vector<float> m_allPass[2][4];
    int m_allPassIndex[2][4] = {};
};

struct BiquadFactory : IBaseEqFactory
{
    HxBaseEq *createEq() override { return new HxBiquadEq; }
};

// The equaliser process's own filtering of a block: three bands over both channels, set
// through its values as the performer's window sets them.
class EqSection
{
public:
    EqSection()
        : m_eq(&m_factory, 3)
    {
        for (int b = 0; b < 3; ++b) {
            const QString n = QString::number(b + 1);
            m_eq.valueByName("Freq" + n)->setValue(Bands[b].freq / HxMultiEq::FreqScale);
            m_eq.valueByName("Q" + n)->setValue(Bands[b].width);
            m_eq.valueByName("Gain" + n)->setValue(Bands[b].gain);
        }
    }

    void process(float *left, float *right, int frames)
    {
        float *channels[2] = {left, right};
        m_eq.processChannels(channels, 2, 0, frames);
    }
    // The set band b works with, as its value made it.
    HxBiquadEq::Coefficients coefficients(int b) const
    {
        return static_cast<HxBiquadEq *>(m_eq.filter(b, 0))->coefficients();
    }

private:
    BiquadFactory m_factory;
    HxMultiEq m_eq;
};

// The reference for it: the three direct-form-I sections with the equaliser's coefficients,
// written as the plainest kernel: float in and out, coefficients and state in locals, the
// bands chained per sample in double, no copies. It computes the same numbers, which the
// benchmark checks.
class PlainEq
{
public:
    explicit PlainEq(const EqSection &eq)
    {
        for (int b = 0; b < 3; ++b) {
            const HxBiquadEq::Coefficients c = eq.coefficients(b);
            m_c[b] = {c.b0, c.b1, c.b2, c.a1, c.a2};
        }
    }

    void process(float *left, float *right, int frames)
    {
        float *channels[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            float *samples = channels[c];
            const std::array<double, 5> k0 = m_c[2], k1 = m_c[1], k2 = m_c[0];
            std::array<double, 4> s0 = m_state[c][2], s1 = m_state[c][1], s2 = m_state[c][0];
            for (int i = 0; i < frames; ++i) {
                const double x = samples[i];
                const double y0
                    = k0[0] * x + k0[1] * s0[0] + k0[2] * s0[1] - k0[3] * s0[2] - k0[4] * s0[3];
                s0 = {x, s0[0], y0, s0[2]};
                const double y1
                    = k1[0] * y0 + k1[1] * s1[0] + k1[2] * s1[1] - k1[3] * s1[2] - k1[4] * s1[3];
                s1 = {y0, s1[0], y1, s1[2]};
                const double y2
                    = k2[0] * y1 + k2[1] * s2[0] + k2[2] * s2[1] - k2[3] * s2[2] - k2[4] * s2[3];
                s2 = {y1, s2[0], y2, s2[2]};
                samples[i] = float(y2);
            }
            m_state[c][2] = s0;
            m_state[c][1] = s1;
            m_state[c][0] = s2;
        }
    }

private:
    std::array<double, 5> m_c[3] = {};
    std::array<double, 4> m_state[2][3] = {};
};

const std::vector<float> &noise()
{
    static const std::vector<float> n = [] {
        std::mt19937 gen(42);
        std::uniform_real_distribution<float> d(-0.25f, 0.25f); // about -12 dBFS peaks
        std::vector<float> v(size_t(Rate) * 2);
        for (float &x : v)
            x = d(gen);
        return v;
    }();
    return n;
}

double percentOfPeriod(double seconds, int frames)
{
    return 100.0 * seconds * Rate / frames;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// A stereo block cut from the noise, one after the other.
class Feed
{
public:
    void next(float *left, float *right, int frames)
    {
        const std::vector<float> &in = noise();
        if (m_pos + 2 * size_t(frames) > in.size())
            m_pos = 0;
        std::copy_n(in.begin() + long(m_pos), frames, left);
        std::copy_n(in.begin() + long(m_pos + size_t(frames)), frames, right);
        m_pos += 2 * size_t(frames);
    }

private:
    size_t m_pos = 0;
};

// The chain and the plain loop take the same block in turns, in alternating order, so that
// both see the same machine load; the ratio is of their summed times. The benchmark's own
// time is the chain's.
void BM_ChainVsPlainLoop(benchmark::State &state)
{
    const int frames = int(state.range(0));
    auto chain = std::make_unique<Chain>();
    auto plain = std::make_unique<NaiveChain>();
    Feed feed;
    float in[2][MaxFrames], a[2][MaxFrames], b[2][MaxFrames];
    double chainTotal = 0.0, plainTotal = 0.0;
    long allocations = 0;
    bool chainFirst = true;
    for (auto _ : state) {
        feed.next(in[0], in[1], frames);
        std::copy_n(in[0], frames, a[0]);
        std::copy_n(in[1], frames, a[1]);
        std::copy_n(in[0], frames, b[0]);
        std::copy_n(in[1], frames, b[1]);
        double chainTime = 0.0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == chainFirst) {
                const long before = BenchAllocations::count();
                const Clock::time_point t0 = Clock::now();
                chain->process(a[0], a[1], frames);
                chainTime = seconds(t0, Clock::now());
                allocations += BenchAllocations::count() - before;
            } else {
                const Clock::time_point t0 = Clock::now();
                plain->process(b[0], b[1], frames);
                plainTotal += seconds(t0, Clock::now());
            }
        }
        chainFirst = !chainFirst;
        chainTotal += chainTime;
        benchmark::DoNotOptimize(a[0][0] + b[0][0]);
        state.SetIterationTime(chainTime);
    }
    const double n = double(state.iterations());
    state.counters["chain_pct"] = percentOfPeriod(chainTotal / n, frames);
    state.counters["plain_pct"] = percentOfPeriod(plainTotal / n, frames);
    state.counters["ratio"] = chainTotal / plainTotal;
    state.counters["allocs_per_block"] = double(allocations) / n;
}

// The equaliser and its plain reference take the same block in turns, as above.
void BM_EqualiserVsReference(benchmark::State &state)
{
    const int frames = int(state.range(0));
    auto eq = std::make_unique<EqSection>();
    auto plain = std::make_unique<PlainEq>(*eq);
    Feed feed;
    float in[2][MaxFrames], a[2][MaxFrames], b[2][MaxFrames];
    double eqTotal = 0.0, plainTotal = 0.0;
    bool eqFirst = true;
    bool same = true;
    for (auto _ : state) {
        feed.next(in[0], in[1], frames);
        std::copy_n(in[0], frames, a[0]);
        std::copy_n(in[1], frames, a[1]);
        std::copy_n(in[0], frames, b[0]);
        std::copy_n(in[1], frames, b[1]);
        double eqTime = 0.0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == eqFirst) {
                const Clock::time_point t0 = Clock::now();
                eq->process(a[0], a[1], frames);
                eqTime = seconds(t0, Clock::now());
            } else {
                const Clock::time_point t0 = Clock::now();
                plain->process(b[0], b[1], frames);
                plainTotal += seconds(t0, Clock::now());
            }
        }
        eqFirst = !eqFirst;
        eqTotal += eqTime;
        for (int c = 0; c < 2; ++c)
            same = same && std::memcmp(a[c], b[c], sizeof(float) * std::size_t(frames)) == 0;
        benchmark::DoNotOptimize(a[0][0] + b[0][0]);
        state.SetIterationTime(eqTime);
    }
    const double n = double(state.iterations());
    state.counters["eq_pct"] = percentOfPeriod(eqTotal / n, frames);
    state.counters["plain_pct"] = percentOfPeriod(plainTotal / n, frames);
    state.counters["ratio"] = eqTotal / plainTotal;
    // 1 when the equaliser's output equalled the reference's bit for bit in every block.
    state.counters["same_output"] = same ? 1.0 : 0.0;
}

// Two chains in turns: one fed noise, one fed silence after a loud second, timed through its
// whole decay down to exact zeros and excited again once it gets there (untimed): the blocks
// where denormals would appear.
void BM_TailVsNormal(benchmark::State &state)
{
    const int frames = int(state.range(0));
    auto normal = std::make_unique<Chain>();
    auto tail = std::make_unique<Chain>();
    Feed feed;
    float a[2][MaxFrames], b[2][MaxFrames];
    double normalTotal = 0.0, tailTotal = 0.0, worstTail = 0.0, worstNormal = 0.0;
    bool excite = true;
    for (auto _ : state) {
        if (excite) {
            for (int done = 0; done < int(Rate); done += frames) {
                feed.next(b[0], b[1], frames);
                tail->process(b[0], b[1], frames);
            }
        }
        feed.next(a[0], a[1], frames);
        std::fill_n(b[0], frames, 0.0f);
        std::fill_n(b[1], frames, 0.0f);
        const Clock::time_point t0 = Clock::now();
        normal->process(a[0], a[1], frames);
        const Clock::time_point t1 = Clock::now();
        tail->process(b[0], b[1], frames);
        const Clock::time_point t2 = Clock::now();
        const double tailTime = seconds(t1, t2);
        normalTotal += seconds(t0, t1);
        tailTotal += tailTime;
        worstNormal = std::max(worstNormal, seconds(t0, t1));
        worstTail = std::max(worstTail, tailTime);
        state.SetIterationTime(tailTime);
        excite = std::all_of(b[0], b[0] + frames, [](float v) { return v == 0.0f; })
                 && std::all_of(b[1], b[1] + frames, [](float v) { return v == 0.0f; });
    }
    const double n = double(state.iterations());
    state.counters["normal_pct"] = percentOfPeriod(normalTotal / n, frames);
    state.counters["tail_pct"] = percentOfPeriod(tailTotal / n, frames);
    state.counters["ratio"] = tailTotal / normalTotal;
    // Single blocks include any preemption by other processes: read them as upper bounds.
    state.counters["worst_normal_pct"] = percentOfPeriod(worstNormal, frames);
    state.counters["worst_tail_pct"] = percentOfPeriod(worstTail, frames);
}

BENCHMARK(BM_ChainVsPlainLoop)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->MinTime(BriefRun::minTime(2.0));
BENCHMARK(BM_EqualiserVsReference)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->MinTime(BriefRun::minTime(1.0));
BENCHMARK(BM_TailVsNormal)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->MinTime(BriefRun::minTime(2.0));
} // namespace

BENCHMARK_MAIN();
