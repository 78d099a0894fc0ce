/*
 * Compares a biquad equaliser's coefficients and output with the response expected of each filter
 * type. The helpers work out the response of a set of coefficients, the frequency where it crosses
 * a level, and the largest pole; tests of the coefficients use these without any audio. The other
 * tests send blocks through processBlock(), which works in place, and where state matters a second
 * filter fed the same samples serves as the reference. Throughout, setBandwidth() takes half the
 * number of octaves that bandwidth() returns.
 */
#include "audio/effects/hxbiquadeq.h"

#include <QTest>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {
// Equals the rate a new filter starts with, so tests that do not set a rate can use it for their
// sums.
constexpr double Rate = 48000.0;
constexpr double Pi = 3.14159265358979323846;
using C = HxBiquadEq::Coefficients;

// Evaluates the transfer function on the unit circle, with the leading denominator coefficient
// taken as 1. At 0 Hz z1 is 1 and the result is (b0 + b1 + b2) / (1 + a1 + a2); at half the rate
// z1 is -1 and the signs of b1 and a1 turn.
double magnitude(const C &c, double freq, double rate = Rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * Pi * freq / rate); // z^-1
    const std::complex<double> num = c.b0 + c.b1 * z1 + c.b2 * z1 * z1;
    const std::complex<double> den = 1.0 + c.a1 * z1 + c.a2 * z1 * z1;
    return std::abs(num / den);
}

// A magnitude of 2 gives about 6.02 dB. Zero gives minus infinity, so responses with a true zero
// are compared as linear values instead.
double dB(double m)
{
    return 20.0 * std::log10(m);
}

// Gain value for a gain in dB: 0..1 over -18..+18 dB.
double gainValue(double gainDb)
{
    // +18 dB gives 1.0, 0 dB gives 0.5 and -18 dB gives 0.0.
    return gainDb / 36.0 + 0.5;
}

// Frequency between lo and hi where magnitude in dB crosses target (monotonic there).
double crossing(const C &c, double lo, double hi, double target)
{
    // The direction is settled once at the lower end, so the same search serves rising and falling
    // curves.
    const bool risingAtLo = dB(magnitude(c, lo)) < target;
    for (int i = 0; i < 200; ++i) {
        // The geometric mean halves the interval in octaves rather than in hertz. It needs lo
        // above zero, since a lo of 0 would hold mid at 0 for good; callers start at 1 Hz.
        const double mid = std::sqrt(lo * hi);
        if ((dB(magnitude(c, mid)) < target) == risingAtLo)
            lo = mid;
        else
            hi = mid;
    }
    return std::sqrt(lo * hi);
}

// The poles are the roots of z^2 + a1 z + a2, and the filter is stable while the larger one stays
// below 1. With a1 = 0 and a2 = 0.25 the discriminant is -1 and the result 0.5.
double largestPole(const C &c)
{
    const double disc = c.a1 * c.a1 - 4.0 * c.a2;
    if (disc < 0.0)
        return std::sqrt(c.a2); // complex pair: |p|^2 = a2
    const double s = std::sqrt(disc);
    return std::max(std::fabs((-c.a1 + s) / 2.0), std::fabs((-c.a1 - s) / 2.0));
}

// The same seed gives the same samples, so two filters can be fed alike and a failure can be
// repeated.
std::vector<double> noise(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (double &x : v)
        x = d(gen);
    return v;
}
} // namespace

class tst_HxBiquadEq : public QObject
{
    Q_OBJECT

private slots:
    void peaking_data();
    void peaking();
    void passAndBandTypes_data();
    void passAndBandTypes();
    void shelves_data();
    void shelves();
    void polesInsideUnitCircle();
    void sineFollowsResponse_data();
    void sineFollowsResponse();
    void constructionAndSetters();
    void parameterChangeRestartsFromSilence();
    void nonFiniteInputSpoilsOneBlockOnly();
    void unknownTypePassesThrough();
    void dyingTailEndsInExactZeros();
};

