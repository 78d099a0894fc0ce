#include "platform/hxjackdriver.h"

#include "platform/hxperformancecounter.h"
#include "platform/hxrealtime.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

const char AutoConnectKey[] = "audio/jackAutoConnect";
const char FallbackClientName[] = "performer";

int countNames(const char **names)
{
    int count = 0;
    while (names && names[count])
        ++count;
    return count;
}

std::int64_t monotonicNs()
{
    std::int64_t ticks = 0;
    HxPlatform::readPerformanceCounter(&ticks);
    return ticks;
}

} // namespace

HxJackDriver::HxJackDriver()
    : HxJackDriver([] {
        Config config;
        config.autoConnect = autoConnectSetting();
        return config;
    }())
{}

HxJackDriver::HxJackDriver(const Config &config)
    : m_config(config)
{
    std::strcpy(m_error, "Not initialised");
}

HxJackDriver::~HxJackDriver()
{
    closeClient();
}

QUuid HxJackDriver::classId()
{
    return QUuid(QStringLiteral("{9b4e2d71-6c38-4f0a-b5e7-3a1d8c6f2e94}"));
}

const char *HxJackDriver::description()
{
    return "JACK Audio";
}

bool HxJackDriver::autoConnectSetting()
{
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                             QCoreApplication::organizationName(),
                             QCoreApplication::applicationName());
    return settings.value(QLatin1String(AutoConnectKey), true).toBool();
}

void HxJackDriver::setError(const QByteArray &text)
{
    qstrncpy(m_error, text.constData(), sizeof(m_error));
}

bool HxJackDriver::init(void *)
{
    if (m_client)
        return true;
    QByteArray error;
    if (!m_jack.load(m_config.libraryFileName.constData(), &error)) {
        setError(error);
        return false;
    }
    return openClient();
}

bool HxJackDriver::openClient()
{
    QByteArray name = m_config.clientName;
    if (name.isEmpty())
        name = QCoreApplication::applicationName().toUtf8();
    if (name.isEmpty())
        name = FallbackClientName;
    const int room = m_jack.clientNameSize() - 1;
    if (room > 0 && name.size() > room)
        name.truncate(room);

    // Starting a server of our own would only hide that none is running, and could take
    // the sound card away from whatever else uses it.
    jack_status_t status{};
    m_client = m_jack.clientOpen(name.constData(), JackNoStartServer, &status);
    if (!m_client) {
        setError("No JACK server is running, or it refused the connection (status 0x"
                 + QByteArray::number(unsigned(status), 16) + ")");
        return false;
    }
    m_clientName = m_jack.clientName(m_client);
    m_bufferSize.store(int(m_jack.bufferSize(m_client)));
    m_rate.store(double(m_jack.sampleRate(m_client)));
    m_serverGone.store(false);

    // As many ports as the machine has capture and playback channels, and at least a pair,
    // so the host's stereo outputs always exist.
    const char **capture = m_jack.ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsPhysical | JackPortIsOutput);
    m_inputs = qBound(2, countNames(capture), MaxChannels);
    m_jack.freeMemory(capture);
    const char **playback = m_jack.ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsPhysical | JackPortIsInput);
    m_outputs = qBound(2, countNames(playback), MaxChannels);
    m_jack.freeMemory(playback);

    m_ports.resize(size_t(m_inputs + m_outputs));
    for (int i = 0; i < m_inputs + m_outputs; ++i) {
        Port &port = m_ports[size_t(i)];
        port.isInput = i < m_inputs;
        port.channel = port.isInput ? i : i - m_inputs;
        const QByteArray portName
            = (port.isInput ? "in_" : "out_") + QByteArray::number(port.channel + 1);
        port.port = m_jack.portRegister(m_client, portName.constData(), JACK_DEFAULT_AUDIO_TYPE,
                                        port.isInput ? JackPortIsInput : JackPortIsOutput, 0);
        if (!port.port) {
            setError("The JACK server refused the port " + portName);
            closeClient();
            return false;
        }
    }

    m_wakeFd = eventfd(0, EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        setError("No event descriptor for the JACK driver's notices");
        closeClient();
        return false;
    }
    m_closing.store(false);
    m_resetThread = std::thread([this] { deliverResets(); });

    if (m_jack.setProcessCallback(m_client, &HxJackDriver::processCallback, this) != 0
        || m_jack.setBufferSizeCallback(m_client, &HxJackDriver::bufferSizeCallback, this) != 0
        || m_jack.setSampleRateCallback(m_client, &HxJackDriver::sampleRateCallback, this) != 0) {
        setError("The JACK server refused the driver's callbacks");
        closeClient();
        return false;
    }
    m_jack.onInfoShutdown(m_client, &HxJackDriver::shutdownCallback, this);
    setError("No error");
    return true;
}

