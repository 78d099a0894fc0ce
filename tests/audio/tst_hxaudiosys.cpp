/*
 * Exercises how an audio system brackets changes with suspend and resume, picks and stores a
 * driver, and tells processes and listeners what changed. Most tests run it over a fake driver
 * object; a few use HxAsio with scripted drivers. Choices travel through an INI file in a
 * temporary directory: a test writes the file, builds the system, which takes its driver from
 * there, and reads the file back after a save or the destructor. Processes are not handed the
 * system, yet it reaches them, so a test builds the system before its processes. The settings path
 * must be redirected before the first settings object is opened.
 */
#include "audio/driver/hxasio.h"
#include "audio/driver/hxaudiodevice.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/driver/ihxaudiosyslistener.h"
#include "audio/driver/ihxdriverchoicelistener.h"
#include "audio/graph/hxaudioprocess.h"
#include "tests/shared/driverrig.h"
#include "tests/shared/graphrig.h"
#include "tests/shared/stderrlines.h"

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
        // Noted before the base class runs, so a handler the base class calls in turn is listed
        // after this one.
        calls << QStringLiteral("settings");
        HxAudioProcess::audioSettingsChanged();
    }
    void bufferSizeChanged() override
    {
        calls << QStringLiteral("size");
        // The base class has to run as well: later checks read the block size and the output
        // buffer's frame count from this same process.
        HxAudioProcess::bufferSizeChanged();
    }
    void sampleRateChanged() override
    {
        calls << QStringLiteral("rate");
        HxAudioProcess::sampleRateChanged();
    }
    QStringList calls;
};

// Counts calls instead of setting a flag, so that a listener told twice in one round can be seen.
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
        // The index is looked up from the current size, so a size outside the list, such as 128,
        // gives -1.
        return bufferSizeNames().indexOf(QString::number(bufferSize()));
    }
    bool setBufferSizeIndex(int index) override
    {
        const QStringList names = bufferSizeNames();
        // Refused before anything is stored, so a bad index leaves the size as it was. With three
        // names the valid range is 0 to 2.
        if (index < 0 || index >= names.size())
            return false;
        // The name doubles as the number: index 1 is "512" and stores 512.
        m_bufferSize.store(names.at(index).toInt());
        return true;
    }
};

// Counts how often a choice is reported, whether or not the chosen driver came to run.
struct ChoiceListener : IHxDriverChoiceListener
{
    void driverChoiceChanged() override { ++calls; }
    int calls = 0;
};

// A QSettings can be neither copied nor moved; returning one by value works because C++17 builds
// it directly in the caller's variable. Each call opens the same file, as format, scope and both
// names are fixed here.
QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarnwick"),
                     QStringLiteral("Veltra Orvo Performer"));
}

// The driver the settings file names at the start; an empty name leaves the key out.
void storeDriver(const QString &name)
{
    if (name.isEmpty())
        return;
    QSettings settings = userSettings();
    settings.setValue("audio/driver", name);
    // Written out now, so the value is in the file before the system under test is built.
    settings.sync();
}

// The fake host's drivers, of which those named in failing do not load.
FakeAudio::Config failingConfig(const QStringList &failing)
{
    FakeAudio::Config config;
    for (const QString &name : failing)
        config.failing.insert(name);
    return config;
}

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row. A
// new test with rows needs both slots declared here.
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
    void storedChoiceOutlivesItsStandIn_data();
    void storedChoiceOutlivesItsStandIn();
    void laterChoiceReplacesTheStoredOne_data();
    void laterChoiceReplacesTheStoredOne();
    void driversOwnWordsSayWhy();
    void reloadThatFailsMidSessionIsTold();
    void deviceChangeRestartsTheCycleWithoutStaleBlocks();
    void blockSizeOverride();
    void listenersAndRegistration();
    void rateChangeRunsNoHandlerWhileSuspended();
    void storedBufferSizeMustBeOffered_data();
    void storedBufferSizeMustBeOffered();

private:
    // Lives as long as the test object and removes its directory when destroyed, so the settings
    // files last for the whole run and no longer.
    QTemporaryDir m_settingsDir;
};

