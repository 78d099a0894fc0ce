#include "audio/hxaudiobuffer.h"
#include "audio/hxaudiochannel.h"
#include "audio/hxfreeverb.h"
#include "audio/hxmultieq.h"
#include "audio/hxsimplecompressor.h"
#include "core/qguivalue.h"
#include "net/hxaudiotransmit.h"
#include "performer/sourceprocess.h"
#include "performerrig.h"
#include "platform/hxrealtime.h"
#include "tests/realtime/realtimecheck.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

QSettings performerSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarnwick"),
                     QStringLiteral("Veltra Orvo Performer"));
}

double valueOf(SarvoArtAudioProcess *process, const char *name)
{
    QGuiValue *v = process->valueByName(QLatin1String(name));
    return v ? v->value() : -1.0;
}

void setValue(SarvoArtAudioProcess *process, const char *name, double v)
{
    process->valueByName(QLatin1String(name))->setValue(v);
}

} // namespace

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

private:
    QTemporaryDir m_settingsDir;
};

void tst_SarvoArtAudioProcess::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
}

void tst_SarvoArtAudioProcess::init()
{
    QSettings settings = performerSettings();
    settings.clear();
    settings.sync();
}

// One process for the whole table: building one per row would dominate the run.
void tst_SarvoArtAudioProcess::freshStartTakesTheDefaults()
{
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
    QCOMPARE(process->values().size(), int(std::size(rows)));
    for (const auto &row : rows) {
        QGuiValue *v = process->valueByName(QLatin1String(row.name));
        QVERIFY2(v, row.name);
        QVERIFY2(v->id() == row.id, row.name);
        QVERIFY2(v->value() == row.value, row.name);
    }
}

void tst_SarvoArtAudioProcess::freshStartChoosesInputsCameraAndBitrates()
{
    PerformerRig rig;
    const QStringList inputs = rig.devices.allInputPortNames(1, QStringList());
    QVERIFY(inputs.size() >= 2);
    SarvoArtAudioProcess *process = rig.make();
    QCOMPARE(process->className(), std::string("SarvoArtAudioProcess"));
    QCOMPARE(process->micInputName(), inputs.at(0));
    QCOMPARE(process->instrumentInputName(), inputs.at(0));
    QVERIFY(process->micBus());
    QCOMPARE(process->micBus(), process->instrumentBus());
    QCOMPARE(process->mediaSocket()->audioBitrate(), 128);
    QCOMPARE(process->mediaSocket()->videoBitrate(), 128);
    QCOMPARE(process->videoDeviceNames(),
             QStringList({QStringLiteral("<no video>"), QStringLiteral("Desk Camera")}));
    QCOMPARE(process->requestedVideoDevice(), 1);
    QCOMPARE(process->channelMode(), SarvoArtAudioProcess::ChannelMode::Stereo);
    // The stored driver text gives way to the running driver's name once the labels follow.
    QCOMPARE(process->valueByName("AudioDevice")->text(), rig.system->driver()->driverName());
    // Effects chain: the process plays into the default output channel and pulls the chain.
    QCOMPARE(rig.mixer->defaultOutputChannel()->sources(), QList<HxAudioProcess *>{process});
    QCOMPARE(process->reverb()->sources(), QList<HxAudioProcess *>{process->eq()});
    QCOMPARE(process->eq()->sources(), QList<HxAudioProcess *>{process->compressor()});
    QCOMPARE(process->compressor()->sources(), QList<HxAudioProcess *>{process->effectsSource()});

    // With the instrument on from the last run, the mic takes the second input.
    process = nullptr;
    rig.process.reset();
    QSettings settings = performerSettings();
    settings.remove("audio/micInput");
    settings.setValue("artist/Instrument", 1.0);
    settings.sync();
    process = rig.make();
    QCOMPARE(process->micInputName(), inputs.at(1));
}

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
        rig.process.reset();
    }
    SarvoArtAudioProcess *process = rig.make();
    double v = 0.11;
    for (const char *name : artist) {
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
        settings.setValue("audio/micInput", "Unplugged: In 1");
        settings.sync();
    }
    SarvoArtAudioProcess *process = rig.make();
    QCOMPARE(process->micInputName(), SarvoArtAudioProcess::noInputName());
    QVERIFY(!process->micBus());
    rig.process.reset();
    QCOMPARE(performerSettings().value("audio/micInput").toString(),
             QStringLiteral("Unplugged: In 1"));
}

// Stored values equal to the knobs' defaults still reach the compressor, whose own defaults
// differ.
void tst_SarvoArtAudioProcess::loadedCompressorValuesReachTheCompressor()
{
    PerformerRig rig;
    SarvoArtAudioProcess *process = rig.make();
    const char *const names[] = {"Threshold", "Ratio", "Attack", "Release", "Out"};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(process->compressor()->valueById(i)->value(), valueOf(process, names[i]));
}

