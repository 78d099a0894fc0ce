/*
 * Lets the studio steer the performer's process: it announces values and choice menus, takes the
 * studio's answers back and offers the same choices as local menus. Messages may arrive off the
 * GUI thread, so receiveValueMessage and the connection events leave marks there: an atomic slot
 * per choice, a locked queue, pending flags. The GUI timer picks these up through
 * takeNetworkEvents, applyRequestedRate and applyRequests, which change devices and values. A
 * choice travels as a position in a list, so the list sent and the list it is looked up in must
 * have the same order.
 */
#include "performer/sarvoartremote.h"

#include "audio/driver/hxabstractaudio.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxbus.h"
#include "audio/graph/hxmediadevice.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/mixer/hxaudiomixer.h"
#include "core/qguivalue.h"
#include "net/connection/hxaudiotransmit.h"
#include "net/connection/hxmediasocket.h"
#include "net/pictures/hxcamera.h"
#include "net/records/menumessage.h"
#include "net/records/valuemessage.h"
#include "performer/sarvoartaudioprocess.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

// Far more than one tick ever sees from a working studio.
constexpr std::size_t MaxWaitingStudioValues = 4096;

// The request a choice id of the studio stands for; Count for any other id.
SarvoArtRemote::Request requestForId(quint32 id)
{
    using R = SarvoArtRemote::Request;
    // Count doubles as "no request": receiveValueMessage then treats the id as a plain value.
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
    // The positions are the numbers cast to ChannelMode elsewhere: 0 Stereo, 1 Mono, 2 Dual Mono.
    // A new mode needs its name at its own number and a wider range check in applyRequests.
    return {SarvoArtAudioProcess::tr("Stereo"), SarvoArtAudioProcess::tr("Mono"),
            SarvoArtAudioProcess::tr("Dual Mono")};
}

QString rateLabel(int kbit)
{
    // Shows whole megabits from 1000 upwards: 2000 reads as 2 MBit/s, 640 as 640 kBit/s.
    return kbit >= 1000 ? SarvoArtAudioProcess::tr("%1 MBit/s").arg(kbit / 1000)
                        : SarvoArtAudioProcess::tr("%1 kBit/s").arg(kbit);
}

quint16 positionOf(const QStringList &items, const QString &current)
{
    // indexOf gives -1 for a name that is not in the list; that becomes 0, so the first entry is
    // marked as current.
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
    // The QPointer turns null when a parent deletes the menu during its run, so the destructor's
    // delete then does nothing instead of freeing it twice.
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
    // exec returns null when the menu is dismissed. That becomes -1, because 0 is already the
    // first item.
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
    // Port menus can nest, so the names are kept at every depth. An entry that opens a submenu is
    // no choice itself and gets no data.
    for (QAction *action : menu->actions()) {
        if (QMenu *sub = action->menu())
            keepPortNames(sub);
        else if (!action->isSeparator())
            action->setData(action->text());
    }
}

QString chosenPortName(const QAction *chosen)
{
    // Empty covers both a dismissed menu and an item without kept data; the callers take it as no
    // choice.
    return chosen ? chosen->data().toString() : QString();
}

} // namespace

SarvoArtRemote::SarvoArtRemote(SarvoArtAudioProcess *process)
    : m_process(process)
{
    // -1 marks a slot with nothing waiting; 0 would already mean the first entry of a list.
    for (std::atomic<int> &request : m_requests)
        request.store(-1);
}

QGuiValue *SarvoArtRemote::value(int id) const
{
    return m_process->value(id);
}

QList<int> SarvoArtRemote::bitrateTable(bool audio)
{
    using AudioTransmitLimits::BitratesKbit;
    using MediaSocketLimits::VideoBitratesKbit;
    // bitrateList, the menus sent to the studio and applyRequests all count by position in this
    // table, so its order must be the same for all of them.
    return audio ? QList<int>(std::begin(BitratesKbit), std::end(BitratesKbit))
                 : QList<int>(std::begin(VideoBitratesKbit), std::end(VideoBitratesKbit));
}

QStringList SarvoArtRemote::bitrateList(bool audio)
{
    QStringList names;
    for (const int rate : bitrateTable(audio))
        names << (rate >= 1000 ? tr("%1 MBit/sec").arg(rate / 1000) : tr("%1 kBit/sec").arg(rate));
    return names;
}

