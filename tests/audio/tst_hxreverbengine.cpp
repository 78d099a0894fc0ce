/*
 * Tests the reverb engine by itself, without a driver: each test makes an engine, sets its
 * parameters, and passes it sample buffers that are processed in place. Impulses show when the
 * first echo arrives and how fast the tail decays, while noise serves to fill the delay lines.
 * Several tests run a second engine beside the first and require equal output, so that input which
 * should leave no mark really leaves none. An engine keeps its tail between calls, so the order of
 * blocks, parameter changes and clearing matters throughout.
 */
#include "audio/effects/hxreverbengine.h"

#include <QTest>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {
constexpr int Rate = 48000;

// Both channels have the same length and start as zeros, so a new object is a silent block. The
// size is read from the left one.
struct Stereo
{
    std::vector<float> l;
    std::vector<float> r;
    explicit Stereo(int n)
        : l(size_t(n))
        , r(size_t(n))
    {}
    int size() const { return int(l.size()); }
};

Stereo noise(int n, unsigned seed, float level = 0.5f)
{
    // The same seed gives the same signal, and different seeds keep the signals within a test
    // apart. Left and right draw in turn from one generator, so the channels differ.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-level, level);
    Stereo s(n);
    for (int i = 0; i < n; ++i) {
        s.l[size_t(i)] = d(gen);
        s.r[size_t(i)] = d(gen);
    }
    return s;
}

void run(HxReverbEngine &e, Stereo &s)
{
    // The output replaces the input, so a test that needs the input later has to keep a copy.
    e.process(s.l.data(), s.r.data(), s.size());
}

// Frames until the backward-integrated energy of x falls 60 dB below its total.
double decayTime60(const std::vector<double> &energy)
{
    // The input is energy, so 60 dB is a factor of 1e-6. For energies 1 and 0.0000005, what
    // remains after the first frame is below a millionth of the total, and the result is 1. It is
    // -1 when the end comes first, and 0 when there is no energy at all.
    double total = 0.0;
    for (double e : energy)
        total += e;
    double remaining = total;
    for (size_t i = 0; i < energy.size(); ++i) {
        if (remaining <= total * 1e-6)
            return double(i);
        remaining -= energy[i];
    }
    return -1.0;
}
} // namespace

class tst_HxReverbEngine : public QObject
{
    Q_OBJECT

private slots:
    void newEnginePassesThrough();
    void mixBackAtZeroPassesThrough();
    void parameterMappings_data();
    void parameterMappings();
    void impulseOnsets_data();
    void impulseOnsets();
    void decayTimeFollowsFeedback_data();
    void decayTimeFollowsFeedback();
    void silentInputEndsInExactZeros();
    void nonFiniteInputRecovers();
    void freezeKeepsTheTail();
    void monoRunsTheLeftSide();
    void tailOutlivesASilentMix();
    void endedTailLeavesNoTrace_data();
    void endedTailLeavesNoTrace();
};

void tst_HxReverbEngine::newEnginePassesThrough()
{
    auto e = std::make_unique<HxReverbEngine>();
    const Stereo in = noise(4096, 1);
    Stereo out = in;
    run(*e, out);
    // The vectors are compared exactly, without a tolerance: with no wet part the dry signal must
    // not even be rounded.
    QCOMPARE(out.l, in.l);
    QCOMPARE(out.r, in.r);
}

void tst_HxReverbEngine::mixBackAtZeroPassesThrough()
{
    // Moving the mix up and back down again must not change the level of the signal.
    auto e = std::make_unique<HxReverbEngine>();
    // The mix is raised so that the noise runs through the wet path and leaves a tail, which must
    // then add nothing to the next signal.
    e->setWetDry(0.7);
    Stereo warm = noise(4096, 2);
    run(*e, warm);
    e->setWetDry(0.0);
    const Stereo in = noise(4096, 3);
    Stereo out = in;
    run(*e, out);
    QCOMPARE(out.l, in.l);
    QCOMPARE(out.r, in.r);
}