void tst_HxBiquadEq::peaking_data()
{
    QTest::addColumn<double>("gainDb");
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("octaves");
    QTest::newRow("plus18At1k1oct") << 18.0 << 1000.0 << 1.0;
    QTest::newRow("minus18At1k1oct") << -18.0 << 1000.0 << 1.0;
    QTest::newRow("plus9At100Hz2oct") << 9.0 << 100.0 << 2.0;
    QTest::newRow("minus12At6k08oct") << -12.0 << 6000.0 << 0.8;
    QTest::newRow("plus18At80Hz1oct") << 18.0 << 80.0 << 1.0;
}

void tst_HxBiquadEq::peaking()
{
    QFETCH(double, gainDb);
    QFETCH(double, freq);
    QFETCH(double, octaves);
    HxBiquadEq eq;
    eq.setFreq(freq);
    // Half the octaves go in: for 1 octave 0.5 is set and bandwidth() answers 1.0.
    eq.setBandwidth(octaves / 2.0);
    eq.setGain(gainValue(gainDb));
    QCOMPARE(eq.bandwidth(), octaves);
    const C c = eq.coefficients();
    QVERIFY(std::fabs(dB(magnitude(c, freq)) - gainDb) < 1e-9);
    // A peaking filter leaves both ends of the spectrum alone, whatever its gain.
    QVERIFY(std::fabs(dB(magnitude(c, 0.0))) < 1e-9);
    QVERIFY(std::fabs(dB(magnitude(c, Rate / 2))) < 1e-9);
    // The bandwidth lies between the frequencies of half the gain in dB.
    const double lo = crossing(c, 1.0, freq, gainDb / 2);
    // The curve turns at the centre, so each side is searched on its own to keep it one-way within
    // the search. For a gain of 18 dB both searches look for 9 dB.
    const double hi = crossing(c, freq, Rate / 2 - 1.0, gainDb / 2);
    const double measured = std::log2(hi / lo);
    // The tolerance grows with the width: 0.01 octave for one octave, 0.02 for two.
    QVERIFY2(std::fabs(measured - octaves) < 0.01 * octaves, qPrintable(QString::number(measured)));
}

void tst_HxBiquadEq::passAndBandTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("atDc");      // linear magnitude
    QTest::addColumn<double>("atNyquist"); // linear magnitude
    QTest::addColumn<double>("atCentre");  // linear; -1 means Q from the coefficients
    QTest::newRow("lowPass1k") << 0 << 1000.0 << 1.0 << 0.0 << -1.0;
    QTest::newRow("lowPass10k") << 0 << 10000.0 << 1.0 << 0.0 << -1.0;
    QTest::newRow("highPass1k") << 1 << 1000.0 << 0.0 << 1.0 << -1.0;
    QTest::newRow("highPass80") << 1 << 80.0 << 0.0 << 1.0 << -1.0;
    QTest::newRow("bandPass1k") << 2 << 1000.0 << 0.0 << 0.0 << 1.0;
    QTest::newRow("notch1k") << 3 << 1000.0 << 1.0 << 1.0 << 0.0;
    QTest::newRow("notch6k") << 3 << 6000.0 << 1.0 << 1.0 << 0.0;
}