// ---- to the studio ----

void SarvoArtRemote::sendValue(QGuiValue *sent, quint16 valueClass)
{
    // Without a live connection the value is dropped, not kept; connectedOnGuiThread sends the
    // current values once a peer is there.
    HxMediaSocket *socket = m_process->receiveSide() ? m_process->mediaSocket() : nullptr;
    if (!sent || !socket || !socket->isConnected())
        return;
    ValueMessage message;
    message.value = sent->value();
    // The id is cut to sixteen bits before it is widened, so a negative one does not fill the
    // upper half: -1 goes out as 65535.
    message.id = quint32(quint16(sent->id()));
    message.valueClass = valueClass;
    message.name = sent->name();
    const QByteArray bytes = message.toBytes();
    socket->queuePacket(bytes.constData(), bytes.size());
}

void SarvoArtRemote::sendAllValues()
{
    // Walks the ids as a number range, so the order of the enum decides which values go out, and a
    // new id between the two ends goes along. Ids without a value are skipped by the null test in
    // sendValue.
    for (int id = ArtistValue::Volume; id <= ArtistValue::CompressorOut; ++id)
        sendValue(value(id), 0);
    for (const int id : {ArtistValue::Instrument, ArtistValue::Kivi, ArtistValue::FxToNet})
        sendValue(value(id), 0);
}

