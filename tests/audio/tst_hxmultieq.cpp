/*
 * Checks an equaliser made of bands of biquad filters, one filter per band and channel, created
 * through a factory the tests can count and make fail. Each test builds a fake driver first, then
 * the factory, then the equaliser, and changes it through named values that are passed on to the
 * filters. The sound is checked in two ways: a sine is measured against the response worked out
 * from the filter's coefficients, and noise is compared bit for bit with separate filters run band
 * by band. Changes of the channel layout are made while the driver is suspended.
 */
#include "audio/effects/hxbiquadeq.h"
#include "audio/effects/hxmultieq.h"
#include "audio/effects/ibaseeqfactory.h"
#include "audio/graph/hxaudiobuffer.h"
#include "core/qguivalue.h"
#include "signalrig.h"
#include "tests/shared/graphrig.h"

#include <QTest>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// Used for the test sines and for the computed response, so it must equal the rate the fake driver
// starts with.
constexpr double Rate = 48000.0;
constexpr double Pi = 3.14159265358979323846;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Makes biquads and remembers them; fails from the request numbered failAt on.
struct BiquadFactory : IBaseEqFactory
{
    HxBaseEq *createEq() override
    {
        // With failAt at 3, three requests succeed and from then on each one returns null, because
        // made stops at 3. The default of -1 turns failing off.
        if (failAt >= 0 && made >= failAt)
            return nullptr;
        ++made;
        // The factory keeps the count but no pointer, so it does not delete the filter.
        return new HxBiquadEq;
    }
    int made = 0;
    int failAt = -1;
};

// A half-scale sine on both channels.
SignalProcess::Signal sine(double hz)
{
    // Radians per sample. The phase is worked out afresh from n for each sample, so no rounding
    // error builds up over a long run.
    const double step = 2.0 * Pi * hz / Rate;
    return [step](int, long n) {
        return float(0.5 * std::sin(step * double(n)));
    };
}

HxBiquadEq *biquad(const HxMultiEq &eq, int band, int channel)
{
    // Null when there is no such filter or it is not a biquad. The callers use the result
    // unchecked, so they must ask for existing bands and channels.
    return dynamic_cast<HxBiquadEq *>(eq.filter(band, channel));
}

double magnitudeDb(const HxBiquadEq::Coefficients &c, double hz)
{
    // The delay of one sample at this frequency, e^(-jw). The transfer function below is evaluated
    // with it; the leading 1.0 of the denominator means the coefficients are already divided by
    // a0.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * Pi * hz / Rate);
    const std::complex<double> h
        = (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    return 20.0 * std::log10(std::abs(h));
}

double rms(const std::vector<float> &v, std::size_t from)
{
    // The part before from is left out, which lets a caller drop the settling of the filters. from
    // must be smaller than the size, or the division is by zero.
    double sum = 0.0;
    for (std::size_t i = from; i < v.size(); ++i)
        sum += double(v[i]) * double(v[i]);
    return std::sqrt(sum / double(v.size() - from));
}

void set(HxMultiEq &eq, const char *name, double number)
{
    QGuiValue *value = eq.valueByName(QLatin1String(name));
    // A failed check leaves this helper only: the test is marked as failed, but the calling
    // function runs on.
    QVERIFY(value);
    value->setValue(number);
}

} // namespace

class tst_HxMultiEq : public QObject
{
    Q_OBJECT

private slots:
    void newEqHasItsValuesAndPassesAudio();
    void bandsStayPeakingUntilAValueChanges();
    void sineFollowsTheBiquadResponse_data();
    void sineFollowsTheBiquadResponse();
    void channelCountChangeRebuildsFiltersAndValues();
    void failingFactoryLeavesNoFilters();
    void filtersFollowTheRate();
    void outputEqualsBandByBandInDouble_data();
    void outputEqualsBandByBandInDouble();
};

