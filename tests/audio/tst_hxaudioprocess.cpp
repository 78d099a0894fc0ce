/*
 * Checks the graph of audio processes: how a block is pulled through sources and inserts, how
 * buffers widen, how lock() deals with a running process, who deletes what, and what is stored. A
 * typical test builds a small graph on a fake system, calls nextCycle() and then process(), as a
 * process asked again within a cycle just repeats its stored answer. A ConstantProcess gives its
 * value on channel 0 and one more on each further channel, which makes sums easy to trace. The
 * threaded tests hold a run open or change the graph while a second thread pulls. Where a test has
 * a system, it is declared before the processes so that it outlives them.
 */
#include "audio/driver/hxaudiodevice.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/graph/hxaudiobus.h"
#include "audio/graph/hxaudioport.h"
#include "audio/graph/hxaudioprocess.h"
#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxpinnode.h"
#include "audio/graph/ihxaudioprocessobserver.h"
#include "core/hxtime.h"
#include "tests/shared/graphrig.h"

#include <QDomDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <thread>

namespace {

// A process whose run can be held open by the test: it signals that it runs, then waits
// (bounded) until it is let go. Optionally it pulls another process while open.
class HoldingProcess : public HxAudioProcess
{
public:
    // pullFirst is borrowed and is not registered as a source. It is simply asked for its block
    // from inside the run, which lets an insert call back into its own host.
    explicit HoldingProcess(HxAudioProcess *pullFirst = nullptr)
        : m_pull(pullFirst)
    {
        setBusType(HxAudioBuffer::Stereo);
    }
    bool process() override
    {
        // When the run is refused, the stored answer is returned and endProcess() is not reached,
        // so begin and end stay paired.
        if (!beginProcess())
            return hasOutput();
        if (m_pull)
            m_pull->process();
        // Set after the pull, so a test that sees it knows the nested request has already
        // returned.
        inside.store(true);
        // 2000 waits of 1 ms bound the hold at a few seconds, so a test that does not let go ends
        // instead of hanging.
        for (int i = 0; i < 2000 && !letGo.load(); ++i)
            sleepMs(1);
        endProcess(true);
        return true;
    }
    // The running thread sets inside and reads letGo; the test's threads do the reverse. Both are
    // atomic for that reason.
    std::atomic<bool> inside{false};
    std::atomic<bool> letGo{false};

private:
    HxAudioProcess *m_pull;
};

// Answers registrations with a stand-in and records every call in order.
class RecordingObserver : public IHxAudioProcessObserver
{
public:
    // With no answer set, the process itself is returned, which means that nothing stands in for
    // it.
    HxAudioProcess *registerProcess(HxAudioProcess *process) override
    {
        calls << QStringLiteral("register");
        return answer ? answer : process;
    }
    void unregisterProcess(HxAudioProcess *) override { calls << QStringLiteral("unregister"); }

    QStringList calls;
    HxAudioProcess *answer = nullptr;
};

// Records, at each change of the audio system's suspension, how many channels the watched
// process has at that moment.
struct WatchingAudio : FakeAudio
{
    using FakeAudio::FakeAudio;
    // The width is read before the base call, so "suspend:2" is the width just before the driver
    // stops and "resume:16" the width just before it goes on. Calls that do not change the state
    // leave no entry.
    void setSuspended(bool suspended) override
    {
        if (watched && suspended != isSuspendedBySystem())
            seen << QStringLiteral("%1:%2")
                        .arg(suspended ? "suspend" : "resume")
                        .arg(watched->channelCount());
        FakeAudio::setSuspended(suspended);
    }
    // Borrowed. It has to be reset before the process dies, because a later suspension would read
    // through it.
    HxAudioProcess *watched = nullptr;
    QStringList seen;
};

// Reads the block already in the buffer; it does not run the process.
float sample(HxAudioProcess *p, int channel, int frame = 0)
{
    return p->outputBuffer()->channel(channel)[frame];
}

} // namespace

