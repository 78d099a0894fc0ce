/*
 * Runs the performer's audio node on the GUI side: builds and tears down the effects, the camera
 * and the studio connection, chooses the input buses, sizes the buffers and carries settings
 * between the file and the values. A changed value goes through valueChanged to the effect it
 * steers and on to the studio, while the choice buttons open a menu instead. What the audio thread
 * shares with this code is atomic or changes while processing is held. The constructor makes the
 * values before it loads settings and joins the graph once the buffers are ready; the destructor
 * leaves the graph before it frees anything.
 */
#include "performer/sarvoartaudioprocess.h"

#include "audio/driver/hxabstractaudio.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/effects/hxbiquadeq.h"
#include "audio/effects/hxfreeverb.h"
#include "audio/effects/hxmultieq.h"
#include "audio/effects/hxsimplecompressor.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/mixer/hxaudiochannel.h"
#include "audio/mixer/hxaudiomixer.h"
#include "audio/mixer/hxmetronome.h"
#include "audio/transport/hxtransport.h"
#include "core/hxsettingsfile.h"
#include "core/qguivalue.h"
#include "net/broker/hxnetconnect.h"
#include "net/connection/hxsyncmediasocket.h"
#include "net/pictures/hxcamera.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "performer/sourceprocess.h"

#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Ties a settings key to the id of the value it fills. The default is text because it takes the
// same path as text from the file: ".5" is parsed to 0.5 by storedNumber.
struct StoredValue
{
    const char *key;
    int id;
    const char *defaultText;
};

// In the order they are read and written.
constexpr StoredValue StoredValues[] = {
    {"artist/Volume", 0, ".5"},
    {"artist/ArtistVolume", 1, "0"},
    {"artist/InstrumentVolume", 2, ".5"},
    {"artist/KiviVolume", 3, ".5"},
    {"artist/StudioVolume", 4, ".5"},
    {"artist/MetronomeVolume", 5, "0"},
    {"artist/EqBass", 6, ".5"},
    {"artist/EqMid", 7, ".5"},
    {"artist/EqMidFreq", 8, ".5"},
    {"artist/EqHigh", 9, ".5"},
    {"artist/ReverbAmount", 10, "0"},
    {"artist/ReverbSize", 11, ".5"},
    {"artist/ReverbDamp", 12, ".5"},
    {"artist/ReverbWidth", 13, "1."},
    {"artist/CompressorThreshold", 14, "0"},
    {"artist/CompressorRatio", 15, "0"},
    {"artist/CompressorAttack", 16, ".01"},
    {"artist/CompressorRelease", 17, ".5"},
    {"artist/CompressorOutput", 18, ".25"},
    {"artist/Instrument", 35, "0"},
    {"artist/Kivi", 36, "0"},
};

constexpr StoredValue InstrumentSetting = StoredValues[19];
// The index above is a position in the table, not an id. Inserting or moving an entry before it
// fails here at compile time instead of reading another setting.
static_assert(InstrumentSetting.id == ArtistValue::Instrument);

// A stored artist value. The file is outside input: a NaN or an infinity there would reach
// the monitor and the studio, so what is not a finite number reads as 0 and the rest is
// held to the value's range.
double storedNumber(const QSettings &settings, const StoredValue &stored)
{
    bool ok = false;
    double v = settings.value(QLatin1String(stored.key), QLatin1String(stored.defaultText))
                   .toString()
                   .toDouble(&ok);
    if (!ok || !ArtistValue::boundToRange(stored.id, &v))
        return 0.0;
    return v;
}

// A stored bit rate that its table does not offer gives way to the default.
int storedBitrate(const QSettings &settings, const char *key, bool audio)
{
    // A missing key or text that is no number becomes 0 here, and the table check then decides as
    // for any other rate.
    const int kbit = settings.value(QLatin1String(key)).toString().toInt();
    return SarvoArtRemote::bitrateTable(audio).contains(kbit)
               ? kbit
               : MediaSocketLimits::DefaultBitrateKbit;
}

