/*
 * Tests the compressor kernel by itself: the tests set control values, run buffers through
 * process(), which overwrites them in place, and check the samples and the reported gain
 * reduction. Most feed a constant level, so that output divided by input is the gain at each
 * frame. The kernel keeps its envelope from one call to the next, and several tests rely on that
 * to step from one level to another. setDefaults() has to come before a test's own setters, since
 * it would overwrite them.
 */
#include "audio/effects/hxcompressorkernel.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {
// Has to equal the rate a new kernel starts with, because the timing tests do not set one.
constexpr double Rate = 48000.0;

// Needs a positive ratio: 0 gives minus infinity and a negative value gives NaN.
double dB(double m)
{
    return 20.0 * std::log10(m);
}

float amplitude(double dBs)
{
    return float(std::pow(10.0, dBs / 20.0));
}

// Runs one steady level on both channels; returns the last output frame's gain in dB.
double runSteady(HxCompressorKernel &k, float level, int frames, std::vector<double> *gains)
{
    // process() overwrites both buffers, so the gain is later taken against level, which must not
    // be 0. At least one frame is needed for back().
    std::vector<float> l(size_t(frames), level), r(size_t(frames), level);
    k.process(l.data(), r.data(), frames);
    // Appends without clearing, so index 0 is the first frame of this call only if the vector came
    // in empty.
    if (gains) {
        for (int i = 0; i < frames; ++i)
            gains->push_back(dB(double(l[size_t(i)]) / double(level)));
    }
    return dB(double(l.back()) / double(level));
}

// Threshold -48 dB, attack 10 ms, release 1000 ms: what the compressor's values set.
void setDefaults(HxCompressorKernel &k)
{
    // The value is scaled by -96 dB: 0.5 * -96 = -48 dB.
    k.setThreshold(0.5);
    k.setAttack(0.1);
    k.setRelease(0.5);
}
} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data"; the others run
// once.
class tst_HxCompressorKernel : public QObject
{
    Q_OBJECT

private slots:
    void noRatioPassesBitExact_data();
    void noRatioPassesBitExact();
    void staticCurve_data();
    void staticCurve();
    void timeConstants_data();
    void timeConstants();
    void louderChannelKeysBoth();
    void nonFiniteInputRecovers();
    void controlValuesAreClamped();
    void silentBlocksReleaseAsSamplesDo_data();
    void silentBlocksReleaseAsSamplesDo();
};

void tst_HxCompressorKernel::noRatioPassesBitExact_data()
{
    QTest::addColumn<double>("out");
    QTest::addColumn<float>("factor");
    // Both rows fit a make-up gain of four times the value: 0.25 * 4 = 1 and 0.5 * 4 = 2.
    QTest::newRow("unity") << 0.25 << 1.0f;
    QTest::newRow("makeUpTimesTwo") << 0.5 << 2.0f;
}

void tst_HxCompressorKernel::noRatioPassesBitExact()
{
    QFETCH(double, out);
    QFETCH(float, factor);
    HxCompressorKernel k;
    // No ratio is set: a new kernel has the factor 1, so even input far above -48 dB is not
    // reduced.
    setDefaults(k);
    k.setOut(out);
    std::mt19937 gen(7);
    // Peaks near 4 are about +12 dB, so samples beyond full scale have to pass without clipping
    // too.
    std::uniform_real_distribution<float> d(-4.0f, 4.0f);
    std::vector<float> l(4096), r(4096);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = d(gen);
        r[i] = d(gen) * 1e-3f;
    }
    std::vector<float> pl = l, pr = r;
    k.process(pl.data(), pr.data(), int(pl.size()));
    for (size_t i = 0; i < l.size(); ++i) {
        // The factors are powers of two, so the expected products carry no rounding of their own.
        QCOMPARE(pl[i], l[i] * factor);
        QCOMPARE(pr[i], r[i] * factor);
    }
    // Comparing with 0.0 leaves no tolerance, as the fuzzy compare scales with the smaller
    // magnitude.
    QCOMPARE(k.gainReduction(), 0.0);
}