class tst_HxAudioProcess : public QObject
{
    Q_OBJECT

private slots:
    void busTypeFollowsThePinCount_data();
    void busTypeFollowsThePinCount();
    void diamondRunsSharedSourceOncePerCycle();
    void mixesSourcesWithOutput_data();
    void mixesSourcesWithOutput();
    void insertChainOfTwoGains();
    void widensToHoldTheWidestSource_data();
    void widensToHoldTheWidestSource();
    void widthNeverNarrows();
    void ignoresSelfAndDuplicateSources();
    void destructionDetachesFromEveryConsumer();
    void lockWhenIdleNestsAndSkipsTheProcess();
    void lockWaitsForARunHeldOpen();
    void lockWaitsWhileAnInsertPullsItsHost();
    void stressGraphChangesWhileDriverRuns();
    void removeInsertAt_data();
    void removeInsertAt();
    void observerProtocol_data();
    void observerProtocol();
    void sourceQueriesAndRemoval_data();
    void sourceQueriesAndRemoval();
    void disabledProcessAnswersNoOutput();
    void portMixesItsSourcesIntoItsOwnBuffer_data();
    void portMixesItsSourcesIntoItsOwnBuffer();
    void pinBufferServesInputPinsOnly_data();
    void pinBufferServesInputPinsOnly();
    void attributesRoundTrip_data();
    void attributesRoundTrip();
    void outputHelpersAndIdentity();
    void busTypeChangeHappensWhileSuspended_data();
    void busTypeChangeHappensWhileSuspended();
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
        // b and c both ask for a's block, yet the count goes up by one a cycle: whoever asks
        // second gets the stored result.
        QCOMPARE(a.runs.load(), cycle);
        QVERIFY(a.isOutputShared());
    }
    // Both paths carry a's block, so d adds it twice: 1 + 1 = 2 on the left and 2 + 2 = 4 on the
    // right.
    QCOMPARE(sample(&d, 0), 2.0f);
    QCOMPARE(sample(&d, 1, 63), 4.0f);
    // Asked again in the same cycle: the stored result, no new run.
    QVERIFY(d.process());
    QCOMPARE(a.runs.load(), 5);
}

// Only sources that report output count, so the expected left sample is the sum of the enabled
// values 1 and 10.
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
    // Each source with output is one higher on the right. With both on, that is 11 on the left and
    // 11 + 1 + 1 = 13 on the right.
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
    // The first insert reads the host and the next one reads its predecessor; the last result
    // becomes the host's output. From 1 and 2 this gives 1 * 2 * 3 = 6 on the left and 2 * 2 * 3 =
    // 12 on the right.
    QCOMPARE(doubler->sources(), QList<HxAudioProcess *>{&host});
    QCOMPARE(tripler->sources(), QList<HxAudioProcess *>{doubler});
    system->nextCycle();
    QVERIFY(host.process());
    QCOMPARE(sample(&host, 0), 6.0f);
    QCOMPARE(sample(&host, 1), 12.0f);
    // The first insert has the host as its source and so asks it for a block during the host's own
    // run. That request must not pull the source again.
    QCOMPARE(source.runs.load(), 1);

    host.removeInsert(doubler, true); // owned: deleted
    // The chain closes over the gap: the tripler reads the host now, not the deleted doubler.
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
    // Asking back tells whether the count has a layout of its own: the type found for it must have
    // exactly that many channels.
    const bool hasLayout = HxAudioBuffer::channelCountOfBusType(named) == sourceChannels;
    ConstantProcess source(1.0f, hasLayout ? named : HxAudioBuffer::NoBusType);
    // Without a layout the buffer is sized directly, and the sink has to go by the plain channel
    // count.
    if (!hasLayout)
        source.outputBuffer()->resize(source.blockSize(), sourceChannels);
    HxAudioProcess sink;
    QCOMPARE(sink.channelCount(), 0);
    sink.addSource(&source, false);
    // Not an equality, because a count such as 3 has no layout of its own and is held in a wider
    // one.
    QVERIFY(sink.channelCount() >= sourceChannels);
    QCOMPARE(sink.busType(), busTypeToHold(sourceChannels));
    // With a layout on both sides every source channel arrives.
    system->nextCycle();
    QVERIFY(sink.process());
    if (hasLayout)
        QCOMPARE(sample(&sink, sourceChannels - 1), float(sourceChannels));
}

// Sources can widen a process but not narrow it, whether a smaller one joins or the last one
// leaves. Narrowing takes an explicit setBusType().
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
    // The rejected calls must be silent too: listeners hear of one source, not four.
    QSignalSpy added(&sink, &HxAudioProcess::sourceAddedSignal);
    sink.addSource(&source);
    sink.addSource(&source);
    sink.addSource(&sink);
    sink.addSource(&source, true, 5); // no such port
    QCOMPARE(sink.sourceCount(), 1);
    QCOMPARE(added.count(), 1);
    // Removing a process that is not a source does nothing.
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
    // b and c still list the process when it dies. Its destructor has to strike it from both, or
    // the next pull would follow a dangling pointer.
    delete shared;
    QCOMPARE(b.sourceCount(), 0);
    QCOMPARE(c.sourceCount(), 0);
    // shared is used as a bare address here and is no longer dereferenced.
    QVERIFY(!system->processes().contains(shared));
    system->nextCycle();
    QVERIFY(!b.process());
}

