#include "platform/hxjackdriver.h"

#include "platform/hxperformancecounter.h"
#include "platform/hxrealtime.h"
#include "platform/hxthreadname.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>

#include <pthread.h>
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

// One request of the process's at a time, late ones included. Closing a client ends its
// notice thread wherever that thread is, and a notice that another client's request brought
// it may be holding one of the library's own locks just then, which is never released: every
// client of the process waits on it from then on. The turn is taken by the thread that asks
// and given back by the request's own thread, which a mutex does not allow.
class RequestTurn
{
public:
    bool take(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_free.wait_until(lock, deadline, [this] { return !m_taken; }))
            return false;
        m_taken = true;
        return true;
    }
    void take()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_free.wait(lock, [this] { return !m_taken; });
        m_taken = true;
    }
    void give()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_taken = false;
        }
        // All: a waiter whose time ran out as it was woken would swallow a single wake.
        m_free.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_taken = false; // guarded by m_mutex
};

// Never destroyed: a request thread left on a server may give the turn back while the
// program ends.
RequestTurn &requestTurn()
{
    static RequestTurn *const turn = new RequestTurn;
    return *turn;
}

// The state a request shares with its thread, which may outlive the driver.
template<typename Answer> struct JackRequest
{
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;    // guarded by mutex
    bool givenUp = false; // guarded by mutex
    Answer answer{};      // guarded by mutex
};

// Runs ask on a thread of its own, once it has the turn, and waits up to ServerAnswerMs in
// all for its answer. A library call that waits on a server takes no time limit, so one that
// outlasts ours is left to run; when it ends at last (the server woke up, or went away) its
// thread hands the answer to late, which undoes whatever the request left behind. A request
// that does not have its turn in time is not made: the one that holds it waits on a server
// that does not answer, and one thread left on it is enough. False when the request was
// left or not made.
template<typename Answer>
bool askServer(std::function<Answer()> ask, std::function<void(const Answer &)> late,
               Answer *answer)
{
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::milliseconds(HxJackLimits::ServerAnswerMs);
    if (!requestTurn().take(deadline))
        return false;
    auto request = std::make_shared<JackRequest<Answer>>();
    std::thread worker([request, ask = std::move(ask), late = std::move(late)] {
        const Answer got = ask();
        requestTurn().give();
        {
            const std::lock_guard<std::mutex> lock(request->mutex);
            if (!request->givenUp) {
                request->answer = got;
                request->done = true;
                request->answered.notify_one();
                return;
            }
        }
        // A thread left already: it may wait on the turn for as long as it takes.
        requestTurn().take();
        late(got);
        requestTurn().give();
    });
    std::unique_lock<std::mutex> lock(request->mutex);
    const bool answered
        = request->answered.wait_until(lock, deadline, [&] { return request->done; });
    if (!answered) {
        request->givenUp = true;
        // Named only now, while it cannot have ended (it needs the lock for that): the
        // library's threads (the client's notices, its process thread) take the name of the
        // thread that makes them, and those of a request answered in time keep the program's.
        HxPlatform::setThreadName(worker, "request thread");
    }
    worker.detach();
    if (answered)
        *answer = request->answer;
    return answered;
}

// A port as the requests that connect it see it.
struct JackPortRef
{
    jack_port_t *port = nullptr;
    bool isInput = false;
    int channel = 0;
};

// On the request thread. A connection that fails (or exists already) leaves the port as it
// is; the user can still connect it by hand.
void connectPhysicalPorts(const HxJackLibrary &jack, jack_client_t *client,
                          const std::vector<JackPortRef> &ports)
{
    const char **capture = jack.ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                      JackPortIsPhysical | JackPortIsOutput);
    const char **playback = jack.ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                       JackPortIsPhysical | JackPortIsInput);
    const int captureCount = countNames(capture);
    const int playbackCount = countNames(playback);
    for (const JackPortRef &port : ports) {
        const char *ours = jack.portName(port.port);
        if (port.isInput && port.channel < captureCount)
            jack.connect(client, capture[port.channel], ours);
        else if (!port.isInput && port.channel < playbackCount)
            jack.connect(client, ours, playback[port.channel]);
    }
    jack.freeMemory(capture);
    jack.freeMemory(playback);
}

} // namespace