void tst_HxCompressorKernel::staticCurve_data()
{
    QTest::addColumn<double>("levelDb");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("threshold");
    // The thresholds are -48 and -12 dB, and both are also in the level list, so the corner of the
    // curve itself is measured.
    for (double threshold : {0.5, 0.125}) {
        for (double ratio : {0.25, 0.5, 0.75, 1.0}) {
            for (double level : {-60.0, -48.0, -30.0, -12.0, 0.0}) {
                const QByteArray name = "L" + QByteArray::number(level) + "_ratio"
                                        + QByteArray::number(ratio) + "_thr"
                                        + QByteArray::number(threshold);
                QTest::newRow(name.constData()) << level << ratio << threshold;
            }
        }
    }
}

void tst_HxCompressorKernel::staticCurve()
{
    QFETCH(double, levelDb);
    QFETCH(double, ratio);
    QFETCH(double, threshold);
    HxCompressorKernel k;
    setDefaults(k);
    k.setThreshold(threshold);
    k.setRatio(ratio);
    const float in = amplitude(levelDb);
    // 24000 frames are 500 ms, or 50 attack times of 10 ms, so the last frame shows the settled
    // gain.
    const double gainDb = runSteady(k, in, 24000, nullptr);
    // Levels are taken from the float samples, as the kernel sees them.
    const double over = std::max(dB(double(in)) - threshold * -96.0, 0.0);
    // For example -12 dB in with the threshold at -48 dB is 36 dB over; ratio 0.5 takes off half,
    // so -18 dB is expected. Ratio 1 takes off all of it.
    const double expected = -ratio * over;
    QVERIFY2(std::fabs(gainDb - expected) < 0.01,
             qPrintable(QStringLiteral("%1 dB, expected %2").arg(gainDb).arg(expected)));
    // gainReduction() is linear, one minus the gain: -18 dB gives 1 - 0.126 = 0.874.
    QVERIFY(std::fabs(k.gainReduction() - (1.0 - std::pow(10.0, expected / 20.0))) < 1e-3);
}

void tst_HxCompressorKernel::timeConstants_data()
{
    QTest::addColumn<bool>("attack");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("ms");
    // The attack rows fit value * 100 ms, with 1 ms as the shortest.
    QTest::newRow("attack10ms") << true << 0.1 << 10.0;
    QTest::newRow("attackZeroIs1ms") << true << 0.0 << 1.0;
    QTest::newRow("attack50ms") << true << 0.5 << 50.0;
    // The release rows fit value * 2000 ms, with 10 ms as the shortest.
    QTest::newRow("release100ms") << false << 0.05 << 100.0;
    QTest::newRow("releaseZeroIs10ms") << false << 0.0 << 10.0;
    QTest::newRow("release1000ms") << false << 0.5 << 1000.0;
}

