#include "performer/sarvoartaudioprocess.h"

#include "audio/hxabstractaudio.h"
#include "audio/hxaudiomixer.h"
#include "audio/hxaudiosys.h"
#include "audio/hxbus.h"
#include "audio/hxmediadevice.h"
#include "audio/hxmediadevices.h"
#include "audio/hxsimplecompressor.h"
#include "audio/hxtransport.h"
#include "core/hxconstants.h"
#include "core/hxtime.h"
#include "core/hxwarningbox.h"
#include "core/qguivalue.h"
#include "net/hxaudiotimebuffer.h"
#include "net/hxaudiotransmit.h"
#include "net/hxcamera.h"
#include "net/hxudpserver.h"
#include "net/mediapacketheader.h"
#include "net/menumessage.h"
#include "net/valuemessage.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMetaObject>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace {

// Far more than one tick ever sees from a working studio.
constexpr std::size_t MaxWaitingStudioValues = 4096;

// The request a choice id of the studio stands for; Count for any other id.
SarvoArtAudioProcess::Request requestForId(quint32 id)
{
    using R = SarvoArtAudioProcess::Request;
    switch (id) {
    case quint32(ArtistValue::AudioDevice):
        return R::Driver;
    case quint32(ArtistValue::MicInput):
        return R::MicInput;
    case quint32(ArtistValue::InstrInput):
        return R::InstrumentInput;
    case quint32(ArtistValue::AudioOutputs):
        return R::AudioOutput;
    case quint32(ArtistValue::AudioUpstream):
        return R::AudioBitrate;
    case quint32(ArtistValue::VideoUpstream):
        return R::VideoBitrate;
    case quint32(ArtistValue::VideoDevice):
        return R::VideoDevice;
    case quint32(ArtistValue::ChannelMode):
        return R::ChannelMode;
    default:
        return R::Count;
    }
}

QStringList channelModeNames()
{
    return {SarvoArtAudioProcess::tr("Stereo"), SarvoArtAudioProcess::tr("Mono"),
            SarvoArtAudioProcess::tr("Dual Mono")};
}

QString rateLabel(int kbit)
{
    return kbit >= 1000 ? SarvoArtAudioProcess::tr("%1 MBit/s").arg(kbit / 1000)
                        : SarvoArtAudioProcess::tr("%1 kBit/s").arg(kbit);
}

quint16 positionOf(const QStringList &items, const QString &current)
{
    return quint16(std::max(0, int(items.indexOf(current))));
}

// Menus are widgets: a process without a widget application (a service, a test) has none.
bool menusAvailable()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// A menu used once: deleted after its run, unless its parent went first and took it along.
class MenuOnce
{
public:
    explicit MenuOnce(QMenu *menu)
        : m_menu(menu)
    {}
    ~MenuOnce() { delete m_menu.data(); }
    Q_DISABLE_COPY_MOVE(MenuOnce)
    QMenu *get() const { return m_menu.data(); }

private:
    QPointer<QMenu> m_menu;
};

// Each item carries its position, so the choice does not depend on the shown text (a style
// may add accelerator marks to it).
QMenu *listMenu(const QStringList &items, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    for (int i = 0; i < items.size(); ++i)
        menu->addAction(items.at(i))->setData(i);
    return menu;
}

int chosenPosition(const QAction *chosen, int count)
{
    if (!chosen)
        return -1;
    bool ok = false;
    const int position = chosen->data().toInt(&ok);
    return ok && position >= 0 && position < count ? position : -1;
}

// The port menus are built with the full port name as text: it is kept before the menu
// shows, for the same reason.
void keepPortNames(QMenu *menu)
{
    for (QAction *action : menu->actions()) {
        if (QMenu *sub = action->menu())
            keepPortNames(sub);
        else if (!action->isSeparator())
            action->setData(action->text());
    }
}

QString chosenPortName(const QAction *chosen)
{
    return chosen ? chosen->data().toString() : QString();
}

} // namespace