void HxJackDriver::closeClient()
{
    stop();
    // Closing the client ends the server's threads, so no callback can wake the reset
    // thread after this.
    if (m_client) {
        m_jack.clientClose(m_client);
        m_client = nullptr;
    }
    if (m_resetThread.joinable()) {
        m_closing.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof(one));
        m_resetThread.join();
    }
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
        m_wakeFd = -1;
    }
    m_ports.clear();
    m_inputs = 0;
    m_outputs = 0;
    m_periodFrames = 0;
    m_clientName.clear();
}

void HxJackDriver::driverName(char name[32])
{
    qstrncpy(name, description(), 32);
}

std::int32_t HxJackDriver::driverVersion()
{
    return 1;
}

void HxJackDriver::errorMessage(char text[124])
{
    qstrncpy(text, m_error, 124);
}

std::int32_t HxJackDriver::start()
{
    if (!m_client || m_serverGone.load())
        return HxDriverResult::NotPresent;
    if (m_periodFrames <= 0)
        return HxDriverResult::InvalidMode;
    if (m_active)
        return HxDriverResult::Ok;
    // release: the process thread starts its positions anew once it sees the new value.
    m_generation.fetch_add(1, std::memory_order_release);
    m_running.store(true);
    if (m_jack.activate(m_client) != 0) {
        m_running.store(false);
        setError("The JACK server refused to activate the client");
        return HxDriverResult::Malfunction;
    }
    m_active = true;
    // Deactivating drops every connection of the client, so they are made at each start.
    if (m_config.autoConnect)
        connectPhysicalPorts();
    return HxDriverResult::Ok;
}

std::int32_t HxJackDriver::stop()
{
    m_running.store(false);
    if (m_active) {
        m_active = false;
        // A server that has gone answers nothing any more; the client is closed later.
        if (!m_serverGone.load())
            m_jack.deactivate(m_client);
    }
    // A period that saw the flag still set ends before the host may touch its buffers; the
    // callback never waits, so this takes at most one period.
    while (m_busy.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return HxDriverResult::Ok;
}

void HxJackDriver::connectPhysicalPorts()
{
    const char **capture = m_jack.ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsPhysical | JackPortIsOutput);
    const char **playback = m_jack.ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsPhysical | JackPortIsInput);
    const int captureCount = countNames(capture);
    const int playbackCount = countNames(playback);
    // A connection that fails (or exists already) leaves the port as it is; the user can
    // still connect it by hand.
    for (const Port &port : m_ports) {
        const char *ours = m_jack.portName(port.port);
        if (port.isInput && port.channel < captureCount)
            m_jack.connect(m_client, capture[port.channel], ours);
        else if (!port.isInput && port.channel < playbackCount)
            m_jack.connect(m_client, ours, playback[port.channel]);
    }
    m_jack.freeMemory(capture);
    m_jack.freeMemory(playback);
}

std::int32_t HxJackDriver::channels(std::int32_t *inputs, std::int32_t *outputs)
{
    if (!m_client)
        return HxDriverResult::NotPresent;
    if (inputs)
        *inputs = m_inputs;
    if (outputs)
        *outputs = m_outputs;
    return HxDriverResult::Ok;
}

