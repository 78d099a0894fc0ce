/*
 * Runs a SarvoArtAudioProcess inside a PerformerRig and checks what it loads, mixes, sends and
 * saves. A test first writes the settings file if it needs stored state, then calls rig.make(),
 * sets values by name and pushes constant input levels through runPeriod. After that it reads the
 * output buffer and the blocks that a StudioProbe recorded as sent. The INI file is shared between
 * the tests, so it lives in a temporary folder and is emptied before each run. Tests about saving
 * call rig.process.reset() first and only then read the file or make the next process.
 */
#include "audio/effects/hxfreeverb.h"
#include "audio/effects/hxmultieq.h"
#include "audio/effects/hxsimplecompressor.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/mixer/hxaudiochannel.h"
#include "core/qguivalue.h"
#include "net/connection/hxaudiotransmit.h"
#include "performer/sourceprocess.h"
#include "platform/hxrealtime.h"
#include "tests/realtime/realtimecheck.h"
#include "tests/shared/performerrig.h"

#include "core/hxwarningbox.h"
#include "net/connection/hxmediasocket.h"

#include <QDir>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>

namespace {

// Builds a new QSettings on the same INI file at each call. The path set in initTestCase has to be
// in place before the first call, because QSettings::setPath does not affect objects that already
// exist.
QSettings performerSettings()
{
    // QSettings can be neither copied nor moved, so returning it by value depends on C++17
    // building the object directly in the caller. Keep this a single return expression; a named
    // local would not compile.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarnwick"),
                     QStringLiteral("Veltra Orvo Performer"));
}

// Reads a value by name and gives -1.0 when the name is unknown. That lies below the values
// expected here, which run from 0 to 1, so a misspelt name shows up as a failed comparison and not
// as a crash.
double valueOf(SarvoArtAudioProcess *process, const char *name)
{
    QGuiValue *v = process->valueByName(QLatin1String(name));
    return v ? v->value() : -1.0;
}

// Sets a value the way a control would, by name. The name must be one the process has, as there is
// no fallback like the one in valueOf.
void setValue(SarvoArtAudioProcess *process, const char *name, double v)
{
    process->valueByName(QLatin1String(name))->setValue(v);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. It calls initTestCase once at the
// start and init before each test function, and again before each row of a table. A slot ending in
// _data fills the table for the slot of the same name, so the two have to be renamed together.
class tst_SarvoArtAudioProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void freshStartTakesTheDefaults();
    void freshStartChoosesInputsCameraAndBitrates();
    void settingsRoundTrip();
    void missingInputKeepsTheSavedChoice();
    void standInDriverKeepsThePortsChosen();
    void loadedCompressorValuesReachTheCompressor();
    void eqKeepsItsBandsAfterAChannelCountChange();
    void instrumentAndKiviExcludeEachOther();
    void menuButtonsSpringBack();
    void micMixTable_data();
    void micMixTable();
    void fxToNetSendsTheMonitorUnreduced();
    void shortStudioReadAddsNothing();
    void sentStampsAreThePositionLessTheLatencies();
    void blockSizeChangeReallocatesAndTellsTheConnectionOnce();
    void periodsNeverWaitAllocateOrSignal();
    void storedNumbersAreCheckedBeforeUse_data();
    void storedNumbersAreCheckedBeforeUse();
    void storedBitratesAreOnesTheTablesOffer_data();
    void storedBitratesAreOnesTheTablesOffer();
    void unwritableSettingsAreToldOnce();
    void masterGain_data();
    void masterGain();
    void effectsShapeTheMonitorButNotTheTalkback_data();
    void effectsShapeTheMonitorButNotTheTalkback();
    void stereoSourceInEachChannelMode_data();
    void stereoSourceInEachChannelMode();
    void gainReductionMeter_data();
    void gainReductionMeter();

private:
    // Belongs to the test object and outlives all the tests. The folder is deleted with it, so
    // nothing written here reaches the settings of the user running the tests.
    QTemporaryDir m_settingsDir;
};

void tst_SarvoArtAudioProcess::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so none of them runs against the real
    // user settings when the temporary folder could not be made.
    QVERIFY(m_settingsDir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
}

// Empties the stored settings so that each function and each table row begins like a first start.
// The sync writes the empty state to disk before a process is made.
void tst_SarvoArtAudioProcess::init()
{
    QSettings settings = performerSettings();
    settings.clear();
    settings.sync();
}

// One process for the whole table: building one per row would dominate the run.
void tst_SarvoArtAudioProcess::freshStartTakesTheDefaults()
{
    // Each row holds name, id and default. The ids are listed by topic and not in number order,
    // StudioVolume being 4 and MetronomeVolume 5. Ids 14 to 18 are the compressor knobs, and
    // storedNumbersAreCheckedBeforeUse relies on their being consecutive.
    const struct
    {
        const char *name;
        int id;
        double value;
    } rows[] = {
        {"Volume", 0, 0.5},
        {"ArtistVolume", 1, 0},
        {"InstrumentVolume", 2, 0.5},
        {"KiviVolume", 3, 0.5},
        {"MetronomeVolume", 5, 0},
        {"StudioVolume", 4, 0.5},
        {"EqBass", 6, 0.5},
        {"EqMid", 7, 0.5},
        {"EqMidFreq", 8, 0.5},
        {"EqHigh", 9, 0.5},
        {"ReverbAmount", 10, 0},
        {"ReverbSize", 11, 0.5},
        {"ReverbDamp", 12, 0.5},
        {"ReverbWidth", 13, 1.0},
        {"Threshold", 14, 0},
        {"Ratio", 15, 0},
        {"Attack", 16, 0.01},
        {"Release", 17, 0.5},
        {"Out", 18, 0.25},
        {"AudioDevice", 19, 0},
        {"MicInput", 20, 0},
        {"InstrInput", 21, 0},
        {"KiviMenu", 22, 0},
        {"AudioOutputs", 23, 0},
        {"ChannelMode", 43, 0},
        {"ArtistAudioUpstream", 24, 0},
        {"ArtistVideoUpstream", 25, 0},
        {"ArtistVideoDevice", 26, 0},
        {"Instrument", 35, 0},
        {"Kivi", 36, 0},
        {"FxToNet", 37, 0},
        {"HideView", 38, 0},
        {"ConfigView", 39, 0},
        {"ArtistMeter", 27, 0},
        {"InstrumentMeter", 28, 0},
        {"KiviMeter", 29, 0},
        {"MetronomeMeter", 30, 0},
        {"StudioMeter", 31, 0},
        {"MasterMeter", 32, 0},
        {"GainReduction", 33, 0},
        {"ArtistMeterTimeBuffer", 34, 0},
    };
    PerformerRig rig;
    SarvoArtAudioProcess *process = rig.make();
    // Comparing the sizes catches a value added to the process but not to this table, which the
    // loop alone would miss.
    QCOMPARE(process->values().size(), int(std::size(rows)));
    for (const auto &row : rows) {
        QGuiValue *v = process->valueByName(QLatin1String(row.name));
        QVERIFY2(v, row.name);
        // QVERIFY2 is used so that a failure prints the name of the row; a plain comparison would
        // not tell which of the values was wrong.
        QVERIFY2(v->id() == row.id, row.name);
        QVERIFY2(v->value() == row.value, row.name);
    }
}

