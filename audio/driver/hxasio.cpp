/*
 * Opens, sets up, restarts and takes down an ASIO driver, and keeps the table of which of its
 * channels are in use. Processing is held from construction until initDriver has queried the
 * driver, created its buffers, started it and published a device processor. Tear-down goes the
 * other way: hold, stop, dispose of the buffers, exit, unload the library, then free the processor
 * and the float arrays. A channel change that needs other buffers stops the driver, rebuilds them
 * in createBuffers and starts it again. If that fails, the driver is abandoned and its processor
 * disposed of later.
 */
#include "audio/driver/hxasio.h"

#include "audio/driver/asiodriverlist.h"
#include "audio/driver/iaudioclient.h"
#include "audio/driver/ihxdeviceprocessor.h"

#include <cstring>
#include <new>

namespace {

// Lets code without an object at hand, such as the static functions given to the driver as
// callbacks, reach the driver object.
std::atomic<HxAsio *> g_instance{nullptr};

constexpr int MaxDriverNames = 64;
constexpr int DriverNameBytes = 64;
// Also limits what can be selected: setClockSource checks its index against clockSourceCount,
// which reports at most this many, so 31 is the highest index accepted.
constexpr int ClockSourceRoom = 32;
constexpr int ClockSourceNameRoom = 64;
constexpr int HostVersion = 3;

// Generic drivers tried, in this order, when no saved driver can be loaded.
const char *const GenericDriverNames[] = {
    "Software Clock", "Generic Low Latency Driver", "Default Audio Driver", "System Audio Driver",
    "Built-in Audio",
};

} // namespace

HxAsio::HxAsio(IAudioClient *client, HxObject *owner, std::unique_ptr<AsioDriverList> driverList)
    : QThread(nullptr)
    , HxAbstractAudio(client)
    , HxObject(owner)
    , m_driverList(std::move(driverList))
{
    setClassName("HxAsio");
    // Nothing runs until a driver is loaded and initialised.
    m_held.store(true);
    // Inputs and outputs are numbered separately, each from 0, so a channel number identifies a
    // channel only together with its direction.
    for (int i = 0; i < MaxChannels; ++i) {
        m_inputs[i].channel = i;
        m_outputs[i].channel = i;
    }
    // Release: the object is constructed before another thread can find it.
    g_instance.store(this, std::memory_order_release);
    if (!m_driverList)
        m_driverList = std::make_unique<AsioDriverList>();

    // The list writes into caller-owned memory: one fixed block per name, with names[i] pointing
    // at block i.
    char storage[MaxDriverNames][DriverNameBytes];
    char *names[MaxDriverNames];
    for (int i = 0; i < MaxDriverNames; ++i)
        names[i] = storage[i];
    const int count = m_driverList->driverNames(names, MaxDriverNames);
    // Names keep the order of the driver list, so a position in m_driverNames is also the index
    // passed to loadDriverAt.
    for (int i = 0; i < count; ++i)
        m_driverNames << QString::fromLocal8Bit(names[i]);

    // Queued, so the reset runs from the event loop and never inside the call that emitted the
    // signal; a reset unloads the driver that may have asked for it.
    connect(this, &HxAsio::resetRequestSignal, this, &HxAsio::resetEvent, Qt::QueuedConnection);
}

HxAsio::~HxAsio()
{
    // Must come before the list is destroyed, since unloading goes through m_driverList. It also
    // disposes of a device left by abandonDriver, so the queued finishAbandoning is not needed for
    // that.
    unloadDriver();
    m_driverList.reset();
    HxAsio *self = this;
    // Clears the pointer only if it still names this object; a later HxAsio would have overwritten
    // it and must stay registered.
    g_instance.compare_exchange_strong(self, nullptr);
}

HxAsio *HxAsio::instance()
{
    // Acquire: pairs with the release that published the instance.
    return g_instance.load(std::memory_order_acquire);
}

// True only for a driver that is initialised and started. One that is merely open, or is being
// rebuilt for a channel change, does not count.
bool HxAsio::hasDriver() const
{
    return m_loaded;
}

int HxAsio::driverIndex() const
{
    return m_driverList->currentIndex();
}

QString HxAsio::driverName() const
{
    const int index = driverIndex();
    if (index < 0 || index >= m_driverNames.size())
        return QString();
    return m_driverNames.at(index);
}

