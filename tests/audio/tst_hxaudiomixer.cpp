/*
 * Checks the mixer on a fake driver: how default channels find their ports, how port and driver
 * changes rewire them, and how the mixer's thread, meters and references behave. MixerRig builds
 * the surroundings and takes them down in a fixed order, as the mixer and the solo server are
 * reached through instance() and the system keeps a pointer to the mixer. RecordingAudio logs
 * suspend and resume edges, which lets a test show that rewiring happened while the driver stood
 * still. WorkProcess is run by the mixer's thread and read by the test's, hence its atomics.
 */
#include "audio/driver/hxaudiodevice.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxaudiobus.h"
#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/hxaudiomodules.h"
#include "audio/mixer/hxaudiochannel.h"
#include "audio/mixer/hxaudiomixer.h"
#include "audio/mixer/hxaudiosoloserver.h"
#include "audio/transport/hxtransport.h"
#include "core/qguivalue.h"
#include "tests/shared/graphrig.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// A fake driver object that records every real change of its suspended state.
struct RecordingAudio : FakeAudio
{
    using FakeAudio::FakeAudio;
    // The comparison has to come before the base call, which changes the state it looks at. A call
    // that repeats the current state is passed on but not logged, so one suspend and resume reads
    // {true, false}.
    void setSuspended(bool suspended) override
    {
        if (suspended != isSuspendedBySystem())
            edges << suspended;
        FakeAudio::setSuspended(suspended);
    }
    QList<bool> edges;
};

// Counts its background work and remembers the thread it ran on.
class WorkProcess : public HxAudioProcess
{
public:
    void backgroundWork() override
    {
        runs.fetch_add(1);
        thread.store(QThread::currentThread());
    }
    std::atomic<int> runs{0};
    std::atomic<QThread *> thread{nullptr};
};

// Media devices, a transport, the audio system on a recording fake driver with two stereo
// output ports, the solo server and the mixer, made and unmade in the program's order.
struct MixerRig
{
    // Without a transport the rig shows what the mixer leaves undone: meters do not fall and work
    // processes do not run.
    explicit MixerRig(bool withTransport = true)
    {
        if (withTransport)
            transport = std::make_unique<HxTransport>();
        FakeAudio::Config config;
        config.outputs = 4;
        system = std::make_unique<HxAudioSys>(
            nullptr, false, [config](IAudioClient *client, HxObject *) {
                return std::make_unique<RecordingAudio>(client, config);
            });
        server = std::make_unique<HxAudioSoloServer>();
        // The mixer is reference counted, so the rig holds a plain pointer and gives it back with
        // release() instead of deleting it.
        mixer = new HxAudioMixer;
    }
    // Member order alone would not do: the mixer has no owning pointer, and the transport, though
    // declared before the system, is to end before it. A test that releases the mixer itself sets
    // the pointer to null, so that it is not released twice.
    ~MixerRig()
    {
        if (mixer)
            mixer->release();
        server.reset();
        transport.reset();
        system->deleteDriver();
        system.reset();
    }
    RecordingAudio *driver() const { return static_cast<RecordingAudio *>(system->driver()); }
    // Looked up on each call, because a driver change replaces the device and a kept pointer would
    // go stale.
    HxAudioDevice *device() const { return system->audioDevice(); }
    // Finds a bus that exists already and makes none, unlike busForOutputPort(), so looking leaves
    // the activation log alone. Null means that the port is unknown or has no bus. A device must
    // be there.
    HxAudioProcess *portBus(const QString &port) const
    {
        HxBusNode *node = device()->findPort(port, HxBusNode::Output);
        return node ? qobject_cast<HxAudioProcess *>(node->bus()) : nullptr;
    }

    HxMediaDevices devices; // before the system, so the device registers
    std::unique_ptr<HxTransport> transport;
    std::unique_ptr<HxAudioSys> system;
    std::unique_ptr<HxAudioSoloServer> server;
    HxAudioMixer *mixer = nullptr;
};

} // namespace