QList<int> SarvoArtAudioProcess::bitrateTable(bool audio)
{
    using AudioTransmitLimits::BitratesKbit;
    using MediaSocketLimits::VideoBitratesKbit;
    return audio ? QList<int>(std::begin(BitratesKbit), std::end(BitratesKbit))
                 : QList<int>(std::begin(VideoBitratesKbit), std::end(VideoBitratesKbit));
}

QStringList SarvoArtAudioProcess::bitrateList(bool audio)
{
    QStringList names;
    for (const int rate : bitrateTable(audio))
        names << (rate >= 1000 ? tr("%1 MBit/sec").arg(rate / 1000) : tr("%1 kBit/sec").arg(rate));
    return names;
}

// ---- to the studio ----

void SarvoArtAudioProcess::sendValue(QGuiValue *sent, quint16 valueClass)
{
    HxMediaSocket *socket = m_receiveSide ? m_mediaSocket.data() : nullptr;
    if (!sent || !socket || !socket->isConnected())
        return;
    ValueMessage message;
    message.value = sent->value();
    message.id = quint32(quint16(sent->id()));
    message.valueClass = valueClass;
    message.name = sent->name();
    const QByteArray bytes = message.toBytes();
    socket->queuePacket(bytes.constData(), bytes.size());
}

void SarvoArtAudioProcess::sendAllValues()
{
    for (int id = ArtistValue::Volume; id <= ArtistValue::CompressorOut; ++id)
        sendValue(value(id), 0);
    for (const int id : {ArtistValue::Instrument, ArtistValue::Kivi, ArtistValue::FxToNet})
        sendValue(value(id), 0);
}

void SarvoArtAudioProcess::sendMenu(quint16 id, const QString &title, const QStringList &items,
                                    quint16 current)
{
    HxMediaSocket *socket = m_receiveSide ? m_mediaSocket.data() : nullptr;
    if (!socket || !socket->isConnected())
        return;
    MenuMessage message;
    message.id = id;
    message.title = title;
    message.items = items;
    message.current = current;
    const QByteArray bytes = message.toBytes();
    if (!bytes.isEmpty())
        socket->queuePacket(bytes.constData(), bytes.size());
}

void SarvoArtAudioProcess::sendMenus()
{
    HxAudioSys *system = HxAudioSys::instance();
    HxMediaDevices *devices = HxMediaDevices::instance();
    HxMediaSocket *socket = m_mediaSocket.data();
    HxAbstractAudio *driver = system ? system->driver() : nullptr;
    if (!m_receiveSide || !devices || !socket || !socket->isConnected() || !driver)
        return;
    HxAudioMixer *mixer = HxAudioMixer::instance();

    const QStringList drivers = driver->driverNames();
    sendMenu(quint16(ArtistValue::AudioDevice), tr("Audio Devices"), drivers,
             positionOf(drivers, driver->driverName()));
    const QStringList inputs = devices->allInputPortNames(HxMediaDevice::AudioType, {});
    sendMenu(quint16(ArtistValue::MicInput), tr("Mic Input"), inputs,
             positionOf(inputs, m_micInputName));
    sendMenu(quint16(ArtistValue::InstrInput), tr("Instr Input"), inputs,
             positionOf(inputs, m_instrumentInputName));
    const QStringList outputs = devices->allOutputPortNames(HxMediaDevice::AudioType, {});
    sendMenu(quint16(ArtistValue::AudioOutputs), tr("Audio Outputs"), outputs,
             positionOf(outputs, mixer ? mixer->outputPortName() : QString()));
    sendMenu(quint16(ArtistValue::AudioUpstream), tr("Audio Upstream"), bitrateList(true),
             quint16(std::max(0, int(bitrateTable(true).indexOf(socket->audioBitrate())))));
    sendMenu(quint16(ArtistValue::VideoUpstream), tr("Video Upstream"), bitrateList(false),
             quint16(std::max(0, int(bitrateTable(false).indexOf(socket->videoBitrate())))));
    const bool videoInside
        = m_currentVideoDevice >= 0 && m_currentVideoDevice < m_videoDeviceNames.size();
    sendMenu(quint16(ArtistValue::VideoDevice), tr("Video Device"), m_videoDeviceNames,
             quint16(videoInside ? m_currentVideoDevice : 0));
    sendMenu(quint16(ArtistValue::ChannelMode), tr("Channel Mode"), channelModeNames(),
             quint16(m_channelMode.load()));
}