// EQ ids (4 per band: gain, frequency, width, type) and the fixed shape of the three bands:
// 80 Hz at one octave, the middle band's width, 6000 Hz at one octave.
struct EqSetting
{
    int id;
    double value;
};
// An id is 4 times the band plus the field, so 9 is the frequency of band 2. A frequency is stored
// as a fraction of 20000 Hz, so its 0.3 means 6000 Hz.
constexpr EqSetting EqShape[] = {{1, 0.004}, {2, 0.5}, {5, 0.05}, {6, 0.4}, {9, 0.3}, {10, 0.5}};
constexpr int EqBassGain = 0;
constexpr int EqMidGain = 4;
constexpr int EqMidFreq = 5;
constexpr int EqHighGain = 8;

// The class the studio files a value under: the meters it shows as meters.
constexpr quint16 MeterClass = 5;

// 250 Hz to 5250 Hz on the EQ's scale.
double midFrequency(double v)
{
    // A knob at 0.5 gives 0.1375, which is 2750 Hz.
    return v * 0.25 + 0.0125;
}

// A null container or an unknown id is passed over silently, so a wrong id shows only as a setting
// without effect.
void setValueOf(HxAudioValueContainer *container, int id, double v)
{
    if (QGuiValue *target = container ? container->valueById(id) : nullptr)
        target->setValue(v);
}

} // namespace

SarvoArtAudioProcess::SarvoArtAudioProcess(IHxCaptureDeviceEnumerator *cameras,
                                           const HxMediaSocket::NetConnectFactory &makeConnect,
                                           Clock clock)
    : HxAudioValueContainer(nullptr, nullptr)
    , m_clock(std::move(clock))
{
    setClassName("SarvoArtAudioProcess");
    setBusType(HxAudioBuffer::Stereo);

    m_effectsSource = std::make_unique<SourceProcess>(this);
    m_effectsSource->setBusType(busType());
    // connectEffects at the end of the constructor needs this channel to exist; without it the
    // process would not be wired in.
    if (HxAudioMixer *mixer = HxAudioMixer::instance())
        mixer->createDefaultOutputChannel();

    m_camera = std::make_unique<HxCamera>(this, cameras);
    m_videoDeviceNames = m_camera->deviceNames();

    // One clock for the process and its connection: what the connection times (keep-alives,
    // notices to the person) runs on the same time as the timer that shows them.
    auto *receiveSide = new HxSyncMediaSocket(this, makeConnect, m_clock);
    // The QPointer does not own the receive side. The destructor deletes it by hand, because
    // network threads may call into this process until that moment.
    m_receiveSide = receiveSide;
    m_mediaSocket = receiveSide->mediaSocket();
    receiveSide->enableTransportSync(true, false);
    receiveSide->audioTimeBuffer()->setRecordFollow(true);
    m_liveReceiveSide.store(receiveSide);

    // Without a transport no metronome is made, so m_metronome can stay null for the life of the
    // process.
    if (HxTransport *transport = HxTransport::instance()) {
        transport->setRecordOffOnStop(false);
        m_metronome = std::make_unique<HxMetronome>(transport);
        m_metronome->valueByName(QStringLiteral("Active"))->setValue(1.0);
    }
    m_compressor = std::make_unique<HxSimpleCompressor>();
    m_eq = std::make_unique<HxMultiEq>(this, 3);
    for (const EqSetting &shape : EqShape)
        setValueOf(m_eq.get(), shape.id, shape.value);
    m_reverb = std::make_unique<HxFreeverb>();

    // The effects are made before the values, because a change of a value is passed on to them.
    // Each pointer is filed under its id, which is how value() finds it, so every id in the table
    // must be below IdCount.
    for (const ArtistValue::Spec &spec : ArtistValue::Table)
        m_values[size_t(spec.id)]
            = addValue(QLatin1String(spec.name), spec.id, spec.defaultValue, true, false);

    // The order counts. Loading needs the values and the media socket made above. The EQ is then
    // set directly, since a stored value equal to its default triggers no change. connectEffects
    // comes after updateBuffers, so the buffers exist before the audio thread can call this
    // process.
    loadSettings();
    updateBuffers();
    m_remote.updateLabels();
    applyEqSettings();
    connectEffects();
    m_timerId = startTimer(ArtistTimer::IntervalMs, Qt::CoarseTimer);
}