void tst_SarvoArtAudioProcess::freshStartChoosesInputsCameraAndBitrates()
{
    PerformerRig rig;
    // The list starts with the stereo pair, followed by each input alone, so at(0) is the pair.
    const QStringList inputs = rig.devices.allInputPortNames(1, QStringList());
    QVERIFY(inputs.size() >= 2);
    SarvoArtAudioProcess *process = rig.make();
    QCOMPARE(process->className(), std::string("SarvoArtAudioProcess"));
    QCOMPARE(process->micInputName(), inputs.at(0));
    QCOMPARE(process->instrumentInputName(), inputs.at(0));
    QVERIFY(process->micBus());
    // Both sources default to the same port and then share one bus object. This compares pointers,
    // not contents.
    QCOMPARE(process->micBus(), process->instrumentBus());
    QCOMPARE(process->mediaSocket()->audioBitrate(), 128);
    QCOMPARE(process->mediaSocket()->videoBitrate(), 128);
    QCOMPARE(process->videoDeviceNames(),
             QStringList({QStringLiteral("<no video>"), QStringLiteral("Desk Camera")}));
    // An index into the list above: 1 is the camera, 0 would be the entry for no video.
    QCOMPARE(process->requestedVideoDevice(), 1);
    QCOMPARE(process->channelMode(), SarvoArtAudioProcess::ChannelMode::Stereo);
    // The stored driver text gives way to the running driver's name once the labels follow.
    QCOMPARE(process->valueByName("AudioDevice")->text(), rig.system->driver()->driverName());
    // Effects chain: the process plays into the default output channel and pulls the chain.
    QCOMPARE(rig.mixer->defaultOutputChannel()->sources(), QList<HxAudioProcess *>{process});
    // These three lines follow the chain backwards, since each stage pulls from its source: reverb
    // from EQ, EQ from compressor, compressor from the effects source. Sound therefore passes the
    // compressor first and the reverb last.
    QCOMPARE(process->reverb()->sources(), QList<HxAudioProcess *>{process->eq()});
    QCOMPARE(process->eq()->sources(), QList<HxAudioProcess *>{process->compressor()});
    QCOMPARE(process->compressor()->sources(), QList<HxAudioProcess *>{process->effectsSource()});

    // With the instrument on from the last run, the mic takes the second input.
    process = nullptr;
    // The old process has to be gone before the file is edited. Going away saves its settings,
    // which would otherwise overwrite the two edits below. The pointer is cleared first because
    // reset leaves it dangling.
    rig.process.reset();
    QSettings settings = performerSettings();
    // Without a stored mic input the process falls back to choosing one itself, and that choice
    // depends on the Instrument switch: first input when it is off, second when it is on.
    settings.remove("audio/micInput");
    settings.setValue("artist/Instrument", 1.0);
    settings.sync();
    process = rig.make();
    QCOMPARE(process->micInputName(), inputs.at(1));
}

// Gives each knob its own value, destroys the process, makes a second one from the file and
// compares. It also pins down what is not kept: the channel mode comes back as Stereo, and FxToNet
// has no key in the file.
void tst_SarvoArtAudioProcess::settingsRoundTrip()
{
    PerformerRig rig;
    const QStringList inputs = rig.devices.allInputPortNames(1, QStringList());
    const char *const artist[] = {"Volume",     "ArtistVolume", "InstrumentVolume",
                                  "KiviVolume", "StudioVolume", "MetronomeVolume",
                                  "EqBass",     "EqMid",        "EqMidFreq",
                                  "EqHigh",     "ReverbAmount", "ReverbSize",
                                  "ReverbDamp", "ReverbWidth",  "Threshold",
                                  "Ratio",      "Attack",       "Release",
                                  "Out"};
    {
        SarvoArtAudioProcess *process = rig.make();
        // Steps of 0.03 from 0.11 give the 19 knobs distinct values up to 0.65, all inside 0 to 1.
        // Two knobs stored under each other's keys would then be noticed, and no value is altered
        // by a range check.
        double v = 0.11;
        for (const char *name : artist) {
            setValue(process, name, v);
            v += 0.03;
        }
        setValue(process, "Kivi", 1.0);
        process->selectMicInput(inputs.at(1));
        process->mediaSocket()->setAudioBitrate(192);
        process->mediaSocket()->setVideoBitrate(256);
        process->setChannelMode(SarvoArtAudioProcess::ChannelMode::DualMono);
        // Ends the first process while the rig and its devices stay, so the second one can get the
        // values only from the file.
        rig.process.reset();
    }
    SarvoArtAudioProcess *process = rig.make();
    double v = 0.11;
    for (const char *name : artist) {
        // The sum is built up in the same steps as above and so carries the same rounding. The
        // tolerance only has to cover the way through the settings file.
        QVERIFY2(std::fabs(valueOf(process, name) - v) < 1e-9, name);
        v += 0.03;
    }
    QCOMPARE(valueOf(process, "Kivi"), 1.0);
    QCOMPARE(valueOf(process, "Instrument"), 0.0);
    QCOMPARE(process->micInputName(), inputs.at(1));
    QCOMPARE(process->instrumentInputName(), inputs.at(0));
    QCOMPARE(process->mediaSocket()->audioBitrate(), 192);
    QCOMPARE(process->mediaSocket()->videoBitrate(), 256);
    QCOMPARE(process->channelMode(), SarvoArtAudioProcess::ChannelMode::Stereo);
    QSettings settings = performerSettings();
    QCOMPARE(settings.value("audio/mainOutput").toString(), rig.mixer->outputPortName());
    QCOMPARE(settings.value("video/videoDeviceName").toString(), QStringLiteral("<no video>"));
    QVERIFY(!settings.contains("artist/FxToNet"));
}

