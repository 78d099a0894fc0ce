#include "audio/driver/hxasio.h"
#include "audio/driver/hxaudiodevice.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/driver/ihxaudiosyslistener.h"
#include "audio/graph/hxaudioprocess.h"
#include "tests/shared/driverrig.h"
#include "tests/shared/graphrig.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace {

// Records every notification the audio system gives a process.
class SpyProcess : public HxAudioProcess
{
public:
    void audioSettingsChanged() override
    {
        calls << QStringLiteral("settings");
        HxAudioProcess::audioSettingsChanged();
    }
    void bufferSizeChanged() override
    {
        calls << QStringLiteral("size");
        HxAudioProcess::bufferSizeChanged();
    }
    void sampleRateChanged() override
    {
        calls << QStringLiteral("rate");
        HxAudioProcess::sampleRateChanged();
    }
    QStringList calls;
};

struct Listener : IHxAudioSysListener
{
    void audioSystemChanged() override { ++calls; }
    int calls = 0;
};

// A driver object that lets the buffer size be chosen among a few.
struct SizedAudio : FakeAudio
{
    using FakeAudio::FakeAudio;
    bool canSelectBufferSize() const override { return true; }
    QStringList bufferSizeNames() const override { return {"256", "512", "1024"}; }
    int bufferSizeIndex() const override
    {
        return bufferSizeNames().indexOf(QString::number(bufferSize()));
    }
    bool setBufferSizeIndex(int index) override
    {
        const QStringList names = bufferSizeNames();
        if (index < 0 || index >= names.size())
            return false;
        m_bufferSize.store(names.at(index).toInt());
        return true;
    }
};

QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarnwick"),
                     QStringLiteral("Veltra Orvo Performer"));
}

} // namespace

class tst_HxAudioSys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void nestedSuspendAndResume_data();
    void nestedSuspendAndResume();
    void driverChoiceFromSettings_data();
    void driverChoiceFromSettings();
    void saveSettingsWritesTheDriverAndForgetsIt();
    void noDriverKeepsTheEarlierChoice();
    void deviceChangeRestartsTheCycleWithoutStaleBlocks();
    void blockSizeOverride();
    void listenersAndRegistration();
    void rateChangeRunsNoHandlerWhileSuspended();
    void storedBufferSizeMustBeOffered_data();
    void storedBufferSizeMustBeOffered();

private:
    QTemporaryDir m_settingsDir;
};

void tst_HxAudioSys::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    HxPlatform::setDriverSettleMs(0);
}

void tst_HxAudioSys::init()
{
    QSettings settings = userSettings();
    settings.clear();
    settings.sync();
}

void tst_HxAudioSys::nestedSuspendAndResume_data()
{
    // s suspend, r resume; R, B, N change the driver's rate, buffer size or driver behind
    // the bracket's back; T sets the rate through the audio system.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("suspended");
    const QStringList none;
    QTest::newRow("plainBracket") << "sr" << none << 0 << false;
    QTest::newRow("nestedOnlyOutermostResumes") << "ssr" << none << 1 << true;
    QTest::newRow("rateChangeSeenByOutermost") << "ssRr" << none << 1 << true;
    QTest::newRow("rateChangeReported") << "ssRrr" << QStringList{"rate"} << 0 << false;
    QTest::newRow("sizeOnly") << "sBr" << QStringList{"size"} << 0 << false;
    QTest::newRow("driverSwitchRateOnly")
        << "sNr" << QStringList{"settings", "rate", "rate"} << 0 << false;
    QTest::newRow("unmatchedResumesIgnored") << "rrs" << none << 1 << true;
    QTest::newRow("extraResumeAfterBracket") << "srr" << none << 0 << false;
    QTest::newRow("setSampleRateReachesProcesses") << "T" << QStringList{"rate"} << 0 << false;
    QTest::newRow("setSampleRateInsideBracket") << "sTr" << QStringList{"rate"} << 0 << false;
}

void tst_HxAudioSys::nestedSuspendAndResume()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, calls);
    QFETCH(int, count);
    QFETCH(bool, suspended);
    auto system = makeFakeSystem();
    FakeAudio *driver = fakeOf(system.get());
    SpyProcess spy;
    // As after the device change that every process sees once.
    spy.audioSettingsChanged();
    spy.calls.clear();
    for (const QChar step : steps) {
        switch (step.toLatin1()) {
        case 's':
            system->suspend();
            break;
        case 'r':
            system->resume();
            break;
        case 'R':
            driver->setSampleRate(96000.0);
            break;
        case 'B':
            driver->setBufferSizeForTest(128);
            break;
        case 'N': {
            // Another driver with the same size and a new rate, loaded without telling.
            driver->current = 1;
            driver->setSampleRate(44100.0);
            break;
        }
        case 'T':
            QVERIFY(system->setSampleRate(88200.0));
            break;
        }
    }
    QCOMPARE(spy.calls, calls);
    QCOMPARE(system->suspendCount(), count);
    QCOMPARE(driver->isSuspendedBySystem(), suspended);
    if (calls.contains(QStringLiteral("size")))
        QCOMPARE(spy.blockSize(), 128);
}