void tst_HxAudioProcess::lockWhenIdleNestsAndSkipsTheProcess()
{
    auto system = makeFakeSystem();
    HxAudioProcess p;
    p.lock(); // idle: returns without waiting for a cycle
    p.lock(); // nested
    // Locks are counted, so the process stays locked until each lock() has met its unlock().
    QCOMPARE(p.lockCount(), 2);
    // While locked the process is skipped.
    system->nextCycle();
    QVERIFY(!p.beginProcess());
    p.unlock();
    p.unlock();
    p.unlock(); // unmatched: stays at 0
    QCOMPARE(p.lockCount(), 0);
}

void tst_HxAudioProcess::lockWaitsForARunHeldOpen()
{
    auto system = makeFakeSystem();
    HoldingProcess p;
    system->nextCycle();
    // The run is held open on a thread of its own, because the test's thread is about to wait for
    // it in lock().
    std::thread driver([&] { p.process(); });
    for (int i = 0; i < 2000 && !p.inside.load(); ++i)
        sleepMs(1);
    QVERIFY(p.inside.load());
    // The test's thread will be stuck in lock(), so a third thread has to end the run, late enough
    // for lock() to be waiting by then.
    std::thread releaser([&] {
        sleepMs(30);
        p.letGo.store(true);
    });
    p.lock();
    // Read while the lock is still held: a lock() that returned too early would find letGo false.
    // The checks themselves come after the joins, since a failing QVERIFY returns at once and a
    // std::thread must not be destroyed while joinable.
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
    // The order inside one run is: the host begins, its source is pulled, the insert begins, asks
    // the host again, gets an answer without a new run, and only then sets inside.
    auto *insert = new HoldingProcess(&host);
    host.insertProcess(insert);
    system->nextCycle();
    std::thread driver([&] { host.process(); });
    for (int i = 0; i < 2000 && !insert->inside.load(); ++i)
        sleepMs(1);
    QVERIFY(insert->inside.load());
    // This would be false if the nested request had closed the host's run on its way out.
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
    // Short periods give the two threads more chances to meet.
    config.frames = 32;
    auto system = makeFakeSystem(config);
    FakeAudio *driver = fakeOf(system.get());
    QVERIFY(driver->hasDriver());
    auto *device = static_cast<HxAudioDevice *>(driver->deviceProcessor());
    HxBus *bus = device->busForOutputPort(QStringLiteral("Stereo"));
    QVERIFY(bus);
    auto *output = static_cast<HxAudioProcess *>(bus);

    // The lasting path is a through mixer to the output bus. b and the gains come and go around it
    // while the other thread plays periods.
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
    // Goes on until both sides have done enough beside each other; the bound only ends a
    // run that no longer makes progress.
    const QDeadlineTimer bound(60000);
    int changes = 0;
    for (int i = 0; (changes < 1000 || periods.load() < 100) && !bound.hasExpired(); ++i) {
        mixer.addSource(&b);
        mixer.removeSource(&b);
        auto *gain = new GainProcess(0.5f);
        mixer.insertProcess(gain);
        // Inserting every other round makes the removal on the output bus meet an empty chain as
        // well as a filled one.
        if (i % 2)
            output->insertProcess(new GainProcess(2.0f));
        // Deletes the gain just made. The removal has to keep the driver's thread out of the
        // process meanwhile, or that thread could run a deleted insert.
        mixer.removeAllInserts(true);
        output->removeAllInserts(true);
        // Counts the two source changes and two insert changes on mixer, so 250 rounds make 1000.
        // The work on the output bus is left out.
        changes += 4;
    }
    // The thread is joined before the checks, because a failing one returns while the thread would
    // still be using the graph.
    stop.store(true);
    thread.join();
    QVERIFY(changes >= 1000);
    QVERIFY(periods.load() >= 100);
    // Each change has given back the locks it took, whichever thread it met.
    QCOMPARE(mixer.lockCount(), 0);
    // Settled: the graph still produces the plain sum.
    driver->runDevice();
    // Just a is left, with 1 and 2. A forgotten b would make this 3, a forgotten gain of 0.5 would
    // halve it.
    QCOMPARE(driver->outputBuffers[0][0], 1.0f);
    QCOMPARE(driver->outputBuffers[1][31], 2.0f);
    // mixer is a local while the bus belongs to the device, so the link is cut before mixer goes.
    output->removeAllSources();
}