// An interface unplugged at start leaves the input empty, but the choice stays saved.
void tst_SarvoArtAudioProcess::missingInputKeepsTheSavedChoice()
{
    PerformerRig rig;
    {
        QSettings settings = performerSettings();
        // Names a port the rig does not have. It has to be on disk before rig.make(), since the
        // process picks its inputs while starting.
        settings.setValue("audio/micInput", "Unplugged: In 1");
        settings.sync();
    }
    SarvoArtAudioProcess *process = rig.make();
    QCOMPARE(process->micInputName(), SarvoArtAudioProcess::noInputName());
    QVERIFY(!process->micBus());
    // Saving happens with an empty input. The stored name must survive it, or plugging the
    // interface back in would not bring the choice back.
    rig.process.reset();
    QCOMPARE(performerSettings().value("audio/micInput").toString(),
             QStringLiteral("Unplugged: In 1"));
}

// The chosen driver did not start and another stands in: its ports are nobody's choice, so
// those chosen for the driver stay stored, whatever is picked meanwhile.
void tst_SarvoArtAudioProcess::standInDriverKeepsThePortsChosen()
{
    const QStringList keys{"audio/micInput", "audio/instrInput", "audio/mainOutput"};
    const QStringList chosen{"Beta: In 2", "Beta: In 1", "Beta: Stereo 3+4"};
    {
        QSettings settings = performerSettings();
        for (int i = 0; i < keys.size(); ++i)
            settings.setValue(keys.at(i), chosen.at(i));
        settings.sync();
    }
    PerformerRig rig;
    rig.driver()->config.failing = {QStringLiteral("Beta")};
    rig.driver()->config.restorePrevious = true;
    QVERIFY(!rig.system->setDriverName(QStringLiteral("Beta")));
    QVERIFY(rig.system->isChoiceFailed());
    SarvoArtAudioProcess *process = rig.make();
    const QStringList inputs = rig.devices.allInputPortNames(1, QStringList());
    QVERIFY(inputs.size() >= 2);
    // These picks take effect at once, as the micInputName check shows, yet they must not reach
    // the file. The stored keys still belong to the driver that failed.
    process->selectMicInput(inputs.at(1));
    process->selectInstrumentInput(inputs.at(0));
    QCOMPARE(process->micInputName(), inputs.at(1));
    rig.process.reset();
    QSettings settings = performerSettings();
    for (int i = 0; i < keys.size(); ++i)
        QCOMPARE(settings.value(keys.at(i)).toString(), chosen.at(i));
}

// Stored values equal to the knobs' defaults still reach the compressor, whose own defaults
// differ.
void tst_SarvoArtAudioProcess::loadedCompressorValuesReachTheCompressor()
{
    PerformerRig rig;
    SarvoArtAudioProcess *process = rig.make();
    // The position in this list is the compressor's own id, from Threshold at 0 to Out at 4. It
    // equals the id in the process less 14, so the order must not change.
    const char *const names[] = {"Threshold", "Ratio", "Attack", "Release", "Out"};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(process->compressor()->valueById(i)->value(), valueOf(process, names[i]));
}

// Changing the bus type can cost the EQ its band values, so applyEqSettings has to follow it. The
// test expects both the knob values and the fixed band values to be in place afterwards.
void tst_SarvoArtAudioProcess::eqKeepsItsBandsAfterAChannelCountChange()
{
    PerformerRig rig;
    SarvoArtAudioProcess *process = rig.make();
    setValue(process, "EqBass", 0.7);
    setValue(process, "EqMidFreq", 0.2);
    // The audio system is stopped while the EQ is rebuilt, and resumes only after the bands are
    // set again, so no period runs on a half-configured EQ.
    rig.system->suspend();
    process->eq()->setBusType(HxAudioBuffer::Mono);
    process->applyEqSettings();
    rig.system->resume();
    HxMultiEq *eq = process->eq();
    // Ids 1, 9 and 10 are not moved by the knobs set above and show that the fixed values are
    // written again too.
    QCOMPARE(eq->valueById(1)->value(), 0.004);
    QCOMPARE(eq->valueById(9)->value(), 0.3);
    QCOMPARE(eq->valueById(10)->value(), 0.5);
    QCOMPARE(eq->valueById(0)->value(), 0.7);
    // The middle frequency knob is scaled, not passed straight on as the bass is: 0.2 * 0.25 +
    // 0.0125 gives 0.0625.
    QCOMPARE(eq->valueById(5)->value(), 0.2 * 0.25 + 0.0125);
}

// Turning one of the two switches on turns the other off. Turning one off does not turn the other
// on, so both may be off together, as the step near the end shows.
void tst_SarvoArtAudioProcess::instrumentAndKiviExcludeEachOther()
{
    PerformerRig rig;
    SarvoArtAudioProcess *process = rig.make();
    setValue(process, "Instrument", 1.0);
    setValue(process, "Kivi", 1.0);
    QCOMPARE(valueOf(process, "Instrument"), 0.0);
    QVERIFY(process->isItemVisible("kivi"));
    setValue(process, "Instrument", 1.0);
    QCOMPARE(valueOf(process, "Kivi"), 0.0);
    QVERIFY(process->isItemVisible("instrument"));
    QVERIFY(process->isItemVisible("Instrument")); // an unknown condition shows the item
    setValue(process, "Instrument", 0.0);
    QCOMPARE(valueOf(process, "Kivi"), 0.0);
    // The Volume knob leads to the master meter alone, while a tone knob has no meter and gives an
    // empty list.
    QCOMPARE(process->metersForControl("Volume", 3),
             QList<QGuiValue *>{process->valueByName("MasterMeter")});
    QVERIFY(process->metersForControl("EqBass", 1).isEmpty());
}

