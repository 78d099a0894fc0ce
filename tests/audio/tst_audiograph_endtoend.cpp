#include "audio/driver/asiodriverlist.h"
#include "audio/driver/hxasio.h"
#include "audio/driver/hxaudiodevice.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/graph/hxaudioprocess.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/hxaudiomodules.h"
#include "audio/mixer/hxaudiomixer.h"
#include "audio/transport/hxtransport.h"
#include "platform/hxsoftwareclockdriver.h"
#include "tests/shared/driverrig.h"
#include "tests/shared/graphrig.h"

#include "core/hxbasemodules.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

namespace {

constexpr int Frames = 64;

// Pulls the input bus and compares what arrived with the block the ramp sent one period
// earlier. A period that does not directly follow the last one the checker saw (the driver
// skipped periods under load, or restarted) is not judged: its loopback holds an older
// block. Gives no output itself.
class LoopChecker : public HxAudioProcess
{
public:
    LoopChecker(RampProcess *ramp, const std::atomic<IHxAudioDriver *> *driver)
        : m_ramp(ramp)
        , m_driver(driver)
    {}
    bool process() override
    {
        if (!beginProcess())
            return false;
        const bool in = pullSources();
        // Runs inside the driver's period, after it published this period's position.
        std::uint64_t position = 0;
        if (IHxAudioDriver *d = m_driver->load()) {
            HxWide64 wide{};
            if (d->samplePosition(&wide, nullptr) == HxDriverResult::Ok)
                position = hxWideValue(wide);
        }
        // A driver's positions start anew at one buffer, so the first period of a run never
        // follows a seen one.
        const bool follows = m_lastPosition != 0 && position == m_lastPosition + Frames;
        m_lastPosition = position;
        if (in && follows && counting.load()) {
            const float *left = outputBuffer()->channel(0);
            const float *right = outputBuffer()->channel(1);
            bool ramp = true;
            for (int i = 0; i < Frames; ++i)
                ramp = ramp && left[i] == left[0] + float(i) && right[i] == left[i];
            const int expected
                = (m_ramp->blockStart - Frames + RampProcess::Wrap) % RampProcess::Wrap;
            if (!ramp)
                broken.fetch_add(1);
            else if (left[0] == float(expected))
                onePeriodLater.fetch_add(1);
            else
                otherBlock.fetch_add(1);
        }
        endProcess(false);
        return false;
    }
    std::atomic<bool> counting{false};
    std::atomic<int> onePeriodLater{0};
    std::atomic<int> otherBlock{0};
    std::atomic<int> broken{0};

private:
    RampProcess *m_ramp;
    const std::atomic<IHxAudioDriver *> *m_driver;
    std::uint64_t m_lastPosition = 0;
};

// Stops inside its run, as a period of a driver whose server hung does, until let go (a
// safety bound keeps a broken test from hanging for ever).
class StuckProcess : public HxAudioProcess
{
public:
    StuckProcess() { setBusType(HxAudioBuffer::Stereo); }
    bool process() override
    {
        if (!beginProcess())
            return hasOutput();
        inside.store(true);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!letGo.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        for (int c = 0; c < outputBuffer()->channelCount(); ++c)
            std::fill_n(outputBuffer()->channel(c), outputBuffer()->frameCount(), 0.5f);
        endProcess(true);
        return true;
    }
    std::atomic<bool> inside{false};
    std::atomic<bool> letGo{false};
};

// The audio system on scripted drivers, the first of which runs a period that gets stuck in
// its graph (a period of a driver whose server hung), on a thread of the test's own. However
// the test ends, the period is let go and waited for.
struct StuckGraph
{
    explicit StuckGraph(const QStringList &drivers)
    {
        HxAbstractAudio::setIdleWaitLimits(3, 1);
        for (const QString &name : drivers) {
            scripts << rig.add(name);
            scripts.last()->logPeriods = false;
        }
        system = std::make_unique<HxAudioSys>(
            nullptr, false, [this](IAudioClient *client, HxObject *owner) {
                return std::make_unique<HxAsio>(client, owner, rig.list());
            });
        // Made after the system, which a process finds when it is made.
        stuck = std::make_unique<StuckProcess>();
    }
    ~StuckGraph()
    {
        letGo();
        HxAbstractAudio::setIdleWaitLimits(0, 0);
    }