SarvoArtAudioProcess::~SarvoArtAudioProcess()
{
    // Leaving the graph comes first: the steps below free the buffers and effects that a running
    // block would use.
    detachFromGraph();
    if (m_timerId != 0)
        killTimer(m_timerId);
    m_timerId = 0;
    m_camera.reset();
    // Saving has to come before the receive side goes, because saveSettings returns at once
    // without it and reads the bit rates and user name from its socket. The camera may already be
    // gone, as the device names were copied at the start.
    saveSettings();
    // The pointers are cleared before the delete, so code that runs during it finds null rather
    // than a half-destroyed object.
    if (m_receiveSide) {
        HxSyncMediaSocket *receiveSide = m_receiveSide.data();
        m_mediaSocket = nullptr;
        m_liveReceiveSide.store(nullptr);
        m_receiveSide = nullptr;
        delete receiveSide;
    }
    m_bufferStore = std::vector<float>();
    m_studio.fill(nullptr);
    m_send.fill(nullptr);
    {
        // Processing is held to the end of this block. The links between the effects are cut
        // before the first of them is destroyed, so none is left with a source that no longer
        // exists.
        const HxAudioSuspension suspended;
        HxAudioMixer *mixer = HxAudioMixer::instance();
        if (HxAudioChannel *channel = mixer ? mixer->defaultOutputChannel() : nullptr)
            channel->removeAllSources(-1);
        m_compressor->removeAllSources(-1);
        m_eq->removeAllSources(-1);
        m_reverb->removeAllSources(-1);
        m_metronome.reset();
        m_compressor.reset();
        m_eq.reset();
        m_reverb.reset();
        m_effectsSource.reset();
        if (HxMediaDevices *devices = HxMediaDevices::instance()) {
            // Both inputs may share one bus. It is then skipped here and released once, as the
            // instrument's.
            if (m_micBus && m_micBus != m_instrumentBus)
                devices->releaseBus(m_micBus.data());
            if (m_instrumentBus)
                devices->releaseBus(m_instrumentBus.data());
        }
        m_liveMic.store(nullptr);
        m_liveInstrument.store(nullptr);
    }
}

// ---- values ----

void SarvoArtAudioProcess::valueChanged(QGuiValue *changed)
{
    // Changes that arrive after the destructor has dropped the receive side end here and reach
    // neither the effects nor the studio.
    if (!m_receiveSide || !changed)
        return;
    // Read before the switch because the momentary buttons are set back to 0 there, and v must
    // still tell whether the button was pressed.
    const double v = changed->value();
    const int id = changed->id();
    switch (id) {
    case ArtistValue::EqBass:
        setValueOf(m_eq.get(), EqBassGain, v);
        break;
    case ArtistValue::EqMid:
        setValueOf(m_eq.get(), EqMidGain, v);
        break;
    case ArtistValue::EqHigh:
        setValueOf(m_eq.get(), EqHighGain, v);
        break;
    case ArtistValue::EqMidFreq:
        setValueOf(m_eq.get(), EqMidFreq, midFrequency(v));
        break;
    case ArtistValue::ReverbAmount:
        setValueOf(m_reverb.get(), int(FreeverbValue::WetDry), v);
        break;
    case ArtistValue::ReverbSize:
        setValueOf(m_reverb.get(), int(FreeverbValue::ReverbTime), v);
        break;
    case ArtistValue::ReverbDamp:
        setValueOf(m_reverb.get(), int(FreeverbValue::Damp), v);
        break;
    case ArtistValue::ReverbWidth:
        setValueOf(m_reverb.get(), int(FreeverbValue::Width), v);
        break;
    case 14:
    case 15:
    case 16:
    case 17:
    case ArtistValue::CompressorOut:
        // The compressor numbers its values from 0 in the same order, so the distance from
        // Threshold is its own id. A new compressor value has to keep both runs in step.
        setValueOf(m_compressor.get(), id - ArtistValue::Threshold, v);
        break;
    case ArtistValue::AudioDevice:
    case ArtistValue::MicInput:
    case ArtistValue::InstrInput:
    case ArtistValue::AudioOutputs:
    case ArtistValue::AudioUpstream:
    case ArtistValue::VideoUpstream:
    case ArtistValue::VideoDevice:
    case ArtistValue::ChannelMode:
        // Momentary: the button is back up at once, and the studio has its own list.
        changed->setValue(0.0);
        if (v > 0.0)
            m_remote.openChoiceMenu(id);
        return;
    // Instrument and Kivi exclude each other. Only switching on clears the other one; the change
    // to 0 this causes fails the test in the other case, which ends the mutual calls.
    case ArtistValue::Instrument:
        if (v > 0.0)
            value(ArtistValue::Kivi)->setValue(0.0);
        break;
    case ArtistValue::Kivi:
        if (v > 0.0)
            value(ArtistValue::Instrument)->setValue(0.0);
        break;
    default:
        break;
    }
    // Levels that are only measured go out under the meter class, and other values under class 0.
    // The test works on two id ranges, so a new meter id outside them would be sent as an ordinary
    // value.
    const bool meterForStudio
        = (id >= ArtistValue::ArtistMeter && id <= ArtistValue::InstrumentMeter)
          || (id >= ArtistValue::StudioMeter && id <= ArtistValue::ArtistMeterTimeBuffer);
    m_remote.sendValue(changed, meterForStudio ? MeterClass : 0);
}

