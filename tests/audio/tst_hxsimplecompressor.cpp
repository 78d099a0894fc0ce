/*
 * Checks the compressor from its user values down to the samples, on a fake system whose cycles
 * the tests step by hand. A SignalProcess supplies a known signal, each nextCycle() opens a new
 * block, and process() then pulls that block and compresses it, so the two calls come in this
 * order for every block. Values set between blocks reach the kernel's parameters and its attack
 * and release detectors, which the tests read back directly. The last test drives an
 * EnvelopeDetector alone, with good and unusable settings.
 */
#include "audio/effects/envelopedetector.h"
#include "audio/effects/hxsimplecompressor.h"
#include "core/qguivalue.h"
#include "signalrig.h"
#include "tests/shared/graphrig.h"

#include <QTest>

#include <cmath>
#include <random>
#include <vector>

class tst_HxSimpleCompressor : public QObject
{
    Q_OBJECT

private slots:
    void valuesStartAtTheirDefaults();
    void defaultsPassAudioBitExact();
    void loudBlockShowsGainReduction();
    void monoBusIsLeftAsPulled();
    void detectorsFollowTheRate();
    void envelopeCoefficient_data();
    void envelopeCoefficient();
};

void tst_HxSimpleCompressor::valuesStartAtTheirDefaults()
{
    // The detectors take their rate from the system, so it is made before the compressor and
    // outlives it.
    auto system = makeFakeSystem();
    HxSimpleCompressor compressor;
    QCOMPARE(compressor.className(), std::string("HxAudioValueContainer"));
    QCOMPARE(compressor.channelCount(), 2);
    QStringList names;
    QList<double> numbers, defaults;
    for (QGuiValue *v : compressor.values()) {
        names << v->name();
        numbers << v->value();
        defaults << v->defaultValue();
    }
    QCOMPARE(names, QStringList({"Threshold", "Ratio", "Attack", "Release", "Out"}));
    QCOMPARE(numbers, QList<double>({0.5, 0.0, 0.1, 0.5, 0.25}));
    QCOMPARE(defaults, numbers);
    // The change handling ran for the values whose creation number differed.
    const HxCompressorKernel &kernel = compressor.kernel();
    // The values run from 0 to 1 and the kernel holds the converted numbers: Threshold 0.5 becomes
    // -48 dB, Attack 0.1 becomes 10 ms, Release 0.5 becomes 1000 ms, and Out 0.25 x 4 gives a
    // make-up of 1.
    QCOMPARE(kernel.parameters().threshold, -48.0);
    QCOMPARE(kernel.parameters().ratioFactor, 1.0);
    QCOMPARE(kernel.parameters().makeUp, 1.0);
    QCOMPARE(kernel.attackDetector().tc(), 10.0);
    QCOMPARE(kernel.releaseDetector().tc(), 1000.0);
}

void tst_HxSimpleCompressor::defaultsPassAudioBitExact()
{
    auto system = makeFakeSystem(blocksOf(1024));
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Interleaved stereo, 4 blocks of 1024 frames. The loop below uses up all of it, and a fifth
    // cycle would read past the end.
    std::vector<float> in(2 * 4096);
    for (float &v : in)
        v = noise(gen);
    SignalProcess source([&in](int c, long n) { return in[std::size_t(2 * n + c)]; });
    HxSimpleCompressor compressor;
    compressor.addSource(&source);
    for (int b = 0; b < 4; ++b) {
        system->nextCycle();
        QVERIFY(compressor.process());
        for (int c = 0; c < 2; ++c) {
            // Block 1, frame 0, channel 1 is compared with in[2 * 1024 + 1], which is in[2049].
            // This also shows that no frame is delayed or skipped between blocks.
            for (int i = 0; i < 1024; ++i)
                QCOMPARE(compressor.outputChannel(c)[i], in[std::size_t(2 * (1024 * b + i) + c)]);
        }
    }
    // The noise lies well above -48 dB, so it is the ratio of 1:1 that keeps the reduction at
    // zero, not a quiet input.
    QCOMPARE(compressor.gainReduction(), 0.0);
}