void tst_HxCompressorKernel::timeConstants()
{
    QFETCH(bool, attack);
    QFETCH(double, value);
    QFETCH(double, ms);
    HxCompressorKernel k;
    setDefaults(k);
    k.setRatio(1.0); // limiting: reduction in dB equals the envelope
    if (attack)
        k.setAttack(value);
    else
        k.setRelease(value);
    const float quiet = amplitude(-60.0); // below the threshold: shows the gain, adds nothing
    const float loud = 1.0f;              // 48 dB over
    std::vector<double> gains;
    if (attack) {
        runSteady(k, quiet, 4800, nullptr);
        // 48 samples per ms and six time constants: 10 ms gives 2880 frames. Only this second run
        // is recorded, so index 0 is the first sample after the step.
        runSteady(k, loud, int(ms * 48 * 6), &gains);
    } else {
        // One second is 100 attack times, so the envelope has reached its full 48 dB before the
        // release starts.
        runSteady(k, loud, 48000, nullptr);
        runSteady(k, quiet, int(ms * 48 * 6), &gains);
    }
    // One time constant: 1 - 1/e of the way from the start to the end.
    const double target = attack ? -48.0 * (1.0 - std::exp(-1.0)) : -48.0 * std::exp(-1.0);
    // The targets are about -30.3 dB for the attack and -17.7 dB for the release. If neither is
    // reached, -1 fails the check below.
    int reached = -1;
    for (size_t i = 0; i < gains.size(); ++i) {
        // The gain falls during the attack and rises during the release, so the crossing is looked
        // for from opposite sides.
        if (attack ? gains[i] <= target : gains[i] >= target) {
            reached = int(i) + 1; // samples since the step
            break;
        }
    }
    QVERIFY(reached > 0);
    QVERIFY2(std::abs(reached - ms * Rate / 1000.0) <= 1.0, qPrintable(QString::number(reached)));
}

void tst_HxCompressorKernel::louderChannelKeysBoth()
{
    HxCompressorKernel k;
    setDefaults(k);
    k.setRatio(0.5);
    const int n = 9600;
    std::vector<float> l(n), r(n);
    for (int i = 0; i < n; ++i) {
        l[size_t(i)] = 0.9f * float(std::sin(2 * M_PI * 440.0 * i / Rate));
        // The right channel stays below the -48 dB threshold, so only the left one can cause a
        // reduction.
        r[size_t(i)] = 0.001f * float(std::sin(2 * M_PI * 1000.0 * i / Rate)); // -60 dB
    }
    std::vector<float> pl = l, pr = r;
    k.process(pl.data(), pr.data(), n);
    QVERIFY(k.gainReduction() > 0.9); // about 23 dB for a 0.9 peak
    for (int i = n / 2; i < n; ++i) {
        const size_t s = size_t(i);
        // Near the zero crossings the quotient of two small floats is too coarse to serve as the
        // gain.
        if (std::fabs(l[s]) < 0.1f)
            continue;
        const double gain = double(pl[s]) / double(l[s]);
        QVERIFY(std::fabs(double(pr[s]) - double(r[s]) * gain) <= 1e-6 * std::fabs(r[s]) + 1e-12);
    }
}

void tst_HxCompressorKernel::nonFiniteInputRecovers()
{
    HxCompressorKernel k;
    setDefaults(k);
    k.setRatio(0.5);
    // The twin gets the same signal with zeros in the bad frames, so equal output afterwards shows
    // that the envelope took no harm.
    HxCompressorKernel twin;
    setDefaults(twin);
    twin.setRatio(0.5);
    std::vector<float> l(512, 0.5f), r(512, 0.5f);
    std::vector<float> tl = l, tr = r;
    l[100] = qQNaN();
    r[200] = qInf();
    // A frame with a non-finite sample keys as silence.
    tl[100] = tr[100] = 0.0f;
    tl[200] = tr[200] = 0.0f;
    k.process(l.data(), r.data(), 512);
    twin.process(tl.data(), tr.data(), 512);
    QVERIFY(std::isnan(l[100]));
    QCOMPARE(l[511], tl[511]);
    QVERIFY(std::isfinite(k.gainReduction()));
    double a = 0.5, b = 0.5;
    // Here the key is passed apart from the two samples, so a NaN key meets finite audio.
    k.compressSample(a, b, qQNaN());
    QVERIFY(std::isfinite(a) && std::isfinite(k.gainReduction()));
}