std::int32_t HxJackDriver::latencies(std::int32_t *input, std::int32_t *output)
{
    if (!m_client)
        return HxDriverResult::NotPresent;
    // An unconnected port reports no latency, yet every block still takes one period.
    jack_nframes_t in = jack_nframes_t(m_bufferSize.load());
    jack_nframes_t out = in;
    if (!m_serverGone.load()) {
        for (const Port &port : m_ports) {
            jack_latency_range_t range{};
            m_jack.portLatencyRange(
                port.port, port.isInput ? JackCaptureLatency : JackPlaybackLatency, &range);
            jack_nframes_t &latency = port.isInput ? in : out;
            latency = std::max(latency, range.max);
        }
    }
    if (input)
        *input = std::int32_t(in);
    if (output)
        *output = std::int32_t(out);
    return HxDriverResult::Ok;
}

std::int32_t HxJackDriver::bufferSize(std::int32_t *minimum, std::int32_t *maximum,
                                      std::int32_t *preferred, std::int32_t *granularity)
{
    if (!m_client)
        return HxDriverResult::NotPresent;
    // The server decides; a client cannot choose another size.
    const int size = m_bufferSize.load();
    if (minimum)
        *minimum = size;
    if (maximum)
        *maximum = size;
    if (preferred)
        *preferred = size;
    if (granularity)
        *granularity = 0;
    return HxDriverResult::Ok;
}

std::int32_t HxJackDriver::canSampleRate(double rate)
{
    if (!m_client)
        return HxDriverResult::NotPresent;
    return rate == m_rate.load() ? HxDriverResult::Ok : HxDriverResult::InvalidMode;
}

std::int32_t HxJackDriver::sampleRate(double *rate)
{
    if (!rate)
        return HxDriverResult::InvalidParameter;
    if (!m_client)
        return HxDriverResult::NotPresent;
    *rate = m_rate.load();
    return HxDriverResult::Ok;
}

std::int32_t HxJackDriver::setSampleRate(double rate)
{
    return canSampleRate(rate);
}

std::int32_t HxJackDriver::clockSources(HxClockSource *sources, std::int32_t *count)
{
    if (!sources || !count || *count < 1)
        return HxDriverResult::InvalidParameter;
    sources[0] = HxClockSource();
    sources[0].isCurrentSource = 1;
    qstrncpy(sources[0].name, "JACK server", sizeof(sources[0].name));
    *count = 1;
    return HxDriverResult::Ok;
}

std::int32_t HxJackDriver::setClockSource(std::int32_t index)
{
    return index == 0 ? HxDriverResult::Ok : HxDriverResult::InvalidMode;
}

std::int32_t HxJackDriver::samplePosition(HxWide64 *position, HxWide64 *timeStamp)
{
    // Relaxed: a lone flag; a stop seen a call late reports one more stale position.
    if (!m_running.load(std::memory_order_relaxed))
        return HxDriverResult::NoClock;
    // The process thread reads its own stamp at the first try; another thread waits at most
    // for a store in flight.
    return hxReportStamp(m_stamp.load(), position, timeStamp);
}

std::int32_t HxJackDriver::channelInfo(HxChannelInfo *info)
{
    if (!info)
        return HxDriverResult::InvalidParameter;
    if (!m_client)
        return HxDriverResult::NotPresent;
    const int count = info->isInput ? m_inputs : m_outputs;
    if (info->channel < 0 || info->channel >= count)
        return HxDriverResult::InvalidParameter;
    const Port &port = m_ports[size_t(info->isInput ? info->channel : m_inputs + info->channel)];
    info->isActive = port.hasBuffers ? 1 : 0;
    info->channelGroup = 0;
    info->sampleType = HxSampleType::Float32Little;
    const QByteArray name
        = (info->isInput ? "in_" : "out_") + QByteArray::number(info->channel + 1);
    qstrncpy(info->name, name.constData(), sizeof(info->name));
    return HxDriverResult::Ok;
}