void tst_HxAudioSys::initTestCase()
{
    // When initTestCase() fails, Qt Test runs none of the test functions. Without a valid
    // directory the tests would otherwise work on settings outside it.
    QVERIFY(m_settingsDir.isValid());
    // setPath() has no effect on QSettings objects that already exist, so it has to come before
    // the first call of userSettings().
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    HxPlatform::setDriverSettleMs(0);
}

// Runs before every data row too, not just before every test. A system saves its driver when it is
// destroyed, so without this the name left by one row would be the stored choice of the next.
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
    // The exact order of notifications the spy must have seen; the two columns after it hold the
    // state left when all steps are done.
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("suspended");
    const QStringList none;
    QTest::newRow("plainBracket") << "sr" << none << 0 << false;
    // Two suspends less one resume leave a count of 1, and the driver is still held.
    QTest::newRow("nestedOnlyOutermostResumes") << "ssr" << none << 1 << true;
    QTest::newRow("rateChangeSeenByOutermost") << "ssRr" << none << 1 << true;
    // The first r takes the count from 2 to 1 and tells nothing; the second takes it to 0, and
    // there the new rate is told once.
    QTest::newRow("rateChangeReported") << "ssRrr" << QStringList{"rate"} << 0 << false;
    QTest::newRow("sizeOnly") << "sBr" << QStringList{"size"} << 0 << false;
    // No "size" is expected, because the buffer size is the same before and after the switch.
    QTest::newRow("driverSwitchRateOnly")
        << "sNr" << QStringList{"settings", "rate", "rate"} << 0 << false;
    // The count stops at zero: after two early resumes a suspend gives 1, not -1. A count below
    // zero would leave the driver running inside the next bracket.
    QTest::newRow("unmatchedResumesIgnored") << "rrs" << none << 1 << true;
    QTest::newRow("extraResumeAfterBracket") << "srr" << none << 0 << false;
    QTest::newRow("setSampleRateReachesProcesses") << "T" << QStringList{"rate"} << 0 << false;
    // The rate is told once in all; closing the surrounding bracket must not report the same
    // change again.
    QTest::newRow("setSampleRateInsideBracket") << "sTr" << QStringList{"rate"} << 0 << false;
}

void tst_HxAudioSys::nestedSuspendAndResume()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, calls);
    QFETCH(int, count);
    QFETCH(bool, suspended);
    auto system = makeFakeSystem();
    // A borrowed pointer to the driver object that the system owns, used to change the driver
    // without the system's knowledge.
    FakeAudio *driver = fakeOf(system.get());
    SpyProcess spy;
    // As after the device change that every process sees once.
    spy.audioSettingsChanged();
    // Drops what the call above recorded, so that the comparison at the end sees the steps alone.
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
            // Goes straight to the driver, so the system has to find the change by itself when the
            // bracket closes.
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
    // Step B sets 128 frames. The spy must have taken the new size over, not merely been told that
    // something changed.
    if (calls.contains(QStringLiteral("size")))
        QCOMPARE(spy.blockSize(), 128);
}

void tst_HxAudioSys::driverChoiceFromSettings_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QString>("loaded");
    // Every load that was tried, in order. "default" marks the request for the default driver and
    // is followed by the driver that request led to.
    QTest::addColumn<QStringList>("attempts");
    QTest::newRow("exactName") << "Beta" << QStringList() << "Beta" << QStringList{"Beta"};
    // Names are matched with their case. "beta" is not in the list, so it is not even tried and
    // the attempts begin with the default.
    QTest::newRow("wrongCaseTakesDefault")
        << "beta" << QStringList() << "Software Clock" << QStringList{"default", "Software Clock"};
    QTest::newRow("missingTakesDefault")
        << "" << QStringList() << "Software Clock" << QStringList{"default", "Software Clock"};
    QTest::newRow("savedFailsThenDefault") << "Beta" << QStringList{"Beta"} << "Software Clock"
                                           << QStringList{"Beta", "default", "Software Clock"};
    // "Gone" is not in the list and is skipped. The default fails, then the list is walked from
    // its start: Alpha fails, Beta loads, and the walk ends there.
    QTest::newRow("defaultFailsThenFirstWorking")
        << "Gone" << QStringList{"Software Clock", "Alpha"} << "Beta"
        << QStringList{"default", "Software Clock", "Alpha", "Beta"};
    // The walk through the list does not leave out drivers that have failed already: Alpha and
    // Software Clock are each tried twice, which makes six entries with the "default" mark.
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
    storeDriver(saved);
    const FakeAudio::Config config = failingConfig(failing);
    // The second argument keeps the opening suspend in place; the systems made without it in the
    // other tests start with a count of 0.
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