void tst_HxAudioProcess::removeInsertAt_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("deleteIt");
    QTest::addColumn<bool>("ownsInserts");
    // Spells the inserts that remain, in order. The expected left sample is the source's 1.0 times
    // their gains, so "t" gives 3 and "dt" gives 6.
    QTest::addColumn<QString>("chainLeft");
    QTest::addColumn<bool>("removedDeleted");
    QTest::addColumn<float>("left");

    // Source 1.0 through a doubler (d) and a tripler (t).
    QTest::newRow("firstDeletedWhenOwned") << 0 << true << true << "t" << true << 3.0f;
    // Asking for deletion is not enough: an insert is deleted only if the host owns its inserts as
    // well.
    QTest::newRow("firstKeptWhenNotOwned") << 0 << true << false << "t" << false << 3.0f;
    QTest::newRow("firstKeptWithoutDelete") << 0 << false << true << "t" << false << 3.0f;
    QTest::newRow("lastRemoved") << 1 << true << true << "d" << true << 2.0f;
    // An index outside the chain changes nothing, whether below zero or past the end.
    QTest::newRow("negativeIndexIgnored") << -1 << true << true << "dt" << false << 6.0f;
    QTest::newRow("pastTheEndIgnored") << 2 << true << true << "dt" << false << 6.0f;
}

void tst_HxAudioProcess::removeInsertAt()
{
    QFETCH(int, index);
    QFETCH(bool, deleteIt);
    QFETCH(bool, ownsInserts);
    QFETCH(QString, chainLeft);
    QFETCH(bool, removedDeleted);
    QFETCH(float, left);
    auto system = makeFakeSystem();
    ConstantProcess source(1.0f);
    HxAudioProcess host;
    host.setOwnsInserts(ownsInserts);
    host.addSource(&source);
    // Guarded pointers, since depending on the row the host may delete one of the two.
    QPointer<HxAudioProcess> doubler = new GainProcess(2.0f);
    QPointer<HxAudioProcess> tripler = new GainProcess(3.0f);
    host.insertProcess(doubler);
    host.insertProcess(tripler);
    const QPointer<HxAudioProcess> removed = index == 0 ? doubler : index == 1 ? tripler : nullptr;

    host.removeInsertAt(index, deleteIt);

    QString chain;
    for (HxAudioProcess *insert : host.inserts())
        chain += insert == doubler ? QLatin1Char('d') : QLatin1Char('t');
    QCOMPARE(chain, chainLeft);
    if (removed) {
        QCOMPARE(removed.isNull(), removedDeleted);
        // A removed insert that lives on keeps no link into the chain it left.
        if (!removed.isNull())
            QCOMPARE(removed->sourceCount(), 0);
    }
    // The chain left is wired to the host again and still runs.
    QCOMPARE(host.inserts().first()->sources(), QList<HxAudioProcess *>{&host});
    system->nextCycle();
    QVERIFY(host.process());
    QCOMPARE(sample(&host, 0), left);
    // An insert taken out alive has left the host, so the test has to delete it.
    if (removed && !removed.isNull())
        delete removed.data();
    // The list is copied first because the next call empties the chain. Passing false keeps the
    // inserts alive in owning and non-owning rows alike, which leaves their deletion to the test.
    const QList<HxAudioProcess *> remaining = host.inserts();
    host.removeAllInserts(false);
    qDeleteAll(remaining);
}

void tst_HxAudioProcess::observerProtocol_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("calls");
    // Stays empty for a script that has no set step.
    QTest::addColumn<QString>("lastSetAnswer");
    QTest::addColumn<bool>("observerKept");

    // set: setObserver; clear: clearObserver; on/off: setObserving.
    QTest::newRow("setWhileNotObservingAnswersTheProcess")
        << "set" << QStringList() << "process" << true;
    QTest::newRow("setWhileObservingRegisters")
        << "on set" << QStringList{"register"} << "standIn" << true;
    QTest::newRow("observingWithoutObserverCallsNothing")
        << "on off" << QStringList() << "" << false;
    QTest::newRow("onlyRealChangesCall")
        << "set on on off off" << QStringList{"register", "unregister"} << "process" << true;
    QTest::newRow("clearWhileObservingUnregisters")
        << "set on clear" << QStringList{"register", "unregister"} << "process" << false;
    QTest::newRow("clearWhileNotObservingIsSilent")
        << "set clear" << QStringList() << "process" << false;
    // Observing is a switch of its own. Clearing the observer unregisters it but leaves the switch
    // on, so the next observer is registered as soon as it is set.
    QTest::newRow("observingSurvivesAClear")
        << "set on clear set" << QStringList{"register", "unregister", "register"} << "standIn"
        << true;
}