void tst_SarvoArtAudioProcess::menuButtonsSpringBack()
{
    PerformerRig rig;
    SarvoArtAudioProcess *process = rig.make();
    for (const char *name :
         {"AudioDevice", "MicInput", "InstrInput", "AudioOutputs", "ArtistAudioUpstream",
          "ArtistVideoUpstream", "ArtistVideoDevice", "ChannelMode"}) {
        // A press is the value going to 1. It is read back right after, with no event loop run by
        // the test in between, so the button must be at 0 again by the time setValue returns.
        setValue(process, name, 1.0);
        QVERIFY2(valueOf(process, name) == 0.0, name);
    }
}

// Mic on input 1 (0.5), instrument on input 2 (0.25), all gains at unity: where the mic
// (and the instrument) are heard and sent.
void tst_SarvoArtAudioProcess::micMixTable_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("instrument");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<bool>("fxToNet");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("micHeard");
    QTest::addColumn<bool>("micSent");

    for (int mode = 0; mode < 3; ++mode) {
        // The four low bits are the four switches, which gives 16 rows for each of the 3 modes, 48
        // in all. Bits 11, for example, is 1 + 2 + 8: instrument on, playing, connected, FxToNet
        // off.
        for (int bits = 0; bits < 16; ++bits) {
            const bool instrument = bits & 1;
            const bool playing = bits & 2;
            const bool fxToNet = bits & 4;
            const bool connected = bits & 8;
            // The plain case: the mic is the performer's own signal, so it is always heard, and it
            // is sent dry unless the processed monitor goes up in its place.
            bool heard = true;
            bool sent = connected && !fxToNet;
            // With the instrument on, outside mode 2, the mic is only talkback: heard and sent
            // while the transport stands still, silent while it plays. FxToNet has no say in it.
            // In mode 2 the mic has a channel to itself and follows the plain rule above.
            if (instrument && mode != 2) {
                heard = !playing;
                sent = connected && !playing;
            }
            QTest::addRow("mode%d-instr%d-play%d-fx%d-conn%d", mode, instrument, playing, fxToNet,
                          connected)
                << mode << instrument << playing << fxToNet << connected << heard << sent;
        }
    }
}

void tst_SarvoArtAudioProcess::micMixTable()
{
    QFETCH(int, mode);
    QFETCH(bool, instrument);
    QFETCH(bool, playing);
    QFETCH(bool, fxToNet);
    QFETCH(bool, connected);
    QFETCH(bool, micHeard);
    QFETCH(bool, micSent);

    PerformerRig rig;
    const QStringList inputs = rig.devices.allInputPortNames(1, QStringList());
    QCOMPARE(inputs.size(), 3); // the stereo pair, then each input alone
    StudioProbe *process = rig.make();
    // The two single inputs are used so that mic and instrument have different levels, 0.5 and
    // 0.25. Their sum, 0.75, differs from either one, so each result shows which sources are in
    // it.
    process->selectMicInput(inputs.at(1));
    process->selectInstrumentInput(inputs.at(2));
    process->setChannelMode(SarvoArtAudioProcess::ChannelMode(mode));
    // 0.5 is unity gain. The mic volume starts at 0 and has to be raised, while the instrument and
    // master volumes already start at 0.5.
    setValue(process, "ArtistVolume", 0.5);
    setValue(process, "Instrument", instrument ? 1.0 : 0.0);
    setValue(process, "FxToNet", fxToNet ? 1.0 : 0.0);
    process->connected.store(connected);
    if (playing)
        rig.transport.start(0.0);
    QCOMPARE(rig.transport.isPlaying(), playing);

    const float mic = 0.5f;
    const float instr = 0.25f;
    rig.runPeriod(mic, instr);
    // The level heard is the same in both output channels, whatever the mode. Stopped with the
    // instrument on, it is 0.5 + 0.25 = 0.75; playing outside mode 2, it is 0.25.
    const float expectedHeard = (micHeard ? mic : 0.0f) + (instrument ? instr : 0.0f);
    // The monitor has gone through the effects, so it gets a tolerance of 1e-3. The dry send
    // further down is held to 1e-6.
    QVERIFY2(std::fabs(process->outputBuffer()->channel(0)[0] - expectedHeard) < 1e-3,
             qPrintable(QString::number(process->outputBuffer()->channel(0)[0])));
    QVERIFY2(std::fabs(process->outputBuffer()->channel(1)[0] - expectedHeard) < 1e-3,
             qPrintable(QString::number(process->outputBuffer()->channel(1)[0])));

    // Without a connection the process must neither send nor ask for studio sound, and no block
    // exists to look at.
    if (!connected) {
        QCOMPARE(process->sentCount.load(), 0);
        QCOMPARE(process->studioReads.load(), 0);
        return;
    }
    QCOMPARE(process->sentCount.load(), 1);
    const StudioProbe::Sent &block = process->sent[0];
    QCOMPARE(block.channels, 2);
    if (fxToNet && !(instrument && mode != 2 && !playing)) {
        // The processed monitor goes up.
        QVERIFY(std::fabs(block.first[0] - expectedHeard) < 1e-3);
        return;
    }
    // The dry mix that goes up when FxToNet is off. Both channels carry the sum, for example 0.5 +
    // 0.25 = 0.75 while stopped with the instrument on.
    const float micPart = micSent ? mic : 0.0f;
    const float instrPart = instrument && !fxToNet ? instr : 0.0f;
    float left = micPart + instrPart;
    float right = left;
    // Mode 2 keeps the sources apart, instrument left and mic right, giving 0.25 and 0.5. With the
    // instrument off the left channel is silent.
    if (mode == 2) {
        left = instrPart;
        right = micPart;
    }
    if (fxToNet) {
        // The talkback mic is sent even then, but goes up within the monitor.
        QVERIFY(std::fabs(block.first[0] - expectedHeard) < 1e-3);
        return;
    }
    QVERIFY2(std::fabs(block.first[0] - left) < 1e-6, qPrintable(QString::number(block.first[0])));
    QVERIFY2(std::fabs(block.first[1] - right) < 1e-6, qPrintable(QString::number(block.first[1])));
}