// On success initDriver has already released processing. On failure the previous driver is brought
// back if possible, and m_loadError keeps the reason for the requested one. If neither can be run,
// the first working driver is taken, so true can also mean that a different driver is running.
bool HxAsio::setDriverIndex(int index)
{
    const QString name
        = index >= 0 && index < m_driverNames.size() ? m_driverNames.at(index) : QString();
    if (name.isEmpty()) {
        m_loadError = QStringLiteral("No driver is installed at that place of the list.");
        return false;
    }
    m_loadError.clear();
    // Compared by index: two drivers may be offered under the same shortened name.
    if (index == driverIndex() && m_loaded)
        return true;
    // Read before unloadDriver, after which the list may no longer have a current driver.
    const int previous = driverIndex();

    holdProcessing();
    bool loaded = false;
    try {
        unloadDriver();
        loaded = m_driverList->loadDriverAt(index);
    } catch (...) {
        // A driver's creator that throws (out of memory, say) is a driver that did not load.
        loaded = false;
    }
    if (loaded) {
        if (initDriver())
            return true;
        // Taken now: what brings another driver back below records its own attempts.
        m_loadError = m_initError;
        holdProcessing();
        stopForReset();
        asioExit();
        // With previous equal to index the driver to restore is the one that has just failed, so
        // it is not tried again.
        if (previous >= 0 && previous != index && m_driverList->loadDriverAt(previous))
            resetDriver();
        return false;
    }
    m_loadError = QStringLiteral("The driver could not be opened.");
    if (previous >= 0 && m_driverList->loadDriverAt(previous))
        resetDriver();
    if (!m_loaded)
        return loadFirstWorkingDriver();
    return false;
}

// The outer loop follows the installed list, so of two installed generic drivers the one listed
// earlier is tried first. Names are compared without regard to case, and the search ends with the
// first driver that starts.
bool HxAsio::loadDefaultDriver()
{
    if (m_loaded)
        unloadDriver();
    for (int i = 0; i < m_driverNames.size() && !m_loaded; ++i) {
        for (const char *generic : GenericDriverNames) {
            if (m_driverNames.at(i).compare(QLatin1String(generic), Qt::CaseInsensitive) != 0)
                continue;
            if (m_driverList->loadDriverAt(i))
                resetDriver();
            break;
        }
    }
    return m_loaded;
}

// Tries the installed drivers in list order, each with a full resetDriver, since opening a library
// does not yet show that its driver will start.
bool HxAsio::loadFirstWorkingDriver()
{
    unloadDriver();
    for (int i = 0; i < m_driverNames.size() && !m_loaded; ++i) {
        if (m_driverList->loadDriverAt(i))
            resetDriver();
    }
    if (!m_loaded)
        resetDriver(); // ends without a driver and tells the client so
    return m_loaded;
}

// The index is remembered across the unload. The result of loading is not checked here: without a
// current driver, initDriver fails, records the reason and tells the client.
bool HxAsio::resetDriver()
{
    const int index = driverIndex();
    unloadDriver();
    if (index >= 0)
        m_driverList->loadDriverAt(index);
    return initDriver();
}

void HxAsio::resetEvent()
{
    if (!m_resetRequested.load())
        return;
    // Lowered before the reset, so a request raised while the reset runs is kept for another pass.
    // Several queued signals for one raised flag lead to a single reset, as the later ones return
    // above.
    m_resetRequested.store(false);
    // A driver that does not come back leaves no name behind.
    const QString name = driverName();
    if (!resetDriver() && m_client)
        m_client->driverResetFailed(name, m_initError);
}