void tst_HxAudioProcess::observerProtocol()
{
    QFETCH(QString, script);
    QFETCH(QStringList, calls);
    QFETCH(QString, lastSetAnswer);
    QFETCH(bool, observerKept);
    // Observers need no audio system, so none is built here.
    HxAudioProcess process, standIn;
    RecordingObserver observer;
    observer.answer = &standIn;
    QString answer;
    for (const QString &step : script.split(QLatin1Char(' '))) {
        if (step == QLatin1String("set")) {
            HxAudioProcess *got = process.setObserver(&observer);
            answer = got == &process ? QStringLiteral("process") : QStringLiteral("standIn");
        } else if (step == QLatin1String("clear")) {
            process.clearObserver();
        } else {
            // Any word that is neither set nor clear ends up here, and all but "on" switch
            // observing off.
            process.setObserving(step == QLatin1String("on"));
        }
    }
    QCOMPARE(observer.calls, calls);
    QCOMPARE(answer, lastSetAnswer);
    QCOMPARE(process.observer() == &observer, observerKept);
}

void tst_HxAudioProcess::sourceQueriesAndRemoval_data()
{
    QTest::addColumn<bool>("ownsSources");
    QTest::newRow("notOwned") << false;
    QTest::newRow("owned") << true;
}

void tst_HxAudioProcess::sourceQueriesAndRemoval()
{
    QFETCH(bool, ownsSources);
    auto system = makeFakeSystem();
    HxAudioProcess sink;
    sink.setOwnsSources(ownsSources);
    // On the heap, since an owning sink deletes its sources. The guarded pointers show afterwards
    // whether it did.
    QPointer<HxAudioProcess> mono = new ConstantProcess(1.0f, HxAudioBuffer::Mono);
    QPointer<HxAudioProcess> stereo = new ConstantProcess(10.0f, HxAudioBuffer::Stereo);
    HxAudioProcess stranger;
    sink.addSource(mono, false);
    sink.addSource(stereo, false);

    // -1 counts across the ports. A port that does not exist, such as 7, counts as empty rather
    // than as an error.
    QCOMPARE(sink.sourceCount(-1), 2);
    QCOMPARE(sink.sourceCount(0), 2);
    QCOMPARE(sink.sourceCount(7), 0);
    QCOMPARE(sink.sources(7), QList<HxAudioProcess *>());
    // The sum over the sources, 1 + 2 = 3, not the width of the mix, which is stereo.
    QCOMPARE(sink.sourceChannelCount(), 3);
    QVERIFY(sink.hasSource(stereo));
    QVERIFY(!sink.hasSource(&stranger));
    QCOMPARE(sink.inputPorts().size(), 1);
    QCOMPARE(sink.inputPorts().first()->sources(), (QList<HxAudioProcess *>{mono, stereo}));

    // A consumer going away changes nothing for its source.
    mono->sinkDestroyed(&sink);
    QVERIFY(sink.hasSource(mono));

    QSignalSpy removedSpy(&sink, &HxAudioProcess::sourceRemovedSignal);
    sink.removeSource(&stranger);
    QCOMPARE(removedSpy.count(), 0);
    // Taken now because mono turns null if the sink deletes it, while the comparison with the
    // signal's argument needs the address in the row without ownership.
    HxAudioProcess *const monoAddress = mono;
    sink.removeSource(mono);
    QCOMPARE(removedSpy.count(), 1);
    // A deleted source is reported as null.
    QCOMPARE(removedSpy.at(0).at(1).value<HxAudioProcess *>(), ownsSources ? nullptr : monoAddress);
    QCOMPARE(mono.isNull(), ownsSources);
    QCOMPARE(sink.sourceChannelCount(), 2);
    QCOMPARE(sink.busType(), int(HxAudioBuffer::Stereo));

    sink.removeAllSources(0);
    QCOMPARE(sink.sourceCount(-1), 0);
    QCOMPARE(stereo.isNull(), ownsSources);
    // Removing never narrows.
    QCOMPARE(sink.busType(), int(HxAudioBuffer::Stereo));
    // Where the sink has deleted the sources these pointers are null, and deleting null does
    // nothing, so both rows can end the same way.
    delete mono.data();
    delete stereo.data();
}