    // Runs the first driver with the stuck process on its output, until a period is stuck.
    bool startStuckPeriod()
    {
        const QString name = QString::fromUtf8(scripts.first()->name);
        if (!system->setDriverName(name))
            return false;
        auto *output = qobject_cast<HxAudioProcess *>(
            devices.outputBusForPort(1, name + QStringLiteral(": Stereo")));
        HxScriptedDriver *driver = scripts.first()->live;
        if (!output || !driver)
            return false;
        output->addSource(stuck.get());
        period = std::thread([driver] { driver->runPeriod(); });
        return QTest::qWaitFor([this] { return stuck->inside.load(); });
    }

    void letGo()
    {
        stuck->letGo.store(true);
        if (period.joinable())
            period.join();
    }

    DriverRig rig;
    QList<std::shared_ptr<HxDriverScript>> scripts;
    HxMediaDevices devices;
    std::unique_ptr<HxAudioSys> system;
    std::unique_ptr<StuckProcess> stuck;
    std::thread period;
};

QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarnwick"),
                     QStringLiteral("Veltra Orvo Performer"));
}

} // namespace

class tst_AudioGraphEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rampLoopsBackOnePeriodLater();
    void modulesStartWithTheSoftwareClockAndSaveAtShutdown();
    void modulesReleaseWithoutSaving();
    void stalledPeriodLetsTheProgramGoOn();
    void stalledPeriodLeavesTheNextDriverAlone();

private:
    QTemporaryDir m_settingsDir;
};