// With FxToNet on, the block sent is the monitor itself, studio sound included, and its stamp is
// the plain transport position. The dry send has the latencies taken off, as
// sentStampsAreThePositionLessTheLatencies shows.
void tst_SarvoArtAudioProcess::fxToNetSendsTheMonitorUnreduced()
{
    PerformerRig rig;
    StudioProbe *process = rig.make();
    process->connected.store(true);
    process->studioLevel = 0.125f;
    setValue(process, "FxToNet", 1.0);
    rig.transport.locate(1.0);
    // Read before the period runs, as the stamp has to be the position at which that period began.
    const std::int64_t position = rig.transport.samplePosition();
    rig.runPeriod(0.5f, 0.0f);
    QCOMPARE(process->sentCount.load(), 1);
    QCOMPARE(process->sent[0].position, position);
    QCOMPARE(process->sent[0].first[0], process->outputBuffer()->channel(0)[0]);
    // The mic volume is still at its default of 0, so the 0.5 at the input adds nothing. What
    // remains is the studio level of 0.125 at unity gain.
    QVERIFY(std::fabs(process->sent[0].first[0] - 0.125f) < 1e-3);
    QVERIFY(process->takePeak(SarvoArtAudioProcess::Peak::Studio) > 0.12f);
    // Taking a peak also clears it, so the second call gives 0 until another period has run. Each
    // peak can therefore have only one reader.
    QCOMPARE(process->takePeak(SarvoArtAudioProcess::Peak::Studio), 0.0f);
}

// A studio read that returns too few frames is dropped whole and not mixed in as far as it goes.
// Even the first sample, which a short read could have filled, stays silent.
void tst_SarvoArtAudioProcess::shortStudioReadAddsNothing()
{
    PerformerRig rig;
    StudioProbe *process = rig.make();
    process->connected.store(true);
    process->studioLevel = 0.25f;
    process->studioFrames = 63;
    rig.runPeriod(0.0f, 0.0f);
    QCOMPARE(process->studioReads.load(), 1);
    // QCOMPARE allows a difference relative to the numbers compared, so against zero only an exact
    // zero passes.
    QCOMPARE(process->outputBuffer()->channel(0)[0], 0.0f);
    // With -1 the probe delivers full reads again, and the next period has the studio back at
    // 0.25. One short read does not shut the studio out for good.
    process->studioFrames = -1;
    rig.runPeriod(0.0f, 0.0f);
    QVERIFY(std::fabs(process->outputBuffer()->channel(0)[0] - 0.25f) < 1e-3);
}

void tst_SarvoArtAudioProcess::sentStampsAreThePositionLessTheLatencies()
{
    PerformerRig rig;
    StudioProbe *process = rig.make();
    process->connected.store(true);
    // At 0.0 the expected stamp is just minus the two latencies. It is not clamped at the start of
    // the song.
    for (double seconds : {0.0, 1.0, 2.5}) {
        rig.transport.locate(seconds);
        const std::int64_t position = rig.transport.samplePosition();
        // The count before the period is also the index of the block that period will add, since
        // blocks are recorded from 0 upwards.
        const int before = process->sentCount.load();
        rig.runPeriod(0.1f, 0.0f);
        QCOMPARE(process->sentCount.load(), before + 1);
        QCOMPARE(process->sent[size_t(before)].position,
                 position - LatentAudio::InputLatency - LatentAudio::OutputLatency);
    }
}

void tst_SarvoArtAudioProcess::blockSizeChangeReallocatesAndTellsTheConnectionOnce()
{
    PerformerRig rig(1024);
    StudioProbe *process = rig.make();
    QCOMPARE(process->preparedFrames(), 1024);
    QCOMPARE(process->mediaSocket()->transmitter()->blockSize(), 1024);
    process->connected.store(true);
    // The block size changes only while the system is suspended. On resume, the process and the
    // transmitter must both have taken the new size before the next period runs.
    rig.system->suspend();
    rig.driver()->setBufferSizeForTest(256);
    // The driver's test buffers are resized by hand to match, so the period has 256 frames to read
    // and to write in each channel.
    for (auto &b : rig.driver()->inputBuffers)
        b.assign(256, 0.0f);
    for (auto &b : rig.driver()->outputBuffers)
        b.assign(256, 0.0f);
    rig.system->resume();
    QCOMPARE(process->preparedFrames(), 256);
    QCOMPARE(process->mediaSocket()->transmitter()->blockSize(), 256);
    rig.runPeriod(0.0f, 0.0f);
    QCOMPARE(process->sentCount.load(), 1);
    // Shows that the new size reaches the blocks actually sent, not just the size reported by the
    // process.
    QCOMPARE(process->sent[0].frames, 256);
}

// The software-clock rig's periods run the whole process, effects and metronome included,
// without a blocking lock, an allocation or a signal.
void tst_SarvoArtAudioProcess::periodsNeverWaitAllocateOrSignal()
{
    PerformerRig rig;
    const QStringList inputs = rig.devices.allInputPortNames(1, QStringList());
    StudioProbe *process = rig.make();
    process->selectInstrumentInput(inputs.at(2));
    setValue(process, "Instrument", 1.0);
    // Mic, metronome and reverb start at 0. They are raised so that their paths carry sound during
    // the measured periods, and the transport runs because the metronome needs it.
    setValue(process, "ArtistVolume", 0.5);
    setValue(process, "MetronomeVolume", 0.5);
    setValue(process, "ReverbAmount", 0.5);
    process->connected.store(true);
    rig.transport.start(0.0);
    rig.runPeriod(0.1f, 0.1f); // a first pass may settle lazily made state
    const RealtimeCheck::Counts before = RealtimeCheck::counts();
    {
        // Marks this thread as being inside an audio period for as long as the braces last. It
        // ends before the counters are read again, so the checks themselves are not run under the
        // mark.
        const HxRealtime::PeriodScope mark;
        for (int i = 0; i < 200; ++i) {
            // Writes into buffers that already exist and calls the device directly, so the loop
            // adds no allocation of its own to the counts.
            for (float &s : rig.driver()->inputBuffers[0])
                s = 0.1f;
            rig.driver()->runDevice();
        }
    }
    const RealtimeCheck::Counts after = RealtimeCheck::counts();
    // Only the differences count, as the totals include what building the rig has cost.
    QCOMPARE(after.blockingLocks - before.blockingLocks, 0L);
    QCOMPARE(after.allocations - before.allocations, 0L);
    QCOMPARE(after.frees - before.frees, 0L);
    QCOMPARE(after.signalEmissions - before.signalEmissions, 0L);
}