// Saving also lets go of the driver. What follows checks that the system stays usable without one,
// and that a second save does no harm to the file.
void tst_HxAudioSys::saveSettingsWritesTheDriverAndForgetsIt()
{
    auto system = makeFakeSystem();
    QVERIFY(system->setDriverName(QStringLiteral("Alpha")));
    // A refused name must not replace the choice made just before: the file still gets "Alpha".
    QVERIFY(!system->setDriverName(QStringLiteral("alpha")));
    system->saveSettings();
    QCOMPARE(userSettings().value("audio/driver").toString(), QStringLiteral("Alpha"));
    QVERIFY(!system->driver());
    QVERIFY(!system->hasDriver());
    // With no driver to ask, the system answers with fixed values, 48000 and 1024. Callers
    // therefore get a usable rate and size at all times, even after the driver is gone.
    QCOMPARE(system->sampleRate(), 48000.0);
    QCOMPARE(system->blockSize(), 1024);
    // An empty bracket without a driver must pass without touching the missing object.
    system->suspend();
    system->resume();
    QVERIFY(!system->setSampleRate(44100.0));
    system->saveSettings(); // nothing left to do
    // A second save that wrote the now missing driver's name would have replaced "Alpha" with an
    // empty one.
    QCOMPARE(userSettings().value("audio/driver").toString(), QStringLiteral("Alpha"));
}

void tst_HxAudioSys::noDriverKeepsTheEarlierChoice()
{
    storeDriver(QStringLiteral("Unplugged Card"));
    FakeAudio::Config config;
    // All three drivers of the fake host fail, so nothing can stand in for the stored one, which
    // the host does not list at all.
    config.failing = {"Alpha", "Beta", "Software Clock"};
    auto system = makeFakeSystem(config);
    QVERIFY(!system->hasDriver());
    system.reset(); // the destructor saves
    QCOMPARE(userSettings().value("audio/driver").toString(), QStringLiteral("Unplugged Card"));
}

void tst_HxAudioSys::storedChoiceOutlivesItsStandIn_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("shown"); // as the told line names it
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QString>("running");
    // The reason the choice does not run. Empty means there is nothing to tell: the choice runs,
    // or there was none.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("stored");
    QTest::newRow("failsAtStart") << "Beta"
                                  << "Beta" << QStringList{"Beta"} << "Software Clock"
                                  << "Beta refused to start"
                                  << "Beta";
    // The name is not in the list, so there is no driver to give a reason and the system supplies
    // its own sentence, which already ends in a full stop.
    QTest::newRow("notInstalled") << "Gamma"
                                  << "Gamma" << QStringList() << "Software Clock"
                                  << "It is not installed."
                                  << "Gamma";
    // A name edited into the file: stored back as it was, told on one line and cut short.
    const QString odd = QStringLiteral("Card\n") + QString(200, QLatin1Char('x'));
    // The name has 5 + 200 = 205 characters. The line shows the first 38, with the line feed
    // replaced by U+FFFD, then three dots, then the last 38: 79 in all. Only the shown form is
    // cut; chosen and stored name keep all 205.
    QTest::newRow("oddNameToldOnOneLine")
        << odd
        << QStringLiteral("Card\uFFFD") + QString(33, QLatin1Char('x')) + QStringLiteral("...")
               + QString(38, QLatin1Char('x'))
        << QStringList() << "Software Clock"
        << "It is not installed." << odd;
    // Alpha and Software Clock fail as well, but the reason kept is that of the chosen driver, not
    // of the last one tried.
    QTest::newRow("nothingRuns") << "Beta"
                                 << "Beta" << QStringList{"Alpha", "Beta", "Software Clock"} << ""
                                 << "Beta refused to start"
                                 << "Beta";
    QTest::newRow("choiceRuns") << "Beta"
                                << "Beta" << QStringList() << "Beta"
                                << ""
                                << "Beta";
    QTest::newRow("withoutChoiceWhatRunsIsStored") << ""
                                                   << "" << QStringList() << "Software Clock"
                                                   << ""
                                                   << "Software Clock";
}