void tst_AudioGraphEndToEnd::initTestCase()
{
    HxPlatform::setDriverSettleMs(0);
    QVERIFY(m_settingsDir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
}

void tst_AudioGraphEndToEnd::rampLoopsBackOnePeriodLater()
{
    {
        QSettings settings = userSettings();
        settings.setValue("audio/driver", "Clock");
    }
    std::atomic<IHxAudioDriver *> clock{nullptr}; // the checker reads it in the driver's period
    DriverRig rig;
    rig.add(QStringLiteral("Scripted"));
    const QUuid id = QUuid::createUuid();
    rig.registry.setValue(HxRegistry::Root::LocalMachine, DriverRig::driversKey("Clock"),
                          QStringLiteral("clsid"), id.toString());
    rig.registry.setValue(HxRegistry::Root::ClassesRoot,
                          "clsid\\" + id.toString() + "\\InprocServer32", QString(),
                          QCoreApplication::applicationFilePath());
    rig.factory.registerClass(id, [&clock](std::unique_ptr<IHxAudioDriver> *driver) {
        HxSoftwareClockDriver::Config config;
        config.preferredBufferSize = Frames;
        config.inputMode = HxSoftwareClockDriver::InputMode::Loopback;
        *driver = std::make_unique<HxSoftwareClockDriver>(config);
        clock.store(driver->get());
        return HxDriverResult::Ok;
    });

    HxMediaDevices devices;
    auto system = std::make_unique<HxAudioSys>(
        nullptr, true, [&rig](IAudioClient *client, HxObject *owner) {
            return std::make_unique<HxAsio>(client, owner, rig.list());
        });
    system->resume();
    QVERIFY(system->hasDriver());
    QCOMPARE(system->driver()->driverName(), QStringLiteral("Clock"));
    QCOMPARE(system->blockSize(), Frames);

    RampProcess ramp;
    ramp.next = 1; // silence never passes for a ramp block
    LoopChecker checker(&ramp, &clock);
    system->suspend();
    auto *output = qobject_cast<HxAudioProcess *>(
        devices.outputBusForPort(1, QStringLiteral("Clock: Stereo")));
    auto *input = qobject_cast<HxAudioProcess *>(
        devices.inputBusForPort(1, QStringLiteral("Clock: Stereo")));
    QVERIFY(output && input);
    output->addSource(&ramp);
    output->addSource(&checker);
    checker.addSource(input);
    system->resume();

    checker.counting.store(true);
    QTRY_VERIFY_WITH_TIMEOUT(checker.onePeriodLater.load() >= 100, 10000);
    system->suspend();
    QCOMPARE(checker.broken.load(), 0);
    QCOMPARE(checker.otherBlock.load(), 0);
    system->resume();

    system->saveSettings();
    QVERIFY(!system->hasDriver());
    QCOMPARE(userSettings().value("audio/driver").toString(), QStringLiteral("Clock"));
}

void tst_AudioGraphEndToEnd::modulesStartWithTheSoftwareClockAndSaveAtShutdown()
{
    {
        QSettings settings = userSettings();
        settings.clear();
    }
    HxAudioModules modules;
    HxBaseModules::setAudioModules(&modules);
    {
        HxBaseModules holder(nullptr);
        holder.init(nullptr);
        QVERIFY(modules.hasDriver());
        modules.resumeAudioSystem();
        QCOMPARE(modules.sampleRate(), HxAudioSys::instance()->sampleRate());
        QVERIFY(HxMediaDevices::instance()->findDevice(1, QStringLiteral("AUDIO"), {}));

        // The mixer's default output channel (made by its first user) feeds the device's
        // first output port; there is no default input channel.
        HxAudioMixer *mixer = HxAudioMixer::instance();
        QVERIFY(mixer);
        mixer->createDefaultOutputChannel();
        QVERIFY(mixer->defaultOutputChannel());
        QVERIFY(!mixer->defaultInputChannel());
        QVERIFY(mixer->outputPortName().endsWith(QStringLiteral("Stereo")));

        // The transport runs on the audio system's clock, which follows the driver.
        HxTransport *transport = HxTransport::instance();
        QVERIFY(transport);
        transport->start(0.0);
        QTRY_VERIFY_WITH_TIMEOUT(transport->samplePosition() > Frames * 4, 10000);
        // Shutdown removes that clock before the driver goes; ASan sees any late read.
    }
    HxBaseModules::setAudioModules(nullptr);
    QVERIFY(!HxTransport::instance());
    QVERIFY(!HxAudioMixer::instance());
    QVERIFY(!HxAudioSys::instance());
    QVERIFY(!HxMediaDevices::instance());
    QCOMPARE(userSettings().value("audio/driver").toString(),
             QString::fromLatin1(HxSoftwareClockDriver::description()));
    QCOMPARE(modules.blockSize(), 1024);
}

void tst_AudioGraphEndToEnd::modulesReleaseWithoutSaving()
{
    {
        QSettings settings = userSettings();
        settings.setValue("audio/driver", "Kept");
    }
    HxAudioModules modules;
    modules.createMediaDevices(nullptr);
    modules.createAudioSystem(nullptr);
    QVERIFY(modules.hasDriver());
    modules.resumeAudioSystem();
    // A second instance skips saving; the system and its driver still go.
    modules.suspendAudioSystem();
    modules.releaseAudioSystem();
    modules.releaseMediaDevices();
    QVERIFY(!HxAudioSys::instance());
    QCOMPARE(userSettings().value("audio/driver").toString(), QStringLiteral("Kept"));
}

void tst_AudioGraphEndToEnd::stalledPeriodLetsTheProgramGoOn()
{
    // A period that stops mid-way must not hang the window, the stop or the termination
    // signal; what it still uses stays alive (ASan sees a late touch of anything freed).
    StuckGraph graph({QStringLiteral("Dev")});
    QVERIFY(graph.startStuckPeriod());

    // A change of the graph: the bracket and the process's own lock give up on the period.
    graph.system->suspend();
    QVERIFY(graph.system->driver()->isStalled());
    graph.stuck->lock();
    graph.stuck->unlock();
    graph.system->resume();
    // The stop: the driver object is set aside, not stopped or freed.
    graph.system->saveSettings();
    QVERIFY(!graph.system->driver());
}

void tst_AudioGraphEndToEnd::stalledPeriodLeavesTheNextDriverAlone()
{
    // The host gives up on a period stuck in the graph and switches to another driver; when
    // the period comes back at last, the buffers it would convert its outputs into are the
    // next driver's, which that driver is playing: it must leave them alone.
    StuckGraph graph({QStringLiteral("Dev"), QStringLiteral("Next")});
    QVERIFY(graph.startStuckPeriod());
    QVERIFY(graph.system->setDriverName(QStringLiteral("Next")));
    QVERIFY(graph.system->driver()->isStalled());
    HxScriptedDriver *played = graph.scripts.last()->live;
    QVERIFY(played);
    graph.letGo();
    for (int half = 0; half < 2; ++half) {
        for (int channel = 0; channel < 2; ++channel) {
            const auto *samples = static_cast<const float *>(played->buffer(false, channel, half));
            QVERIFY(samples);
            const float *end = samples + played->bufferFrames();
            QVERIFY2(std::find(samples, end, 0.5f) == end,
                     qPrintable(QStringLiteral("half %1, channel %2").arg(half).arg(channel)));
        }
    }
    graph.system->saveSettings();
}

QTEST_GUILESS_MAIN(tst_AudioGraphEndToEnd)
#include "tst_audiograph_endtoend.moc"
