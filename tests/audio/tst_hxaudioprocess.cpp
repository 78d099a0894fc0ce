#include "audio/hxaudiobuffer.h"
#include "audio/hxaudiobus.h"
#include "audio/hxaudiodevice.h"
#include "audio/hxaudioprocess.h"
#include "audio/hxaudiosys.h"
#include "core/hxhelpers.h"
#include "graphrig.h"

#include <QtTest>

#include <thread>

namespace {

// A process whose run can be held open by the test: it signals that it runs, then waits
// (bounded) until it is let go. Optionally it pulls another process while open.
class HoldingProcess : public HxAudioProcess
{
public:
    explicit HoldingProcess(HxAudioProcess *pullFirst = nullptr)
        : m_pull(pullFirst)
    {
        setBusType(HxAudioBuffer::Stereo);
    }
    bool process() override
    {
        if (!beginProcess())
            return hasOutput();
        if (m_pull)
            m_pull->process();
        inside.store(true);
        for (int i = 0; i < 2000 && !letGo.load(); ++i)
            sleepMs(1);
        endProcess(true);
        return true;
    }
    std::atomic<bool> inside{false};
    std::atomic<bool> letGo{false};

private:
    HxAudioProcess *m_pull;
};

float sample(HxAudioProcess *p, int channel, int frame = 0)
{
    return p->outputBuffer()->channel(channel)[frame];
}

} // namespace

class tst_HxAudioProcess : public QObject
{
    Q_OBJECT

private slots:
    void diamondRunsSharedSourceOncePerCycle();
    void mixesSourcesWithOutput_data();
    void mixesSourcesWithOutput();
    void insertChainOfTwoGains();
    void widensToHoldTheWidestSource_data();
    void widensToHoldTheWidestSource();
    void widthNeverNarrows();
    void ignoresSelfAndDuplicateSources();
    void destructionDetachesFromEveryConsumer();
    void lockReturnsAtOnceWhenIdle();
    void lockWaitsForARunHeldOpen();
    void lockWaitsWhileAnInsertPullsItsHost();
    void stressGraphChangesWhileDriverRuns();
};

void tst_HxAudioProcess::diamondRunsSharedSourceOncePerCycle()
{
    auto system = makeFakeSystem();
    ConstantProcess a(1.0f);
    HxAudioProcess b, c, d;
    b.addSource(&a);
    c.addSource(&a);
    d.addSource(&b);
    d.addSource(&c);
    for (int cycle = 1; cycle <= 5; ++cycle) {
        system->nextCycle();
        QVERIFY(d.process());
        QCOMPARE(a.runs.load(), cycle);
        QVERIFY(a.isOutputShared());
    }
    QCOMPARE(sample(&d, 0), 2.0f);
    QCOMPARE(sample(&d, 1, 63), 4.0f);
    // Asked again in the same cycle: the stored result, no new run.
    QVERIFY(d.process());
    QCOMPARE(a.runs.load(), 5);
}

void tst_HxAudioProcess::mixesSourcesWithOutput_data()
{
    QTest::addColumn<bool>("firstHasOutput");
    QTest::addColumn<bool>("secondHasOutput");
    QTest::addColumn<bool>("expectedOutput");
    QTest::addColumn<float>("expectedLeft");
    QTest::newRow("bothAreAdded") << true << true << true << 11.0f;
    QTest::newRow("onlySecondIsCopied") << false << true << true << 10.0f;
    QTest::newRow("onlyFirstIsCopied") << true << false << true << 1.0f;
    QTest::newRow("noneGivesSilence") << false << false << false << 0.0f;
}

void tst_HxAudioProcess::mixesSourcesWithOutput()
{
    QFETCH(bool, firstHasOutput);
    QFETCH(bool, secondHasOutput);
    QFETCH(bool, expectedOutput);
    QFETCH(float, expectedLeft);
    auto system = makeFakeSystem();
    ConstantProcess first(1.0f), second(10.0f);
    first.enabled = firstHasOutput;
    second.enabled = secondHasOutput;
    HxAudioProcess sink;
    sink.addSource(&first);
    sink.addSource(&second);
    // A block from an earlier cycle must not leak into a silent one.
    system->nextCycle();
    sink.process();
    system->nextCycle();
    QCOMPARE(sink.process(), expectedOutput);
    QCOMPARE(sample(&sink, 0), expectedLeft);
    QCOMPARE(sample(&sink, 1),
             expectedOutput ? expectedLeft + float(firstHasOutput) + float(secondHasOutput) : 0.0f);
}