void tst_HxSimpleCompressor::loudBlockShowsGainReduction()
{
    auto system = makeFakeSystem(blocksOf(1024));
    SignalProcess source([](int, long) { return 1.0f; }); // 0 dBFS on both channels
    HxSimpleCompressor compressor;
    compressor.addSource(&source);
    compressor.valueByName(QStringLiteral("Ratio"))->setValue(0.5);
    system->nextCycle();
    QVERIFY(compressor.process());
    // 48 dB over the threshold at 2:1, 10 ms attack: most of the 24 dB after 21 ms.
    QVERIFY(compressor.gainReduction() > 0.85);
    for (int b = 0; b < 24; ++b) { // settled after half a second
        system->nextCycle();
        compressor.process();
    }
    // A linear gain of about 0.063. gainReduction() reports 1 minus the gain, so it settles near
    // 0.937.
    const double settledGain = std::pow(10.0, -24.0 / 20.0);
    QVERIFY(std::abs(compressor.gainReduction() - (1.0 - settledGain)) < 1e-6);
    QVERIFY(std::abs(compressor.outputChannel(1)[1023] - settledGain) < 1e-6);
    // Make-up 0.5 x 4, from the next block on.
    compressor.valueByName(QStringLiteral("Out"))->setValue(0.5);
    // The new make-up applies in full from the first sample of the block, without a ramp: 2 x
    // 0.063 is about 0.126.
    system->nextCycle();
    compressor.process();
    QVERIFY(std::abs(compressor.outputChannel(0)[0] - 2.0 * settledGain) < 1e-6);
}

void tst_HxSimpleCompressor::monoBusIsLeftAsPulled()
{
    auto system = makeFakeSystem();
    SignalProcess source([](int, long) { return 1.0f; }, HxAudioBuffer::Mono);
    HxSimpleCompressor compressor;
    // With Ratio at the top of its range a full-scale signal would be reduced clearly if the mono
    // bus were processed at all.
    compressor.valueByName(QStringLiteral("Ratio"))->setValue(1.0);
    compressor.addSource(&source);
    QCOMPARE(compressor.channelCount(), 1);
    system->nextCycle();
    // process() returns false for a single channel, yet the pulled samples still stand in the
    // output.
    QVERIFY(!compressor.process());
    QCOMPARE(compressor.outputChannel(0)[0], 1.0f);
}

void tst_HxSimpleCompressor::detectorsFollowTheRate()
{
    auto system = makeFakeSystem();
    HxSimpleCompressor compressor;
    // The compressor already exists here, so the change of rate has to reach both detectors and
    // the coefficient stored in the parameters.
    QVERIFY(system->setSampleRate(44100.0));
    QCOMPARE(compressor.kernel().attackDetector().sampleRate(), 44100.0);
    QCOMPARE(compressor.kernel().releaseDetector().sampleRate(), 44100.0);
    QCOMPARE(compressor.kernel().parameters().attackCoef, std::exp(-1000.0 / (10.0 * 44100.0)));
    // One made while the system runs at another rate starts at that rate.
    HxSimpleCompressor later;
    QCOMPARE(later.kernel().attackDetector().sampleRate(), 44100.0);
}

// QtTest runs envelopeCoefficient() once for each row. ms and rate are requested; tc and
// sampleRate are what the detector should hold afterwards.
void tst_HxSimpleCompressor::envelopeCoefficient_data()
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    QTest::addColumn<double>("ms");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("tc");
    QTest::addColumn<double>("sampleRate");
    QTest::newRow("one millisecond at 48 kHz") << 1.0 << 48000.0 << 1.0 << 48000.0;
    QTest::newRow("ten milliseconds at 44.1 kHz") << 10.0 << 44100.0 << 10.0 << 44100.0;
    QTest::newRow("long release") << 500.0 << 96000.0 << 500.0 << 96000.0;
    // A number that would give a zero, infinite or undefined coefficient is not taken.
    QTest::newRow("zero time") << 0.0 << 44100.0 << 1.0 << 44100.0;
    QTest::newRow("negative time") << -5.0 << 44100.0 << 1.0 << 44100.0;
    QTest::newRow("undefined time") << nan << 44100.0 << 1.0 << 44100.0;
    // The two settings are judged separately: the 10 ms are taken while the rate stays at the
    // initial 48 kHz.
    QTest::newRow("zero rate") << 10.0 << 0.0 << 10.0 << 48000.0;
    QTest::newRow("infinite rate") << 10.0 << inf << 10.0 << 48000.0;
}

void tst_HxSimpleCompressor::envelopeCoefficient()
{
    QFETCH(double, ms);
    QFETCH(double, rate);
    QFETCH(double, tc);
    QFETCH(double, sampleRate);
    EnvelopeDetector detector;
    // A new detector starts at 1 ms and 48 kHz, which is 48 samples.
    QCOMPARE(detector.coefficient(), std::exp(-1.0 / 48.0));
    detector.setTc(ms);
    detector.setSampleRate(rate);
    QCOMPARE(detector.tc(), tc);
    QCOMPARE(detector.sampleRate(), sampleRate);
    // Computed from the settings in force, not from the requested ones, so a refused number must
    // leave the coefficient matching the old setting.
    QCOMPARE(detector.coefficient(), std::exp(-1000.0 / (tc * sampleRate)));
    QVERIFY(detector.coefficient() > 0.0 && detector.coefficient() < 1.0);
}

QTEST_GUILESS_MAIN(tst_HxSimpleCompressor)
#include "tst_hxsimplecompressor.moc"