void tst_HxMultiEq::newEqHasItsValuesAndPassesAudio()
{
    auto system = makeFakeSystem();
    BiquadFactory factory;
    HxMultiEq eq(&factory, 3);
    QCOMPARE(eq.className(), std::string("HxAudioValueContainer"));
    // Three bands in two channels.
    QCOMPARE(factory.made, 6);
    QStringList names;
    QList<int> ids;
    for (QGuiValue *v : eq.values()) {
        names << v->name();
        ids << v->id();
    }
    QCOMPARE(names, QStringList({"Gain1", "Freq1", "Q1", "Type1", "Gain2", "Freq2", "Q2", "Type2",
                                 "Gain3", "Freq3", "Q3", "Type3"}));
    // Ids run through the bands in steps of four: id = 4 x band + parameter, both from 0. Id 1 is
    // Freq1, and id 7 = 4 x 1 + 3 is Type2.
    QCOMPARE(ids, QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    QCOMPARE(eq.valueById(1)->value(), 0.05);
    QCOMPARE(eq.valueById(7)->value(), 2.0);

    SignalProcess source(sine(1000.0));
    eq.addSource(&source);
    system->nextCycle();
    QVERIFY(eq.process());
    // The filters do run, but a gain of 0.5 stands for 0 dB and leaves them flat. The tolerance
    // allows for rounding in the arithmetic.
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < eq.blockSize(); ++i)
            QVERIFY(std::abs(eq.outputChannel(c)[i] - source.outputChannel(c)[i]) <= 1e-6f);
    }
}

void tst_HxMultiEq::bandsStayPeakingUntilAValueChanges()
{
    auto system = makeFakeSystem();
    BiquadFactory factory;
    HxMultiEq eq(&factory, 3);
    // The values' defaults (band-pass, 1 octave) are not applied to the filters.
    for (int b = 0; b < 3; ++b) {
        for (int c = 0; c < 2; ++c) {
            // These are the settings a filter has when it is made, which differ from what the
            // value list shows.
            QCOMPARE(biquad(eq, b, c)->type(), int(HxBiquadEq::Type::Peaking));
            QCOMPARE(biquad(eq, b, c)->bandwidth(), 0.5);
        }
    }
    // Each change applies only its own parameter, in every channel of its band.
    set(eq, "Gain2", 1.0);
    set(eq, "Freq1", 0.5);
    set(eq, "Q3", 0.4);
    for (int c = 0; c < 2; ++c) {
        QCOMPARE(biquad(eq, 1, c)->gain(), 1.0);
        QCOMPARE(biquad(eq, 1, c)->type(), int(HxBiquadEq::Type::Peaking));
        // Frequency values are scaled by 20000: 0.5 becomes 10000 Hz. The gain of the same band,
        // checked next, must still be the filter's own 0.5.
        QCOMPARE(biquad(eq, 0, c)->freq(), 10000.0);
        QCOMPARE(biquad(eq, 0, c)->gain(), 0.5);
        // The width reads back in octaves, twice the value: 0.4 gives 0.8.
        QCOMPARE(biquad(eq, 2, c)->bandwidth(), 0.8);
    }
    // The default type needs a move away and back to reach the filter.
    set(eq, "Type1", 2.0);
    // Type1 already stood at 2.0, so setting 2.0 again is no change and the filter is not told.
    QCOMPARE(biquad(eq, 0, 0)->type(), int(HxBiquadEq::Type::Peaking));
    set(eq, "Type1", 5.7);
    // The fraction is cut off, not rounded: 5.7 selects type 5. Channel 1 is read here, which
    // shows that the change reached the second channel as well.
    QCOMPARE(biquad(eq, 0, 1)->type(), int(HxBiquadEq::Type::LowShelf));
    // A value beyond the bands changes nothing.
    QGuiValue stray(12);
    stray.setValue(0.9);
    // Three bands own the ids 0 to 11, so 12 would be the gain of a fourth band. The call is made
    // directly because the value does not belong to the equaliser.
    eq.valueChanged(&stray);
    QGuiValue negative(-4);
    negative.setValue(0.9);
    // An id of -4 would work out as the gain of band -1, so the lower end needs a check of its
    // own.
    eq.valueChanged(&negative);
    // Only the second band was given a gain above, so the others must still show 0.5.
    for (int b = 0; b < 3; ++b)
        QCOMPARE(biquad(eq, b, 0)->gain(), b == 1 ? 1.0 : 0.5);
}