void tst_HxAudioSys::storedChoiceOutlivesItsStandIn()
{
    QFETCH(QString, saved);
    QFETCH(QString, shown);
    QFETCH(QStringList, failing);
    QFETCH(QString, running);
    QFETCH(QString, failure);
    QFETCH(QString, stored);
    storeDriver(saved);
    const FakeAudio::Config config = failingConfig(failing);
    // Has to exist before the system is built, because the line is said while the system starts.
    const StderrLines stderrLines(QStringLiteral("HxAudioSys: "));
    auto system = makeFakeSystem(config);
    QCOMPARE(system->driver()->driverName(), running);
    // What was asked for and what runs are kept apart: in the first row "Beta" is the choice while
    // "Software Clock" is the running driver.
    QCOMPARE(system->chosenDriver(), saved);
    QCOMPARE(system->choiceFailure(), failure);
    QCOMPARE(system->isChoiceFailed(), !failure.isEmpty());

    // Said once, naming the driver and the reason, and handed to the log once.
    const QStringList said = stderrLines.lines();
    QCOMPARE(said.size(), failure.isEmpty() ? 0 : 1);
    for (const QString &line : said) {
        // The driver's words end their sentence before the line goes on.
        const QString sentence = failure.endsWith(QLatin1Char('.')) ? failure : failure + '.';
        // For "Beta" this looks for: "Beta" could not start: Beta refused to start. The full stop
        // is added here, while "It is not installed." has its own and must not get a second one.
        QVERIFY2(line.contains(QLatin1Char('"') + shown + QStringLiteral("\" could not start: ")
                               + sentence + QLatin1Char(' ')),
                 qPrintable(line));
        // The line ends with the outcome, so the user learns whether there is any sound to expect.
        QVERIFY2(line.contains(running.isEmpty() ? QStringLiteral("No driver runs")
                                                 : QLatin1Char('"') + running
                                                       + QStringLiteral("\" runs in its place")),
                 qPrintable(line));
    }
    // Taking the notices also empties the list, as the second call shows; the log therefore cannot
    // get the same line twice.
    QCOMPARE(system->takeUnloggedNotices(), said);
    QVERIFY(system->takeUnloggedNotices().isEmpty());

    system.reset(); // the destructor saves
    QCOMPARE(userSettings().value("audio/driver").toString(), stored);
}

void tst_HxAudioSys::laterChoiceReplacesTheStoredOne_data()
{
    // The stored choice "Beta" cannot start; later choices come from the configuration view
    // or the studio.
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<QString>("failure");
    // Counted from the start of the program, so the line about "Beta" at start-up is always among
    // them.
    QTest::addColumn<int>("linesSaid");
    QTest::newRow("choiceThatRuns") << QStringList{"Beta"} << QStringList{"Alpha"} << "" << 1;
    // One line for Beta at start-up and one for Alpha make 2. The failed Alpha becomes the new
    // choice all the same.
    QTest::newRow("failingChoiceIsKeptToo")
        << QStringList{"Beta", "Alpha"} << QStringList{"Alpha"} << "Alpha refused to start" << 2;
    // Alpha runs in between, but Beta then fails for the reason already told, so the count stays
    // at 1.
    QTest::newRow("sameFailureSaidOnce")
        << QStringList{"Beta"} << QStringList{"Alpha", "Beta"} << "Beta refused to start" << 1;
}

void tst_HxAudioSys::laterChoiceReplacesTheStoredOne()
{
    QFETCH(QStringList, failing);
    QFETCH(QStringList, choices);
    QFETCH(QString, failure);
    QFETCH(int, linesSaid);
    storeDriver(QStringLiteral("Beta"));
    const FakeAudio::Config config = failingConfig(failing);
    const StderrLines stderrLines(QStringLiteral("HxAudioSys: "));
    auto system = makeFakeSystem(config);
    QVERIFY(system->isChoiceFailed());
    ChoiceListener listener;
    // Added after start-up, so the failure of the stored driver is not among the calls counted
    // below.
    system->addChoiceListener(&listener);
    for (const QString &choice : choices)
        QCOMPARE(system->setDriverName(choice), !failing.contains(choice));
    // A place outside the list is no choice.
    QVERIFY(!system->setDriverIndex(99));
    // One call per choice, failed ones included. The refused index 99 adds none, and the next line
    // shows that it leaves the choice alone.
    QCOMPARE(listener.calls, choices.size());
    QCOMPARE(system->chosenDriver(), choices.last());
    QCOMPARE(system->choiceFailure(), failure);
    QCOMPARE(stderrLines.lines().size(), linesSaid);
    system->removeChoiceListener(&listener);

    // Destroying the system saves it. The last choice is written even in the rows where it failed
    // to start.
    system.reset();
    QCOMPARE(userSettings().value("audio/driver").toString(), choices.last());
}