// Expects m_loaded to be false on entry, as unloadDriver leaves it, because a failed createBuffers
// does not write it. Both outcomes are reported through audioDeviceChanged. After a failure
// processing stays held and m_initError holds the reason.
bool HxAsio::initDriver()
{
    const QString name = driverName();
    if (name.isEmpty() || !asioCurrentDriver()) {
        m_initError = QStringLiteral("The driver is not open.");
        if (m_client)
            m_client->audioDeviceChanged();
        return false;
    }
    HxDriverInfo info;
    QByteArray nameBytes = name.toLocal8Bit();
    // One byte of info.name is left for the terminating zero.
    nameBytes.truncate(AsioDriverList::fittingLength(nameBytes.constData(), nameBytes.size(),
                                                     int(sizeof(info.name)) - 1));
    qstrncpy(info.name, nameBytes.constData(), sizeof(info.name));
    info.hostVersion = HostVersion;
    info.driverVersion = HostVersion;
    holdProcessing();
    if (asioInit(&info) != 0) {
        m_initError = QString::fromLocal8Bit(info.errorMessage).trimmed();
        if (m_initError.isEmpty())
            m_initError = QStringLiteral("The driver refused to start.");
        if (m_client)
            m_client->audioDeviceChanged();
        return false;
    }

    // The channel tables have 256 entries; a driver offering more gets only those.
    int inputs = 0;
    int outputs = 0;
    asioGetChannels(&inputs, &outputs);
    // Clamped because these counts index the fixed tables: 300 reported inputs become 256, and a
    // negative count becomes 0.
    m_inputCount.store(qBound(0, inputs, MaxChannels));
    m_outputCount.store(qBound(0, outputs, MaxChannels));

    int minimum = 0;
    int maximum = 0;
    int preferred = 0;
    int granularity = 0;
    if (asioGetBufferSize(&minimum, &maximum, &preferred, &granularity) != 0 || preferred <= 0) {
        m_initError = QStringLiteral("The driver reported no usable buffer size.");
        asioExit();
        m_inputCount.store(0);
        m_outputCount.store(0);
        if (m_client)
            m_client->audioDeviceChanged();
        return false;
    }
    // Must be stored before createBuffers, which passes it to the driver and sizes the float
    // arrays by it.
    m_bufferSize.store(preferred);

    // Activation counts belong to one driver; left over, they would open channels on the next
    // driver that nobody asked for.
    for (AsioChannelState *table : {m_inputs, m_outputs}) {
        for (int i = 0; i < MaxChannels; ++i) {
            table[i].activation.store(0);
            table[i].format.byteSwap = false;
            table[i].defaultActivated = false;
        }
    }
    // The first output pair starts out active without a user. The flag lets the first
    // setOutputChannelActive(channel, true) take over this count of 1 instead of raising it to 2.
    for (int i = 0; i < 2; ++i) {
        m_outputs[i].activation.store(1);
        m_outputs[i].defaultActivated = true;
    }

    // This value stays if the driver writes no rate of its own.
    double rate = 44100.0;
    asioGetSampleRate(&rate);
    m_sampleRate.store(rate);
    // A trial call: an answer of 0 means the driver supports the output-ready notification.
    m_outputReadySupported.store(asioOutputReady() == 0);

    const bool buffers = createBuffers();
    if (buffers)
        m_loaded = startDriver();
    if (!m_loaded) {
        m_initError = buffers ? QStringLiteral("The driver did not start.")
                              : QStringLiteral("The driver's buffers could not be set up.");
    }

    m_inputChannelNames.clear();
    for (int i = 0; i < m_inputCount.load(); ++i) {
        HxChannelInfo channel;
        channel.channel = i;
        channel.isInput = 1;
        // A channel whose information cannot be read is left out, so a position in this list
        // equals the channel number only if no query failed.
        if (asioGetChannelInfo(&channel) == 0)
            m_inputChannelNames << QString::fromLocal8Bit(channel.name);
    }
    buildChannelSets();

    if (m_loaded) {
        // The driver is already running here, but its periods stay idle while processing is held.
        // The processor is therefore published and the client told before the release lets a
        // period use either.
        makeDeviceProcessor();
        if (m_client)
            m_client->audioDeviceChanged();
        releaseProcessing();
        return true;
    }
    for (int i = 0; i < 2; ++i) {
        m_inputs[i].activation.store(0);
        m_inputs[i].defaultActivated = false;
        m_outputs[i].activation.store(0);
        m_outputs[i].defaultActivated = false;
    }
    // Buffers the driver made before a failed start are given back too.
    stopForReset();
    asioExit();
    freeFloatArrays();
    m_inputCount.store(0);
    m_outputCount.store(0);
    if (m_client)
        m_client->audioDeviceChanged();
    return false;
}