// Pairs a volume control with the meter drawn beside it, by value name. Renaming a value in the
// artist table without changing it here breaks the pair, and a control not listed gets an empty
// list.
QList<QGuiValue *> SarvoArtAudioProcess::metersForControl(const QString &valueName, int count)
{
    Q_UNUSED(count)
    static const QList<QPair<QString, QString>> meters{
        {QStringLiteral("Volume"), QStringLiteral("MasterMeter")},
        {QStringLiteral("ArtistVolume"), QStringLiteral("ArtistMeter")},
        {QStringLiteral("InstrumentVolume"), QStringLiteral("InstrumentMeter")},
        {QStringLiteral("KiviVolume"), QStringLiteral("KiviMeter")},
        {QStringLiteral("MetronomeVolume"), QStringLiteral("MetronomeMeter")},
        {QStringLiteral("StudioVolume"), QStringLiteral("StudioMeter")},
        {QStringLiteral("GainReduction"), QStringLiteral("GainReduction")},
    };
    for (const auto &meter : meters) {
        if (meter.first == valueName)
            return {valueByName(meter.second)};
    }
    return {};
}

// A condition that is not known here leaves the item visible.
bool SarvoArtAudioProcess::isItemVisible(const QString &condition)
{
    if (condition == QLatin1String("instrument"))
        return isOn(ArtistValue::Instrument);
    if (condition == QLatin1String("kivi"))
        return isOn(ArtistValue::Kivi);
    return true;
}

QImage *SarvoArtAudioProcess::currentImage()
{
    return m_camera ? m_camera->currentImage() : nullptr;
}

HxBaseEq *SarvoArtAudioProcess::createEq()
{
    // This process keeps no pointer to the new EQ, so the caller has to take ownership.
    return new HxBiquadEq;
}

float SarvoArtAudioProcess::takePeak(Peak which)
{
    // Reading and clearing in one atomic step means a peak raised by the audio thread at the same
    // moment is either returned now or kept for the next take, not lost between the two.
    return m_peaks[size_t(which)].exchange(0.0f);
}

// An atomic int lets the GUI thread switch the mode without holding up the audio thread, which
// mixes the send by it.
void SarvoArtAudioProcess::setChannelMode(ChannelMode mode)
{
    m_channelMode.store(int(mode));
}

// ---- effects ----

void SarvoArtAudioProcess::connectEffects()
{
    HxAudioMixer *mixer = HxAudioMixer::instance();
    HxAudioChannel *channel = mixer ? mixer->defaultOutputChannel() : nullptr;
    if (!channel)
        return;
    // The old links are removed first, so a repeated call does not add a source twice. The chain
    // runs from the effects source through the compressor and EQ to the reverb. The channel gets
    // this process rather than the reverb, because the process itself mixes the effects with the
    // other sources.
    const HxAudioSuspension suspended;
    channel->removeAllSources(-1);
    m_compressor->removeAllSources(-1);
    m_eq->removeAllSources(-1);
    m_reverb->removeAllSources(-1);
    m_compressor->addSource(m_effectsSource.get());
    m_eq->addSource(m_compressor.get());
    if (m_eqBypass)
        m_reverb->addSource(m_compressor.get());
    else
        m_reverb->addSource(m_eq.get());
    channel->addSource(this, false, 0);
}