void tst_SarvoArtAudioProcess::eqKeepsItsBandsAfterAChannelCountChange()
{
    PerformerRig rig;
    SarvoArtAudioProcess *process = rig.make();
    setValue(process, "EqBass", 0.7);
    setValue(process, "EqMidFreq", 0.2);
    rig.system->suspend();
    process->eq()->setBusType(HxAudioBuffer::Mono);
    process->applyEqSettings();
    rig.system->resume();
    HxMultiEq *eq = process->eq();
    QCOMPARE(eq->valueById(1)->value(), 0.004);
    QCOMPARE(eq->valueById(9)->value(), 0.3);
    QCOMPARE(eq->valueById(10)->value(), 0.5);
    QCOMPARE(eq->valueById(0)->value(), 0.7);
    QCOMPARE(eq->valueById(5)->value(), 0.2 * 0.25 + 0.0125);
}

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
        for (int bits = 0; bits < 16; ++bits) {
            const bool instrument = bits & 1;
            const bool playing = bits & 2;
            const bool fxToNet = bits & 4;
            const bool connected = bits & 8;
            bool heard = true;
            bool sent = connected && !fxToNet;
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
    process->selectMicInput(inputs.at(1));
    process->selectInstrumentInput(inputs.at(2));
    process->setChannelMode(SarvoArtAudioProcess::ChannelMode(mode));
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
    const float expectedHeard = (micHeard ? mic : 0.0f) + (instrument ? instr : 0.0f);
    QVERIFY2(std::fabs(process->outputBuffer()->channel(0)[0] - expectedHeard) < 1e-3,
             qPrintable(QString::number(process->outputBuffer()->channel(0)[0])));
    QVERIFY2(std::fabs(process->outputBuffer()->channel(1)[0] - expectedHeard) < 1e-3,
             qPrintable(QString::number(process->outputBuffer()->channel(1)[0])));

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
    const float micPart = micSent ? mic : 0.0f;
    const float instrPart = instrument && !fxToNet ? instr : 0.0f;
    float left = micPart + instrPart;
    float right = left;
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

void tst_SarvoArtAudioProcess::fxToNetSendsTheMonitorUnreduced()
{
    PerformerRig rig;
    StudioProbe *process = rig.make();
    process->connected.store(true);
    process->studioLevel = 0.125f;
    setValue(process, "FxToNet", 1.0);
    rig.transport.locate(1.0);
    const std::int64_t position = rig.transport.samplePosition();
    rig.runPeriod(0.5f, 0.0f);
    QCOMPARE(process->sentCount.load(), 1);
    QCOMPARE(process->sent[0].position, position);
    QCOMPARE(process->sent[0].first[0], process->outputBuffer()->channel(0)[0]);
    QVERIFY(std::fabs(process->sent[0].first[0] - 0.125f) < 1e-3);
    QVERIFY(process->takePeak(SarvoArtAudioProcess::Peak::Studio) > 0.12f);
    QCOMPARE(process->takePeak(SarvoArtAudioProcess::Peak::Studio), 0.0f);
}

void tst_SarvoArtAudioProcess::shortStudioReadAddsNothing()
{
    PerformerRig rig;
    StudioProbe *process = rig.make();
    process->connected.store(true);
    process->studioLevel = 0.25f;
    process->studioFrames = 63;
    rig.runPeriod(0.0f, 0.0f);
    QCOMPARE(process->studioReads.load(), 1);
    QCOMPARE(process->outputBuffer()->channel(0)[0], 0.0f);
    process->studioFrames = -1;
    rig.runPeriod(0.0f, 0.0f);
    QVERIFY(std::fabs(process->outputBuffer()->channel(0)[0] - 0.25f) < 1e-3);
}

void tst_SarvoArtAudioProcess::sentStampsAreThePositionLessTheLatencies()
{
    PerformerRig rig;
    StudioProbe *process = rig.make();
    process->connected.store(true);
    for (double seconds : {0.0, 1.0, 2.5}) {
        rig.transport.locate(seconds);
        const std::int64_t position = rig.transport.samplePosition();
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
    rig.system->suspend();
    rig.driver()->setBufferSizeForTest(256);
    for (auto &b : rig.driver()->inputBuffers)
        b.assign(256, 0.0f);
    for (auto &b : rig.driver()->outputBuffers)
        b.assign(256, 0.0f);
    rig.system->resume();
    QCOMPARE(process->preparedFrames(), 256);
    QCOMPARE(process->mediaSocket()->transmitter()->blockSize(), 256);
    rig.runPeriod(0.0f, 0.0f);
    QCOMPARE(process->sentCount.load(), 1);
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
    setValue(process, "ArtistVolume", 0.5);
    setValue(process, "MetronomeVolume", 0.5);
    setValue(process, "ReverbAmount", 0.5);
    process->connected.store(true);
    rig.transport.start(0.0);
    rig.runPeriod(0.1f, 0.1f); // a first pass may settle lazily made state
    const RealtimeCheck::Counts before = RealtimeCheck::counts();
    {
        const HxRealtime::PeriodScope mark;
        for (int i = 0; i < 200; ++i) {
            for (float &s : rig.driver()->inputBuffers[0])
                s = 0.1f;
            rig.driver()->runDevice();
        }
    }
    const RealtimeCheck::Counts after = RealtimeCheck::counts();
    QCOMPARE(after.blockingLocks - before.blockingLocks, 0L);
    QCOMPARE(after.allocations - before.allocations, 0L);
    QCOMPARE(after.frees - before.frees, 0L);
    QCOMPARE(after.signalEmissions - before.signalEmissions, 0L);
}

QTEST_GUILESS_MAIN(tst_SarvoArtAudioProcess)
#include "tst_sarvoartaudioprocess.moc"