void tst_HxReverbEngine::parameterMappings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("value");
    QTest::addColumn<float>("feedback");
    QTest::addColumn<float>("damp1");
    QTest::addColumn<float>("wet1");
    QTest::addColumn<float>("wet2");
    // Starting from wet 0, room 0.84, damping 0.2, width 1.
    QTest::newRow("reverbTime1") << "ReverbTime" << 1.0 << 0.98f << 0.2f << 0.0f << 0.0f;
    // The value is mapped to a feedback of 0.7 + 0.28 x value: 0 gives 0.7 and 1 gives 0.98. The
    // starting 0.84 corresponds to a value of 0.5.
    QTest::newRow("reverbTime0") << "ReverbTime" << 0.0 << 0.7f << 0.2f << 0.0f << 0.0f;
    QTest::newRow("reverbTimeAboveRange") << "ReverbTime" << 5.0 << 0.98f << 0.2f << 0.0f << 0.0f;
    // NaN is not clamped to an end of the range but ignored, so the starting feedback stays.
    QTest::newRow("reverbTimeNaN") << "ReverbTime" << qQNaN() << 0.84f << 0.2f << 0.0f << 0.0f;
    // Damping is scaled by 0.4: 1 gives 0.4, and the starting 0.2 corresponds to 0.5.
    QTest::newRow("damp1") << "Damp" << 1.0 << 0.84f << 0.4f << 0.0f << 0.0f;
    QTest::newRow("dampAboveRange") << "Damp" << 3.0 << 0.84f << 0.4f << 0.0f << 0.0f;
    // The mix is scaled by 3. At width 1 it goes wholly into wet1, and wet2, the share taken from
    // the other side, stays 0.
    QTest::newRow("wetDry1") << "WetDry" << 1.0 << 0.84f << 0.2f << 3.0f << 0.0f;
    QTest::newRow("wetDryHalf") << "WetDry" << 0.5 << 0.84f << 0.2f << 1.5f << 0.0f;
    QTest::newRow("wetDryNegative") << "WetDry" << -1.0 << 0.84f << 0.2f << 0.0f << 0.0f;
}

void tst_HxReverbEngine::parameterMappings()
{
    QFETCH(QString, name);
    QFETCH(double, value);
    QFETCH(float, feedback);
    QFETCH(float, damp1);
    QFETCH(float, wet1);
    QFETCH(float, wet2);
    auto e = std::make_unique<HxReverbEngine>();
    if (name == "ReverbTime")
        e->setReverbTime(value);
    else if (name == "Damp")
        e->setDamp(value);
    else
        e->setWetDry(value);
    const HxReverbEngine::Parameters &p = e->parameters();
    QVERIFY(qFuzzyCompare(p.feedback, feedback));
    QVERIFY(qFuzzyCompare(p.damp1, damp1));
    QVERIFY(qFuzzyCompare(p.damp2, 1.0f - damp1));
    // A fuzzy comparison is relative and of no use against 0, so 1 is added on both sides.
    QVERIFY(qFuzzyCompare(1.0f + p.wet1, 1.0f + wet1));
    QVERIFY(qFuzzyCompare(1.0f + p.wet2, 1.0f + wet2));
    QCOMPARE(p.inputGain, 0.015f);
}

void tst_HxReverbEngine::impulseOnsets_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("leftOnset");
    QTest::addColumn<int>("rightOnset");
    // Width 1: each side's reverb on its own channel only.
    QTest::newRow("width1") << 1.0 << 1116 << 1139;
    // Width 0: both channels carry the same mix of both sides.
    QTest::newRow("width0") << 0.0 << 1116 << 1116;
}

void tst_HxReverbEngine::impulseOnsets()
{
    QFETCH(double, width);
    QFETCH(int, leftOnset);
    QFETCH(int, rightOnset);
    auto e = std::make_unique<HxReverbEngine>();
    e->setWetDry(1.0);
    e->setWidth(width);
    Stereo s(4800);
    // The impulse goes in on the left alone, yet the right side must answer too, as both sides are
    // fed from the two channels together.
    s.l[0] = 1.0f;
    run(*e, s);
    QCOMPARE(s.l[0], 1.0f); // the impulse itself, nothing added yet
    for (int i = 1; i < leftOnset; ++i)
        QCOMPARE(s.l[size_t(i)], 0.0f);
    // Starts at 0, unlike the loop above, because the right channel carries no dry impulse.
    for (int i = 0; i < rightOnset; ++i)
        QCOMPARE(s.r[size_t(i)], 0.0f);
    QVERIFY(s.l[size_t(leftOnset)] != 0.0f);
    QVERIFY(s.r[size_t(rightOnset)] != 0.0f);
    // Frame 0 is left out: there the left channel holds the dry impulse and the right one nothing.
    if (width == 0.0) {
        for (int i = 1; i < s.size(); ++i)
            QCOMPARE(s.l[size_t(i)], s.r[size_t(i)]);
    }
}