void SarvoArtAudioProcess::applyEqSettings()
{
    // Does nothing until the EQ and the values exist; the value pointers start as null. Checking
    // one is enough, as the constructor makes them all in a single loop.
    if (!m_eq || !value(ArtistValue::EqBass))
        return;
    // A channel-count change rebuilds the EQ's values at their defaults: the fixed shape
    // goes back in too, or the outer bands would lose their frequencies.
    for (const EqSetting &shape : EqShape)
        setValueOf(m_eq.get(), shape.id, shape.value);
    setValueOf(m_eq.get(), EqBassGain, value(ArtistValue::EqBass)->value());
    setValueOf(m_eq.get(), EqMidGain, value(ArtistValue::EqMid)->value());
    // This must follow the fixed shape, which also writes id 5 and would otherwise put the middle
    // band back at 1000 Hz.
    setValueOf(m_eq.get(), EqMidFreq, midFrequency(value(ArtistValue::EqMidFreq)->value()));
    setValueOf(m_eq.get(), EqHighGain, value(ArtistValue::EqHigh)->value());
}

// ---- inputs ----

HxAudioProcess *SarvoArtAudioProcess::selectMicInput(const QString &fullName)
{
    return selectInput(fullName, true);
}

HxAudioProcess *SarvoArtAudioProcess::selectInstrumentInput(const QString &fullName)
{
    return selectInput(fullName, false);
}

// Does the work for both inputs: the references pick the mic's or the instrument's members, and
// other is the bus that may be shared. Asking again for the port already in use returns its bus
// without touching the graph.
HxAudioProcess *SarvoArtAudioProcess::selectInput(const QString &fullName, bool mic)
{
    QString &name = mic ? m_micInputName : m_instrumentInputName;
    QPointer<HxAudioProcess> &bus = mic ? m_micBus : m_instrumentBus;
    const QPointer<HxAudioProcess> &other = mic ? m_instrumentBus : m_micBus;
    std::atomic<HxAudioProcess *> &live = mic ? m_liveMic : m_liveInstrument;
    if (fullName == name && bus)
        return bus.data();
    // Until a bus is found the input counts as having none, so each return of null below leaves
    // this name behind. The requested name is recorded before the lookup, which lets saveSettings
    // keep a choice whose port is missing. An empty request leaves the recorded one alone.
    name = noInputName();
    if (fullName.isEmpty())
        return nullptr;
    (mic ? m_micRequested : m_instrumentRequested) = fullName;
    HxMediaDevices *devices = HxMediaDevices::instance();
    auto *chosen
        = devices ? dynamic_cast<HxAudioProcess *>(devices->inputBusForPort(1, fullName)) : nullptr;
    if (!chosen)
        return nullptr;
    if (chosen != bus.data()) {
        // The device's buses change only with processing held; the old bus goes back after
        // the audio thread stopped reading it, never under a running period.
        const HxAudioSuspension suspended;
        lock();
        HxAudioProcess *old = bus.data();
        bus = chosen;
        live.store(chosen);
        unlock();
        // If mic and instrument both use one port and the mic moves to another, the old bus still
        // serves the instrument and must not be released.
        if (old && old != other.data())
            devices->releaseBus(old);
    }
    name = fullName;
    // The value shows the name without its device, while the member keeps the full name, which the
    // comparison at the top and the settings file need.
    value(mic ? ArtistValue::MicInput : ArtistValue::InstrInput)
        ->setText(devices->stripDeviceName(fullName));
    return chosen;
}

void SarvoArtAudioProcess::audioSettingsChanged()
{
    HxAudioValueContainer::audioSettingsChanged();
    // The audio device rebuilt its ports: the old buses are not handed back.
    m_micBus = nullptr;
    m_instrumentBus = nullptr;
    m_liveMic.store(nullptr);
    m_liveInstrument.store(nullptr);
    // The requested names are kept on purpose: if the program ends before a port is chosen again,
    // saveSettings writes those instead of the missing input.
    m_micInputName = noInputName();
    m_instrumentInputName = noInputName();
    updateBuffers();
    m_inputsReset = true;
}

void SarvoArtAudioProcess::bufferSizeChanged()
{
    HxAudioValueContainer::bufferSizeChanged();
    updateBuffers();
}