void tst_HxMultiEq::sineFollowsTheBiquadResponse_data()
{
    // Bands are numbered from 1 here, as in the value names; the test subtracts 1 for filter().
    QTest::addColumn<int>("band");
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("q");
    QTest::addColumn<double>("type"); // -99: left at the filter's own
    QTest::addColumn<double>("hz");
    QTest::addColumn<int>("expectedType");
    // 0.05 x 20000 puts the centre at 1000 Hz, right on the test tone. A gain of 1.0 means +18 dB,
    // and 0.0 in the next row -18 dB.
    QTest::newRow("peakingPlus18AtCentre") << 2 << 1.0 << 0.05 << 0.5 << -99.0 << 1000.0 << 4;
    QTest::newRow("peakingMinus18AtCentre") << 2 << 0.0 << 0.05 << 0.5 << -99.0 << 1000.0 << 4;
    QTest::newRow("peakingOffCentre") << 1 << 0.8 << 0.05 << 0.25 << -99.0 << 1500.0 << 4;
    QTest::newRow("lowShelfFrom5.7") << 1 << 0.8 << 0.0125 << 0.5 << 5.7 << 250.0 << 5;
    QTest::newRow("highPass") << 3 << 0.5 << 0.05 << 0.35 << 1.0 << 750.0 << 1;
    // The centre is at 0.04 x 20000 = 800 Hz and the tone at 1000 Hz. At the centre itself a notch
    // leaves next to nothing to measure in dB.
    QTest::newRow("notchBesideCentre") << 3 << 0.5 << 0.04 << 0.6 << 3.0 << 1000.0 << 3;
    // Not converted straight to int: NaN and huge codes select no formula and pass.
    QTest::newRow("typeNaNPasses") << 2 << 1.0 << 0.05 << 0.5 << NaN << 1000.0 << -1;
    QTest::newRow("typeHugePasses")
        << 2 << 1.0 << 0.05 << 0.5 << 1.0e300 << 1000.0 << std::numeric_limits<int>::max();
}

void tst_HxMultiEq::sineFollowsTheBiquadResponse()
{
    QFETCH(int, band);
    QFETCH(double, gain);
    QFETCH(double, freq);
    QFETCH(double, q);
    QFETCH(double, type);
    QFETCH(double, hz);
    QFETCH(int, expectedType);
    auto system = makeFakeSystem(blocksOf(1024));
    BiquadFactory factory;
    HxMultiEq eq(&factory, 3);
    const QString n = QString::number(band);
    eq.valueByName("Gain" + n)->setValue(gain);
    eq.valueByName("Freq" + n)->setValue(freq);
    eq.valueByName("Q" + n)->setValue(q);
    // NaN is unequal to -99.0 too, so the NaN row does set its type.
    if (type != -99.0)
        eq.valueByName("Type" + n)->setValue(type);
    QCOMPARE(biquad(eq, band - 1, 0)->type(), expectedType);

    SignalProcess source(sine(hz));
    eq.addSource(&source);
    std::vector<float> in, out;
    // 47 x 1024 = 48128 samples, so the half second measured below is preceded by about as much
    // time for the filters to settle.
    for (int block = 0; block < 47; ++block) { // one second
        system->nextCycle();
        QVERIFY(eq.process());
        in.insert(in.end(), source.outputChannel(1), source.outputChannel(1) + 1024);
        out.insert(out.end(), eq.outputChannel(1), eq.outputChannel(1) + 1024);
    }
    // The second half, a whole number of periods at every frequency above.
    const std::size_t from = in.size() - 24000;
    const double measured = 20.0 * std::log10(rms(out, from) / rms(in, from));
    // The response of the band's filter as it stands (values left at their defaults never
    // reached it), the other bands flat.
    const HxBiquadEq *f = biquad(eq, band - 1, 1);
    const double expected = magnitudeDb(f->coefficients(), hz);
    QVERIFY2(std::abs(measured - expected) <= 0.01,
             qPrintable(QStringLiteral("%1 dB, expected %2 dB").arg(measured).arg(expected)));
}

void tst_HxMultiEq::channelCountChangeRebuildsFiltersAndValues()
{
    auto system = makeFakeSystem();
    BiquadFactory factory;
    HxMultiEq eq(&factory, 3);
    set(eq, "Gain1", 0.9);
    // Kept to show by its address that setting stereo again on a stereo equaliser leaves the
    // filters in place, along with the changed gain.
    HxBaseEq *before = eq.filter(0, 0);
    system->suspend();
    eq.setBusType(HxAudioBuffer::Stereo);
    system->resume();
    QCOMPARE(eq.filter(0, 0), before);
    QCOMPARE(eq.valueByName("Gain1")->value(), 0.9);

    system->suspend();
    QCOMPARE(eq.setBusType(HxAudioBuffer::Mono), int(HxAudioBuffer::Mono));
    system->resume();
    // Six filters for stereo and three more for mono: the bank is made anew and not just cut down.
    QCOMPARE(factory.made, 9);
    QCOMPARE(eq.filterChannelCount(), 1);
    QVERIFY(!eq.filter(0, 1));
    QCOMPARE(eq.values().size(), 12);
    // The values are made anew as well, so the 0.9 is gone, and the value and the new filter agree
    // on 0.5.
    QCOMPARE(eq.valueByName("Gain1")->value(), 0.5);
    QCOMPARE(biquad(eq, 0, 0)->gain(), 0.5);
}