void tst_HxBiquadEq::passAndBandTypes()
{
    QFETCH(int, type);
    QFETCH(double, freq);
    QFETCH(double, atDc);
    QFETCH(double, atNyquist);
    QFETCH(double, atCentre);
    HxBiquadEq eq;
    eq.setType(type);
    eq.setFreq(freq);
    eq.setBandwidth(0.5); // 1 octave
    const C c = eq.coefficients();
    if (atCentre < 0) {
        // Q of the octave bandwidth: alpha = sin(w0) / (2 Q).
        const double w0 = 2 * Pi * freq / Rate;
        // A low or high pass has magnitude Q at its corner frequency. At 1000 Hz w0 is about
        // 0.131, w0 / sin(w0) about 1.003, and Q comes to about 1.41.
        atCentre = 1.0 / (2.0 * std::sinh(std::log(2.0) / 2 * 1.0 * w0 / std::sin(w0)));
    }
    // Compared as linear values because several of the expected magnitudes are 0, which has no
    // finite level in dB.
    QVERIFY(std::fabs(magnitude(c, 0.0) - atDc) < 1e-12);
    QVERIFY(std::fabs(magnitude(c, Rate / 2) - atNyquist) < 1e-12);
    QVERIFY(std::fabs(magnitude(c, freq) - atCentre) < 1e-9);
}

void tst_HxBiquadEq::shelves_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("gainDb");
    QTest::newRow("lowShelfPlus18") << 5 << 18.0;
    QTest::newRow("lowShelfMinus12") << 5 << -12.0;
    QTest::newRow("highShelfPlus18") << 6 << 18.0;
    QTest::newRow("highShelfMinus18") << 6 << -18.0;
}

void tst_HxBiquadEq::shelves()
{
    QFETCH(int, type);
    QFETCH(double, gainDb);
    HxBiquadEq eq;
    eq.setType(type);
    eq.setFreq(2000.0);
    eq.setGain(gainValue(gainDb));
    const C c = eq.coefficients();
    // Type 5 lifts or cuts the low end and type 6 the high end, so the end that gets the full gain
    // and the end that stays flat change places.
    const double full = type == 5 ? magnitude(c, 0.0) : magnitude(c, Rate / 2);
    const double flat = type == 5 ? magnitude(c, Rate / 2) : magnitude(c, 0.0);
    QVERIFY(std::fabs(dB(full) - gainDb) < 1e-9);
    QVERIFY(std::fabs(dB(flat)) < 1e-9);
    // The set frequency is where the shelf reaches half its gain in dB: 9 dB for a gain of 18.
    QVERIFY(std::fabs(dB(magnitude(c, 2000.0)) - gainDb / 2) < 1e-9);
}

void tst_HxBiquadEq::polesInsideUnitCircle()
{
    // At a rate of 1.0 every positive frequency in the list lies above half the rate, so the
    // limits on frequency are tried as well.
    const double rates[] = {48000.0, 44100.0, 8000.0, 1.0};
    const double gains[] = {0.0, 0.5, 1.0, -3.0, 7.0};
    const double freqs[] = {-100.0, 0.0, 1.0, 10.0, 1000.0, 21600.0, 24000.0, 30000.0, 1e12};
    const double widths[] = {0.0, 1e-9, 0.25, 1.0, 1e6};
    // Types -1 and 7 lie just outside the known ones. The loops give 9 * 4 * 5 * 9 * 5 = 8100
    // combinations, hence the text naming the one that fails.
    for (int type = -1; type <= 7; ++type)
        for (double rate : rates)
            for (double gain : gains)
                for (double freq : freqs)
                    for (double width : widths) {
                        // Called directly, past the setters and their checks, so the calculation
                        // itself has to cope with values out of range.
                        const C c
                            = HxBiquadEq::computeCoefficients(type, gain, freq, 2 * width, rate);
                        const QByteArray where
                            = QByteArray::number(type) + " " + QByteArray::number(rate) + " "
                              + QByteArray::number(gain) + " " + QByteArray::number(freq) + " "
                              + QByteArray::number(width);
                        QVERIFY2(std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2)
                                     && std::isfinite(c.a1) && std::isfinite(c.a2),
                                 where.constData());
                        // Strictly below 1: a pole on the circle would ring for ever, and one
                        // outside it would grow.
                        QVERIFY2(largestPole(c) < 1.0, where.constData());
                    }
}