void tst_HxAudioSys::driverChoiceFromSettings_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QString>("loaded");
    QTest::addColumn<QStringList>("attempts");
    QTest::newRow("exactName") << "Beta" << QStringList() << "Beta" << QStringList{"Beta"};
    QTest::newRow("wrongCaseTakesDefault")
        << "beta" << QStringList() << "Software Clock" << QStringList{"default", "Software Clock"};
    QTest::newRow("missingTakesDefault")
        << "" << QStringList() << "Software Clock" << QStringList{"default", "Software Clock"};
    QTest::newRow("savedFailsThenDefault") << "Beta" << QStringList{"Beta"} << "Software Clock"
                                           << QStringList{"Beta", "default", "Software Clock"};
    QTest::newRow("defaultFailsThenFirstWorking")
        << "Gone" << QStringList{"Software Clock", "Alpha"} << "Beta"
        << QStringList{"default", "Software Clock", "Alpha", "Beta"};
    QTest::newRow("allFail") << "Alpha" << QStringList{"Alpha", "Beta", "Software Clock"} << ""
                             << QStringList{"Alpha", "default", "Software Clock",
                                            "Alpha", "Beta",    "Software Clock"};
}

void tst_HxAudioSys::driverChoiceFromSettings()
{
    QFETCH(QString, saved);
    QFETCH(QStringList, failing);
    QFETCH(QString, loaded);
    QFETCH(QStringList, attempts);
    if (!saved.isEmpty()) {
        QSettings settings = userSettings();
        settings.setValue("audio/driver", saved);
        settings.sync();
    }
    FakeAudio::Config config;
    for (const QString &name : failing)
        config.failing.insert(name);
    auto system = makeFakeSystem(config, true);
    FakeAudio *driver = fakeOf(system.get());
    QCOMPARE(driver->attempts, attempts);
    QCOMPARE(driver->driverName(), loaded);
    QCOMPARE(system->hasDriver(), !loaded.isEmpty());
    // Built suspended: the bracket is left for start-up to close.
    QCOMPARE(system->suspendCount(), 1);
    system->resume();
    QCOMPARE(system->suspendCount(), 0);
}

void tst_HxAudioSys::saveSettingsWritesTheDriverAndForgetsIt()
{
    auto system = makeFakeSystem();
    QVERIFY(system->setDriverName(QStringLiteral("Alpha")));
    QVERIFY(!system->setDriverName(QStringLiteral("alpha")));
    system->saveSettings();
    QCOMPARE(userSettings().value("audio/driver").toString(), QStringLiteral("Alpha"));
    QVERIFY(!system->driver());
    QVERIFY(!system->hasDriver());
    QCOMPARE(system->sampleRate(), 48000.0);
    QCOMPARE(system->blockSize(), 1024);
    system->suspend();
    system->resume();
    QVERIFY(!system->setSampleRate(44100.0));
    system->saveSettings(); // nothing left to do
    QCOMPARE(userSettings().value("audio/driver").toString(), QStringLiteral("Alpha"));
}

void tst_HxAudioSys::noDriverKeepsTheEarlierChoice()
{
    {
        QSettings settings = userSettings();
        settings.setValue("audio/driver", "Unplugged Card");
        settings.sync();
    }
    FakeAudio::Config config;
    config.failing = {"Alpha", "Beta", "Software Clock"};
    auto system = makeFakeSystem(config);
    QVERIFY(!system->hasDriver());
    system.reset(); // the destructor saves
    QCOMPARE(userSettings().value("audio/driver").toString(), QStringLiteral("Unplugged Card"));
}