std::int32_t HxJackDriver::createBuffers(HxBufferInfo *infos, std::int32_t count,
                                         std::int32_t bufferSize,
                                         const HxDriverCallbacks *callbacks)
{
    if (!m_client)
        return HxDriverResult::NotPresent;
    if (m_active)
        return HxDriverResult::InvalidMode;
    if (!infos || count <= 0 || !callbacks || !callbacks->bufferSwitch
        || bufferSize != m_bufferSize.load())
        return HxDriverResult::InvalidParameter;
    for (int i = 0; i < count; ++i) {
        const int limit = infos[i].isInput ? m_inputs : m_outputs;
        if (infos[i].channel < 0 || infos[i].channel >= limit)
            return HxDriverResult::InvalidParameter;
    }
    disposeBuffers();
    m_hostTakesTimeInfo
        = callbacks->bufferSwitchTimeInfo && callbacks->message
          && callbacks->message(HxDriverMessage::SupportsTimeInfo, 0, nullptr, nullptr) == 1;
    {
        const std::lock_guard<std::mutex> lock(m_callbacksMutex);
        m_callbacks = *callbacks;
    }
    m_periodFrames = bufferSize;
    for (int i = 0; i < count; ++i) {
        Port &port
            = m_ports[size_t(infos[i].isInput ? infos[i].channel : m_inputs + infos[i].channel)];
        if (!port.hasBuffers) {
            for (std::vector<float> &half : port.halves)
                half.assign(size_t(bufferSize), 0.0f);
            port.hasBuffers = true;
        }
        infos[i].buffers[0] = port.halves[0].data();
        infos[i].buffers[1] = port.halves[1].data();
    }
    // A change that came before the host could hear of it is passed on now.
    if (m_resetPending.load()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof(one));
    }
    return HxDriverResult::Ok;
}

std::int32_t HxJackDriver::disposeBuffers()
{
    stop();
    for (Port &port : m_ports) {
        port.hasBuffers = false;
        for (std::vector<float> &half : port.halves)
            std::vector<float>().swap(half);
    }
    m_periodFrames = 0;
    const std::lock_guard<std::mutex> lock(m_callbacksMutex);
    m_callbacks = HxDriverCallbacks();
    return HxDriverResult::Ok;
}

std::int32_t HxJackDriver::controlPanel()
{
    return HxDriverResult::NotPresent;
}

std::int32_t HxJackDriver::outputReady()
{
    // The outputs are copied to the ports as soon as the host's callback returns.
    return HxDriverResult::NotPresent;
}

int HxJackDriver::processCallback(jack_nframes_t frames, void *self)
{
    static_cast<HxJackDriver *>(self)->process(frames);
    return 0;
}

int HxJackDriver::bufferSizeCallback(jack_nframes_t frames, void *self)
{
    auto *driver = static_cast<HxJackDriver *>(self);
    // The server also calls this with the size it already had, at activation.
    if (driver->m_bufferSize.exchange(int(frames)) != int(frames))
        driver->requestReset();
    return 0;
}

int HxJackDriver::sampleRateCallback(jack_nframes_t rate, void *self)
{
    auto *driver = static_cast<HxJackDriver *>(self);
    if (driver->m_rate.exchange(double(rate)) != double(rate))
        driver->requestReset();
    return 0;
}

void HxJackDriver::shutdownCallback(jack_status_t, const char *, void *self)
{
    auto *driver = static_cast<HxJackDriver *>(self);
    driver->m_serverGone.store(true);
    driver->requestReset();
}

void HxJackDriver::requestReset()
{
    // Runs on the server's threads, the process thread among them: only an atomic store
    // and a system call that neither blocks nor allocates.
    m_resetPending.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof(one));
}

void HxJackDriver::deliverResets()
{
    for (;;) {
        std::uint64_t wakes = 0;
        const ssize_t got = read(m_wakeFd, &wakes, sizeof(wakes));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || m_closing.load())
            return;
        const std::lock_guard<std::mutex> lock(m_callbacksMutex);
        // Without buffers the host has not given its callbacks yet; createBuffers wakes us
        // again once it has.
        if (m_callbacks.message && m_resetPending.exchange(false))
            m_callbacks.message(HxDriverMessage::ResetRequest, 0, nullptr, nullptr);
    }
}

void HxJackDriver::silenceOutputs(jack_nframes_t frames)
{
    for (const Port &port : m_ports) {
        if (port.isInput)
            continue;
        if (void *buffer = m_jack.portBuffer(port.port, frames))
            std::memset(buffer, 0, sizeof(float) * frames);
    }
}