void tst_HxAudioSys::driversOwnWordsSayWhy()
{
    // The real driver host: the reason is what the driver itself answers, kept to one line.
    DriverRig rig;
    // The rig is declared ahead of the system because the factory below holds a reference to it,
    // which must stay valid as long as the system lives.
    rig.add(QStringLiteral("Software Clock"));
    std::shared_ptr<HxDriverScript> card = rig.add(QStringLiteral("Card"));
    // The script is shared with the rig, so fields set after add() still count, provided they are
    // set before the system loads the driver.
    card->initResult = false;
    card->errorText = "No server is running\nfor Card";
    storeDriver(QStringLiteral("Card"));
    const StderrLines stderrLines(QStringLiteral("HxAudioSys: "));
    {
        // The system sits in a scope of its own so that its destructor has saved before the file
        // is read below. The function passed in is the factory that makes the driver host for it.
        HxAudioSys system(nullptr, false, [&rig](IAudioClient *client, HxObject *owner) {
            return std::make_unique<HxAsio>(client, owner, rig.list());
        });
        QVERIFY(system.hasDriver());
        QCOMPARE(system.driver()->driverName(), QStringLiteral("Software Clock"));
        // The line feed in the driver's text becomes U+FFFD, one character for one, which keeps
        // the told message on a single line.
        QCOMPARE(system.choiceFailure(), QStringLiteral("No server is running\uFFFDfor Card"));
        QCOMPARE(stderrLines.lines().size(), 1);
    }
    QCOMPARE(userSettings().value("audio/driver").toString(), QStringLiteral("Card"));
}

// A driver that asks to be reset mid-session (its server changed or went away) and cannot be
// loaded again is told as one that could not start: once, with its own words, and the
// configuration view hears of it.
void tst_HxAudioSys::reloadThatFailsMidSessionIsTold()
{
    DriverRig rig;
    rig.add(QStringLiteral("Software Clock"));
    std::shared_ptr<HxDriverScript> card = rig.add(QStringLiteral("Card"));
    storeDriver(QStringLiteral("Card"));
    const StderrLines stderrLines(QStringLiteral("HxAudioSys: "));
    HxAudioSys system(nullptr, false, [&rig](IAudioClient *client, HxObject *owner) {
        return std::make_unique<HxAsio>(client, owner, rig.list());
    });
    // The card must be running first; otherwise the failure below would be one of start-up, which
    // is worded differently.
    QCOMPARE(system.driver()->driverName(), QStringLiteral("Card"));
    QVERIFY(!system.isChoiceFailed());
    ChoiceListener listener;
    system.addChoiceListener(&listener);

    // Changed only after the first load has worked, so the next attempt to load the same driver
    // fails.
    card->initResult = false;
    card->errorText = "The card was unplugged";
    // Checked before use: the script's pointer to the loaded driver is needed for the request on
    // the next line.
    QVERIFY(card->live);
    card->live->requestReset();
    // QTRY_VERIFY keeps the event loop turning while it waits, so a reset that is carried out from
    // a queued event gets its turn.
    QTRY_VERIFY(!system.hasDriver());
    QCOMPARE(system.chosenDriver(), QStringLiteral("Card"));
    QCOMPARE(system.choiceFailure(), QStringLiteral("The card was unplugged"));
    QCOMPARE(listener.calls, 1);
    const QStringList said = stderrLines.lines();
    QCOMPARE(said.size(), 1);
    // "Stopped and could not start again" tells this case from a failure at start-up, which says
    // "could not start".
    QVERIFY2(said.first().contains(QStringLiteral("\"Card\" stopped and could not start again: "
                                                  "The card was unplugged. No driver runs in "
                                                  "its place.")),
             qPrintable(said.first()));
    QCOMPARE(system.takeUnloggedNotices(), said);

    // Chosen again while it still fails: the reason stands, and is not told twice.
    QVERIFY(!system.setDriverName(QStringLiteral("Card")));
    QCOMPARE(stderrLines.lines().size(), 1);
    // The listener is declared after the system and so dies first. Left in the list, it would be a
    // dangling pointer while the system is being destroyed.
    system.removeChoiceListener(&listener);
}