void tst_HxAudioProcess::insertChainOfTwoGains()
{
    auto system = makeFakeSystem();
    ConstantProcess source(1.0f);
    HxAudioProcess host;
    host.addSource(&source);
    auto *doubler = new GainProcess(2.0f);
    auto *tripler = new GainProcess(3.0f);
    host.insertProcess(doubler);
    host.insertProcess(tripler);
    QCOMPARE(doubler->sources(), QList<HxAudioProcess *>{&host});
    QCOMPARE(tripler->sources(), QList<HxAudioProcess *>{doubler});
    system->nextCycle();
    QVERIFY(host.process());
    QCOMPARE(sample(&host, 0), 6.0f);
    QCOMPARE(sample(&host, 1), 12.0f);
    QCOMPARE(source.runs.load(), 1);

    host.removeInsert(doubler, true); // owned: deleted
    QCOMPARE(tripler->sources(), QList<HxAudioProcess *>{&host});
    system->nextCycle();
    QVERIFY(host.process());
    QCOMPARE(sample(&host, 0), 3.0f);
    host.removeAllInserts(true);
    system->nextCycle();
    QVERIFY(host.process());
    QCOMPARE(sample(&host, 0), 1.0f);
}

void tst_HxAudioProcess::widensToHoldTheWidestSource_data()
{
    QTest::addColumn<int>("sourceChannels");
    QTest::newRow("mono") << 1;
    QTest::newRow("stereo") << 2;
    QTest::newRow("three") << 3;
    QTest::newRow("five") << 5;
    QTest::newRow("seven") << 7;
    QTest::newRow("twelve") << 12;
}

void tst_HxAudioProcess::widensToHoldTheWidestSource()
{
    QFETCH(int, sourceChannels);
    auto system = makeFakeSystem();
    // Counts without a named layout come from drivers and plug-ins as plain channel counts.
    const int named = busTypeForChannelCount(sourceChannels);
    const bool hasLayout = HxAudioBuffer::channelCountOfBusType(named) == sourceChannels;
    ConstantProcess source(1.0f, hasLayout ? named : HxAudioBuffer::NoBusType);
    if (!hasLayout)
        source.outputBuffer()->resize(source.blockSize(), sourceChannels);
    HxAudioProcess sink;
    QCOMPARE(sink.channelCount(), 0);
    sink.addSource(&source, false);
    QVERIFY(sink.channelCount() >= sourceChannels);
    QCOMPARE(sink.busType(), busTypeToHold(sourceChannels));
    // With a layout on both sides every source channel arrives.
    system->nextCycle();
    QVERIFY(sink.process());
    if (hasLayout)
        QCOMPARE(sample(&sink, sourceChannels - 1), float(sourceChannels));
}

void tst_HxAudioProcess::widthNeverNarrows()
{
    auto system = makeFakeSystem();
    ConstantProcess stereo(1.0f, HxAudioBuffer::Stereo), mono(1.0f, HxAudioBuffer::Mono);
    HxAudioProcess sink;
    sink.addSource(&stereo, false);
    QCOMPARE(sink.busType(), int(HxAudioBuffer::Stereo));
    sink.addSource(&mono, false);
    QCOMPARE(sink.busType(), int(HxAudioBuffer::Stereo));
    sink.removeAllSources();
    QCOMPARE(sink.sourceCount(), 0);
    QCOMPARE(sink.busType(), int(HxAudioBuffer::Stereo));
    // Nothing left to mix: a cleared output and no output.
    system->nextCycle();
    QVERIFY(!sink.process());
    QCOMPARE(sample(&sink, 0), 0.0f);
}

void tst_HxAudioProcess::ignoresSelfAndDuplicateSources()
{
    auto system = makeFakeSystem();
    ConstantProcess source(1.0f);
    HxAudioProcess sink;
    QSignalSpy added(&sink, &HxAudioProcess::sourceAddedSignal);
    sink.addSource(&source);
    sink.addSource(&source);
    sink.addSource(&sink);
    sink.addSource(&source, true, 5); // no such port
    QCOMPARE(sink.sourceCount(), 1);
    QCOMPARE(added.count(), 1);
    sink.removeSource(&sink);
    sink.removeAllSources();
    QCOMPARE(sink.sourceCount(), 0);
}

void tst_HxAudioProcess::destructionDetachesFromEveryConsumer()
{
    auto system = makeFakeSystem();
    auto *shared = new ConstantProcess(1.0f);
    HxAudioProcess b, c;
    b.addSource(shared);
    c.addSource(shared);
    QVERIFY(system->processes().contains(shared));
    delete shared;
    QCOMPARE(b.sourceCount(), 0);
    QCOMPARE(c.sourceCount(), 0);
    QVERIFY(!system->processes().contains(shared));
    system->nextCycle();
    QVERIFY(!b.process());
}