void HxJackDriver::process(jack_nframes_t frames)
{
    const HxRealtime::PeriodScope period;
    // Counted before the running flag is read (both sequentially consistent, like stop's
    // store and count load): either stop sees this period and waits, or this period sees
    // the driver stopped.
    m_busy.fetch_add(1);
    if (!m_running.load() || int(frames) != m_periodFrames) {
        // After a size change the host's buffers no longer fit; silence until it resets.
        silenceOutputs(frames);
        m_busy.fetch_sub(1);
        return;
    }

    jack_nframes_t frameTime = 0;
    jack_time_t cycleStart = 0;
    jack_time_t nextStart = 0;
    float periodUsecs = 0.0f;
    if (m_jack.cycleTimes(m_client, &frameTime, &cycleStart, &nextStart, &periodUsecs) != 0) {
        frameTime = m_jack.lastFrameTime(m_client);
        cycleStart = m_jack.currentTime();
    }
    // JACK's clock may run on another base than ours; the offset between the two, read
    // back to back, carries its times over.
    const std::int64_t now = monotonicNs();
    const std::int64_t offset = now - std::int64_t(m_jack.currentTime()) * 1000;
    std::int64_t systemTime = std::int64_t(cycleStart) * 1000 + offset;
    // acquire: pairs with start's release, which began a new run.
    const unsigned generation = m_generation.load(std::memory_order_acquire);
    if (generation != m_seenGeneration) {
        m_seenGeneration = generation;
        m_half = 0;
        m_lastFrame = frameTime;
        m_nextFrame = frameTime;
        m_framesSinceStart = 0;
        m_lastSystemTime = 0;
    }
    // The server's estimate of a cycle's start can step back behind the last one after
    // cycles that ran late; the moment of the call is then the better stamp, and times
    // keep rising as the host needs them to.
    if (systemTime <= m_lastSystemTime)
        systemTime = std::max(now, m_lastSystemTime + 1);
    m_lastSystemTime = systemTime;
    // Frame times wrap at 32 bits; differences do not. Cycles the server skipped move the
    // position on by their length. A cycle that ran late may already read the next cycle's
    // frame time; the one after it then reads the same again, and counts on from where it
    // must be, so every period moves the position on by at least its own length.
    const bool skipped = std::int32_t(frameTime - m_nextFrame) > 0;
    const jack_nframes_t cycleFrame = skipped ? frameTime : m_nextFrame;
    m_framesSinceStart += jack_nframes_t(cycleFrame - m_lastFrame);
    m_lastFrame = cycleFrame;
    m_nextFrame = cycleFrame + frames;
    // Positions count from the end of the first buffer: a host reads 0 as "no position".
    const std::uint64_t position = m_framesSinceStart + frames;

    const int half = m_half;
    m_half ^= 1;
    for (Port &port : m_ports) {
        if (!port.isInput || !port.hasBuffers)
            continue;
        if (const void *source = m_jack.portBuffer(port.port, frames))
            std::memcpy(port.halves[half].data(), source, sizeof(float) * frames);
    }

    m_stamp.store(HxPeriodStamp{position, std::uint64_t(systemTime)});
    if (m_hostTakesTimeInfo) {
        m_timeInfo.systemTime = hxWide(std::uint64_t(systemTime));
        m_timeInfo.samplePosition = hxWide(position);
        m_timeInfo.flags = HxTimeInfoFlag::SystemTimeValid | HxTimeInfoFlag::SamplePositionValid;
        m_callbacks.bufferSwitchTimeInfo(&m_timeInfo, half, 1);
    } else {
        m_callbacks.bufferSwitch(half, 1);
    }

    for (const Port &port : m_ports) {
        if (port.isInput)
            continue;
        void *destination = m_jack.portBuffer(port.port, frames);
        if (!destination)
            continue;
        if (port.hasBuffers)
            std::memcpy(destination, port.halves[half].data(), sizeof(float) * frames);
        else
            std::memset(destination, 0, sizeof(float) * frames);
    }
    m_busy.fetch_sub(1);
}