void tst_HxBiquadEq::sineFollowsResponse_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("probe");
    QTest::newRow("peakingAtCentre") << 4 << 1.0 << 1000.0 << 1000.0;
    QTest::newRow("peakingOffCentre") << 4 << 0.0 << 1000.0 << 1500.0;
    QTest::newRow("lowPassAtCorner") << 0 << 0.5 << 2000.0 << 2000.0;
    QTest::newRow("highShelfAbove") << 6 << 0.9 << 3000.0 << 12000.0;
}

void tst_HxBiquadEq::sineFollowsResponse()
{
    QFETCH(int, type);
    QFETCH(double, gain);
    QFETCH(double, freq);
    QFETCH(double, probe);
    HxBiquadEq eq;
    eq.setType(type);
    eq.setGain(gain);
    eq.setFreq(freq);
    std::vector<double> x(static_cast<size_t>(Rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(2 * Pi * probe * double(i) / Rate);
    std::vector<double> y = x;
    // One second is 48000 samples, exactly 100 blocks of 480, so the last block ends with the
    // buffer. A size that did not divide evenly would run past it.
    for (size_t done = 0; done < y.size(); done += 480) // 10 ms blocks
        eq.processBlock(y.data() + done, 480);
    // The second half, long after the start has died away.
    double in = 0.0, out = 0.0;
    // 24000 samples hold a whole number of periods for each probe, 500 at 1000 Hz for instance, so
    // no broken period upsets the sums.
    for (size_t i = x.size() / 2; i < x.size(); ++i) {
        in += x[i] * x[i];
        out += y[i] * y[i];
    }
    // The sums are of squares, that is power, hence a factor of 10 where dB() uses 20.
    const double ratioDb = 10.0 * std::log10(out / in);
    QVERIFY(std::fabs(ratioDb - dB(magnitude(eq.coefficients(), probe))) < 0.01);
}

void tst_HxBiquadEq::constructionAndSetters()
{
    HxBiquadEq eq;
    QCOMPARE(eq.sampleRate(), 48000.0);
    QCOMPARE(eq.gain(), 0.5);
    QCOMPARE(eq.freq(), 1000.0);
    QCOMPARE(eq.bandwidth(), 0.5);
    QCOMPARE(eq.type(), 4);
    // Flat until a gain is set.
    for (double f : {20.0, 1000.0, 20000.0})
        QVERIFY(std::fabs(magnitude(eq.coefficients(), f) - 1.0) < 1e-12);

    eq.setBandwidth(0.25);
    QCOMPARE(eq.bandwidth(), 0.5);
    eq.setGain(1.0);
    eq.setSampleRate(96000.0);
    QCOMPARE(eq.sampleRate(), 96000.0);
    // The gain at 1000 Hz is still 18 dB after the change of rate, so the coefficients were worked
    // out anew for 96000.
    QVERIFY(std::fabs(dB(magnitude(eq.coefficients(), 1000.0, 96000.0)) - 18.0) < 1e-9);

    // Non-finite numbers and impossible rates leave everything as it was.
    const C before = eq.coefficients();
    eq.setGain(qQNaN());
    eq.setFreq(qInf());
    eq.setBandwidth(qQNaN());
    eq.setSampleRate(0.0);
    eq.setSampleRate(-48000.0);
    QCOMPARE(eq.gain(), 1.0);
    QCOMPARE(eq.freq(), 1000.0);
    QCOMPARE(eq.sampleRate(), 96000.0);
    // The stored numbers could be right while the coefficients had been spoiled, so these are
    // checked too.
    QCOMPARE(eq.coefficients().b0, before.b0);
}

void tst_HxBiquadEq::parameterChangeRestartsFromSilence()
{
    const std::vector<double> first = noise(256, 1);
    const std::vector<double> second = noise(256, 2);

    HxBiquadEq eq;
    eq.setGain(0.8);
    // Gets the same settings and input as the first filter, but not the repeated setter call, so
    // any difference must come from that call.
    HxBiquadEq twin;
    twin.setGain(0.8);
    std::vector<double> a = first, b = first;
    eq.processBlock(a.data(), int(a.size()));
    twin.processBlock(b.data(), int(b.size()));

    // Setting the same number again changes nothing: the filter keeps its state.
    eq.setGain(0.8);
    a = second;
    b = second;
    eq.processBlock(a.data(), int(a.size()));
    twin.processBlock(b.data(), int(b.size()));
    // Both filters do the same arithmetic on the same numbers, so the samples must be equal
    // exactly, not just nearly.
    QCOMPARE(a, b);

    // A real change is taken at the next block, whole, from silence: as a fresh filter.
    eq.setGain(0.2);
    eq.setFreq(3000.0);
    HxBiquadEq fresh;
    fresh.setGain(0.2);
    fresh.setFreq(3000.0);
    // The fresh filter has no past, so any state left in the changed one would show in the first
    // samples.
    a = first;
    b = first;
    eq.processBlock(a.data(), int(a.size()));
    fresh.processBlock(b.data(), int(b.size()));
    QCOMPARE(a, b);
}

void tst_HxBiquadEq::nonFiniteInputSpoilsOneBlockOnly()
{
    HxBiquadEq eq;
    eq.setGain(0.9);
    HxBiquadEq fresh;
    fresh.setGain(0.9);
    std::vector<double> bad = noise(64, 3);
    // The first bad value sits inside a block, with good samples after it; the second, below, is
    // the last of its block, so that nothing but the state can carry it on.
    bad[10] = qQNaN();
    eq.processBlock(bad.data(), int(bad.size()));
    bad = noise(64, 4);
    bad[63] = qInf();
    eq.processBlock(bad.data(), int(bad.size()));

    std::vector<double> a = noise(128, 5), b = a;
    eq.processBlock(a.data(), int(a.size()));
    fresh.processBlock(b.data(), int(b.size()));
    // Equal to a filter that has seen no input at all: the bad state was cleared completely, not
    // just made finite.
    QCOMPARE(a, b);
}

void tst_HxBiquadEq::unknownTypePassesThrough()
{
    for (int type : {-1, 7, 1000}) {
        HxBiquadEq eq;
        // Full gain, so that unchanged samples cannot be put down to a flat setting.
        eq.setGain(1.0);
        eq.setType(type);
        const std::vector<double> in = noise(64, 6);
        std::vector<double> out = in;
        eq.processBlock(out.data(), int(out.size()));
        QCOMPARE(out, in);
    }
}

void tst_HxBiquadEq::dyingTailEndsInExactZeros()
{
    // A narrow low band rings longest; without a cut its state would creep through denormals.
    HxBiquadEq eq;
    eq.setFreq(80.0);
    eq.setBandwidth(0.05);
    eq.setGain(1.0);
    std::vector<double> block = noise(256, 7);
    // One block of noise sets the filter ringing; from here on it gets silence.
    eq.processBlock(block.data(), int(block.size()));
    int blocks = 0;
    bool silent = false;
    bool denormal = false;
    // 2000 blocks of 256 samples at 48000 per second are about 10.7 s. The limit ends the loop if
    // the tail does not die.
    while (!silent && blocks < 2000) { // about 10 s
        std::fill(block.begin(), block.end(), 0.0);
        eq.processBlock(block.data(), int(block.size()));
        ++blocks;
        // Exact zeros are asked for, over a whole block, because a single zero can also occur
        // where a ringing tail changes sign.
        silent = std::all_of(block.begin(), block.end(), [](double v) { return v == 0.0; });
        // DBL_MIN is the smallest normal double, so anything nonzero below it is a denormal, which
        // many processors handle far more slowly.
        for (double v : block)
            denormal = denormal || (v != 0.0 && std::fabs(v) < DBL_MIN);
    }
    QVERIFY(silent);
    QVERIFY(!denormal);
}

QTEST_GUILESS_MAIN(tst_HxBiquadEq)
#include "tst_hxbiquadeq.moc"