void tst_HxReverbEngine::decayTimeFollowsFeedback_data()
{
    QTest::addColumn<double>("reverbTime");
    QTest::newRow("reverbTime0") << 0.0;
    QTest::newRow("reverbTimeHalf") << 0.5;
    QTest::newRow("reverbTime1") << 1.0;
}

void tst_HxReverbEngine::decayTimeFollowsFeedback()
{
    QFETCH(double, reverbTime);
    auto e = std::make_unique<HxReverbEngine>();
    e->setReverbTime(reverbTime);
    e->setDamp(0.0); // no damping: every frequency decays with the comb feedback alone
    e->setWetDry(1.0);
    const double g = e->parameters().feedback;

    // What the feedback predicts: each left comb answers an impulse with pulses of g^(n-1)
    // every length samples; the all-passes move energy only a little in time.
    const double longestPeriod = HxReverbTuning::CombLengths.back();
    // Long enough for the slowest comb to fall by 80 dB, so that cutting the tail off hardly moves
    // the 60 dB point. With g = 0.7 a pass loses 3.1 dB, which makes about 26 passes of the
    // longest comb.
    const int frames = int(longestPeriod * (80.0 / (-20.0 * std::log10(g))));
    std::vector<double> model(size_t(frames), 0.0);
    for (int length : HxReverbTuning::CombLengths) {
        double pulse = 1.0;
        // The first pulse leaves a comb after one full length at strength 1, the second after two
        // at g. Energy is wanted, hence the square.
        for (int t = length; t < frames; t += length, pulse *= g)
            model[size_t(t)] += pulse * pulse;
    }
    const double expected = decayTime60(model);

    std::vector<double> measured(size_t(frames), 0.0);
    Stereo block(1024);
    for (int done = 0; done < frames; done += block.size()) {
        std::fill(block.l.begin(), block.l.end(), 0.0f);
        std::fill(block.r.begin(), block.r.end(), 0.0f);
        // Only the first block carries the impulse; the later ones bring zeros and collect the
        // tail.
        if (done == 0)
            block.l[0] = 1.0f;
        run(*e, block);
        // The second condition cuts the last block short where it runs past the end of measured.
        for (int i = 0; i < block.size() && done + i < frames; ++i) {
            // Frame 0 holds the dry impulse, far stronger than the tail; counted in, it would
            // dominate the total and shorten the decay time.
            const double v = done + i == 0 ? 0.0 : double(block.l[size_t(i)]);
            measured[size_t(done + i)] = v * v;
        }
    }
    const double t60 = decayTime60(measured);
    // A tenth is allowed because the model leaves out the all-passes, and the echoes of several
    // combs may overlap.
    QVERIFY2(std::fabs(t60 - expected) < 0.1 * expected,
             qPrintable(QStringLiteral("T60 %1 s, from the feedback %2 s")
                            .arg(t60 / Rate)
                            .arg(expected / Rate)));
}

void tst_HxReverbEngine::silentInputEndsInExactZeros()
{
    auto e = std::make_unique<HxReverbEngine>();
    e->setWetDry(1.0);
    Stereo loud = noise(24000, 4, 1.0f);
    run(*e, loud);
    Stereo block(1024);
    int silentFrames = 0;
    int frames = 0;
    bool denormal = false;
    // A minute of sound, so that a tail which never ends fails the test instead of hanging it.
    const int limit = 60 * Rate;
    // One silent block is not proof of the end, as a tail can pause between echoes. A whole second
    // of zeros in a row is asked for: 47 blocks of 1024, or 48128 frames.
    while (silentFrames < Rate && frames < limit) {
        std::fill(block.l.begin(), block.l.end(), 0.0f);
        std::fill(block.r.begin(), block.r.end(), 0.0f);
        run(*e, block);
        frames += block.size();
        bool silent = true;
        for (int i = 0; i < block.size(); ++i) {
            const float l = block.l[size_t(i)];
            const float r = block.r[size_t(i)];
            silent = silent && l == 0.0f && r == 0.0f;
            // A value that is not zero but below FLT_MIN is denormal. Arithmetic on such numbers
            // can be very slow, so the tail must go to zero without passing through them in the
            // output.
            denormal = denormal || (l != 0.0f && std::fabs(l) < FLT_MIN)
                       || (r != 0.0f && std::fabs(r) < FLT_MIN);
        }
        // A single sample that is not zero starts the count again.
        silentFrames = silent ? silentFrames + block.size() : 0;
    }
    QVERIFY2(frames < limit, "the tail never reached exact zero");
    QVERIFY(!denormal);
}