void SarvoArtRemote::sendMenu(quint16 id, const QString &title, const QStringList &items,
                              quint16 current)
{
    HxMediaSocket *socket = m_process->receiveSide() ? m_process->mediaSocket() : nullptr;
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

void SarvoArtRemote::sendMenus()
{
    HxAudioSys *system = HxAudioSys::instance();
    HxMediaDevices *devices = HxMediaDevices::instance();
    HxMediaSocket *socket = m_process->mediaSocket();
    HxAbstractAudio *driver = system ? system->driver() : nullptr;
    if (!m_process->receiveSide() || !devices || !socket || !socket->isConnected() || !driver)
        return;
    // The mixer is not part of the test above: without it the output menu is still sent, just with
    // no port name to look up as current.
    HxAudioMixer *mixer = HxAudioMixer::instance();

    const QStringList drivers = driver->driverNames();
    // The studio answers with a position in the list sent here, and applyRequests looks it up in a
    // list fetched afresh by the same call.
    sendMenu(quint16(ArtistValue::AudioDevice), tr("Audio Devices"), drivers,
             positionOf(drivers, driver->driverName()));
    const QStringList inputs = devices->allInputPortNames(HxMediaDevice::AudioType, {});
    sendMenu(quint16(ArtistValue::MicInput), tr("Mic Input"), inputs,
             positionOf(inputs, m_process->micInputName()));
    sendMenu(quint16(ArtistValue::InstrInput), tr("Instr Input"), inputs,
             positionOf(inputs, m_process->instrumentInputName()));
    const QStringList outputs = devices->allOutputPortNames(HxMediaDevice::AudioType, {});
    sendMenu(quint16(ArtistValue::AudioOutputs), tr("Audio Outputs"), outputs,
             positionOf(outputs, mixer ? mixer->outputPortName() : QString()));
    // A bitrate that is missing from the table gives -1 and is marked as the first entry.
    sendMenu(quint16(ArtistValue::AudioUpstream), tr("Audio Upstream"), bitrateList(true),
             quint16(std::max(0, int(bitrateTable(true).indexOf(socket->audioBitrate())))));
    sendMenu(quint16(ArtistValue::VideoUpstream), tr("Video Upstream"), bitrateList(false),
             quint16(std::max(0, int(bitrateTable(false).indexOf(socket->videoBitrate())))));
    const QStringList videoDevices = m_process->videoDeviceNames();
    // The stored index may lie outside the list: applyRequests keeps it before checking, and
    // chooseVideoDevice can store the -1 of a failed indexOf. The menu then marks entry 0.
    const bool videoInside
        = m_currentVideoDevice >= 0 && m_currentVideoDevice < videoDevices.size();
    sendMenu(quint16(ArtistValue::VideoDevice), tr("Video Device"), videoDevices,
             quint16(videoInside ? m_currentVideoDevice : 0));
    sendMenu(quint16(ArtistValue::ChannelMode), tr("Channel Mode"), channelModeNames(),
             quint16(int(m_process->channelMode())));
}

void SarvoArtRemote::updateLabels()
{
    HxAudioSys *system = HxAudioSys::instance();
    HxAudioMixer *mixer = HxAudioMixer::instance();
    HxMediaDevices *devices = HxMediaDevices::instance();
    HxAbstractAudio *driver = system ? system->driver() : nullptr;
    if (!mixer || !devices || !m_process->receiveSide() || !driver)
        return;
    const QString driverName = driver->driverName();
    value(ArtistValue::AudioDevice)
        ->setText(driverName.isEmpty() ? tr("(NO AUDIO DEVICE)") : driverName);
    value(ArtistValue::MicInput)->setText(devices->stripDeviceName(m_process->micInputName()));
    value(ArtistValue::InstrInput)
        ->setText(devices->stripDeviceName(m_process->instrumentInputName()));
    const QString output = mixer->outputPortName();
    value(ArtistValue::AudioOutputs)
        ->setText(output.isEmpty() ? tr("(NO AUDIO OUTPUT)") : devices->stripDeviceName(output));
    // With no socket the two bitrate labels keep their last text.
    if (HxMediaSocket *socket = m_process->mediaSocket()) {
        value(ArtistValue::AudioUpstream)->setText(rateLabel(socket->audioBitrate()));
        value(ArtistValue::VideoUpstream)->setText(rateLabel(socket->videoBitrate()));
    }
    const QStringList videoDevices = m_process->videoDeviceNames();
    const bool videoInside
        = m_currentVideoDevice >= 0 && m_currentVideoDevice < videoDevices.size();
    value(ArtistValue::VideoDevice)
        ->setText(videoInside ? videoDevices.at(m_currentVideoDevice) : tr("(No Video Device)"));
    const QStringList modes = channelModeNames();
    value(ArtistValue::ChannelMode)
        ->setText(modes.value(int(m_process->channelMode()), modes.first()));
    // The studio's menus show the same state, so a label refresh that gets this far announces them
    // too; sendMenus returns early when nobody is connected.
    sendMenus();
}

// ---- from the studio ----

void SarvoArtRemote::receiveValueMessage(const char *data, int length)
{
    ValueMessage message;
    if (!ValueMessage::read(data, length, &message) || !std::isfinite(message.value))
        return;
    const Request request = requestForId(message.id);
    // Choices and plain values part here: a choice goes into its atomic slot, a value into the
    // locked queue.
    if (request != Request::Count) {
        // Checked as a number first: no list is longer than a menu message can carry, and
        // converting a NaN or a huge number to int is undefined.
        if (message.value < 0.0 || message.value >= double(MenuMessage::MaxItems))
            return;
        // There is one slot per choice, so a second choice made before the slow step replaces the
        // first and the latest one is applied. The fraction is cut: 2.7 becomes 2.
        m_requests[size_t(request)].store(int(message.value));
        return;
    }
    // The values are created before any packet can arrive and never change afterwards.
    if (message.id >= quint32(ArtistValue::IdCount) || !value(int(message.id)))
        return;
    // boundToRange works on v through the pointer, and what it leaves there is queued; a refusal
    // drops the message.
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

void SarvoArtRemote::applyStudioValues()
{
    std::vector<std::pair<int, double>> taken;
    {
        // The swap keeps the lock short: setValue runs outside it, and a thread delivering packets
        // can go on queueing meanwhile.
        const std::lock_guard<std::mutex> guard(m_studioValueLock);
        taken.swap(m_studioValues);
    }
    if (!m_process->receiveSide())
        return;
    for (const auto &[id, v] : taken)
        value(id)->setValue(v);
}

// ---- connection events ----

void SarvoArtRemote::peerConnected()
{
    // Off the GUI thread just the flag is set, and takeNetworkEvents does the work on the next
    // tick. Several connects before that tick count as one.
    if (QThread::currentThread() == m_process->thread())
        connectedOnGuiThread();
    else
        m_connectPending.store(true);
}

void SarvoArtRemote::connectedOnGuiThread()
{
    // Each connection may bring a studio with another rate: refusals start afresh.
    m_refusedRates.clear();
    if (!HxAudioSys::instance())
        return;
    sendMenus();
    sendAllValues();
}

void SarvoArtRemote::peerDisconnected()
{
    if (QThread::currentThread() == m_process->thread())
        disconnectedOnGuiThread();
    else
        m_disconnectPending.store(true);
}

void SarvoArtRemote::takeNetworkEvents()
{
    // Both waiting: the old connection ended before the new one began; a connection that
    // ended meanwhile makes its announcement send nothing.
    if (m_disconnectPending.exchange(false))
        disconnectedOnGuiThread();
    if (m_connectPending.exchange(false))
        connectedOnGuiThread();
    // Values come last: an FxToNet switched on by the new studio would otherwise be cleared by the
    // handling of the old connection's end.
    applyStudioValues();
}

void SarvoArtRemote::disconnectedOnGuiThread()
{
    m_refusedRates.clear();
    // The next connection begins with the dry send until FxToNet is switched on again.
    value(ArtistValue::FxToNet)->setValue(0.0);
}

void SarvoArtRemote::remoteSampleRate(double rate)
{
    // Relaxed: the flag's release below publishes the rate.
    if (rate == m_requestedRate.load(std::memory_order_relaxed))
        return;
    m_requestedRate.store(rate, std::memory_order_relaxed);
    // Release: the timer that sees the flag sees the rate.
    m_rateRequested.store(true, std::memory_order_release);
}

// ---- on the timer ----

void SarvoArtRemote::applyRequestedRate()
{
    // Acquire: pairs with the release in remoteSampleRate.
    if (!m_rateRequested.exchange(false, std::memory_order_acquire))
        return;
    // Putting 0.0 back lets the same rate be requested again later; the comparison in
    // remoteSampleRate would otherwise hold it back.
    const double rate = m_requestedRate.exchange(0.0, std::memory_order_relaxed);
    HxAudioSys *system = HxAudioSys::instance();
    HxAbstractAudio *driver = system ? system->driver() : nullptr;
    if (!driver || !std::isfinite(rate) || rate <= 0.0 || m_refusedRates.contains(rate))
        return;
    // The match is exact: with 44100 and 48000 on offer, 48000 goes on to setSampleRate, while
    // 96000 joins the refused rates without a call to the system.
    bool offered = false;
    const int count = driver->sampleRateCount();
    for (int i = 0; i < count && !offered; ++i)
        offered = driver->sampleRateAt(i) == rate;
    // A rate the driver cannot run is tried once per connection, not on every report.
    if (!offered || !system->setSampleRate(rate) || system->sampleRate() != rate)
        m_refusedRates.append(rate);
}

void SarvoArtRemote::applyRequests()
{
    const auto take = [this](Request which) {
        // exchange empties the slot while reading it, so a request is used up even when it cannot
        // be carried out, and is not tried again on the next step.
        return m_requests[size_t(which)].exchange(-1);
    };
    HxAudioSys *system = HxAudioSys::instance();
    HxMediaDevices *devices = HxMediaDevices::instance();
    HxAudioMixer *mixer = HxAudioMixer::instance();
    HxMediaSocket *socket = m_process->mediaSocket();

    // The driver comes first, so the port lists for the later requests are fetched after the
    // switch.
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
    // The bound matches the three names in channelModeNames and keeps other numbers out of the
    // cast to the enum.
    if (mode >= 0 && mode < 3) {
        m_process->setChannelMode(SarvoArtAudioProcess::ChannelMode(mode));
        updateLabels();
    }
    for (const bool mic : {true, false}) {
        const int input = take(mic ? Request::MicInput : Request::InstrumentInput);
        if (input < 0 || !devices)
            continue;
        const QStringList names = devices->allInputPortNames(HxMediaDevice::AudioType, {});
        if (input < names.size()) {
            m_process->selectInput(names.at(input), mic);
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
        // Stored before the range check: a position outside the list then shows as no video device
        // in updateLabels.
        m_currentVideoDevice = video;
        const QStringList videoDevices = m_process->videoDeviceNames();
        if (video < videoDevices.size() && m_process->camera())
            m_process->camera()->busForInputPort(videoDevices.at(video));
        updateLabels();
    }
}

// ---- menus ----

void SarvoArtRemote::openChoiceMenu(int id)
{
    // Tested before a menu is built, because creating a QMenu without a QApplication aborts the
    // program.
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

void SarvoArtRemote::chooseDriver()
{
    HxAudioSys *system = HxAudioSys::instance();
    HxAbstractAudio *driver = system ? system->driver() : nullptr;
    if (!driver)
        return;
    const QStringList names = driver->driverNames();
    // The menu is built from names and the answer is checked against its size, so the position
    // fits the list that was shown.
    const MenuOnce menu(listMenu(names, nullptr));
    const int chosen = chosenPosition(m_process->execMenu(menu.get()), names.size());
    if (chosen < 0)
        return;
    system->setDriverIndex(chosen);
    updateLabels();
}

void SarvoArtRemote::chooseInput(bool mic)
{
    HxMediaDevices *devices = HxMediaDevices::instance();
    if (!devices)
        return;
    const QString current = mic ? m_process->micInputName() : m_process->instrumentInputName();
    const MenuOnce menu(devices->inputPortMenu(HxMediaDevice::AudioType, nullptr, {}, current));
    if (!menu.get())
        return;
    keepPortNames(menu.get());
    const QString chosen = chosenPortName(m_process->execMenu(menu.get()));
    // Choosing the port already in use changes nothing, so the input is not selected anew.
    if (chosen.isEmpty() || chosen == current)
        return;
    m_process->selectInput(chosen, mic);
    updateLabels();
}

void SarvoArtRemote::chooseOutput()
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
    const QString chosen = chosenPortName(m_process->execMenu(menu.get()));
    if (chosen.isEmpty() || chosen == current)
        return;
    // The port is set before updateLabels, which reads the name back from the mixer.
    mixer->setOutputPort(chosen);
    updateLabels();
}

QString SarvoArtRemote::chooseBitrate(bool audio, int *index)
{
    if (!menusAvailable())
        return QString();
    const QStringList names = bitrateList(audio);
    const MenuOnce menu(listMenu(names, nullptr));
    const int chosen = chosenPosition(m_process->execMenu(menu.get()), names.size());
    if (chosen < 0)
        return QString();
    // index may be null for a caller that wants just the name. A dismissed menu leaves it
    // untouched, which is why chooseBitrateFor starts from -1.
    if (index)
        *index = chosen;
    return names.at(chosen);
}

void SarvoArtRemote::chooseBitrateFor(bool audio)
{
    int index = -1;
    const QString chosen = chooseBitrate(audio, &index);
    // The socket is fetched after the menu has closed: the menu runs its own event loop, in which
    // the connection may change.
    HxMediaSocket *socket = m_process->mediaSocket();
    const QList<int> table = bitrateTable(audio);
    if (chosen.isEmpty() || index < 0 || index >= table.size() || !socket)
        return;
    if (audio)
        socket->setAudioBitrate(table.at(index));
    else
        socket->setVideoBitrate(table.at(index));
    // This text stays if updateLabels returns early; when that runs through, it puts its own
    // wording in place.
    value(audio ? ArtistValue::AudioUpstream : ArtistValue::VideoUpstream)->setText(chosen);
    updateLabels();
}

void SarvoArtRemote::chooseVideoDevice()
{
    HxMediaDevices *devices = HxMediaDevices::instance();
    if (!devices)
        return;
    const MenuOnce menu(devices->inputPortMenu(HxMediaDevice::VideoType,
                                               m_process->m_parentWidget.data(), {}, QString()));
    if (!menu.get())
        return;
    keepPortNames(menu.get());
    const QString chosen = chosenPortName(m_process->execMenu(menu.get()));
    // A dismissed menu and a port without a bus both end with nothing changed.
    HxBus *bus
        = chosen.isEmpty() ? nullptr : devices->inputBusForPort(HxMediaDevice::VideoType, chosen);
    if (!bus)
        return;
    const QString name = bus->portName(false);
    // The name comes from the bus, not from the menu's full port name, and has to match an entry
    // of videoDeviceNames. Without a match the index is -1, which sendMenus and updateLabels treat
    // as outside the list.
    m_currentVideoDevice = int(m_process->videoDeviceNames().indexOf(name));
    value(ArtistValue::VideoDevice)->setText(name);
}

void SarvoArtRemote::chooseChannelMode()
{
    const QStringList modes = channelModeNames();
    const MenuOnce menu(listMenu(modes, nullptr));
    const int chosen = chosenPosition(m_process->execMenu(menu.get()), modes.size());
    if (chosen < 0)
        return;
    // chosenPosition has already kept the number within the listed modes, so it can be cast
    // straight to the enum.
    m_process->setChannelMode(SarvoArtAudioProcess::ChannelMode(chosen));
    updateLabels();
}