// The settings file is outside input: whatever it holds, the values stay finite and in their
// range, the monitor and the studio get numbers, and the file gets the numbers in use back.
void tst_SarvoArtAudioProcess::storedNumbersAreCheckedBeforeUse_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("expected");
    QTest::newRow("nanVolume") << "artist/Volume"
                               << "nan"
                               << "Volume" << 0.0;
    QTest::newRow("infVolume") << "artist/Volume"
                               << "inf"
                               << "Volume" << 0.0;
    QTest::newRow("minusInfStudio") << "artist/StudioVolume"
                                    << "-inf"
                                    << "StudioVolume" << 0.0;
    QTest::newRow("overflowingVolume") << "artist/Volume"
                                       << "1e400"
                                       << "Volume" << 0.0;
    QTest::newRow("micAt5") << "artist/ArtistVolume"
                            << "5"
                            << "ArtistVolume" << 1.0;
    QTest::newRow("negativeBass") << "artist/EqBass"
                                  << "-2"
                                  << "EqBass" << 0.0;
    QTest::newRow("wordThreshold") << "artist/CompressorThreshold"
                                   << "abc"
                                   << "Threshold" << 0.0;
    QTest::newRow("nanOutput") << "artist/CompressorOutput"
                               << "nan"
                               << "Out" << 0.0;
    QTest::newRow("nanInstrument") << "artist/Instrument"
                                   << "nan"
                                   << "Instrument" << 0.0;
    QTest::newRow("inRange") << "artist/ReverbSize"
                             << "0.3"
                             << "ReverbSize" << 0.3;
}

void tst_SarvoArtAudioProcess::storedNumbersAreCheckedBeforeUse()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, name);
    QFETCH(double, expected);
    PerformerRig rig;
    const QStringList inputs = rig.devices.allInputPortNames(1, QStringList());
    {
        QSettings settings = performerSettings();
        settings.setValue(key, stored);
        settings.sync();
    }
    StudioProbe *process = rig.make();
    QCOMPARE(valueOf(process, qPrintable(name)), expected);
    // A stored instrument that is not a number does not count as on.
    QCOMPARE(process->micInputName(), inputs.at(0));
    // Turns the id in the process into the compressor's own: Threshold 14 becomes 0 and Out 18
    // becomes 4. Other values fall outside 0 to 4, Volume giving -14 and ReverbSize -3, and skip
    // the check.
    const int compressorId = process->valueByName(name)->id() - 14;
    if (compressorId >= 0 && compressorId <= 4)
        QCOMPARE(process->compressor()->valueById(compressorId)->value(), expected);

    setValue(process, "InstrumentVolume", 0.5);
    process->connected.store(true);
    // Several periods are run so that a bad number kept inside an effect would have the chance to
    // come round into the output.
    for (int i = 0; i < 4; ++i)
        rig.runPeriod(0.5f, 0.5f);
    for (int c = 0; c < 2; ++c) {
        const float heard = process->outputBuffer()->channel(c)[0];
        QVERIFY2(std::isfinite(heard) && std::fabs(heard) <= 4.0f,
                 qPrintable(QString::number(heard)));
    }
    QVERIFY(process->sentCount.load() > 0);
    // The newest block is at the count less one; the check above makes sure there is one.
    const StudioProbe::Sent &sent = process->sent[size_t(process->sentCount.load() - 1)];
    QVERIFY(std::isfinite(sent.first[0]) && std::isfinite(sent.first[1]));

    rig.process.reset();
    bool ok = false;
    QCOMPARE(performerSettings().value(key).toString().toDouble(&ok), expected);
    QVERIFY(ok);
}

// A bit rate from the file that its table does not offer gives the default; the setters
// take nothing else either.
void tst_SarvoArtAudioProcess::storedBitratesAreOnesTheTablesOffer_data()
{
    QTest::addColumn<QString>("audioStored");
    QTest::addColumn<QString>("videoStored");
    QTest::addColumn<int>("audio");
    QTest::addColumn<int>("video");
    // A null string stands for a missing key: the test then writes nothing, which differs from
    // storing an empty text.
    QTest::newRow("absent") << QString() << QString() << 128 << 128;
    QTest::newRow("words") << "abc"
                           << "fast" << 128 << 128;
    // Taken as kBit/s this is 3,000,000,000 bit/s, more than the 2,147,483,647 a 32-bit int can
    // hold.
    QTest::newRow("overflowing") << "3000000"
                                 << "3000000" << 128 << 128;
    QTest::newRow("negative") << "-128"
                              << "-64" << 128 << 128;
    QTest::newRow("zero") << "0"
                          << "0" << 128 << 128;
    // A rate between two offered ones is not moved to its neighbour: 129 is one off 128, and 100
    // lies between 64 and 128, but both simply give the default.
    QTest::newRow("between") << "129"
                             << "100" << 128 << 128;
    // 64 is in the video table but not in the audio one. Each rate is checked against its own
    // table, so only the audio side falls back.
    QTest::newRow("videoRateForAudio") << "64"
                                       << "64" << 128 << 64;
    QTest::newRow("offered") << "384"
                             << "768" << 384 << 768;
}