void tst_HxAudioProcess::disabledProcessAnswersNoOutput()
{
    auto system = makeFakeSystem();
    ConstantProcess source(1.0f);
    HxAudioProcess sink;
    sink.addSource(&source);
    system->nextCycle();
    QVERIFY(sink.process());
    sink.setDisabled(true);
    system->nextCycle();
    QVERIFY(!sink.process());
    // The count stays at 1: a disabled process does not even pull its source.
    QCOMPARE(source.runs.load(), 1);
    // The answer holds for a second request in the same cycle too; the block from before does not
    // come back.
    QVERIFY(!sink.process());
    sink.setDisabled(false);
    system->nextCycle();
    QVERIFY(sink.process());
    // Enabling resumes with the next cycle, and the skipped one is not made up for.
    QCOMPARE(source.runs.load(), 2);
    QCOMPARE(sample(&sink, 1), 2.0f);
}

void tst_HxAudioProcess::portMixesItsSourcesIntoItsOwnBuffer_data()
{
    // A port mixes by the same rule as a process's own pull.
    mixesSourcesWithOutput_data();
}

void tst_HxAudioProcess::portMixesItsSourcesIntoItsOwnBuffer()
{
    QFETCH(bool, firstHasOutput);
    QFETCH(bool, secondHasOutput);
    QFETCH(bool, expectedOutput);
    QFETCH(float, expectedLeft);
    auto system = makeFakeSystem();
    // third is taken out again before mixing. If one of its two entries survived, the left sample
    // would be off by 100.
    ConstantProcess first(1.0f), second(10.0f), third(100.0f);
    HxAudioPort port(3, 5);
    QCOMPARE(port.kind(), 3);
    QCOMPARE(port.portIndex(), 5);
    port.setKind(1);
    port.setPortIndex(2);
    QCOMPARE(port.kind(), 1);
    QCOMPARE(port.portIndex(), 2);
    QCOMPARE(port.name(), QStringLiteral("Audio Port"));
    // The port gets its frame count from the system, but the test has to give it a channel layout
    // before it can mix.
    QCOMPARE(port.buffer()->frameCount(), system->blockSize());
    port.buffer()->setBusType(HxAudioBuffer::Stereo);

    // The port's own list takes duplicates; removal takes every occurrence.
    port.addSource(&third);
    port.addSource(&first);
    port.addSource(&third);
    QCOMPARE(port.sourceCount(), 3);
    port.removeSource(&third);
    QCOMPARE(port.sources(), QList<HxAudioProcess *>{&first});
    port.addSource(&second);

    first.enabled = firstHasOutput;
    second.enabled = secondHasOutput;
    system->nextCycle();
    port.mixSources(); // a stale block must not survive into the next cycle
    system->nextCycle();
    // The same sums as for a process: with both sources on, 11 on the left and 13 on the right.
    QCOMPARE(port.mixSources(), expectedOutput);
    QCOMPARE(port.buffer()->channel(0)[0], expectedLeft);
    QCOMPARE(port.buffer()->channel(1)[0],
             expectedOutput ? expectedLeft + float(firstHasOutput) + float(secondHasOutput) : 0.0f);
    port.removeAllSources();
    QCOMPARE(port.sourceCount(), 0);
}

void tst_HxAudioProcess::pinBufferServesInputPinsOnly_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("expectedChannel"); // -1: none
    QTest::newRow("inputLeft") << int(HxBusNode::Input) << 0 << 0;
    QTest::newRow("inputRight") << int(HxBusNode::Input) << 1 << 1;
    // The stereo process has channels 0 and 1, so channel 2 has no buffer and the answer is null.
    QTest::newRow("inputBeyondTheBuffer") << int(HxBusNode::Input) << 2 << -1;
    QTest::newRow("outputPin") << int(HxBusNode::Output) << 0 << -1;
}

void tst_HxAudioProcess::pinBufferServesInputPinsOnly()
{
    QFETCH(int, direction);
    QFETCH(int, channel);
    QFETCH(int, expectedChannel);
    auto system = makeFakeSystem();
    HxAudioProcess process;
    process.setBusType(HxAudioBuffer::Stereo);
    HxBusNode port(QStringLiteral("In"), direction);
    HxPinNode pin(&port, QStringLiteral("L"), 0);
    // The channel set here selects the buffer the pin is given.
    pin.setChannel(channel);
    QCOMPARE(process.pinBuffer(&pin),
             expectedChannel < 0 ? nullptr : process.outputChannel(expectedChannel));
    // A null pin is allowed and answers null.
    QVERIFY(!process.pinBuffer(nullptr));
}