void tst_HxCompressorKernel::controlValuesAreClamped()
{
    HxCompressorKernel k;
    QCOMPARE(k.parameters().threshold, 0.0);
    QCOMPARE(k.parameters().ratioFactor, 1.0);
    QCOMPARE(k.attackDetector().coefficient(), std::exp(-1.0 / 48.0));
    k.setThreshold(0.0);
    // The lowest value accepted is 0.00001, so setting 0 gives -0.00096 dB and not the 0.0 of a
    // new kernel.
    QCOMPARE(k.parameters().threshold, 0.00001 * -96.0);
    k.setRatio(-50.0); // would expand without bound
    QCOMPARE(k.parameters().ratioFactor, 1.0);
    // NaN fails every comparison, so limits alone need not catch it.
    k.setRatio(qQNaN());
    QCOMPARE(k.parameters().ratioFactor, 1.0);
    k.setOut(1e9);
    QCOMPARE(k.parameters().makeUp, 4.0);
    k.setRelease(0.0);
    QCOMPARE(k.releaseDetector().tc(), 10.0);
    k.setSampleRate(96000.0);
    // The release time stays at 10 ms while its coefficient follows the new rate: 960 samples, so
    // exp(-1/960).
    QCOMPARE(k.releaseDetector().coefficient(), std::exp(-1000.0 / (10.0 * 96000.0)));
    k.setSampleRate(-1.0);
    QCOMPARE(k.releaseDetector().sampleRate(), 96000.0);
}

void tst_HxCompressorKernel::silentBlocksReleaseAsSamplesDo_data()
{
    QTest::addColumn<int>("silentFrames");
    QTest::newRow("partOfTheRelease") << 256;
    // With a release of 20 ms, 40 seconds are 2000 time constants, against about a quarter of one
    // in the row above. Both counts are multiples of the block size.
    QTest::newRow("pastTheEnvelopesRest") << 48000 * 40;
}

// A block of zeros leaves its zeros (signs included) and moves the envelope exactly as the
// same zeros taken one sample at a time: the next loud block comes out the same.
void tst_HxCompressorKernel::silentBlocksReleaseAsSamplesDo()
{
    QFETCH(int, silentFrames);
    HxCompressorKernel blocks, samples;
    for (HxCompressorKernel *k : {&blocks, &samples}) {
        setDefaults(*k);
        k->setRatio(0.75);
        k->setRelease(0.01);
        k->setOut(0.5);
        // Both kernels start the silence from the same state: 42 dB over, reduced by 0.75 * 42 =
        // 31.5 dB.
        runSteady(*k, amplitude(-6.0), 4800, nullptr);
    }
    constexpr int Block = 256;
    std::vector<float> l(Block), r(Block);
    for (int done = 0; done < silentFrames; done += Block) {
        for (int i = 0; i < Block; ++i) {
            // Different sign patterns per channel reveal swapped or rewritten zeros. As -0.0f ==
            // 0.0f, the sign bit has to be checked separately.
            l[size_t(i)] = i % 3 == 0 ? -0.0f : 0.0f;
            r[size_t(i)] = i % 5 == 0 ? -0.0f : 0.0f;
        }
        blocks.process(l.data(), r.data(), Block);
        for (int i = 0; i < Block; ++i) {
            QVERIFY(l[size_t(i)] == 0.0f && std::signbit(l[size_t(i)]) == (i % 3 == 0));
            QVERIFY(r[size_t(i)] == 0.0f && std::signbit(r[size_t(i)]) == (i % 5 == 0));
            double a = 0.0, b = 0.0;
            samples.compressSample(a, b, 0.0);
        }
        QCOMPARE(blocks.gainReduction(), samples.gainReduction());
    }
    std::vector<double> afterBlocks, afterSamples;
    runSteady(blocks, amplitude(-3.0), 480, &afterBlocks);
    runSteady(samples, amplitude(-3.0), 480, &afterSamples);
    // Compares the bits, since a fuzzy compare would hide small differences between the envelopes.
    QVERIFY(
        std::memcmp(afterBlocks.data(), afterSamples.data(), afterBlocks.size() * sizeof(double))
        == 0);
}

QTEST_GUILESS_MAIN(tst_HxCompressorKernel)
#include "tst_hxcompressorkernel.moc"