// The library's threads call in through the link, never through the driver itself: a client
// whose server stopped answering cannot be closed, so its threads may run on after the
// driver has gone, until the thread of the request that went unanswered closes it. The
// driver and that request share the link.
struct HxJackDriver::Link
{
    // Callbacks come in through enter, which returns the driver (null once cut off), and
    // go out through leave. The count is raised before the pointer is read (both
    // sequentially consistent), so once unlink has cleared the pointer and seen the count
    // at 0, no callback reaches the driver again.
    HxJackDriver *enter()
    {
        inside.fetch_add(1);
        return driver.load();
    }
    void leave() { inside.fetch_sub(1); }
    // Stopped or cut off, the client plays on until it is deactivated: silence, not its
    // last block again.
    void silence(jack_nframes_t frames) const
    {
        for (jack_port_t *port : outputs) {
            if (void *buffer = portBuffer(port, frames))
                std::memset(buffer, 0, sizeof(float) * frames);
        }
    }

    std::atomic<HxJackDriver *> driver{nullptr};
    std::atomic<int> inside{0};
    // Raised before each activation: the process thread it makes names itself.
    std::atomic<bool> unnamedThread{false};
    // Fixed before the client is activated.
    jack_client_t *client = nullptr;
    decltype(&::jack_port_get_buffer) portBuffer = nullptr;
    std::vector<jack_port_t *> outputs;
    // GUI thread only: host buffers let go while a callback may still have been using them.
    // They go once no callback runs, at the latest with the link.
    std::vector<std::unique_ptr<HostSide>> retired;
};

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
    struct Opened
    {
        jack_client_t *client = nullptr;
        jack_status_t status{};
    };
    const HxJackLibrary jack = m_jack;
    Opened opened;
    m_serverLost = false;
    if (!askServer<Opened>(
            [jack, name] {
                Opened got;
                got.client = jack.clientOpen(name.constData(), JackNoStartServer, &got.status);
                return got;
            },
            [jack](const Opened &late) {
                if (late.client)
                    jack.clientClose(late.client);
            },
            &opened)) {
        setError(notAnswered());
        return false;
    }
    m_client = opened.client;
    if (!m_client) {
        setError("No JACK server is running, or it refused the connection (status 0x"
                 + QByteArray::number(unsigned(opened.status), 16) + ")");
        return false;
    }
    m_link = std::make_shared<Link>();
    m_link->driver.store(this);
    m_link->client = m_client;
    m_link->portBuffer = m_jack.portBuffer;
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

    if (!registerPorts()) {
        closeClient();
        return false;
    }

    m_wakeFd = eventfd(0, EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        setError("No event descriptor for the JACK driver's notices");
        closeClient();
        return false;
    }
    m_closing.store(false);
    m_resetThread = std::thread([this] {
        HxPlatform::setCurrentThreadName("reset thread");
        deliverResets();
    });

    Link *link = m_link.get();
    if (m_jack.setProcessCallback(m_client, &HxJackDriver::processCallback, link) != 0
        || m_jack.setBufferSizeCallback(m_client, &HxJackDriver::bufferSizeCallback, link) != 0
        || m_jack.setSampleRateCallback(m_client, &HxJackDriver::sampleRateCallback, link) != 0) {
        setError("The JACK server refused the driver's callbacks");
        closeClient();
        return false;
    }
    m_jack.onInfoShutdown(m_client, &HxJackDriver::shutdownCallback, link);
    setError("No error");
    return true;
}

bool HxJackDriver::registerPorts()
{
    std::vector<QByteArray> names;
    std::vector<unsigned long> flags;
    m_ports.resize(size_t(m_inputs + m_outputs));
    for (int i = 0; i < m_inputs + m_outputs; ++i) {
        Port &port = m_ports[size_t(i)];
        port.isInput = i < m_inputs;
        port.channel = port.isInput ? i : i - m_inputs;
        names.push_back((port.isInput ? "in_" : "out_") + QByteArray::number(port.channel + 1));
        flags.push_back(port.isInput ? JackPortIsInput : JackPortIsOutput);
    }
    const HxJackLibrary jack = m_jack;
    jack_client_t *client = m_client;
    std::vector<jack_port_t *> made;
    if (!askServer<std::vector<jack_port_t *>>(
            [jack, client, names, flags] {
                std::vector<jack_port_t *> got;
                for (size_t i = 0; i < names.size(); ++i) {
                    jack_port_t *port = jack.portRegister(client, names[i].constData(),
                                                          JACK_DEFAULT_AUDIO_TYPE, flags[i], 0);
                    if (!port)
                        break;
                    got.push_back(port);
                }
                return got;
            },
            [close = closeWhenAnswered()](const auto &) { close(); }, &made)) {
        loseServer();
        return false;
    }
    if (made.size() < names.size()) {
        setError("The JACK server refused the port " + names[made.size()]);
        return false;
    }
    for (size_t i = 0; i < made.size(); ++i) {
        m_ports[i].port = made[i];
        if (!m_ports[i].isInput)
            m_link->outputs.push_back(made[i]);
    }
    return true;
}