// Lists each output pair as one stereo set followed by its mono sets. Four outputs with readable
// names give Stereo, mono 0, mono 1, Stereo 3+4, mono 2, mono 3; the numbers in the names count
// from 1, while firstChannel counts from 0.
void HxAsio::buildChannelSets()
{
    m_channelSets.clear();
    const int outputs = m_outputCount.load();
    auto outputName = [](int channel, QString *name) {
        HxChannelInfo info;
        info.channel = channel;
        info.isInput = 0;
        if (asioGetChannelInfo(&info) != 0)
            return false;
        *name = QString::fromLocal8Bit(info.name);
        return true;
    };
    for (int i = 0; i < outputs; i += 2) {
        ChannelSet stereo;
        stereo.kind = QStringLiteral("Stereo");
        stereo.name = QStringLiteral("Stereo");
        if (outputs >= 2 && i >= 2)
            stereo.name += QStringLiteral(" %1+%2").arg(i + 1).arg(i + 2);
        stereo.direction = HxBusNode::Output;
        stereo.firstChannel = i;
        stereo.channelCount = 2;
        QString name;
        for (int j = i; j < i + 2; ++j) {
            if (outputName(j, &name))
                stereo.addChannelName(name);
        }
        m_channelSets << stereo;
        for (int j = i; j < i + 2; ++j) {
            if (!outputName(j, &name))
                continue;
            ChannelSet mono;
            mono.kind = QStringLiteral("Mono");
            mono.name = name;
            mono.direction = HxBusNode::Output;
            mono.firstChannel = j;
            mono.channelCount = 1;
            m_channelSets << mono;
        }
    }
}

// Leaves processing held; a later successful initDriver releases it.
void HxAsio::unloadDriver()
{
    holdProcessing();
    // A driver that is current but not loaded may still hold buffers from a set-up that
    // failed half-way; they go back before anything else happens to it.
    const bool loaded = m_loaded && driverIndex() >= 0;
    takeDownDriver(loaded, loaded);
}

void HxAsio::abandonDriver()
{
    // The channel change that failed may have been asked for by the device processor
    // itself (a port's bus made or released): it is still inside that call, so it goes,
    // and the client hears of it, only once the call has returned to the event loop.
    std::unique_ptr<IHxDeviceProcessor> device = takeDeviceProcessor();
    if (device)
        device->retire();
    // The processor was taken out first, so this call neither announces nor deletes it. The
    // library stays loaded.
    takeDownDriver(true, false);
    // Stored only after takeDownDriver, which starts by disposing of whatever m_abandonedDevice
    // holds and would destroy this device while its own call is still running.
    m_abandonedDevice = std::move(device);
    QMetaObject::invokeMethod(this, &HxAsio::finishAbandoning, Qt::QueuedConnection);
}

void HxAsio::finishAbandoning()
{
    // Another take-down may have disposed of the device before this queued call arrived; then
    // there is nothing left to report.
    if (!m_abandonedDevice)
        return;
    disposeAbandonedDevice();
    if (m_client)
        m_client->audioDeviceChanged();
}

void HxAsio::disposeAbandonedDevice()
{
    if (!m_abandonedDevice)
        return;
    // The client is told while the device still exists, so it can let go of it first.
    if (m_client)
        m_client->audioDeviceAboutToChange();
    keepOrFree(std::move(m_abandonedDevice));
}

// exitDriver ends the driver's session and unloadLibrary also drops its library. The order
// matters: the driver is stopped and its buffers returned before asioExit, and the library goes
// last of these. The processor is removed before the float arrays.
void HxAsio::takeDownDriver(bool exitDriver, bool unloadLibrary)
{
    // A device left from an abandoned driver goes before anything new can be made.
    disposeAbandonedDevice();
    m_loaded = false;
    stopForReset();
    if (exitDriver) {
        asioExit();
        HxPlatform::driverSettlePause();
    }
    if (unloadLibrary)
        m_driverList->unloadCurrentDriver();
    // Zero counts make the channel queries answer inactive from here on, whatever marks remain in
    // the tables.
    m_inputCount.store(0);
    m_outputCount.store(0);
    if (deviceProcessor()) {
        if (m_client)
            m_client->audioDeviceAboutToChange();
        deleteDeviceProcessor();
    }
    freeFloatArrays();
    m_inputChannelNames.clear();
    m_channelSets.clear();
}