void SarvoArtAudioProcess::updateLabels()
{
    HxAudioSys *system = HxAudioSys::instance();
    HxAudioMixer *mixer = HxAudioMixer::instance();
    HxMediaDevices *devices = HxMediaDevices::instance();
    HxAbstractAudio *driver = system ? system->driver() : nullptr;
    if (!mixer || !devices || !m_receiveSide || !driver)
        return;
    const QString driverName = driver->driverName();
    value(ArtistValue::AudioDevice)
        ->setText(driverName.isEmpty() ? tr("(NO AUDIO DEVICE)") : driverName);
    value(ArtistValue::MicInput)->setText(devices->stripDeviceName(m_micInputName));
    value(ArtistValue::InstrInput)->setText(devices->stripDeviceName(m_instrumentInputName));
    const QString output = mixer->outputPortName();
    value(ArtistValue::AudioOutputs)
        ->setText(output.isEmpty() ? tr("(NO AUDIO OUTPUT)") : devices->stripDeviceName(output));
    if (HxMediaSocket *socket = m_mediaSocket.data()) {
        value(ArtistValue::AudioUpstream)->setText(rateLabel(socket->audioBitrate()));
        value(ArtistValue::VideoUpstream)->setText(rateLabel(socket->videoBitrate()));
    }
    const bool videoInside
        = m_currentVideoDevice >= 0 && m_currentVideoDevice < m_videoDeviceNames.size();
    value(ArtistValue::VideoDevice)
        ->setText(videoInside ? m_videoDeviceNames.at(m_currentVideoDevice)
                              : tr("(No Video Device)"));
    const QStringList modes = channelModeNames();
    value(ArtistValue::ChannelMode)->setText(modes.value(m_channelMode.load(), modes.first()));
    sendMenus();
}

// ---- from the studio ----

bool SarvoArtAudioProcess::isFromActivePeer(const HxHostAddress &sender) const
{
    HxSyncMediaSocket *receiveSide = m_liveReceiveSide.load();
    HxMediaSocket *socket = receiveSide ? receiveSide->mediaSocket() : nullptr;
    if (!socket || !socket->isConnected())
        return false;
    // The datagram server's own peer is the socket that completed the handshake; the media
    // connection's address follows whoever sent last.
    HxUdpServer *server = socket->udpServer();
    return server && server->hasActivePeerSocket() && !sender.host().isEmpty()
           && sender.equals(*server->peerAddress());
}

void SarvoArtAudioProcess::receivePacket(const MediaPacketHeader &header, const char *data,
                                         const HxHostAddress &sender)
{
    if (header.type != quint8(MediaPacketType::ValueMessage) || !isFromActivePeer(sender))
        return;
    ValueMessage message;
    if (!ValueMessage::read(data, header.length, &message) || !std::isfinite(message.value))
        return;
    const Request request = requestForId(message.id);
    if (request != Request::Count) {
        // Checked as a number first: no list is longer than a menu message can carry, and
        // converting a NaN or a huge number to int is undefined.
        if (message.value < 0.0 || message.value >= double(MenuMessage::MaxItems))
            return;
        m_requests[size_t(request)].store(int(message.value));
        return;
    }
    // The values are created before any packet can arrive and never change afterwards.
    if (message.id >= quint32(ArtistValue::IdCount) || !m_values[size_t(message.id)])
        return;
    const int id = int(message.id);
    double v = message.value;
    if (!ArtistValue::boundToRange(id, &v))
        return;
    // Values, their controls and the echo change on the GUI thread only: the next tick
    // sets them, in the order they came.
    const std::lock_guard<std::mutex> guard(m_studioValueLock);
    // A studio flooding faster than the ticks take them loses the excess, not memory.
    if (m_studioValues.size() < MaxWaitingStudioValues)
        m_studioValues.emplace_back(id, v);
}