void SarvoArtAudioProcess::sampleRateChanged()
{
    HxAudioValueContainer::sampleRateChanged();
    updateBuffers();
}

// Brings buffers, EQ, connection and latency in line with the current audio format. It can be
// called after any change, since each part compares with the stored state first or simply sets its
// value again. Without an audio system it works with 1024 frames at 48000 Hz.
void SarvoArtAudioProcess::updateBuffers()
{
    HxAudioSys *system = HxAudioSys::instance();
    const int blockSize = system ? system->blockSize() : 1024;
    const double rate = system ? system->sampleRate() : 48000.0;
    const int channels = outputBuffer()->channelCount();
    // The graph may hand this process a block other than the system's size: the buffers
    // hold whichever is larger.
    const int frames = std::max(blockSize, outputBuffer()->frameCount());
    bool formatChanged = false;
    // Frames are compared with greater-than, so a smaller graph block alone keeps the larger
    // buffers and does not allocate.
    if (blockSize != m_blockSize || channels != m_channelCount || frames > m_preparedFrames) {
        if (channels != m_channelCount) {
            // The unclamped count is stored. A clamped one would differ from channels on each call
            // with more than 16 channels and rebuild everything each time.
            m_channelCount = channels;
            applyEqSettings();
        }
        // Has to be worked out before the next line overwrites the old block size.
        formatChanged = blockSize != m_blockSize;
        m_blockSize = blockSize;
        m_preparedChannels = std::clamp(channels, 0, MaxChannels);
        m_preparedFrames = frames;
        // The assign below may move the storage, so the old plane pointers are dropped first.
        // Planes beyond the prepared channel count stay null.
        m_studio.fill(nullptr);
        m_send.fill(nullptr);
        // The send planes come first and the studio planes after them. With 2 channels of 512
        // frames the store holds 2048 floats: send at 0 and 512, studio at 1024 and 1536.
        m_bufferStore.assign(size_t(2 * m_preparedChannels) * size_t(frames), 0.0f);
        for (int c = 0; c < m_preparedChannels; ++c) {
            m_send[size_t(c)] = m_bufferStore.data() + size_t(c) * size_t(frames);
            m_studio[size_t(c)]
                = m_bufferStore.data() + size_t(m_preparedChannels + c) * size_t(frames);
        }
    }
    if (rate != m_sampleRate) {
        m_sampleRate = rate;
        formatChanged = true;
        applyEqSettings();
    }
    // The connection is told about block size and sample rate only; a changed channel count alone
    // does not reach it.
    if (formatChanged && m_mediaSocket)
        m_mediaSocket->setAudioFormat(m_blockSize, m_sampleRate);
    HxAbstractAudio *driver = system ? system->driver() : nullptr;
    m_latency.store(driver ? driver->inputLatency() + driver->outputLatency() : 0);
    if (m_effectsSource)
        m_effectsSource->setBusType(busType());
}

// ---- settings ----