// May be called repeatedly: the two flags record what still has to be undone, and with neither set
// it returns at once without the pause.
void HxAsio::stopForReset()
{
    QMutexLocker locker(&m_stopMutex);
    if (!m_started && !m_buffersCreated)
        return;
    if (m_started) {
        m_started = false;
        // Waits for a running period before the driver is stopped and its buffers are disposed of.
        // If that period has stalled, the wait gives up and the stop goes ahead.
        holdProcessing();
        asioStop();
    }
    if (m_buffersCreated) {
        m_buffersCreated = false;
        asioDisposeBuffers();
    }
    HxPlatform::driverSettlePause();
}

// Does nothing but answer true if the driver already runs. Periods may begin during asioStart, so
// the caller keeps processing held until the rest is ready.
bool HxAsio::startDriver()
{
    if (!m_started) {
        // The driver is stopped: no period can read these while they are reset.
        publishTime(0.0, 0.0);
        m_timeFallbacks.store(0);
        m_positionFallbacks.store(0);
        HxPlatform::driverSettlePause();
        m_started = asioStart() == 0;
        HxPlatform::driverSettlePause();
    }
    return m_started;
}

void HxAsio::freeFloatArrays()
{
    for (AsioChannelState *table : {m_inputs, m_outputs}) {
        for (int i = 0; i < MaxChannels; ++i) {
            // Handed to keepOrFree rather than reset, because a stalled period may still be using
            // these arrays.
            keepOrFree(std::move(table[i].floats[0]));
            keepOrFree(std::move(table[i].floats[1]));
            table[i].driverBuffers[0] = table[i].driverBuffers[1] = nullptr;
        }
    }
}

// A failed set-up gives back what the driver already made; the channel names and sets of
// the driver stay, since a channel activation may still succeed without the new channel.
void HxAsio::releaseBuffers()
{
    // If asioCreateBuffers itself failed, the flag is still false and only the float arrays have
    // to go.
    if (m_buffersCreated)
        stopForReset();
    freeFloatArrays();
}

// Turns the activation marks into driver buffers and two float arrays per channel. It first
// completes the marks: channels go in pairs, and at least one output pair is active. Needs the
// channel counts and buffer size set and the driver stopped. On false, no driver buffers or float
// arrays remain, but the changed marks do.
bool HxAsio::createBuffers()
{
    freeFloatArrays();
    for (AsioChannelState *table : {m_inputs, m_outputs}) {
        for (int k = 0; k < MaxChannels / 2; ++k) {
            AsioChannelState &even = table[2 * k];
            AsioChannelState &odd = table[2 * k + 1];
            // Pairs are 0 and 1, 2 and 3, and so on. With output 2 active and output 3 not, output
            // 3 gets a count of 1 and the default flag. The same rule brings a channel just
            // switched off back as a default while its partner is still in use.
            if (even.activation.load() == odd.activation.load())
                continue;
            AsioChannelState &partner = odd.activation.load() != 0 ? even : odd;
            partner.activation.store(1);
            partner.defaultActivated = true;
        }
    }
    bool anyOutput = false;
    for (int i = 0; i < MaxChannels; ++i)
        anyOutput = anyOutput || m_outputs[i].activation.load() > 0;
    if (!anyOutput) {
        for (int i = 0; i < 2; ++i) {
            m_outputs[i].activation.store(1);
            m_outputs[i].defaultActivated = true;
        }
    }

    // Records only for channels the driver has: a pair partner or a default output beyond
    // its count stays marked active but gets no buffers.
    std::vector<HxBufferInfo> infos;
    // Runs parallel to infos: states[r] is the table entry whose buffers the driver returns in
    // infos[r].
    std::vector<AsioChannelState *> states;
    const int counts[2] = {m_inputCount.load(), m_outputCount.load()};
    AsioChannelState *tables[2] = {m_inputs, m_outputs};
    for (int direction = 0; direction < 2; ++direction) {
        for (int i = 0; i < counts[direction]; ++i) {
            if (tables[direction][i].activation.load() <= 0)
                continue;
            HxBufferInfo info;
            info.isInput = direction == 0;
            info.channel = i;
            infos.push_back(info);
            states.push_back(&tables[direction][i]);
        }
    }

    HxPlatform::driverSettlePause();
    // Static, so the table stays valid for however long the driver holds on to its address.
    static const HxDriverCallbacks callbacks{&HxAsio::bufferSwitch, &HxAsio::sampleRateDidChange,
                                             &HxAsio::asioMessage, &HxAsio::bufferSwitchTimeInfo};
    if (asioCreateBuffers(infos.data(), int(infos.size()), bufferSize(), &callbacks) != 0) {
        releaseBuffers();
        return false;
    }
    // Set before the checks below, so that releaseBuffers returns the driver's buffers if one of
    // them fails.
    m_buffersCreated = true;
    HxPlatform::driverSettlePause();

    const size_t frames = size_t(bufferSize());
    for (size_t r = 0; r < infos.size(); ++r) {
        AsioChannelState &state = *states[r];
        // The driver works with two halves per channel, and each half has its own float array
        // under the same index.
        state.driverBuffers[0] = infos[r].buffers[0];
        state.driverBuffers[1] = infos[r].buffers[1];
        HxChannelInfo channel;
        channel.channel = infos[r].channel;
        channel.isInput = infos[r].isInput;
        if (!state.driverBuffers[0] || !state.driverBuffers[1] || asioGetChannelInfo(&channel) != 0
            || !sampleFormatOf(state.format, channel.sampleType)) {
            releaseBuffers();
            return false;
        }
        for (std::unique_ptr<float[]> &half : state.floats) {
            // The trailing parentheses zero the array, so a half that has not been filled yet is
            // silence. The nothrow form turns lack of memory into an ordinary failed set-up.
            half.reset(new (std::nothrow) float[frames]());
            if (!half) {
                releaseBuffers();
                return false;
            }
        }
    }
    return true;
}