void SarvoArtAudioProcess::applyStudioValues()
{
    std::vector<std::pair<int, double>> taken;
    {
        const std::lock_guard<std::mutex> guard(m_studioValueLock);
        taken.swap(m_studioValues);
    }
    if (!m_receiveSide)
        return;
    for (const auto &[id, v] : taken)
        value(id)->setValue(v);
}

// ---- connection events ----

void SarvoArtAudioProcess::peerConnected()
{
    if (QThread::currentThread() == thread())
        connectedOnGuiThread();
    else
        m_connectPending.store(true);
}

void SarvoArtAudioProcess::connectedOnGuiThread()
{
    // Each connection may bring a studio with another rate: refusals start afresh.
    m_refusedRates.clear();
    if (!HxAudioSys::instance())
        return;
    sendMenus();
    sendAllValues();
}

void SarvoArtAudioProcess::peerDisconnected()
{
    if (QThread::currentThread() == thread())
        disconnectedOnGuiThread();
    else
        m_disconnectPending.store(true);
}

void SarvoArtAudioProcess::takeNetworkEvents()
{
    // Both waiting: the old connection ended before the new one began; a connection that
    // ended meanwhile makes its announcement send nothing.
    if (m_disconnectPending.exchange(false))
        disconnectedOnGuiThread();
    if (m_connectPending.exchange(false))
        connectedOnGuiThread();
    applyStudioValues();
}

void SarvoArtAudioProcess::disconnectedOnGuiThread()
{
    m_refusedRates.clear();
    value(ArtistValue::FxToNet)->setValue(0.0);
}

void SarvoArtAudioProcess::remoteSampleRate(double rate)
{
    // Relaxed: the flag's release below publishes the rate.
    if (rate == m_requestedRate.load(std::memory_order_relaxed))
        return;
    m_requestedRate.store(rate, std::memory_order_relaxed);
    // Release: the timer that sees the flag sees the rate.
    m_rateRequested.store(true, std::memory_order_release);
}

void SarvoArtAudioProcess::showMessage(const QString &text)
{
    const std::lock_guard<std::mutex> guard(m_messageLock);
    m_messages.append(text);
}

// ---- the timer ----

std::int64_t SarvoArtAudioProcess::now() const
{
    return m_clock ? m_clock() : milliClock();
}

void SarvoArtAudioProcess::timerEvent(QTimerEvent *event)
{
    if (event && event->timerId() != m_timerId) {
        HxAudioValueContainer::timerEvent(event);
        return;
    }
    if (!m_receiveSide)
        return;
    // Handed over by flags and a lock rather than posted calls: a posted call's hand-over
    // is hidden inside Qt, where no race checker can follow it.
    takeNetworkEvents();
    HxMediaSocket *socket = m_mediaSocket.data();
    if (socket && socket->isConnected() && m_camera) {
        if (QImage *picture = m_camera->currentImage())
            socket->sendVideoFrame(picture, -1);
    }
    if (m_inputsReset) {
        m_inputsReset = false;
        HxMediaDevices *devices = HxMediaDevices::instance();
        const QStringList inputs
            = devices ? devices->allInputPortNames(HxMediaDevice::AudioType, {}) : QStringList();
        if (!inputs.isEmpty()) {
            selectMicInput(inputs.first());
            selectInstrumentInput(inputs.first());
        }
        updateLabels();
    }
    applyRequestedRate();

    const std::int64_t time = now();
    if (time <= m_nextSlowStep)
        return;
    m_nextSlowStep = time + ArtistTimer::SlowStepMs;
    applyRequests();
    updateMeters();
    if (m_compressor)
        value(ArtistValue::GainReduction)->setValue(double(float(m_compressor->gainReduction())));
    updateTimeBufferMeter();
    queueWarnings();
}