void tst_HxAudioSys::deviceChangeRestartsTheCycleWithoutStaleBlocks()
{
    auto system = makeFakeSystem();
    ConstantProcess process(1.0f);
    for (int i = 0; i < 5; ++i) {
        system->nextCycle();
        process.process();
    }
    QCOMPARE(system->cycle(), std::int64_t(5));
    QCOMPARE(process.runs.load(), 5);
    QVERIFY(system->setDriverName(QStringLiteral("Beta")));
    QCOMPARE(system->cycle(), std::int64_t(0));
    for (int i = 0; i < 5; ++i) {
        system->nextCycle();
        process.process();
    }
    // Cycle 5 again, but after the change: a fresh run, not the block from before it.
    QCOMPARE(process.runs.load(), 10);
}

void tst_HxAudioSys::blockSizeOverride()
{
    auto system = makeFakeSystem();
    SpyProcess spy;
    QCOMPARE(system->blockSize(), 64);
    system->setBlockSizeOverride(64); // equal to the driver's: nobody told
    QVERIFY(spy.calls.isEmpty());
    system->setBlockSizeOverride(256);
    QCOMPARE(system->blockSize(), 256);
    QCOMPARE(spy.calls, QStringList{"size"});
    QCOMPARE(spy.outputBuffer()->frameCount(), 256);
    QCOMPARE(system->suspendCount(), 0);
    QCOMPARE(system->audioDevice(), nullptr); // no registry in this test
}

void tst_HxAudioSys::listenersAndRegistration()
{
    auto system = makeFakeSystem();
    Listener listener;
    system->addListener(&listener);
    system->addListener(&listener);
    system->notifyListeners();
    QCOMPARE(listener.calls, 2);
    system->removeListener(&listener);
    system->notifyListeners();
    QCOMPARE(listener.calls, 2);

    auto *process = new HxAudioProcess;
    const int before = system->processes().size();
    system->registerProcess(process);
    QCOMPARE(system->processes().size(), before);
    system->unregisterProcess(nullptr);
    delete process;
    QCOMPARE(system->processes().size(), before - 1);
}

void tst_HxAudioSys::rateChangeRunsNoHandlerWhileSuspended()
{
    // A handler that ran inside the bracket (a driver's reset request, a click on the
    // window) would change the graph or the driver while processing is stopped half-way.
    DriverRig rig;
    rig.add(QStringLiteral("Dev"));
    HxAudioSys system(nullptr, false, [&rig](IAudioClient *client, HxObject *owner) {
        return std::make_unique<HxAsio>(client, owner, rig.list());
    });
    QVERIFY(system.setDriverName(QStringLiteral("Dev")));
    SpyProcess spy;
    QList<int> bracketsOpen;
    QMetaObject::invokeMethod(
        &spy, [&] { bracketsOpen << system.suspendCount(); }, Qt::QueuedConnection);
    QVERIFY(system.setSampleRate(44100.0));
    QCOMPARE(system.sampleRate(), 44100.0);
    QCOMPARE(spy.calls, QStringList{"rate"});
    QCoreApplication::processEvents();
    QCOMPARE(bracketsOpen, QList<int>{0});
}

void tst_HxAudioSys::storedBufferSizeMustBeOffered_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("frames");
    QTest::newRow("offered") << QVariant("512") << 512;
    QTest::newRow("notOffered") << QVariant("4096") << 1024;
    QTest::newRow("zero") << QVariant("0") << 1024;
    QTest::newRow("negative") << QVariant("-256") << 1024;
    QTest::newRow("huge") << QVariant("99999999999999999999") << 1024;
    QTest::newRow("notANumber") << QVariant("nan") << 1024;
    QTest::newRow("infinite") << QVariant(std::numeric_limits<double>::infinity()) << 1024;
    QTest::newRow("fraction") << QVariant(512.5) << 1024;
    QTest::newRow("otherSpelling") << QVariant(" 0512") << 1024;
    QTest::newRow("list") << QVariant(QStringList{"256", "512"}) << 1024;
    QTest::newRow("text") << QVariant("large") << 1024;
}

void tst_HxAudioSys::storedBufferSizeMustBeOffered()
{
    // Only a size the driver offers is taken from the file; anything else is ignored and
    // the driver's own default (1024 here) stays.
    QFETCH(QVariant, stored);
    QFETCH(int, frames);
    {
        QSettings settings = userSettings();
        settings.setValue("audio/buffersize", stored);
        settings.sync();
    }
    HxAudioSys system(nullptr, false, [](IAudioClient *client, HxObject *) {
        FakeAudio::Config config;
        config.frames = 128;
        return std::make_unique<SizedAudio>(client, config);
    });
    QCOMPARE(system.driver()->bufferSize(), frames);
    QCOMPARE(system.blockSize(), frames);
}

QTEST_GUILESS_MAIN(tst_HxAudioSys)
#include "tst_hxaudiosys.moc"