void tst_HxAudioProcess::lockReturnsAtOnceWhenIdle()
{
    auto system = makeFakeSystem();
    HxAudioProcess p;
    QElapsedTimer timer;
    timer.start();
    p.lock();
    p.lock(); // nested
    QCOMPARE(p.lockCount(), 2);
    // While locked the process is skipped.
    system->nextCycle();
    QVERIFY(!p.beginProcess());
    p.unlock();
    p.unlock();
    p.unlock(); // unmatched: stays at 0
    QCOMPARE(p.lockCount(), 0);
    QVERIFY(timer.elapsed() < 400);
}

void tst_HxAudioProcess::lockWaitsForARunHeldOpen()
{
    auto system = makeFakeSystem();
    HoldingProcess p;
    system->nextCycle();
    std::thread driver([&] { p.process(); });
    for (int i = 0; i < 2000 && !p.inside.load(); ++i)
        sleepMs(1);
    QVERIFY(p.inside.load());
    std::thread releaser([&] {
        sleepMs(30);
        p.letGo.store(true);
    });
    p.lock();
    const bool wasLetGo = p.letGo.load();
    const bool stillRunning = p.isRunning();
    p.unlock();
    releaser.join();
    driver.join();
    QVERIFY(wasLetGo);
    QVERIFY(!stillRunning);
}

void tst_HxAudioProcess::lockWaitsWhileAnInsertPullsItsHost()
{
    // The insert asks its host for the block inside the host's own run; that second
    // request must not make the host look idle to lock().
    auto system = makeFakeSystem();
    ConstantProcess source(1.0f);
    HxAudioProcess host;
    host.addSource(&source);
    auto *insert = new HoldingProcess(&host);
    host.insertProcess(insert);
    system->nextCycle();
    std::thread driver([&] { host.process(); });
    for (int i = 0; i < 2000 && !insert->inside.load(); ++i)
        sleepMs(1);
    QVERIFY(insert->inside.load());
    QVERIFY(host.isRunning());
    std::thread releaser([&] {
        sleepMs(30);
        insert->letGo.store(true);
    });
    host.lock();
    const bool wasLetGo = insert->letGo.load();
    host.unlock();
    releaser.join();
    driver.join();
    QVERIFY(wasLetGo);
}

void tst_HxAudioProcess::stressGraphChangesWhileDriverRuns()
{
    FakeAudio::Config config;
    config.frames = 32;
    auto system = makeFakeSystem(config);
    FakeAudio *driver = fakeOf(system.get());
    QVERIFY(driver->hasDriver());
    auto *device = static_cast<HxAudioDevice *>(driver->deviceProcessor());
    HxBus *bus = device->busForOutputPort(QStringLiteral("Stereo"));
    QVERIFY(bus);
    auto *output = static_cast<HxAudioProcess *>(bus);

    ConstantProcess a(1.0f), b(2.0f);
    HxAudioProcess mixer;
    mixer.addSource(&a);
    output->addSource(&mixer);

    std::atomic<bool> stop{false};
    std::atomic<int> periods{0};
    std::thread thread([&] {
        while (!stop.load()) {
            driver->runDevice();
            periods.fetch_add(1);
            std::this_thread::yield();
        }
    });
    QElapsedTimer timer;
    timer.start();
    int changes = 0;
    for (int i = 0; i < 3000 && timer.elapsed() < 4000; ++i) {
        mixer.addSource(&b);
        mixer.removeSource(&b);
        auto *gain = new GainProcess(0.5f);
        mixer.insertProcess(gain);
        if (i % 2)
            output->insertProcess(new GainProcess(2.0f));
        mixer.removeAllInserts(true);
        output->removeAllInserts(true);
        changes += 4;
    }
    stop.store(true);
    thread.join();
    QVERIFY(changes >= 1000);
    QVERIFY(periods.load() > 0);
    QCOMPARE(mixer.lockCount(), 0);
    // Settled: the graph still produces the plain sum.
    driver->runDevice();
    QCOMPARE(driver->outputBuffers[0][0], 1.0f);
    QCOMPARE(driver->outputBuffers[1][31], 2.0f);
    output->removeAllSources();
}

QTEST_GUILESS_MAIN(tst_HxAudioProcess)
#include "tst_hxaudioprocess.moc"