void tst_HxMultiEq::failingFactoryLeavesNoFilters()
{
    auto system = makeFakeSystem();
    BiquadFactory factory;
    // The first band gets both its filters and the second only one before the fourth request
    // fails. The finished band is dropped too, so that bands, filters and values stay in step.
    factory.failAt = 3;
    HxMultiEq eq(&factory, 3);
    QCOMPARE(eq.bandCount(), 0);
    QCOMPARE(eq.filterChannelCount(), 0);
    QVERIFY(eq.values().isEmpty());
    SignalProcess source(sine(1000.0));
    eq.addSource(&source);
    system->nextCycle();
    // With no bands there is no output, even though a source is connected.
    QVERIFY(!eq.process());
    // A missing factory is accepted and also gives an equaliser without bands.
    HxMultiEq none(nullptr, 2);
    QCOMPARE(none.bandCount(), 0);
}

void tst_HxMultiEq::filtersFollowTheRate()
{
    auto system = makeFakeSystem();
    BiquadFactory factory;
    HxMultiEq eq(&factory, 3);
    // The rate changes while the equaliser exists, and each of its six filters must take it over.
    QVERIFY(system->setSampleRate(44100.0));
    for (int b = 0; b < 3; ++b) {
        for (int c = 0; c < 2; ++c)
            QCOMPARE(eq.filter(b, c)->sampleRate(), 44100.0);
    }
    // Filters made later start at the running rate.
    system->suspend();
    eq.setBusType(HxAudioBuffer::Mono);
    system->resume();
    QCOMPARE(eq.filter(2, 0)->sampleRate(), 44100.0);
}

void tst_HxMultiEq::outputEqualsBandByBandInDouble_data()
{
    QTest::addColumn<int>("bands");
    QTest::addColumn<int>("blockFrames");
    QTest::addColumn<int>("badSampleAt"); // a NaN there, -1 for none
    QTest::addColumn<int>("silenceFrom"); // zeros from there on, -1 for none

    QTest::newRow("threeBands64") << 3 << 64 << -1 << -1;
    QTest::newRow("threeBands1024") << 3 << 1024 << -1 << -1;
    QTest::newRow("threeBandsAcrossChunks") << 3 << 2500 << -1 << -1;
    // Sample 3000 lies in the block of frames 2816 to 3071. The blocks after it must match again,
    // so the comparison covers the recovery from the NaN as well.
    QTest::newRow("nanSpoilsOneBlock") << 3 << 256 << 3000 << -1;
    // The silence starts exactly at a block border, 8 x 256, and the filters ring on into it.
    QTest::newRow("dyingTail") << 3 << 256 << -1 << 2048;
    QTest::newRow("oneBand") << 1 << 128 << -1 << -1;
    // A block length that is not a power of two.
    QTest::newRow("twoBands") << 2 << 100 << -1 << -1;
    QTest::newRow("fiveBands") << 5 << 480 << 1000 << 6000;
}