class tst_HxAudioMixer : public QObject
{
    Q_OBJECT

private slots:
    void startsWithoutChannels();
    void defaultOutputChannelPlaysThroughTheFirstPort();
    void outputPortSwitchReleasesTheOldBus();
    void outputPortSwitchToTheCurrentPortChangesNothing();
    void outputPortSwitchInsideTheSystemBracketLeavesTheDriverSuspended();
    void driverChangeMovesTheDefaultOutput();
    void driverChangeFeedsTheDefaultInputFromTheFirstInput();
    void removingTheDefaultOutputPromotesTheNext();
    void ordinaryChannelsJoinTheDefaultOutput();
    void mixerMetersFallOnlyWithATransport();
    void threadWorksAndStopsPromptly();
    void modulesMakeAndReleaseTheMixer();
    void busesAreHeldWhileSet_data();
    void busesAreHeldWhileSet();
};

void tst_HxAudioMixer::startsWithoutChannels()
{
    MixerRig rig;
    QCOMPARE(HxAudioMixer::instance(), rig.mixer);
    QCOMPARE(rig.system->mixer(), rig.mixer);
    QCOMPARE(rig.mixer->className(), std::string("HxAudioMixer"));
    QVERIFY(rig.mixer->qt_metacast("HxSingleton<HxAudioMixer>"));
    QVERIFY(rig.mixer->channels().isEmpty());
    QVERIFY(!rig.mixer->defaultInputChannel());
    QVERIFY(!rig.mixer->defaultOutputChannel());
    QVERIFY(rig.mixer->outputPortName().isEmpty());
    QVERIFY(!rig.system->defaultOutputPort());
    // An empty port name is refused with null.
    QVERIFY(!rig.mixer->setOutputPort(QString()));
    // No default channel: no bus taken, no driver channel switched on.
    QVERIFY(!rig.mixer->inputBus() && !rig.mixer->outputBus());
    QVERIFY(rig.driver()->activations.isEmpty());
}

void tst_HxAudioMixer::defaultOutputChannelPlaysThroughTheFirstPort()
{
    MixerRig rig;
    QSignalSpy changed(rig.mixer, &HxAudioMixer::mixerDefaultOutputChannelChanged);
    rig.mixer->createDefaultOutputChannel();
    rig.mixer->createDefaultOutputChannel(); // once only
    HxAudioChannel *output = rig.mixer->defaultOutputChannel();
    QVERIFY(output);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rig.mixer->channels(), QList<HxAudioChannel *>{output});
    // The one reference is the mixer's own; the create call hands none to its caller.
    QCOMPARE(output->refCount(), 1);
    QCOMPARE(output->kind(), int(HxAudioChannel::DefaultOutputKind));
    QCOMPARE(output->label(), std::string("Default Stereo Output"));
    QCOMPARE(output->name(), QStringLiteral("Stereo Out"));
    QVERIFY(output->meteringEnabled());
    QVERIFY(!rig.mixer->defaultInputChannel());
    QCOMPARE(rig.mixer->outputPortName(), QStringLiteral("Software Clock: Stereo"));
    QCOMPARE(rig.system->defaultOutputPort(), rig.device()->findPort("Stereo", HxBusNode::Output));
    QCOMPARE(rig.mixer->outputBus(), rig.portBus("Stereo"));

    ConstantProcess source(0.25f);
    output->addSource(&source, false, 0);
    // A Volume of 1.0 doubles the signal: the source's 0.25 and 1.25 reach the driver as 0.5 and
    // 2.5.
    output->valueByName(QStringLiteral("Volume"))->setValue(1.0);
    rig.driver()->runDevice();
    QCOMPARE(rig.driver()->outputBuffers[0][0], 0.5f);
    QCOMPARE(rig.driver()->outputBuffers[1][63], 2.5f);
    // The first stereo port covers outputs 0 and 1, so output 2 stays silent.
    QCOMPARE(rig.driver()->outputBuffers[2][0], 0.0f);
    // Called by hand rather than waiting for the timer. The right channel's peak of 2.5 arrives in
    // the meter without being cut at 1.0.
    rig.mixer->fallOffMeters();
    QCOMPARE(output->meterValue(1)->value(), 2.5);
    output->removeSource(&source);
}