void SarvoArtAudioProcess::loadSettings()
{
    if (!m_receiveSide)
        return;
    const std::shared_ptr<QSettings> settings = HxSettingsFile::open();
    if (HxNetConnect *connect = m_mediaSocket ? m_mediaSocket->netConnect() : nullptr)
        connect->setUserName(settings->value(QStringLiteral("net/userName")).toString());
    QString driver = settings->value(QStringLiteral("audio/driver")).toString();
    if (driver.isEmpty())
        driver = QStringLiteral("(NO AUDIO DRIVER)");
    value(ArtistValue::AudioDevice)->setText(driver);
    // Read straight from the file, because the default mic below depends on it and the values are
    // not loaded until later.
    const bool instrumentOn = storedNumber(*settings, InstrumentSetting) != 0.0;

    HxMediaDevices *devices = HxMediaDevices::instance();
    const QStringList inputs
        = devices ? devices->allInputPortNames(1, QStringList()) : QStringList();
    // With no stored mic and inputs A and B, the mic gets B if the instrument is on, leaving A to
    // the instrument. With the instrument off, or a single input, both get A.
    QString mic = settings->value(QStringLiteral("audio/micInput")).toString();
    if (mic.isEmpty() && !inputs.isEmpty())
        mic = instrumentOn && inputs.size() >= 2 ? inputs.at(1) : inputs.at(0);
    value(ArtistValue::MicInput)->setText(mic);
    selectMicInput(mic);
    QString instrument = settings->value(QStringLiteral("audio/instrInput")).toString();
    if (instrument.isEmpty() && !inputs.isEmpty())
        instrument = inputs.at(0);
    selectInstrumentInput(instrument);

    if (HxAudioMixer *mixer = HxAudioMixer::instance()) {
        QString output = settings->value(QStringLiteral("audio/mainOutput")).toString();
        if (output.isEmpty())
            output = mixer->outputPortName();
        else
            mixer->setOutputPort(output);
        value(ArtistValue::AudioOutputs)->setText(output);
    }
    if (m_mediaSocket) {
        m_mediaSocket->setAudioBitrate(storedBitrate(*settings, "net/audioUpstream", true));
        m_mediaSocket->setVideoBitrate(storedBitrate(*settings, "net/videoUpstream", false));
    }
    // Table order decides a conflict: if the file has both Instrument and Kivi on, Kivi is set
    // later and switches Instrument off.
    for (const StoredValue &stored : StoredValues)
        value(stored.id)->setValue(storedNumber(*settings, stored));
    // A stored setting equal to the value's default changes nothing, so the compressor
    // would keep its own defaults behind knobs that show otherwise.
    for (int id = ArtistValue::Threshold; id <= ArtistValue::CompressorOut; ++id)
        setValueOf(m_compressor.get(), id - ArtistValue::Threshold, value(id)->value());

    // A stored camera that is no longer listed gives index -1, the value that stands for no
    // request. With nothing stored, entry 1 is taken when entry 0 is the no-video choice, which
    // makes it the first real device.
    const QString video = settings->value(QStringLiteral("video/videoDeviceName")).toString();
    if (!video.isEmpty())
        m_remote.request(Request::VideoDevice, int(m_videoDeviceNames.indexOf(video)));
    else if (m_videoDeviceNames.size() > 1 && m_videoDeviceNames.first() == HxCamera::noVideoName())
        m_remote.request(Request::VideoDevice, 1);
}

void SarvoArtAudioProcess::saveSettings()
{
    if (!m_receiveSide)
        return;
    const std::shared_ptr<QSettings> settings = HxSettingsFile::open();
    // The ports of a driver that only stands in for the chosen one are nobody's choice:
    // those chosen for that driver stay for the start that finds it running again.
    const HxAudioSys *system = HxAudioSys::instance();
    if (!system || !system->isChoiceFailed()) {
        if (HxAudioMixer *mixer = HxAudioMixer::instance())
            settings->setValue(QStringLiteral("audio/mainOutput"), mixer->outputPortName());
        // An input missing at the moment (an unplugged interface) keeps the performer's
        // choice.
        settings->setValue(QStringLiteral("audio/micInput"),
                           m_micInputName == noInputName() && !m_micRequested.isEmpty()
                               ? m_micRequested
                               : m_micInputName);
        settings->setValue(QStringLiteral("audio/instrInput"),
                           m_instrumentInputName == noInputName()
                                   && !m_instrumentRequested.isEmpty()
                               ? m_instrumentRequested
                               : m_instrumentInputName);
    }
    // The current index may lie outside the list, for instance when no device was chosen; the
    // stored name is then left as it is.
    const int videoDevice = m_remote.currentVideoDevice();
    if (videoDevice >= 0 && videoDevice < m_videoDeviceNames.size())
        settings->setValue(QStringLiteral("video/videoDeviceName"),
                           m_videoDeviceNames.at(videoDevice));
    if (m_mediaSocket) {
        settings->setValue(QStringLiteral("net/audioUpstream"), m_mediaSocket->audioBitrate());
        settings->setValue(QStringLiteral("net/videoUpstream"), m_mediaSocket->videoBitrate());
        if (HxNetConnect *connect = m_mediaSocket->netConnect())
            settings->setValue(QStringLiteral("net/userName"), connect->userName());
    }
    // The same table drives loading, so a value added there is both saved and restored.
    for (const StoredValue &stored : StoredValues)
        settings->setValue(QLatin1String(stored.key), value(stored.id)->value());
    HxSettingsFile::write(*settings);
}