// Checked against the driver's own count, so a channel marked active beyond it still answers
// false.
bool HxAsio::isInputChannelActive(int channel) const
{
    return channel >= 0 && channel < m_inputCount.load() && m_inputs[channel].activation.load() > 0;
}

bool HxAsio::isOutputChannelActive(int channel) const
{
    return channel >= 0 && channel < m_outputCount.load()
           && m_outputs[channel].activation.load() > 0;
}

bool HxAsio::isDefaultActivated(bool isInput, int channel) const
{
    if (channel < 0 || channel >= MaxChannels)
        return false;
    return (isInput ? m_inputs : m_outputs)[channel].defaultActivated;
}

// Checked against the table size only, so unlike isOutputChannelActive it also shows marks on
// channels the driver does not have.
int HxAsio::activationCount(bool isInput, int channel) const
{
    if (channel < 0 || channel >= MaxChannels)
        return 0;
    return (isInput ? m_inputs : m_outputs)[channel].activation.load();
}

bool HxAsio::setInputChannelActive(int channel, bool on)
{
    return setChannelActive(m_inputs, m_inputCount.load(), channel, on);
}

bool HxAsio::setOutputChannelActive(int channel, bool on)
{
    return setChannelActive(m_outputs, m_outputCount.load(), channel, on);
}

// Counts the users of a channel and rebuilds the buffers when the count alone is not enough. False
// means the channel was refused or the driver was lost; hasDriver tells the two apart. Without a
// loaded driver, or for a channel out of range, nothing changes and the answer is true.
bool HxAsio::setChannelActive(AsioChannelState *table, int count, int channel, bool on)
{
    if (!m_loaded || channel < 0 || channel >= count)
        return true;
    AsioChannelState &state = table[channel];
    const int old = state.activation.load();
    int next = old;
    if (on) {
        // The first user takes over a default activation: the count stays 1 and only the flag
        // goes. A second user then raises it to 2.
        if (state.defaultActivated)
            state.defaultActivated = false;
        else
            next = old + 1;
    } else {
        next = qMax(old - 1, 0);
        if (next == 1 && state.defaultActivated) {
            state.defaultActivated = false;
            next = 0;
        }
    }
    // A channel that was active and stays so keeps its buffers; going from 1 to 2 or from 2 to 1
    // changes only the number, and the driver runs on.
    if (next > 0 && (old > 0 || next != 1)) {
        state.activation.store(next);
        return true;
    }

    // A hold taken by an outer operation has to outlast this one, so processing is released at the
    // end only if it was not held here.
    const bool wasHeld = isHeld();
    holdProcessing();
    stopForReset();
    m_loaded = false;
    // The pair completion of a failed attempt must not carry over into the retry, or the
    // partner it activated would bring the refused channel straight back.
    int counts[MaxChannels];
    bool defaults[MaxChannels];
    for (int i = 0; i < MaxChannels; ++i) {
        counts[i] = table[i].activation.load();
        defaults[i] = table[i].defaultActivated;
    }
    state.activation.store(next);
    bool answer = true;
    bool ready = createBuffers();
    // Only a first activation can be retried without the channel. If the set-up fails while a
    // channel is being switched off, there is no smaller request to fall back to.
    if (!ready && next == 1) {
        for (int i = 0; i < MaxChannels; ++i) {
            table[i].activation.store(counts[i]);
            table[i].defaultActivated = defaults[i];
        }
        state.activation.store(0);
        answer = false;
        ready = createBuffers();
    }
    if (!ready || !startDriver()) {
        // Neither with nor without the channel could the driver be set up again: it is
        // not reported as loaded, and nothing of it stays open.
        abandonDriver();
        return false;
    }
    m_loaded = true;
    if (!wasHeld)
        releaseProcessing();
    return answer;
}