void SarvoArtAudioProcess::applyRequestedRate()
{
    // Acquire: pairs with the release in remoteSampleRate.
    if (!m_rateRequested.exchange(false, std::memory_order_acquire))
        return;
    const double rate = m_requestedRate.exchange(0.0, std::memory_order_relaxed);
    HxAudioSys *system = HxAudioSys::instance();
    HxAbstractAudio *driver = system ? system->driver() : nullptr;
    if (!driver || !std::isfinite(rate) || rate <= 0.0 || m_refusedRates.contains(rate))
        return;
    bool offered = false;
    const int count = driver->sampleRateCount();
    for (int i = 0; i < count && !offered; ++i)
        offered = driver->sampleRateAt(i) == rate;
    // A rate the driver cannot run is tried once per connection, not on every report.
    if (!offered || !system->setSampleRate(rate) || system->sampleRate() != rate)
        m_refusedRates.append(rate);
}

void SarvoArtAudioProcess::applyRequests()
{
    const auto take = [this](Request which) {
        return m_requests[size_t(which)].exchange(-1);
    };
    HxAudioSys *system = HxAudioSys::instance();
    HxMediaDevices *devices = HxMediaDevices::instance();
    HxAudioMixer *mixer = HxAudioMixer::instance();
    HxMediaSocket *socket = m_mediaSocket.data();

    const int driverIndex = take(Request::Driver);
    HxAbstractAudio *driver = system ? system->driver() : nullptr;
    if (driverIndex >= 0 && driver && driverIndex < driver->driverNames().size()) {
        system->setDriverIndex(driverIndex);
        updateLabels();
    }
    const int output = take(Request::AudioOutput);
    if (output >= 0 && devices && mixer) {
        const QStringList names = devices->allOutputPortNames(HxMediaDevice::AudioType, {});
        if (output < names.size()) {
            mixer->setOutputPort(names.at(output));
            updateLabels();
        }
    }
    const int mode = take(Request::ChannelMode);
    if (mode >= 0 && mode < 3) {
        setChannelMode(ChannelMode(mode));
        updateLabels();
    }
    for (const bool mic : {true, false}) {
        const int input = take(mic ? Request::MicInput : Request::InstrumentInput);
        if (input < 0 || !devices)
            continue;
        const QStringList names = devices->allInputPortNames(HxMediaDevice::AudioType, {});
        if (input < names.size()) {
            selectInput(names.at(input), mic);
            updateLabels();
        }
    }
    for (const bool audio : {true, false}) {
        const int index = take(audio ? Request::AudioBitrate : Request::VideoBitrate);
        const QList<int> table = bitrateTable(audio);
        if (index < 0 || index >= table.size() || !socket)
            continue;
        if (audio)
            socket->setAudioBitrate(table.at(index));
        else
            socket->setVideoBitrate(table.at(index));
        updateLabels();
    }
    const int video = take(Request::VideoDevice);
    if (video >= 0) {
        m_currentVideoDevice = video;
        if (video < m_videoDeviceNames.size() && m_camera)
            m_camera->busForInputPort(m_videoDeviceNames.at(video));
        updateLabels();
    }
}

void SarvoArtAudioProcess::updateMeter(int id, Peak which)
{
    QGuiValue *meter = value(id);
    const float peak = takePeak(which);
    const float decayed = float(meter->value()) - ArtistTimer::MeterFall;
    const float shown = std::clamp(peak > decayed ? peak : decayed, 0.0f, ArtistTimer::MeterTop);
    meter->setValue(double(shown));
}