void tst_HxAudioSys::deviceChangeRestartsTheCycleWithoutStaleBlocks()
{
    auto system = makeFakeSystem();
    ConstantProcess process(1.0f);
    for (int i = 0; i < 5; ++i) {
        // The cycle has to move on before process() is called, since a process takes the cycle
        // number to tell a new block from one it has already made.
        system->nextCycle();
        process.process();
    }
    QCOMPARE(system->cycle(), std::int64_t(5));
    QCOMPARE(process.runs.load(), 5);
    QVERIFY(system->setDriverName(QStringLiteral("Beta")));
    // The count starts over with the new device, so the second loop passes through the numbers 1
    // to 5 once more.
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
    // 256 differs from the driver's 64, so the process is told once, and its output buffer must
    // already have the new length when the call returns.
    system->setBlockSizeOverride(256);
    QCOMPARE(system->blockSize(), 256);
    QCOMPARE(spy.calls, QStringList{"size"});
    QCOMPARE(spy.outputBuffer()->frameCount(), 256);
    // Whatever bracket the change needed has been closed again.
    QCOMPARE(system->suspendCount(), 0);
    QCOMPARE(system->audioDevice(), nullptr); // no registry in this test
}

void tst_HxAudioSys::listenersAndRegistration()
{
    auto system = makeFakeSystem();
    Listener listener;
    system->addListener(&listener);
    // Added twice on purpose: one round of notices then gives 2 calls. A single removal drops both
    // entries, as the count stays at 2 after the next round.
    system->addListener(&listener);
    system->notifyListeners();
    QCOMPARE(listener.calls, 2);
    system->removeListener(&listener);
    system->notifyListeners();
    QCOMPARE(listener.calls, 2);

    auto *process = new HxAudioProcess;
    // The new process is already in this count, having joined the list while it was built.
    // Registering it again must not add a second entry.
    const int before = system->processes().size();
    system->registerProcess(process);
    QCOMPARE(system->processes().size(), before);
    // Null is accepted and takes nothing out of the list.
    system->unregisterProcess(nullptr);
    // The destructor takes the process out of the list, so the system is not left with a pointer
    // to freed memory.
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
    // Queued, so it waits until events are handled. Should setSampleRate() handle events while its
    // bracket is open, this would note a count of 1 or more.
    QMetaObject::invokeMethod(
        &spy, [&] { bracketsOpen << system.suspendCount(); }, Qt::QueuedConnection);
    QVERIFY(system.setSampleRate(44100.0));
    QCOMPARE(system.sampleRate(), 44100.0);
    QCOMPARE(spy.calls, QStringList{"rate"});
    // Now the queued call may run. The single 0 shows both that it ran once and that no bracket
    // was open at the time.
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
    // Too large for any integer type the size could be read into, so an overflow must not end in
    // some accidental number.
    QTest::newRow("huge") << QVariant("99999999999999999999") << 1024;
    QTest::newRow("notANumber") << QVariant("nan") << 1024;
    QTest::newRow("infinite") << QVariant(std::numeric_limits<double>::infinity()) << 1024;
    // Not rounded or cut to 512, although that size is offered.
    QTest::newRow("fraction") << QVariant(512.5) << 1024;
    // Read as a number this would be 512, but it is not how the driver spells the size, so it is
    // not taken.
    QTest::newRow("otherSpelling") << QVariant(" 0512") << 1024;
    // Both entries are sizes on offer, yet a list is not a single size and is ignored whole.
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
        // 128 is none of the three sizes offered, so neither expected result, 512 or 1024, can be
        // this configured size left untouched.
        config.frames = 128;
        return std::make_unique<SizedAudio>(client, config);
    });
    QCOMPARE(system.driver()->bufferSize(), frames);
    QCOMPARE(system.blockSize(), frames);
}

// A QCoreApplication is enough: the tests need an event loop for queued calls and resets, but no
// window system.
QTEST_GUILESS_MAIN(tst_HxAudioSys)
#include "tst_hxaudiosys.moc"