int HxAsio::clockSourceCount()
{
    if (!m_loaded)
        return 0;
    HxClockSource sources[ClockSourceRoom];
    // Passed in as the room in the array and read back as the number of sources; the clamp below
    // keeps later loops inside the array.
    int count = ClockSourceRoom;
    if (asioGetClockSources(sources, &count) != 0)
        return 0;
    return qBound(0, count, ClockSourceRoom);
}

QStringList HxAsio::clockSourceNames()
{
    QStringList names;
    if (driverIndex() < 0)
        return names;
    HxClockSource sources[ClockSourceNameRoom];
    int count = ClockSourceNameRoom;
    if (asioGetClockSources(sources, &count) == 0) {
        for (int i = 0; i < qBound(0, count, ClockSourceNameRoom); ++i) {
            // Terminates the name in case the driver filled the whole field, so the conversion
            // cannot read past it.
            sources[i].name[sizeof(sources[i].name) - 1] = '\0';
            names << QString::fromLocal8Bit(sources[i].name);
        }
    }
    return names;
}

int HxAsio::currentClockSource()
{
    if (driverIndex() < 0)
        return 0;
    HxClockSource sources[ClockSourceRoom];
    int count = ClockSourceRoom;
    if (asioGetClockSources(sources, &count) != 0)
        return 0;
    for (int i = 0; i < qBound(0, count, ClockSourceRoom); ++i) {
        if (sources[i].isCurrentSource)
            return i;
    }
    // Without a source marked as current, the first one is reported.
    return 0;
}

bool HxAsio::setClockSource(int index)
{
    return m_loaded && index >= 0 && index < clockSourceCount() && asioSetClockSource(index) == 0;
}

// Asks the driver about each candidate rate and refills m_sampleRates with those it accepts. The
// inherited name, index and rate lookups call this first, so their indexes refer to the filtered
// list; without a driver it is empty and sampleRateAt gives 0.
int HxAsio::sampleRateCount()
{
    m_sampleRates.clear();
    if (!m_loaded)
        return 0;
    for (int rate : candidateRates()) {
        if (asioCanSampleRate(double(rate)) == 0)
            m_sampleRates << rate;
    }
    return m_sampleRates.size();
}

bool HxAsio::setSampleRate(double rate)
{
    if (!m_loaded || asioSetSampleRate(rate) != 0)
        return false;
    // Messages the driver answers the change with are left to the caller's event loop:
    // this runs inside the audio system's bracket, where no handler may run.
    double current = 44100.0;
    // Read back rather than assumed, so m_sampleRate holds the rate the driver reports after the
    // change.
    asioGetSampleRate(&current);
    m_sampleRate.store(current);
    return true;
}

int HxAsio::inputLatency()
{
    return latencies().first;
}

int HxAsio::outputLatency()
{
    return latencies().second;
}

// Both values come from one driver call; they stay 0 if no driver is current.
std::pair<int, int> HxAsio::latencies()
{
    int input = 0;
    int output = 0;
    if (driverIndex() >= 0)
        asioGetLatencies(&input, &output);
    return {input, output};
}

bool HxAsio::showControlPanel()
{
    return asioControlPanel() == 0;
}

bool HxAsio::hasControlPanel() const
{
    return true;
}

bool HxAsio::sampleFormatOf(AsioSampleFormat &format, int asioType)
{
    return asioSampleFormatOf(format, asioType);
}