void SarvoArtAudioProcess::updateMeters()
{
    updateMeter(ArtistValue::ArtistMeter, Peak::Artist);
    updateMeter(ArtistValue::InstrumentMeter, Peak::Instrument);
    if (m_kiviSource)
        updateMeter(ArtistValue::KiviMeter, Peak::Kivi);
    updateMeter(ArtistValue::MetronomeMeter, Peak::Metronome);
    updateMeter(ArtistValue::StudioMeter, Peak::Studio);
    updateMeter(ArtistValue::MasterMeter, Peak::Master);
}

void SarvoArtAudioProcess::updateTimeBufferMeter()
{
    HxTransport *transport = HxTransport::instance();
    HxSyncMediaSocket *receiveSide = m_receiveSide.data();
    HxMediaSocket *socket = m_mediaSocket.data();
    HxAudioSys *system = HxAudioSys::instance();
    const double newest = receiveSide ? receiveSide->audioTimeBuffer()->newestPosition() : 0.0;
    double fill = 0.0;
    if (newest > 0.0 && transport && transport->isPlaying() && socket && socket->isConnected()) {
        const double ahead = newest - double(transport->samplePosition());
        // Full scale at half a second of studio audio ahead of the transport.
        const double half = 0.5 * (system ? system->sampleRate() : HxAudioSys::DefaultSampleRate);
        fill = ahead <= 0.0 ? 0.0 : ahead > half ? 1.0 : ahead / half;
    }
    value(ArtistValue::ArtistMeterTimeBuffer)->setValue(fill);
}

void SarvoArtAudioProcess::queueWarnings()
{
    QStringList taken;
    {
        const std::lock_guard<std::mutex> guard(m_messageLock);
        taken.swap(m_messages);
    }
    if (taken.isEmpty())
        return;
    if (taken.size() > ArtistTimer::MaxWarningBoxes)
        m_boxesDue.append(taken.last());
    else
        m_boxesDue.append(taken);
    // The boxes are modal: opened from the timer they would stop video and requests until
    // closed. Their own call runs them while the timer keeps going.
    if (!m_boxesScheduled) {
        m_boxesScheduled = true;
        QMetaObject::invokeMethod(
            this, [this] { showWarnings(); }, Qt::QueuedConnection);
    }
}

void SarvoArtAudioProcess::setParentWidget(QWidget *parent)
{
    m_parentWidget = parent;
}

void SarvoArtAudioProcess::showWarnings()
{
    const QString title = tr("%1 Warning").arg(QLatin1String(HxConstants::ApplicationName));
    // Boxes queued while one is open join this run. Each box runs its own event loop, in
    // which the window may close and take this process along.
    const QPointer<SarvoArtAudioProcess> alive(this);
    while (alive && !m_boxesDue.isEmpty()) {
        const QString text = m_boxesDue.takeFirst();
        warningBox(m_parentWidget.data(), title, text, QMessageBox::Ok);
    }
    if (alive)
        m_boxesScheduled = false;
}

// ---- menus ----

QAction *SarvoArtAudioProcess::execMenu(QMenu *menu)
{
    return menu->exec(QCursor::pos());
}

void SarvoArtAudioProcess::openChoiceMenu(int id)
{
    if (!menusAvailable())
        return;
    switch (id) {
    case ArtistValue::AudioDevice:
        chooseDriver();
        break;
    case ArtistValue::MicInput:
        chooseInput(true);
        break;
    case ArtistValue::InstrInput:
        chooseInput(false);
        break;
    case ArtistValue::AudioOutputs:
        chooseOutput();
        break;
    case ArtistValue::AudioUpstream:
        chooseBitrateFor(true);
        break;
    case ArtistValue::VideoUpstream:
        chooseBitrateFor(false);
        break;
    case ArtistValue::VideoDevice:
        chooseVideoDevice();
        break;
    case ArtistValue::ChannelMode:
        chooseChannelMode();
        break;
    default:
        break;
    }
}