void tst_HxAudioProcess::attributesRoundTrip_data()
{
    QTest::addColumn<QString>("stored"); // attributes of the properties element
    QTest::addColumn<int>("iD");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("busType");
    QTest::newRow("all") << R"(iD="7" x="-12" y="340" busType="1")" << 7 << -12 << 340
                         << int(HxAudioBuffer::Mono);
    // Missing position and id read as 0; a missing bus type keeps the current one.
    QTest::newRow("none") << "" << 0 << 0 << 0 << int(HxAudioBuffer::Stereo);
}

void tst_HxAudioProcess::attributesRoundTrip()
{
    QFETCH(QString, stored);
    QFETCH(int, iD);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, busType);
    auto system = makeFakeSystem();
    QDomDocument document;
    // The row's text becomes the attributes of a single element, so an empty text gives an element
    // without any.
    QVERIFY(document.setContent(QStringLiteral("<p %1/>").arg(stored)));
    HxAudioProcess loaded;
    loaded.setBusType(HxAudioBuffer::Stereo);
    // 99 occurs in neither row, so reading 0 afterwards shows that a missing position is reset and
    // not just left alone.
    loaded.setX(99);
    loaded.setY(99);
    // A null first element is accepted; the attributes are read from the second, and saving below
    // follows the same pattern.
    QVERIFY(loaded.loadAttributes(QDomElement(), document.documentElement()));
    QCOMPARE(loaded.iD(), iD);
    QCOMPARE(loaded.x(), x);
    QCOMPARE(loaded.y(), y);
    QCOMPARE(loaded.busType(), busType);
    // Loading a bus type also resizes the buffer, so the channel count has to agree with it.
    QCOMPARE(loaded.channelCount(), HxAudioBuffer::channelCountOfBusType(busType));

    QDomElement saved = document.createElement(QStringLiteral("p"));
    QVERIFY(loaded.saveAttributes(QDomElement(), saved));
    QCOMPARE(saved.attribute(QStringLiteral("iD")).toInt(), iD);
    QCOMPARE(saved.attribute(QStringLiteral("x")).toInt(), x);
    QCOMPARE(saved.attribute(QStringLiteral("y")).toInt(), y);
    QCOMPARE(saved.attribute(QStringLiteral("busType")).toInt(), busType);
}

void tst_HxAudioProcess::outputHelpersAndIdentity()
{
    auto system = makeFakeSystem();
    ConstantProcess source(4.0f);
    HxAudioProcess copy;
    copy.setBusType(HxAudioBuffer::Stereo);
    system->nextCycle();
    QVERIFY(source.process());
    // Takes the block that the source holds at this moment, so the source must have run first;
    // copy itself is not run.
    copy.copyOutputOf(&source);
    QCOMPARE(sample(&copy, 0), 4.0f);
    // The last frame of the right channel, 4 + 1 = 5, shows that the whole block came over and not
    // just its start.
    QCOMPARE(sample(&copy, 1, system->blockSize() - 1), 5.0f);
    QCOMPARE(copy.outputChannels()[1], copy.outputChannel(1));
    copy.clearOutput();
    QCOMPARE(sample(&copy, 1), 0.0f);

    copy.setBlockSize(32);
    QCOMPARE(copy.blockSize(), 32);
    // A new block size reshapes the buffer at once, without waiting for a run.
    QCOMPARE(copy.outputBuffer()->frameCount(), 32);

    // The name labels the performance record too.
    QCOMPARE(copy.measurementLabel(), QStringLiteral("NO LABEL"));
    copy.setName(QStringLiteral("Copy"));
    QCOMPARE(copy.measurementLabel(), QStringLiteral("Copy"));
    QCOMPARE(copy.name(), QStringLiteral("Copy"));

    // Slots follow creation order modulo 4.
    HxAudioProcess a, b, c, d;
    // If a has slot 3, then b gets 0, c gets 1 and d gets 2. No other process may be made between
    // the four, as it would take a slot of its own.
    QCOMPARE(b.measurementSlot(), (a.measurementSlot() + 1) % 4);
    QCOMPARE(c.measurementSlot(), (a.measurementSlot() + 2) % 4);
    QCOMPARE(d.measurementSlot(), (a.measurementSlot() + 3) % 4);

    // Without a device there is no served port.
    QVERIFY(!copy.devicePort());
    QCOMPARE(copy.portName(true), QString());

    // Bus flags are plain stores, and a bus takes its parent's.
    a.setBusFlag1(true);
    a.setBusFlag2(false);
    QVERIFY(a.busFlag1());
    QVERIFY(!a.busFlag2());
    HxBusNode port(QStringLiteral("Out"), HxBusNode::Output);
    // a is passed as the parent, so its flags have to be set before the bus is made. The mode
    // comes from the port's direction.
    HxAudioBus bus(nullptr, &a, &port);
    QVERIFY(bus.busFlag1());
    QVERIFY(!bus.busFlag2());
    QCOMPARE(bus.mode(), int(HxBusNode::Output));
}

