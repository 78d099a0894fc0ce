#include "audio/effects/hxbiquadeq.h"
#include "audio/effects/hxfreeverb.h"
#include "audio/effects/hxmultieq.h"
#include "audio/effects/hxsimplecompressor.h"
#include "audio/effects/ibaseeqfactory.h"
#include "audio/mixer/hxmetronome.h"
#include "audio/transport/hxclock.h"
#include "audio/transport/hxtransport.h"
#include "core/qguivalue.h"
#include "signalrig.h"
#include "tests/shared/graphrig.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

struct BiquadFactory : IBaseEqFactory
{
    HxBaseEq *createEq() override { return new HxBiquadEq; }
};

// Moved on by the audio thread only, which is also its only reader.
class BlockClock : public HxClock
{
public:
    std::int64_t samplePosition() const override { return position; }
    std::int64_t position = 0;
};

bool finite(const float *samples, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i]))
            return false;
    }
    return true;
}

} // namespace

// The chain runs on an audio thread while the GUI thread moves every kind of value: the
// parameter sets reach the audio thread whole, the metronome's tables are swapped under its
// lock, and the compressor's meter is read, all without a data race.
class tst_EffectProcessesThreads : public QObject
{
    Q_OBJECT

private slots:
    void valuesChangeWhileTheChainRuns();
};

void tst_EffectProcessesThreads::valuesChangeWhileTheChainRuns()
{
    auto system = makeFakeSystem(blocksOf(256));
    HxTransport transport;
    auto *clock = new BlockClock;
    transport.setClock(clock);
    SignalProcess source([](int c, long n) { return float(0.8 * std::sin(0.05 * n + c)); });
    BiquadFactory factory;
    HxSimpleCompressor compressor;
    HxMultiEq eq(&factory, 3);
    HxFreeverb reverb;
    HxMetronome metronome(&transport);
    compressor.addSource(&source);
    eq.addSource(&compressor);
    reverb.addSource(&eq);
    compressor.valueByName(QStringLiteral("Ratio"))->setValue(0.5);
    reverb.valueByName(QStringLiteral("WetDry"))->setValue(0.3);
    metronome.valueByName(QStringLiteral("Active"))->setValue(1.0);
    transport.start(0.0);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> allFinite{true};
    std::atomic<int> clicking{0};
    std::thread driver([&] {
        while (!stop.load()) {
            system->nextCycle();
            clock->position += 256;
            if (reverb.process() && !finite(reverb.outputChannel(1), 256))
                allFinite = false;
            if (metronome.process())
                clicking.fetch_add(1);
            blocks.fetch_add(1);
        }
    });

    // The GUI side keeps changing values until the driver has run a number of blocks, some of
    // them clicking, and the compressor has reported gain reduction: a count of events, not a
    // span of time, however slowly a loaded machine runs either thread.
    constexpr int MinBlocks = 200;
    constexpr int MinSteps = 200;
    constexpr int MaxSteps = 200000;
    double meter = 0.0;
    for (int step = 0; step < MaxSteps
                       && (step < MinSteps || blocks.load() < MinBlocks || clicking.load() == 0
                           || !(meter > 0.0));
         ++step) {
        const double v = (step % 10) / 10.0;
        compressor.valueByName(QStringLiteral("Threshold"))->setValue(v);
        eq.valueByName(QStringLiteral("Gain2"))->setValue(1.0 - v);
        eq.valueByName(QStringLiteral("Freq1"))->setValue(0.01 + v / 5.0);
        eq.valueByName(QStringLiteral("Type3"))->setValue(step % 7);
        reverb.valueByName(QStringLiteral("ReverbTime"))->setValue(v);
        reverb.valueByName(QStringLiteral("Width"))->setValue(v);
        metronome.valueByName(step % 2 ? QStringLiteral("Length Lo") : QStringLiteral("Freq Hi"))
            ->setValue(v);
        meter = std::max(meter, compressor.gainReduction());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    driver.join();
    QVERIFY(blocks.load() >= MinBlocks);
    QVERIFY(clicking.load() > 0);
    QVERIFY(allFinite.load());
    QVERIFY(meter > 0.0 && meter <= 1.0);
}

QTEST_GUILESS_MAIN(tst_EffectProcessesThreads)
#include "tst_effectprocesses_threads.moc"