void tst_HxReverbEngine::nonFiniteInputRecovers()
{
    auto e = std::make_unique<HxReverbEngine>();
    auto twin = std::make_unique<HxReverbEngine>();
    for (auto *x : {e.get(), twin.get()})
        x->setWetDry(0.5);
    Stereo bad = noise(2048, 5);
    // The twin gets the same noise with both channels zeroed in the two bad frames: one bad
    // channel is enough to keep the whole frame out of the delays.
    Stereo good = bad;
    bad.l[100] = qQNaN();
    bad.r[700] = -qInf();
    // A non-finite frame enters the delays as silence.
    good.l[100] = good.r[100] = 0.0f;
    good.l[700] = good.r[700] = 0.0f;
    run(*e, bad);
    run(*twin, good);
    QVERIFY(std::isnan(bad.l[100])); // the signal itself is left as it came
    for (int i = 0; i < bad.size(); ++i) {
        // In these frames the dry signal itself differs, so they cannot match.
        if (i == 100 || i == 700)
            continue;
        QCOMPARE(bad.l[size_t(i)], good.l[size_t(i)]);
        QCOMPARE(bad.r[size_t(i)], good.r[size_t(i)]);
    }
    // A second block without bad samples shows that nothing of them stayed in the delay lines.
    Stereo after = noise(4096, 6), afterTwin = after;
    run(*e, after);
    run(*twin, afterTwin);
    QCOMPARE(after.l, afterTwin.l);
    QCOMPARE(after.r, afterTwin.r);
}

void tst_HxReverbEngine::freezeKeepsTheTail()
{
    auto e = std::make_unique<HxReverbEngine>();
    e->setWetDry(1.0);
    Stereo loud = noise(4800, 7);
    run(*e, loud);
    e->setMode(1.0);
    // Frozen, the combs lose nothing from pass to pass and take in nothing new.
    QCOMPARE(e->parameters().feedback, 1.0f);
    QCOMPARE(e->parameters().inputGain, 0.0f);
    e->clearBuffers(); // refused while frozen
    Stereo later(48000);
    run(*e, later);
    float peak = 0.0f;
    // Looks at the last tenth of a second only, after 0.9 s without input, so a tail that was
    // fading would show here.
    for (int i = later.size() - 4800; i < later.size(); ++i)
        peak = std::max(peak, std::fabs(later.l[size_t(i)]));
    QVERIFY(peak > 0.01f);

    e->setMode(0.0);
    // Works now because the mode was switched off first.
    e->clearBuffers();
    // The delay lines are empty again; the combs' filter stores are kept.
    const int shortest = HxReverbTuning::CombLengths.front();
    // No longer than the shortest comb, so with empty delay lines nothing can come out yet. A
    // sample other than zero would be left over from the old tail.
    Stereo silent(shortest);
    run(*e, silent);
    for (int i = 0; i < silent.size(); ++i)
        QCOMPARE(silent.l[size_t(i)], 0.0f);
}

void tst_HxReverbEngine::monoRunsTheLeftSide()
{
    auto e = std::make_unique<HxReverbEngine>();
    std::vector<float> s(2400, 0.0f);
    s[0] = 1.0f;
    e->processMono(s.data(), int(s.size()));
    QCOMPARE(s[0], 1.0f);
    QCOMPARE(s[1116], 0.0f); // wet 0: passes unchanged
    e->setWetDry(1.0);
    std::fill(s.begin(), s.end(), 0.0f);
    // The first impulse went into the delay lines even at wet 0. Without clearing, its echoes
    // would mix with those of the second.
    e->clearBuffers();
    s[0] = 1.0f;
    e->processMono(s.data(), int(s.size()));
    // The same onset as on the left channel in stereo, to the sample.
    QCOMPARE(s[1115], 0.0f);
    QVERIFY(s[1116] != 0.0f);
}