void tst_HxAudioMixer::outputPortSwitchReleasesTheOldBus()
{
    MixerRig rig;
    rig.mixer->createDefaultOutputChannel();
    HxAudioChannel *output = rig.mixer->defaultOutputChannel();
    QPointer<HxAudioProcess> oldBus = rig.portBus("Stereo");
    QVERIFY(oldBus);
    // Making the new bus beforehand gives the test a signal to connect to. It also switches
    // outputs 2 and 3 on before the log is cleared, which leaves just the old pair's switch-offs
    // to compare below.
    HxAudioProcess *newBus
        = static_cast<HxAudioProcess *>(rig.device()->busForOutputPort("Stereo 3+4"));
    // Whether the driver was stopped at each step of the rewiring.
    QList<bool> suspendedAt;
    // Sender and receiver share a thread, so the lambda runs inside the emit and sees the driver's
    // state at that very step.
    connect(oldBus.data(), &HxAudioProcess::sourceRemovedSignal, this,
            [&] { suspendedAt << rig.driver()->isSuspendedBySystem(); });
    connect(newBus, &HxAudioProcess::sourceAddedSignal, this,
            [&] { suspendedAt << rig.driver()->isSuspendedBySystem(); });
    rig.driver()->edges.clear();
    rig.driver()->activations.clear();

    QCOMPARE(rig.mixer->setOutputPort("Software Clock: Stereo 3+4"), newBus);
    QCOMPARE(suspendedAt, (QList<bool>{true, true}));
    // Removal from the old bus and joining the new one share a single suspension; the driver does
    // not start up in between.
    QCOMPARE(rig.driver()->edges, (QList<bool>{true, false}));
    QVERIFY(!rig.driver()->isSuspended());
    // The mixer held the last reference, so letting go deletes the old bus and switches its two
    // outputs off.
    QVERIFY(!oldBus);
    QVERIFY(!rig.device()->findPort("Stereo", HxBusNode::Output)->bus());
    QCOMPARE(rig.driver()->activations, (QStringList{"out0:0", "out1:0"}));
    QCOMPARE(rig.mixer->outputBus(), newBus);
    QVERIFY(newBus->sources(0).contains(output));
    QCOMPARE(rig.mixer->outputPortName(), QStringLiteral("Software Clock: Stereo 3+4"));
}

void tst_HxAudioMixer::outputPortSwitchToTheCurrentPortChangesNothing()
{
    MixerRig rig;
    // A name that belongs to no present device answers null.
    QVERIFY(!rig.mixer->setOutputPort("Nowhere: Stereo"));
    rig.mixer->createDefaultOutputChannel();
    HxAudioProcess *bus = rig.portBus("Stereo");
    rig.driver()->edges.clear();
    // Choosing the current port still goes through one suspend and resume, but the bus stays the
    // same object and the channel stands in its sources once.
    QCOMPARE(rig.mixer->setOutputPort(rig.mixer->outputPortName()), bus);
    QCOMPARE(rig.driver()->edges, (QList<bool>{true, false}));
    QCOMPARE(rig.portBus("Stereo"), bus);
    QCOMPARE(bus->sources(0), QList<HxAudioProcess *>{rig.mixer->defaultOutputChannel()});
}

void tst_HxAudioMixer::outputPortSwitchInsideTheSystemBracketLeavesTheDriverSuspended()
{
    MixerRig rig;
    rig.mixer->createDefaultOutputChannel();
    // The mixer suspends and resumes within setOutputPort(). That inner resume must not end this
    // outer suspension, so the driver may start again only at the system's own resume().
    rig.system->suspend();
    QVERIFY(rig.mixer->setOutputPort("Software Clock: Out 3"));
    QVERIFY(rig.driver()->isSuspended());
    rig.system->resume();
    QVERIFY(!rig.driver()->isSuspended());
    QCOMPARE(rig.mixer->outputPortName(), QStringLiteral("Software Clock: Out 3"));
}