void tst_SarvoArtAudioProcess::storedBitratesAreOnesTheTablesOffer()
{
    QFETCH(QString, audioStored);
    QFETCH(QString, videoStored);
    QFETCH(int, audio);
    QFETCH(int, video);
    PerformerRig rig;
    if (!audioStored.isNull()) {
        QSettings settings = performerSettings();
        settings.setValue("net/audioUpstream", audioStored);
        settings.setValue("net/videoUpstream", videoStored);
        settings.sync();
    }
    SarvoArtAudioProcess *process = rig.make();
    HxMediaSocket *socket = process->mediaSocket();
    QCOMPARE(socket->audioBitrate(), audio);
    QCOMPARE(socket->videoBitrate(), video);
    // The audio rate is held by the socket and by its transmitter and is shown in the button's
    // text; all three must agree.
    QCOMPARE(socket->transmitter()->bitrate(), audio);
    QCOMPARE(process->valueByName("ArtistAudioUpstream")->text(),
             QStringLiteral("%1 kBit/s").arg(audio));
    QCOMPARE(process->valueByName("ArtistVideoUpstream")->text(),
             QStringLiteral("%1 kBit/s").arg(video));

    // A refused rate makes the setter return false and leaves the rate in use as it was, which the
    // comparisons after the loops check. 64 is refused here but missing from the video list below,
    // where it is a valid rate.
    for (const int refused : {-1, 0, 64, 100, 3000000, 2147483647}) {
        QVERIFY(!socket->setAudioBitrate(refused));
        QVERIFY(!socket->transmitter()->setBitrate(refused));
    }
    for (const int refused : {-64, 0, 100, 1000, 3000000})
        QVERIFY(!socket->setVideoBitrate(refused));
    QCOMPARE(socket->audioBitrate(), audio);
    QCOMPARE(socket->transmitter()->bitrate(), audio);
    QCOMPARE(socket->videoBitrate(), video);

    rig.process.reset();
    QSettings settings = performerSettings();
    // The rate in use replaces what was stored, so an unusable entry is corrected by the next
    // save, and a missing one gets the default of 128.
    QCOMPARE(settings.value("net/audioUpstream").toInt(), audio);
    QCOMPARE(settings.value("net/videoUpstream").toInt(), video);
}

// The settings path taken by a folder: nothing can be saved, and the performer hears of it
// once, however many saves fail.
void tst_SarvoArtAudioProcess::unwritableSettingsAreToldOnce()
{
    const QString file = performerSettings().fileName();
    QFile::remove(file);
    QVERIFY(QDir().mkpath(file));
    // The folder has to go again even when a check fails and returns early, as the next init needs
    // the path for a file. The guards are declared before the rig, so they act after the rig is
    // destroyed, the hook being put back first.
    const auto removeFolder = qScopeGuard([file] { QDir(file).removeRecursively(); });
    QStringList boxes;
    // The hook collects the text and answers Ok in place of a real box, which a program without a
    // GUI could not open.
    const WarningBoxHook previous
        = setWarningBoxHook([&boxes](QWidget *, const QString &, const QString &text,
                                     QMessageBox::StandardButtons, QMessageBox::StandardButton) {
              boxes.append(text);
              return int(QMessageBox::Ok);
          });
    const auto restoreHook = qScopeGuard([previous] { setWarningBoxHook(previous); });

    // A box asks only while the event loop runs, as it does while the window is open.
    const auto whileLoopRuns = [](const std::function<void()> &work) {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            work();
            loop.quit();
        });
        loop.exec();
    };
    PerformerRig rig;
    setValue(rig.make(), "Volume", 0.7);
    whileLoopRuns([&rig] { rig.process.reset(); });
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains(file), qPrintable(boxes.first()));
    // A new process fails to save as well, yet no second box appears. That the performer has been
    // told must therefore outlive a single process.
    setValue(rig.make(), "Volume", 0.6);
    whileLoopRuns([&rig] { rig.process.reset(); });
    QCOMPARE(boxes.size(), 1);
}

// The master gain is twice "Volume" on everything heard, and leaves the send alone.
void tst_SarvoArtAudioProcess::masterGain_data()
{
    QTest::addColumn<double>("volume");
    QTest::newRow("silent") << 0.0;
    QTest::newRow("quarter") << 0.125;
    QTest::newRow("half") << 0.25;
    QTest::newRow("unity") << 0.5;
    QTest::newRow("double") << 1.0;
}

void tst_SarvoArtAudioProcess::masterGain()
{
    QFETCH(double, volume);
    PerformerRig rig;
    const QStringList inputs = rig.devices.allInputPortNames(1, QStringList());
    StudioProbe *process = rig.make();
    process->selectMicInput(inputs.at(1));
    setValue(process, "ArtistVolume", 0.5);
    setValue(process, "StudioVolume", 0.5);
    setValue(process, "Volume", volume);
    process->connected.store(true);
    process->studioLevel = 0.125f;
    rig.runPeriod(0.25f, 0.0f);
    // Mic and studio both come in at unity, so the sum is 0.375. At a volume of 0.125 the gain is
    // 0.25 and the result 0.09375; at 1.0 it is 0.75.
    const float expected = float((0.25 + 0.125) * 2.0 * volume);
    for (int c = 0; c < 2; ++c)
        QVERIFY2(std::fabs(process->outputBuffer()->channel(c)[0] - expected) < 1e-4,
                 qPrintable(QString::number(process->outputBuffer()->channel(c)[0])));
    // The master peak is taken after the gain, so it matches what is heard and not the mix before
    // it.
    QVERIFY(std::fabs(process->takePeak(SarvoArtAudioProcess::Peak::Master) - expected) < 1e-4);
    QCOMPARE(process->sentCount.load(), 1);
    // The mic's 0.25 alone, in each row: neither the master volume nor the studio's own sound goes
    // back up the line.
    QCOMPARE(process->sent[0].first[0], 0.25f);
    QCOMPARE(process->sent[0].first[1], 0.25f);
}

// The compressor's make-up gain at twice unity shows what passes through the effects: the mic
// alone, or the instrument with the mic heard dry beside it as talkback.
void tst_SarvoArtAudioProcess::effectsShapeTheMonitorButNotTheTalkback_data()
{
    QTest::addColumn<bool>("instrument");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<float>("heard");
    QTest::addColumn<float>("sentLevel");
    // mic 0.25, instrument 0.125
    QTest::newRow("micThroughEffects") << false << false << 0.5f << 0.25f;
    QTest::newRow("talkbackDryBesideInstrument") << true << false << 0.5f << 0.375f;
    QTest::newRow("instrumentAloneWhilePlaying") << true << true << 0.25f << 0.125f;
}