// A tail that cannot be heard (the mix at 0) is still there when the mix comes up.
void tst_HxReverbEngine::tailOutlivesASilentMix()
{
    auto e = std::make_unique<HxReverbEngine>();
    Stereo loud = noise(4800, 8);
    run(*e, loud);
    // 20 x 256 = 5120 silent frames. The engine must keep running its delays through them although
    // its output is zero.
    for (int i = 0; i < 20; ++i) {
        Stereo quiet(256);
        run(*e, quiet);
        for (int j = 0; j < quiet.size(); ++j)
            QCOMPARE(quiet.l[size_t(j)], 0.0f);
    }
    e->setWetDry(1.0);
    Stereo heard(256);
    run(*e, heard);
    float peak = 0.0f;
    for (int i = 0; i < heard.size(); ++i)
        peak = std::max(peak, std::fabs(heard.l[size_t(i)]));
    QVERIFY(peak > 0.0f);
}

void tst_HxReverbEngine::endedTailLeavesNoTrace_data()
{
    QTest::addColumn<bool>("mono");
    QTest::newRow("stereo") << false;
    QTest::newRow("mono") << true;
}

// Once a tail has ended, blocks that enter as silence come out as processing them gives
// (each sample plus +0: a -0 becomes +0, NaN stays), and the next sound reverberates
// exactly as in a new engine.
void tst_HxReverbEngine::endedTailLeavesNoTrace()
{
    QFETCH(bool, mono);
    auto e = std::make_unique<HxReverbEngine>();
    auto fresh = std::make_unique<HxReverbEngine>();
    // Both engines get the same settings, so any later difference comes from what the first one
    // has been through.
    for (auto *x : {e.get(), fresh.get()}) {
        x->setWetDry(1.0);
        x->setReverbTime(0.0);
        x->setDamp(1.0);
    }
    // In mono the right channel is not passed on, so it stays as the test filled it.
    const auto feed = [mono](HxReverbEngine &x, Stereo &s) {
        if (mono)
            x.processMono(s.l.data(), s.size());
        else
            x.process(s.l.data(), s.r.data(), s.size());
    };
    Stereo loud = noise(4800, 9, 1.0f);
    feed(*e, loud);
    // The shortest room and most damping: the tail is down to exact zeros well within this.
    for (int frames = 0; frames < 30 * Rate; frames += 256) {
        Stereo block(256);
        feed(*e, block);
    }

    Stereo odd(256);
    // The even frames take 1e-37 x 0.015 = 1.5e-39, below the smallest normal float of about
    // 1.2e-38. The odd ones hold -0, to see its sign change.
    for (int i = 0; i < odd.size(); ++i) {
        // Too small to enter: under the input gain they are denormal.
        odd.l[size_t(i)] = i % 2 ? -0.0f : 1e-37f;
        odd.r[size_t(i)] = i % 2 ? -0.0f : -1e-37f;
    }
    // A NaN enters as silence, so it must not wake the ended tail, but it has to stay in the
    // output.
    odd.l[7] = qQNaN();
    if (!mono) {
        odd.l[9] = 0.25f; // cancels on the way in
        odd.r[9] = -0.25f;
    }
    Stereo expected = odd;
    for (int i = 0; i < odd.size(); ++i) {
        // By the rules of floating point, -0 plus +0 is +0, while the other values stay as they
        // are.
        expected.l[size_t(i)] += 0.0f;
        if (!mono)
            expected.r[size_t(i)] += 0.0f;
    }
    feed(*e, odd);
    // Bytes are compared, as == would treat -0 and +0 as equal and NaN as different from itself.
    QVERIFY(std::memcmp(odd.l.data(), expected.l.data(), odd.l.size() * sizeof(float)) == 0);
    QVERIFY(std::memcmp(odd.r.data(), expected.r.data(), odd.r.size() * sizeof(float)) == 0);

    Stereo again = noise(4800, 10), againFresh = again;
    feed(*e, again);
    // The new engine has not seen the loud noise or the odd block, so equal bits mean that neither
    // left anything behind.
    feed(*fresh, againFresh);
    QVERIFY(std::memcmp(again.l.data(), againFresh.l.data(), again.l.size() * sizeof(float)) == 0);
    QVERIFY(std::memcmp(again.r.data(), againFresh.r.data(), again.r.size() * sizeof(float)) == 0);
}

QTEST_GUILESS_MAIN(tst_HxReverbEngine)
#include "tst_hxreverbengine.moc"