std::function<void()> HxJackDriver::closeWhenAnswered() const
{
    // The link goes with the client: its callbacks may come until the close returns.
    return [jack = m_jack, client = m_client, link = m_link] {
        jack.clientClose(client);
    };
}

QByteArray HxJackDriver::notAnswered()
{
    return "The JACK server did not answer within "
           + QByteArray::number(HxJackLimits::ServerAnswerMs / 1000) + " s";
}

bool HxJackDriver::loseServer()
{
    m_serverLost = true;
    m_active = false;
    m_running.store(false);
    setError(notAnswered());
    return unlink();
}

bool HxJackDriver::unlink()
{
    if (!m_link)
        return true;
    m_link->driver.store(nullptr);
    return waitForCallbacks();
}

bool HxJackDriver::waitForCallbacks()
{
    if (!m_link)
        return true;
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(HxJackLimits::CallbackEndMs);
    while (m_link->inside.load() != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            qWarning("HxJackDriver: a callback has not returned within %d ms; going on without it",
                     HxJackLimits::CallbackEndMs);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_link->retired.clear();
    return true;
}

bool HxJackDriver::halt()
{
    m_running.store(false);
    // Periods that saw the flag still set end before the library is asked to end the process
    // thread, and before the host may let its buffers go.
    bool left = waitForCallbacks();
    if (m_active) {
        m_active = false;
        // A server that has gone answers nothing any more; the client is closed later.
        const HxJackLibrary jack = m_jack;
        jack_client_t *client = m_client;
        int deactivated = 0;
        if (!m_serverGone.load()
            && !askServer<int>([jack, client] { return jack.deactivate(client); },
                               [close = closeWhenAnswered()](const auto &) { close(); },
                               &deactivated))
            return loseServer();
        // An answered deactivation has ended the process thread, after its callback returned.
        left = left || waitForCallbacks();
    }
    return left;
}

void HxJackDriver::releaseHostSide(bool callbacksLeft)
{
    m_hostSide.store(nullptr);
    if (m_host && !callbacksLeft && m_link)
        m_link->retired.push_back(std::move(m_host));
    m_host.reset();
}

void HxJackDriver::closeClient()
{
    const bool halted = halt();
    // Cut off before the close, which ends the client's threads; a client whose server
    // stopped answering is left to the request that went unanswered. Either way no callback
    // reaches this driver, nor wakes the reset thread, after this.
    const bool left = unlink() && halted;
    releaseHostSide(left);
    if (m_client) {
        const HxJackLibrary jack = m_jack;
        jack_client_t *client = m_client;
        int closed = 0;
        if (!m_serverLost
            && !askServer<int>([jack, client] { return jack.clientClose(client); },
                               [link = m_link](int) {}, &closed))
            loseServer();
        m_client = nullptr;
    }
    m_link.reset();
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
    if (!m_client || m_serverGone.load() || m_serverLost)
        return HxDriverResult::NotPresent;
    if (m_periodFrames <= 0)
        return HxDriverResult::InvalidMode;
    if (m_active)
        return HxDriverResult::Ok;
    // release: the process thread starts its positions anew once it sees the new value.
    m_generation.fetch_add(1, std::memory_order_release);
    // Relaxed: the activation that makes the thread orders it.
    m_link->unnamedThread.store(true, std::memory_order_relaxed);
    m_running.store(true);
    const HxJackLibrary jack = m_jack;
    jack_client_t *client = m_client;
    const bool autoConnect = m_config.autoConnect;
    std::vector<JackPortRef> ports;
    for (const Port &port : m_ports)
        ports.push_back(JackPortRef{port.port, port.isInput, port.channel});
    int activated = -1;
    if (!askServer<int>(
            [jack, client, autoConnect, ports] {
                const int result = jack.activate(client);
                // Deactivating drops every connection of the client, so they are made at
                // each start.
                if (result == 0 && autoConnect)
                    connectPhysicalPorts(jack, client, ports);
                return result;
            },
            [close = closeWhenAnswered()](const auto &) { close(); }, &activated)) {
        loseServer();
        return HxDriverResult::NotPresent;
    }
    if (activated != 0) {
        m_running.store(false);
        setError("The JACK server refused to activate the client");
        return HxDriverResult::Malfunction;
    }
    m_active = true;
    return HxDriverResult::Ok;
}

std::int32_t HxJackDriver::stop()
{
    halt();
    return HxDriverResult::Ok;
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
    // A lost client belongs to the request that may close it at any moment.
    if (!m_serverGone.load() && !m_serverLost) {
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
    if (!m_client || m_serverLost)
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
    auto host = std::make_unique<HostSide>();
    host->callbacks = *callbacks;
    host->takesTimeInfo
        = callbacks->bufferSwitchTimeInfo && callbacks->message
          && callbacks->message(HxDriverMessage::SupportsTimeInfo, 0, nullptr, nullptr) == 1;
    host->frames = bufferSize;
    const auto portIndex = [this](const HxBufferInfo &info) {
        return size_t(info.isInput ? info.channel : m_inputs + info.channel);
    };
    for (int i = 0; i < count; ++i)
        m_ports[portIndex(infos[i])].hasBuffers = true;
    const auto withBuffers = std::count_if(m_ports.begin(), m_ports.end(),
                                           [](const Port &port) { return port.hasBuffers; });
    host->storage.assign(size_t(withBuffers) * 2 * size_t(bufferSize), 0.0f);
    float *next = host->storage.data();
    for (const Port &port : m_ports) {
        HostSide::Channel channel;
        channel.port = port.port;
        channel.isInput = port.isInput;
        for (float *&half : channel.halves) {
            if (port.hasBuffers) {
                half = next;
                next += bufferSize;
            }
        }
        host->channels.push_back(channel);
    }
    for (int i = 0; i < count; ++i) {
        const HostSide::Channel &channel = host->channels[portIndex(infos[i])];
        infos[i].buffers[0] = channel.halves[0];
        infos[i].buffers[1] = channel.halves[1];
    }
    {
        const std::lock_guard<std::mutex> lock(m_callbacksMutex);
        m_callbacks = *callbacks;
    }
    m_periodFrames = bufferSize;
    m_host = std::move(host);
    m_hostSide.store(m_host.get());
    // A change that came before the host could hear of it is passed on now.
    if (m_resetPending.load()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof(one));
    }
    return HxDriverResult::Ok;
}

std::int32_t HxJackDriver::disposeBuffers()
{
    releaseHostSide(halt());
    for (Port &port : m_ports)
        port.hasBuffers = false;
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

// The library ends its threads with an asynchronous cancel: the process thread in
// jack_deactivate and jack_client_close, the notice thread in jack_client_close. Such a cancel
// unwinds the thread from whatever instruction it has reached, and a frame whose exception
// table does not cover that instruction (a destructor's scope, a function that throws
// nothing, any frame of an instrumented build) ends the program. So each entry point holds
// cancellation off while our code and the host's run: a cancel that comes meanwhile is only
// noted, and takes effect inside the call that restores the state, at a call site. The
// library joins the thread it cancels, so the call that ends it returns only once our
// callback has. The entry points themselves hold no object with a destructor and are left
// out of the thread sanitizer's instrumentation: they have no exception table, and unwind
// from any instruction. The cancel state is a word of the thread's own: no lock, no system
// call.
__attribute__((no_sanitize("thread"))) int HxJackDriver::processCallback(jack_nframes_t frames,
                                                                         void *arg)
{
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    processLinked(frames, static_cast<Link *>(arg));
    pthread_setcancelstate(cancelState, nullptr);
    return 0;
}

__attribute__((no_sanitize("thread"))) int HxJackDriver::bufferSizeCallback(jack_nframes_t frames,
                                                                            void *arg)
{
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    bufferSizeLinked(frames, static_cast<Link *>(arg));
    pthread_setcancelstate(cancelState, nullptr);
    return 0;
}

__attribute__((no_sanitize("thread"))) int HxJackDriver::sampleRateCallback(jack_nframes_t rate,
                                                                            void *arg)
{
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    sampleRateLinked(rate, static_cast<Link *>(arg));
    pthread_setcancelstate(cancelState, nullptr);
    return 0;
}

__attribute__((no_sanitize("thread"))) void HxJackDriver::shutdownCallback(jack_status_t,
                                                                           const char *, void *arg)
{
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    shutdownLinked(static_cast<Link *>(arg));
    pthread_setcancelstate(cancelState, nullptr);
}

void HxJackDriver::processLinked(jack_nframes_t frames, Link *link)
{
    // The thread is the library's, made by a request thread whose name it took. Relaxed:
    // only this thread reads the flag once the activation has made it.
    if (link->unnamedThread.load(std::memory_order_relaxed)) {
        link->unnamedThread.store(false, std::memory_order_relaxed);
        HxPlatform::setCurrentThreadName("audio thread");
    }
    if (HxJackDriver *driver = link->enter())
        driver->process(*link, frames);
    else
        link->silence(frames);
    link->leave();
}

void HxJackDriver::bufferSizeLinked(jack_nframes_t frames, Link *link)
{
    HxJackDriver *driver = link->enter();
    // The server also calls this with the size it already had, at activation.
    if (driver && driver->m_bufferSize.exchange(int(frames)) != int(frames))
        driver->requestReset();
    link->leave();
}

void HxJackDriver::sampleRateLinked(jack_nframes_t rate, Link *link)
{
    HxJackDriver *driver = link->enter();
    if (driver && driver->m_rate.exchange(double(rate)) != double(rate))
        driver->requestReset();
    link->leave();
}

void HxJackDriver::shutdownLinked(Link *link)
{
    if (HxJackDriver *driver = link->enter()) {
        driver->m_serverGone.store(true);
        driver->requestReset();
    }
    link->leave();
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

void HxJackDriver::process(Link &link, jack_nframes_t frames)
{
    const HxRealtime::PeriodScope period;
    // The link counted this call before the running flag is read here (both sequentially
    // consistent, like halt's store and count load): either halt sees this period and
    // waits, or this period sees the driver stopped. The host's side is read once: a stop
    // that gave up on this period lets it go without freeing it.
    const HostSide *host = m_running.load() ? m_hostSide.load() : nullptr;
    if (!host || int(frames) != host->frames) {
        // After a size change the host's buffers no longer fit; silence until it resets.
        link.silence(frames);
        return;
    }

    jack_nframes_t frameTime = 0;
    jack_time_t cycleStart = 0;
    jack_time_t nextStart = 0;
    float periodUsecs = 0.0f;
    if (m_jack.cycleTimes(link.client, &frameTime, &cycleStart, &nextStart, &periodUsecs) != 0) {
        frameTime = m_jack.lastFrameTime(link.client);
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
    for (const HostSide::Channel &channel : host->channels) {
        if (!channel.isInput || !channel.halves[half])
            continue;
        if (const void *source = m_jack.portBuffer(channel.port, frames))
            std::memcpy(channel.halves[half], source, sizeof(float) * frames);
    }

    m_stamp.store(HxPeriodStamp{position, std::uint64_t(systemTime)});
    if (host->takesTimeInfo) {
        m_timeInfo.systemTime = hxWide(std::uint64_t(systemTime));
        m_timeInfo.samplePosition = hxWide(position);
        m_timeInfo.flags = HxTimeInfoFlag::SystemTimeValid | HxTimeInfoFlag::SamplePositionValid;
        host->callbacks.bufferSwitchTimeInfo(&m_timeInfo, half, 1);
    } else {
        host->callbacks.bufferSwitch(half, 1);
    }

    for (const HostSide::Channel &channel : host->channels) {
        if (channel.isInput)
            continue;
        void *destination = m_jack.portBuffer(channel.port, frames);
        if (!destination)
            continue;
        if (channel.halves[half])
            std::memcpy(destination, channel.halves[half], sizeof(float) * frames);
        else
            std::memset(destination, 0, sizeof(float) * frames);
    }
}