// The equaliser's output is, bit for bit, what each band's processBlock gives when the bands
// run one after the other over a double copy of each chunk of every channel, through a
// parameter change, a bad sample and a tail that dies away.
void tst_HxMultiEq::outputEqualsBandByBandInDouble()
{
    QFETCH(int, bands);
    QFETCH(int, blockFrames);
    QFETCH(int, badSampleAt);
    QFETCH(int, silenceFrom);

    auto system = makeFakeSystem();
    constexpr int Frames = 48000;
    // Bands take these in turn, so the fourth band is a low shelf again.
    constexpr int Types[3] = {int(HxBiquadEq::Type::LowShelf), int(HxBiquadEq::Type::Peaking),
                              int(HxBiquadEq::Type::HighShelf)};
    BiquadFactory factory;
    HxMultiEq eq(&factory, bands);
    std::vector<std::unique_ptr<HxBiquadEq>> reference; // band b of channel c at b x 2 + c
    for (int b = 0; b < bands; ++b) {
        const QString n = QString::number(b + 1);
        const double gain = 0.2 + 0.15 * b;
        const double freq = 0.004 * (b + 1) * (b + 1);
        const double width = 0.3 + 0.1 * b;
        eq.valueByName("Gain" + n)->setValue(gain);
        eq.valueByName("Freq" + n)->setValue(freq);
        eq.valueByName("Q" + n)->setValue(width);
        eq.valueByName("Type" + n)->setValue(double(Types[b % 3]));
        for (int c = 0; c < 2; ++c) {
            auto filter = std::make_unique<HxBiquadEq>();
            // The separate filters have no driver to tell them the rate, so it is copied from the
            // equaliser's own filter.
            filter->setSampleRate(eq.filter(b, c)->sampleRate());
            filter->setGain(gain);
            // The frequency has to be scaled by hand, while setBandwidth() and setGain() take the
            // same numbers as the values.
            filter->setFreq(freq * HxMultiEq::FreqScale);
            filter->setBandwidth(width);
            filter->setType(Types[b % 3]);
            reference.push_back(std::move(filter));
        }
    }

    // A fixed seed, so a failure can be repeated with the same noise.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> got[2];
    for (std::vector<float> &channel : got) {
        channel.resize(Frames);
        for (float &x : channel)
            x = noise(gen);
        if (silenceFrom >= 0)
            std::fill(channel.begin() + silenceFrom, channel.end(), 0.0f);
        // Placed after the zeros have been written, so the silence cannot wipe it out.
        if (badSampleAt >= 0)
            channel[std::size_t(badSampleAt)] = std::numeric_limits<float>::quiet_NaN();
    }
    // Copied before the processing starts, because got is overwritten in place.
    std::vector<float> expected[2] = {got[0], got[1]};

    std::vector<double> scratch(HxMultiEq::ChunkFrames);
    for (int from = 0; from < Frames; from += blockFrames) {
        // True for one block, the first that starts at or after frame 24000. With blocks of 2500
        // that is frame 25000, since the one before started at 22500.
        if (from >= Frames / 2 && from - blockFrames < Frames / 2) {
            eq.valueByName("Gain1")->setValue(0.9);
            // Entries 0 and 1 are the first band in both channels. Both sides must change before
            // the same block, or the outputs part from there on.
            reference[0]->setGain(0.9);
            reference[1]->setGain(0.9);
        }
        // The last block may be shorter: blocks of 2500 leave 500 frames at the end.
        const int n = std::min(blockFrames, Frames - from);
        float *channels[2] = {got[0].data() + from, got[1].data() + from};
        eq.processChannels(channels, 2, 0, n);
        for (int c = 0; c < 2; ++c) {
            // Chunks are counted from the start of the block, not of the stream, so the borders
            // fall where the equaliser puts them.
            for (int chunk = 0; chunk < n; chunk += HxMultiEq::ChunkFrames) {
                float *samples = expected[c].data() + from + chunk;
                const int m = std::min(HxMultiEq::ChunkFrames, n - chunk);
                std::copy_n(samples, m, scratch.data());
                // The last band runs first. Rounding depends on the order, so running them the
                // other way could break the equality of the bits.
                for (int b = bands - 1; b >= 0; --b)
                    reference[std::size_t(b * 2 + c)]->processBlock(scratch.data(), m);
                for (int i = 0; i < m; ++i)
                    samples[i] = float(scratch[std::size_t(i)]);
            }
        }
    }
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < Frames; ++i) {
            // Bits are compared because a NaN is unequal to itself and -0 equals +0; a plain
            // comparison would fail on the first and miss the second.
            if (std::memcmp(&got[c][std::size_t(i)], &expected[c][std::size_t(i)], sizeof(float))
                != 0) {
                QFAIL(qPrintable(QStringLiteral("channel %1 frame %2: %3 instead of %4")
                                     .arg(c)
                                     .arg(i)
                                     .arg(double(got[c][std::size_t(i)]))
                                     .arg(double(expected[c][std::size_t(i)]))));
            }
        }
    }
    // The tail really died to exact zeros, so the cut at the end of a block was exercised.
    if (silenceFrom >= 0)
        QCOMPARE(got[0].back(), 0.0f);
}

QTEST_GUILESS_MAIN(tst_HxMultiEq)
#include "tst_hxmultieq.moc"