void tst_HxAudioMixer::driverChangeMovesTheDefaultOutput()
{
    MixerRig rig;
    rig.mixer->createDefaultOutputChannel();
    // Starting from a port other than the first shows that a driver change does not carry the
    // choice over: the channel lands on Alpha's Stereo port.
    rig.mixer->setOutputPort("Software Clock: Stereo 3+4");
    QPointer<HxAudioProcess> oldBus = qobject_cast<HxAudioProcess *>(rig.mixer->outputBus());
    QVERIFY(rig.system->setDriverName("Alpha"));
    QVERIFY(!oldBus);
    QCOMPARE(rig.mixer->outputPortName(), QStringLiteral("Alpha: Stereo"));
    QCOMPARE(rig.mixer->outputBus(), rig.portBus("Stereo"));

    // A driver that fails leaves no device: the mixer lets its bus go.
    rig.driver()->config.failing << QStringLiteral("Beta");
    QVERIFY(!rig.system->setDriverName("Beta"));
    QVERIFY(!rig.mixer->outputBus());
    QVERIFY(rig.mixer->outputPortName().isEmpty());
    // Losing the device costs the channel its bus, not its life.
    QVERIFY(rig.mixer->defaultOutputChannel());
}

void tst_HxAudioMixer::driverChangeFeedsTheDefaultInputFromTheFirstInput()
{
    MixerRig rig;
    HxAudioChannel *input
        = rig.mixer->addChannel(nullptr, HxAudioChannel::DefaultInputKind, nullptr);
    input->release(); // the mixer's reference stays
    QCOMPARE(rig.mixer->defaultInputChannel(), input);
    QVERIFY(rig.system->setDriverName("Alpha"));
    QPointer<HxAudioProcess> oldBus = qobject_cast<HxAudioProcess *>(rig.mixer->inputBus());
    // Clearing the log after the change to Alpha leaves just what the change to Beta switches on.
    rig.driver()->activations.clear();

    QVERIFY(rig.system->setDriverName("Beta"));
    QVERIFY(!oldBus);
    // The new device's first input port ("Stereo", both driver inputs) feeds the channel.
    const QStringList ports = rig.device()->inputPortNames();
    QCOMPARE(ports.value(0), QStringLiteral("Stereo"));
    HxBusNode *first = rig.device()->findPort(ports.first(), HxBusNode::Input);
    QVERIFY(first && first->bus());
    auto *bus = qobject_cast<HxAudioProcess *>(first->bus());
    QCOMPARE(rig.mixer->inputBus(), first->bus());
    QCOMPARE(input->sources(0), QList<HxAudioProcess *>{bus});
    QCOMPARE(rig.driver()->activations, (QStringList{"in0:1", "in1:1"}));
    // Its samples are what the channel hears.
    rig.driver()->inputBuffers[0].assign(rig.driver()->inputBuffers[0].size(), 0.25f);
    rig.driver()->inputBuffers[1].assign(rig.driver()->inputBuffers[1].size(), -0.5f);
    // A process answers from its stored result within a cycle, so the cycle has to advance before
    // the bus is pulled by hand with the new input samples.
    rig.system->nextCycle();
    QVERIFY(bus->process());
    QCOMPARE(bus->outputBuffer()->channel(0)[0], 0.25f);
    QCOMPARE(bus->outputBuffer()->channel(1)[7], -0.5f);
}

void tst_HxAudioMixer::removingTheDefaultOutputPromotesTheNext()
{
    MixerRig rig;
    rig.mixer->createDefaultOutputChannel();
    QPointer<HxAudioChannel> first = rig.mixer->defaultOutputChannel();
    // addChannel() gives its caller a reference on top of the mixer's own, hence the count of 2
    // below. The caller has to release it, or removing the channel would not delete it.
    HxAudioChannel *second
        = rig.mixer->addChannel(nullptr, HxAudioChannel::DefaultOutputKind, nullptr);
    // A second channel of the default kind does not displace the first.
    QCOMPARE(rig.mixer->defaultOutputChannel(), first.data());
    QCOMPARE(second->refCount(), 2);
    second->release();
    // Setting up has logged edges of its own, so the check below starts at this index.
    const int suspends = rig.driver()->edges.size();
    rig.mixer->removeChannel(first);
    QVERIFY(!first);
    QCOMPARE(rig.mixer->defaultOutputChannel(), second);
    QCOMPARE(rig.driver()->edges.mid(suspends), (QList<bool>{true, false}));
    // Promotion makes the second channel the default but does not connect it to the port: the bus
    // is left without sources.
    QVERIFY(rig.portBus("Stereo")->sources(0).isEmpty());
}