void tst_HxAudioProcess::busTypeFollowsThePinCount_data()
{
    QTest::addColumn<int>("pins");
    QTest::addColumn<int>("busType"); // -1: as a bus of a port without pins
    QTest::newRow("one") << 1 << int(HxAudioBuffer::Mono);
    QTest::newRow("two") << 2 << int(HxAudioBuffer::Stereo);
    QTest::newRow("six") << 6 << int(HxAudioBuffer::Surround51);
    QTest::newRow("eight") << 8 << int(HxAudioBuffer::Surround71);
    QTest::newRow("sixteen") << 16 << int(HxAudioBuffer::Channels16);
    // The counts 3, 4 and 24 match no layout, so the bus keeps the type it would have without
    // pins.
    QTest::newRow("three") << 3 << -1;
    QTest::newRow("four") << 4 << -1;
    QTest::newRow("twenty-four") << 24 << -1;
}

void tst_HxAudioProcess::busTypeFollowsThePinCount()
{
    QFETCH(int, pins);
    QFETCH(int, busType);
    auto system = makeFakeSystem();
    HxBusNode bare(QStringLiteral("Bare"), HxBusNode::Output);
    // Made on a port without pins, this bus supplies the fallback type to compare with, so the
    // test need not name it.
    HxAudioBus plain(nullptr, nullptr, &bare);
    HxBusNode port(QStringLiteral("Out"), HxBusNode::Output);
    // The pins have to be on the port before the bus is made from it, since the layout is checked
    // right after construction.
    for (int i = 0; i < pins; ++i)
        port.addPin(QStringLiteral("Pin %1").arg(i), i);
    HxAudioBus bus(nullptr, nullptr, &port);
    QCOMPARE(bus.busType(), busType < 0 ? plain.busType() : busType);
    if (busType >= 0)
        QCOMPARE(bus.channelCount(), pins);
}

void tst_HxAudioProcess::busTypeChangeHappensWhileSuspended_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("seen");
    QTest::newRow("narrows") << int(HxAudioBuffer::Stereo) << int(HxAudioBuffer::Mono)
                             << QStringList{"suspend:2", "resume:1"};
    QTest::newRow("widens") << int(HxAudioBuffer::Stereo) << int(HxAudioBuffer::Channels16)
                            << QStringList{"suspend:2", "resume:16"};
    QTest::newRow("sameType") << int(HxAudioBuffer::Stereo) << int(HxAudioBuffer::Stereo)
                              << QStringList();
    // Nothing can be reading a buffer without channels (a process being built).
    QTest::newRow("firstType") << int(HxAudioBuffer::NoBusType) << int(HxAudioBuffer::Stereo)
                               << QStringList();
}

void tst_HxAudioProcess::busTypeChangeHappensWhileSuspended()
{
    // A consumer's period copies this process's channels without taking its lock, so the
    // old channels may go only while no period runs.
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QStringList, seen);
    WatchingAudio *audio = nullptr;
    // The factory gives ownership to the system and leaves the test a borrowed pointer, which
    // stays valid while that driver lives.
    HxAudioSys system(nullptr, false, [&audio](IAudioClient *client, HxObject *) {
        auto made = std::make_unique<WatchingAudio>(client, FakeAudio::Config{});
        audio = made.get();
        return made;
    });
    ConstantProcess source(0.5f, from);
    // The consumer makes source part of a graph, as it would be in use. Declared later, it is also
    // destroyed first.
    GainProcess consumer(1.0f);
    consumer.addSource(&source, false, 0);
    // Watching starts after the graph is wired, so suspensions during setup leave no entries.
    audio->watched = &source;
    source.setBusType(to);
    QCOMPARE(source.busType(), to);
    audio->watched = nullptr; // the process goes before the system
    QCOMPARE(audio->seen, seen);
    // Whatever was suspended for the change has been resumed, also in the rows where nothing was
    // suspended.
    QCOMPARE(system.suspendCount(), 0);
}

QTEST_GUILESS_MAIN(tst_HxAudioProcess)
#include "tst_hxaudioprocess.moc"