void SarvoArtAudioProcess::chooseDriver()
{
    HxAudioSys *system = HxAudioSys::instance();
    HxAbstractAudio *driver = system ? system->driver() : nullptr;
    if (!driver)
        return;
    const QStringList names = driver->driverNames();
    const MenuOnce menu(listMenu(names, nullptr));
    const int chosen = chosenPosition(execMenu(menu.get()), names.size());
    if (chosen < 0)
        return;
    system->setDriverIndex(chosen);
    updateLabels();
}

void SarvoArtAudioProcess::chooseInput(bool mic)
{
    HxMediaDevices *devices = HxMediaDevices::instance();
    if (!devices)
        return;
    const QString current = mic ? m_micInputName : m_instrumentInputName;
    const MenuOnce menu(devices->inputPortMenu(HxMediaDevice::AudioType, nullptr, {}, current));
    if (!menu.get())
        return;
    keepPortNames(menu.get());
    const QString chosen = chosenPortName(execMenu(menu.get()));
    if (chosen.isEmpty() || chosen == current)
        return;
    selectInput(chosen, mic);
    updateLabels();
}

void SarvoArtAudioProcess::chooseOutput()
{
    HxMediaDevices *devices = HxMediaDevices::instance();
    HxAudioMixer *mixer = HxAudioMixer::instance();
    if (!devices || !mixer)
        return;
    const QString current = mixer->outputPortName();
    const MenuOnce menu(devices->outputPortMenu(HxMediaDevice::AudioType, nullptr, {}, current));
    if (!menu.get())
        return;
    keepPortNames(menu.get());
    const QString chosen = chosenPortName(execMenu(menu.get()));
    if (chosen.isEmpty() || chosen == current)
        return;
    mixer->setOutputPort(chosen);
    updateLabels();
}

QString SarvoArtAudioProcess::chooseBitrate(bool audio, int *index)
{
    if (!menusAvailable())
        return QString();
    const QStringList names = bitrateList(audio);
    const MenuOnce menu(listMenu(names, nullptr));
    const int chosen = chosenPosition(execMenu(menu.get()), names.size());
    if (chosen < 0)
        return QString();
    if (index)
        *index = chosen;
    return names.at(chosen);
}

void SarvoArtAudioProcess::chooseBitrateFor(bool audio)
{
    int index = -1;
    const QString chosen = chooseBitrate(audio, &index);
    HxMediaSocket *socket = m_mediaSocket.data();
    const QList<int> table = bitrateTable(audio);
    if (chosen.isEmpty() || index < 0 || index >= table.size() || !socket)
        return;
    if (audio)
        socket->setAudioBitrate(table.at(index));
    else
        socket->setVideoBitrate(table.at(index));
    value(audio ? ArtistValue::AudioUpstream : ArtistValue::VideoUpstream)->setText(chosen);
    updateLabels();
}

void SarvoArtAudioProcess::chooseVideoDevice()
{
    HxMediaDevices *devices = HxMediaDevices::instance();
    if (!devices)
        return;
    const MenuOnce menu(
        devices->inputPortMenu(HxMediaDevice::VideoType, m_parentWidget.data(), {}, QString()));
    if (!menu.get())
        return;
    keepPortNames(menu.get());
    const QString chosen = chosenPortName(execMenu(menu.get()));
    HxBus *bus
        = chosen.isEmpty() ? nullptr : devices->inputBusForPort(HxMediaDevice::VideoType, chosen);
    if (!bus)
        return;
    const QString name = bus->portName(false);
    m_currentVideoDevice = int(m_videoDeviceNames.indexOf(name));
    value(ArtistValue::VideoDevice)->setText(name);
}

void SarvoArtAudioProcess::chooseChannelMode()
{
    const QStringList modes = channelModeNames();
    const MenuOnce menu(listMenu(modes, nullptr));
    const int chosen = chosenPosition(execMenu(menu.get()), modes.size());
    if (chosen < 0)
        return;
    setChannelMode(ChannelMode(chosen));
    updateLabels();
}