void tst_HxAudioMixer::ordinaryChannelsJoinTheDefaultOutput()
{
    MixerRig rig;
    HxAudioChannel *early = rig.mixer->addChannel(nullptr, 0, nullptr);
    early->connectToDefaultOutput(); // no default output yet
    rig.mixer->createDefaultOutputChannel();
    HxAudioChannel *output = rig.mixer->defaultOutputChannel();
    // The call made too early is not remembered; the channel has to ask again once a default
    // output exists.
    QVERIFY(output->sources(0).isEmpty());
    early->connectToDefaultOutput();
    early->connectToDefaultOutput();
    HxAudioChannel *input
        = rig.mixer->addChannel(nullptr, HxAudioChannel::DefaultInputKind, nullptr);
    QCOMPARE(rig.mixer->defaultInputChannel(), input);
    // A default input channel is not fed into the output, so early remains the sole source, and
    // its repeated request added no second entry.
    input->connectToDefaultOutput();
    QCOMPARE(output->sources(0), QList<HxAudioProcess *>{early});
    early->release();
    input->release();
    // Releasing gave back the callers' references. The mixer still holds early, input and the
    // default output.
    QCOMPARE(rig.mixer->channels().size(), 3);
}

void tst_HxAudioMixer::mixerMetersFallOnlyWithATransport()
{
    for (bool withTransport : {true, false}) {
        MixerRig rig(withTransport);
        rig.mixer->createDefaultOutputChannel();
        HxAudioChannel *output = rig.mixer->defaultOutputChannel();
        output->outputBuffer()->channel(0)[0] = 0.8f;
        // Applying the gain notes the 0.8 as a peak, but the meter value stays at 0.0 until a
        // fall-off step picks it up.
        output->applyGain();
        QCOMPARE(rig.mixer->fallOffStep(), 0.04);
        // No running timer has the id -1, so the mixer has to ignore this event.
        QTimerEvent other(-1);
        QCoreApplication::sendEvent(rig.mixer, &other); // not the meter timer
        QCOMPARE(output->meterValue(0)->value(), 0.0);
        // The meter timer's own events reach the meters only while a transport exists.
        if (withTransport) {
            // Here the real timer is awaited, with the event loop running in the meantime.
            QTRY_VERIFY_WITH_TIMEOUT(output->meterValue(0)->value() > 0.0, 5000);
        } else {
            // The meter timer's own event, delivered at once rather than waited for.
            const QList<QAbstractEventDispatcher::TimerInfo> timers
                = QAbstractEventDispatcher::instance()->registeredTimers(rig.mixer);
            bool delivered = false;
            for (const QAbstractEventDispatcher::TimerInfo &timer : timers) {
                // The mixer may have more than one timer, so the meter's is picked by its
                // interval.
                if (timer.interval != HxAudioMixer::MeterIntervalMs)
                    continue;
                QTimerEvent meter(timer.timerId);
                QCoreApplication::sendEvent(rig.mixer, &meter);
                delivered = true;
            }
            // Without a matching timer no event would have been sent, and the unchanged meter
            // below would prove nothing.
            QVERIFY(delivered);
            QCOMPARE(output->meterValue(0)->value(), 0.0);
        }
    }
}