void tst_SarvoArtAudioProcess::effectsShapeTheMonitorButNotTheTalkback()
{
    QFETCH(bool, instrument);
    QFETCH(bool, playing);
    QFETCH(float, heard);
    QFETCH(float, sentLevel);
    PerformerRig rig;
    const QStringList inputs = rig.devices.allInputPortNames(1, QStringList());
    StudioProbe *process = rig.make();
    process->selectMicInput(inputs.at(1));
    process->selectInstrumentInput(inputs.at(2));
    setValue(process, "ArtistVolume", 0.5);
    // Unity for this knob is 0.25, its default, so 0.5 doubles the level.
    setValue(process, "Out", 0.5);
    setValue(process, "Instrument", instrument ? 1.0 : 0.0);
    process->connected.store(true);
    if (playing)
        rig.transport.start(0.0);
    // Output and send are both judged on the last of these eight periods, which leaves the effects
    // time to settle after the knobs were set.
    for (int i = 0; i < 8; ++i)
        rig.runPeriod(0.25f, 0.125f);
    for (int c = 0; c < 2; ++c)
        QVERIFY2(std::fabs(process->outputBuffer()->channel(c)[0] - heard) < 1e-3,
                 qPrintable(QString::number(process->outputBuffer()->channel(c)[0])));
    // The send is dry whatever the effects do.
    const StudioProbe::Sent &sent = process->sent[size_t(process->sentCount.load() - 1)];
    QVERIFY2(std::fabs(sent.first[0] - sentLevel) < 1e-6,
             qPrintable(QString::number(sent.first[0])));
}

// A stereo instrument (0.5 left, 0.25 right) in the send: kept apart in Stereo, summed into
// both channels in Mono, summed into the left channel in Dual Mono with the mic on the right.
void tst_SarvoArtAudioProcess::stereoSourceInEachChannelMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("right");
    QTest::newRow("stereo") << int(SarvoArtAudioProcess::ChannelMode::Stereo) << 0.5f << 0.25f;
    // The sum is 0.5 + 0.25 = 0.75. It is not halved, so two loud channels can add up to more than
    // either of them.
    QTest::newRow("mono") << int(SarvoArtAudioProcess::ChannelMode::Mono) << 0.75f << 0.75f;
    QTest::newRow("dualMono") << int(SarvoArtAudioProcess::ChannelMode::DualMono) << 0.75f << 0.5f;
}

void tst_SarvoArtAudioProcess::stereoSourceInEachChannelMode()
{
    QFETCH(int, mode);
    QFETCH(float, left);
    QFETCH(float, right);
    PerformerRig rig;
    const QStringList inputs = rig.devices.allInputPortNames(1, QStringList());
    StudioProbe *process = rig.make();
    process->selectInstrumentInput(inputs.at(0)); // the stereo pair
    // The mic shares the left input with the instrument's left side, so it is at 0.5, the value
    // expected on the right in Dual Mono.
    process->selectMicInput(inputs.at(1));        // the left input alone
    process->setChannelMode(SarvoArtAudioProcess::ChannelMode(mode));
    setValue(process, "Instrument", 1.0);
    process->connected.store(true);
    // Playing: outside Dual Mono the mic is talkback only, so the send holds the instrument.
    rig.transport.start(0.0);
    rig.runPeriod(0.5f, 0.25f);
    QCOMPARE(process->sentCount.load(), 1);
    QCOMPARE(process->sent[0].first[0], left);
    QCOMPARE(process->sent[0].first[1], right);
    // The instrument's peak is the larger of its two channels, 0.5, in each mode. The summing for
    // the send does not change it.
    QCOMPARE(process->takePeak(SarvoArtAudioProcess::Peak::Instrument), 0.5f);
}

// The meter shows the compressor's gain reduction, taken by the timer's slow step.
void tst_SarvoArtAudioProcess::gainReductionMeter_data()
{
    QTest::addColumn<double>("threshold");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<float>("level");
    QTest::addColumn<bool>("reduced");
    QTest::newRow("loudAndLimited") << 0.5 << 1.0 << 0.5f << true;
    // The same loud signal and threshold as in the first row, but with the ratio at 0 the
    // compressor leaves it alone. The last row keeps the full ratio and lowers the level instead.
    QTest::newRow("noRatio") << 0.5 << 0.0 << 0.5f << false;
    QTest::newRow("belowThreshold") << 0.5 << 1.0 << 0.0005f << false;
}

void tst_SarvoArtAudioProcess::gainReductionMeter()
{
    QFETCH(double, threshold);
    QFETCH(double, ratio);
    QFETCH(float, level);
    QFETCH(bool, reduced);
    PerformerRig rig;
    const QStringList inputs = rig.devices.allInputPortNames(1, QStringList());
    StudioProbe *process = rig.make();
    process->selectMicInput(inputs.at(1));
    setValue(process, "ArtistVolume", 0.5);
    setValue(process, "Threshold", threshold);
    setValue(process, "Ratio", ratio);
    // The compressor needs time to act on the level, so the meter is read only after 50 periods at
    // a constant input.
    for (int i = 0; i < 50; ++i)
        rig.runPeriod(level, 0.0f);
    // Called by hand, as no event loop runs here that could deliver a timer event. Until this step
    // has run, the meter value does not follow the compressor.
    process->timerEvent(nullptr);
    const double shown = valueOf(process, "GainReduction");
    // The reduction passes through a float on its way to the meter. The expected value is rounded
    // the same way, because a full double would differ by more than QCOMPARE allows.
    QCOMPARE(shown, double(float(process->compressor()->gainReduction())));
    if (reduced)
        QVERIFY2(shown > 0.1, qPrintable(QString::number(shown)));
    else
        QVERIFY2(shown < 1e-6, qPrintable(QString::number(shown)));
}

// Starts a QCoreApplication without a window system, which is enough for settings, timers and
// event loops. The class is declared in this source file, so the moc output has to be included
// after it.
QTEST_GUILESS_MAIN(tst_SarvoArtAudioProcess)
#include "tst_sarvoartaudioprocess.moc"