void tst_HxAudioMixer::threadWorksAndStopsPromptly()
{
    {
        // This rig lives in a scope of its own, since its mixer must be gone before the second rig
        // makes another for the same instance().
        MixerRig rig;
        WorkProcess work;
        QVERIFY(rig.mixer->isRunning());
        rig.mixer->addWorkProcess(&work);
        // Two runs, not one: the count goes up before the thread is stored, so a second run proves
        // that the first has stored it.
        QTRY_VERIFY_WITH_TIMEOUT(work.runs.load() >= 2, 5000);
        QCOMPARE(work.thread.load(), static_cast<QThread *>(rig.mixer));
        // Channels change under the same mutex while the thread works.
        for (int i = 0; i < 20; ++i) {
            HxAudioChannel *channel = rig.mixer->addChannel(nullptr, 0, nullptr);
            channel->release();
            // After release() the mixer's reference is the last one, so the channel must not be
            // touched once removed.
            rig.mixer->removeChannel(channel);
        }
        rig.mixer->release();
        // Keeps the rig's destructor from releasing the mixer a second time.
        rig.mixer = nullptr;
        QVERIFY(!HxAudioMixer::instance());
        QVERIFY(!rig.system->mixer());
        // Released means joined: the thread is gone, so no run can follow (ASan would see
        // one touch the freed mixer).
        const int runs = work.runs.load();
        QCoreApplication::processEvents();
        QCOMPARE(work.runs.load(), runs);
    }

    // Without a transport the thread leaves the processes alone.
    MixerRig idle(false);
    WorkProcess resting;
    idle.mixer->addWorkProcess(&resting);
    // Called directly on the test's thread, which settles the outcome without waiting for the
    // mixer's own.
    idle.mixer->threadWork();
    QCOMPARE(resting.runs.load(), 0);
    // resting is destroyed before idle, so it has to leave the list while the mixer's thread is
    // still running.
    idle.mixer->removeWorkProcess(&resting);
}

void tst_HxAudioMixer::modulesMakeAndReleaseTheMixer()
{
    HxMediaDevices devices;
    auto system = makeFakeSystem();
    HxAudioModules modules;
    modules.createSoloServer(nullptr);
    modules.createMixer(nullptr);
    QVERIFY(HxAudioSoloServer::instance());
    QVERIFY(HxAudioMixer::instance());
    QCOMPARE(system->mixer(), HxAudioMixer::instance());
    HxAudioMixer::instance()->createDefaultOutputChannel();
    QVERIFY(system->defaultOutputPort());
    // Released in the reverse of the order of making: the mixer first, then the solo server.
    modules.releaseMixer();
    modules.releaseSoloServer();
    QVERIFY(!HxAudioMixer::instance());
    QVERIFY(!HxAudioSoloServer::instance());
    QVERIFY(!system->mixer());
    system->deleteDriver();
}

void tst_HxAudioMixer::busesAreHeldWhileSet_data()
{
    QTest::addColumn<bool>("input");
    QTest::newRow("input bus") << true;
    QTest::newRow("output bus") << false;
}

void tst_HxAudioMixer::busesAreHeldWhileSet()
{
    QFETCH(bool, input);
    MixerRig rig;
    HxBus *first = rig.device()->busForOutputPort("Stereo 3+4");
    HxBus *second = rig.device()->busForOutputPort("Stereo");
    QVERIFY(first && second);
    // Counts are compared with these starting values, so references held by the device do not
    // matter.
    const int firstRefs = first->refCount();
    const int secondRefs = second->refCount();
    // Both rows use output port buses, even for the input setter, because the reference rule is
    // the same for either direction.
    const auto set = [&](HxBus *bus) {
        input ? rig.mixer->setInputBus(bus) : rig.mixer->setOutputBus(bus);
    };
    const auto current = [&] {
        return input ? rig.mixer->inputBus() : rig.mixer->outputBus();
    };

    set(first);
    set(first); // the same bus again is not held twice
    QCOMPARE(current(), first);
    QCOMPARE(first->refCount(), firstRefs + 1);
    set(second);
    QCOMPARE(current(), second);
    QCOMPARE(first->refCount(), firstRefs);
    // A change drops the old bus's reference and takes one on the new, so just the current bus
    // carries the extra count.
    QCOMPARE(second->refCount(), secondRefs + 1);
    set(nullptr);
    QVERIFY(!current());
    QCOMPARE(second->refCount(), secondRefs);
}

QTEST_GUILESS_MAIN(tst_HxAudioMixer)
#include "tst_hxaudiomixer.moc"
