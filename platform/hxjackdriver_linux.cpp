/*
 * Presents a JACK client to the host as an audio driver. init() loads the library, opens the
 * client, registers its ports and starts the reset thread; createBuffers() gives the link the
 * host's callbacks and double buffers, start() activates the client and stop() halts it. Opening,
 * registering, activating, deactivating and closing go through HxJackRequests, which bounds the
 * wait. loseServer() records an unanswered request in m_serverLost, and from then on the client
 * belongs to the request that will close it. Driver, reset thread and requests share the link, so
 * it lives until the last of them lets go.
 */
#include "platform/hxjackdriver.h"

#include "platform/hxthreadname.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <unistd.h>

namespace {

const char AutoConnectKey[] = "audio/jackAutoConnect";
const char FallbackClientName[] = "performer";

// Counts the entries of a null-terminated list; a null list, JACK's answer when no port matches,
// counts as 0.
int countNames(const char **names)
{
    int count = 0;
    while (names && names[count])
        ++count;
    return count;
}

// Why the library could not open a client, in words: the bits of its status that say more
// than "it failed" (the server's not running says the sentence itself).
QByteArray openFailure(jack_status_t status)
{
    static const struct
    {
        unsigned bit;
        const char *words;
    } reasons[] = {
        {JackServerError, "the server reported an error"},
        {JackVersionError, "the server speaks another protocol version"},
        {JackShmFailure, "no shared memory"},
        {JackNameNotUnique, "the client name is taken"},
        {JackInvalidOption, "an option the server does not take"},
        {JackBackendError, "the server's back-end failed"},
        {JackClientZombie, "the client was dropped"},
        {JackNoSuchClient, "no such client"},
        {JackLoadFailure, "an internal client did not load"},
        {JackInitFailure, "an internal client did not start"},
    };
    // One sentence for the main cause, then the other bits in brackets, parted by semicolons.
    // JackServerFailed with JackServerError gives "No JACK server is running (the server reported
    // an error)."
    QByteArray text = (status & JackServerFailed) ? "No JACK server is running"
                                                  : "The JACK server refused the connection";
    QByteArray said;
    for (const auto &reason : reasons) {
        if (status & reason.bit)
            said += (said.isEmpty() ? "" : "; ") + QByteArray(reason.words);
    }
    if (!said.isEmpty())
        text += " (" + said + ")";
    return text + ".";
}

QByteArray requestFailure(HxJackRequests::Outcome outcome)
{
    if (outcome == HxJackRequests::Outcome::NotMade)
        return "The JACK server has not answered an earlier request; nothing more is asked of it.";
    return "The JACK server did not answer within "
           + QByteArray::number(HxJackLimits::ServerAnswerMs / 1000) + " s.";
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
    // Seen from the server, the machine's capture ports are outputs and its playback ports are
    // inputs, which is why the flags look swapped.
    const char **capture = jack.ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                      JackPortIsPhysical | JackPortIsOutput);
    const char **playback = jack.ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                       JackPortIsPhysical | JackPortIsInput);
    const int captureCount = countNames(capture);
    const int playbackCount = countNames(playback);
    // Ports pair up by channel number, and JACK takes the source before the destination. A machine
    // with one capture port still gets two inputs here, so in_1 is connected and in_2 stays free.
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

HxJackDriver::HxJackDriver()
    : HxJackDriver([] {
        Config config;
        config.autoConnect = autoConnectSetting();
        return config;
    }())
{}

// Only stores the configuration. The library is loaded and the client opened in init(); until then
// errorMessage() gives this text.
HxJackDriver::HxJackDriver(const Config &config)
    : m_config(config)
{
    std::strcpy(m_error, "Not initialised");
}

// Also right for a driver that never got through init(): closeClient() tests for the link, the
// client and the thread before it uses them.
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

// Cuts the text to 123 bytes and a terminator.
void HxJackDriver::setError(const QByteArray &text)
{
    qstrncpy(m_error, text.constData(), sizeof(m_error));
}

// A call while a client is held changes nothing. Otherwise the library has to load before
// openClient() can use it, and a failure of either leaves a reason in m_error.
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

// Each step needs the one before it. A failure once the link exists goes through closeClient(),
// which undoes whatever part was reached.
bool HxJackDriver::openClient()
{
    QByteArray name = m_config.clientName;
    if (name.isEmpty())
        name = QCoreApplication::applicationName().toUtf8();
    if (name.isEmpty())
        name = FallbackClientName;
    // JACK's name size includes the terminator, so a size of 64 leaves 63 bytes for the name.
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
    // The request may outlive this call, so its functions hold copies of the library and the name
    // and never touch this.
    const HxJackLibrary jack = m_jack;
    Opened opened;
    m_serverLost = false;
    // A client that opens after the wait has ended has no owner, so the second function closes it.
    // The empty third one is right because no client exists yet that would have to be closed in
    // turn.
    const HxJackRequests::Outcome outcome = HxJackRequests::ask<Opened>(
        [jack, name] {
            Opened got;
            got.client = jack.clientOpen(name.constData(), JackNoStartServer, &got.status);
            return got;
        },
        [jack](const Opened &late) {
            if (late.client)
                jack.clientClose(late.client);
        },
        {}, &opened);
    if (outcome != HxJackRequests::Outcome::Answered) {
        setError(requestFailure(outcome));
        return false;
    }
    if (!opened.client) {
        setError(openFailure(opened.status));
        return false;
    }
    m_client = opened.client;
    m_link = HxJackLink::create(m_jack, m_client);
    if (!m_link) {
        setError("No event descriptor for the JACK driver's notices");
        // closeInTurn() copies the client pointer, so m_client can be cleared whatever the outcome
        // of the request.
        int closed = 0;
        HxJackRequests::ask<int>([jack, client = m_client] { return jack.clientClose(client); },
                                 [](const int &) {}, closeInTurn(), &closed);
        m_client = nullptr;
        return false;
    }
    m_clientName = m_jack.clientName(m_client);

    // As many ports as the machine has capture and playback channels, and at least a pair,
    // so the host's stereo outputs always exist.
    const char **capture = m_jack.ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsPhysical | JackPortIsOutput);
    // No capture ports give 2 inputs, 8 give 8, and 100 give 64.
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

    // Cleared before the thread starts: a flag left over from an earlier client would end the new
    // thread at its first wake.
    m_closing.store(false);
    // Running before attach() installs the callbacks, so a reset they raise already has a reader.
    // The lambda holds its own share of the link.
    m_resetThread = std::thread([this, link = m_link] {
        HxPlatform::setCurrentThreadName("reset thread");
        deliverResets(*link);
    });

    if (!m_link->attach()) {
        setError("The JACK server refused the driver's callbacks");
        closeClient();
        return false;
    }
    setError("No error");
    return true;
}

// Describes the ports in m_ports, then has them all made in one request. Inputs come first, so
// output channel n sits at m_inputs + n: with two inputs, out_1 is m_ports[2]. channelInfo() and
// createBuffers() rely on this order.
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
    // The names and flags are copied into the request and the new ports come back as its answer,
    // so the request thread never touches m_ports.
    if (!askAboutClient<std::vector<jack_port_t *>>(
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
            &made))
        return false;
    // The request stops at the first refusal, so the number of ports made is the index of the
    // refused one. With two inputs and two outputs, three made means names[3], out_2, was refused.
    if (made.size() < names.size()) {
        setError("The JACK server refused the port " + names[made.size()]);
        return false;
    }
    // Reached only when each port was made, so no entry keeps a null port after success.
    for (size_t i = 0; i < made.size(); ++i) {
        m_ports[i].port = made[i];
        if (!m_ports[i].isInput)
            m_link->addOutput(made[i]);
    }
    return true;
}

template<typename Answer>
bool HxJackDriver::askAboutClient(std::function<Answer()> ask, Answer *answer)
{
    // Taken before the request is made, with its own copies of the client and the link. An answer
    // that comes late closes the client, because by then the driver has given it up as lost.
    const std::function<void()> close = closeInTurn();
    const HxJackRequests::Outcome outcome = HxJackRequests::ask<Answer>(
        std::move(ask), [close](const Answer &) { close(); }, close, answer);
    if (outcome == HxJackRequests::Outcome::Answered)
        return true;
    loseServer(outcome);
    return false;
}

std::function<void()> HxJackDriver::closeInTurn() const
{
    // The link goes with the client: its callbacks may come until the close returns, which
    // deactivates the client first.
    return [jack = m_jack, client = m_client, link = m_link] {
        jack.clientClose(client);
    };
}

// Needs a link, so it is called only while a client is open. Clearing m_active keeps a later
// halt() from asking for a deactivation, and m_serverLost keeps closeClient() from closing a
// client the request will close.
void HxJackDriver::loseServer(HxJackRequests::Outcome outcome)
{
    m_serverLost = true;
    m_active = false;
    setError(requestFailure(outcome));
    m_link->stop();
}

// Stops the periods on our side first and deactivates the client second. The answer goes to
// releaseHost(), which has to know whether a callback may still be using the host's buffers.
bool HxJackDriver::halt()
{
    if (!m_link)
        return true;
    m_link->stop();
    // Periods that saw the client running end before the library is asked to end the
    // process thread, and before the host may let its buffers go.
    bool left = m_link->waitForCallbacks();
    if (m_active) {
        // Cleared before the request, so a second halt() does not deactivate again.
        m_active = false;
        // A server that has gone answers nothing any more; the client is closed later.
        const HxJackLibrary jack = m_jack;
        jack_client_t *client = m_client;
        // The value is never looked at; what counts is that an answer came. Without one, only
        // another wait can tell whether the callbacks have ended.
        int deactivated = 0;
        if (!m_link->isServerGone()
            && !askAboutClient<int>([jack, client] { return jack.deactivate(client); },
                                    &deactivated))
            return m_link->waitForCallbacks();
        // An answered deactivation has ended the process thread, after its callback returned.
        left = left || m_link->waitForCallbacks();
    }
    return left;
}

// The order matters: the periods end, the host's side is released, the client is closed, and only
// then does the reset thread end and the link go. Everything is put back to its state before
// init(), so the driver can be opened again.
void HxJackDriver::closeClient()
{
    const bool halted = halt();
    if (m_link)
        m_link->releaseHost(halted);
    // A client whose server was lost belongs to the request that will close it.
    if (m_client && !m_serverLost) {
        const HxJackLibrary jack = m_jack;
        jack_client_t *client = m_client;
        int closed = 0;
        // Here the request is itself the close, so a late answer calls for no second one. Its
        // function only keeps the link alive, since callbacks may come until the close returns.
        const HxJackRequests::Outcome outcome
            = HxJackRequests::ask<int>([jack, client] { return jack.clientClose(client); },
                                       [link = m_link](const int &) {}, closeInTurn(), &closed);
        if (outcome != HxJackRequests::Outcome::Answered)
            loseServer(outcome);
    }
    m_client = nullptr;
    if (m_resetThread.joinable()) {
        // Set before the wake, so the reset thread finds it when its read returns. The other way
        // round, the thread could miss it and go back to waiting, and the join would never end.
        m_closing.store(true);
        m_link->wake();
        m_resetThread.join();
    }
    // Gives up the driver's share only; a request still pending keeps its own.
    m_link.reset();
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

// Needs a client with a live server and buffers from createBuffers(). Starting a running driver
// changes nothing and succeeds.
std::int32_t HxJackDriver::start()
{
    if (!m_client || m_link->isServerGone() || m_serverLost)
        return HxDriverResult::NotPresent;
    if (m_periodFrames <= 0)
        return HxDriverResult::InvalidMode;
    if (m_active)
        return HxDriverResult::Ok;
    // Before the activation, because the server may run the first period before activate()
    // returns.
    m_link->start();
    const HxJackLibrary jack = m_jack;
    jack_client_t *client = m_client;
    const bool autoConnect = m_config.autoConnect;
    // A copy, because the request may outlive this call while closeClient() clears m_ports.
    std::vector<JackPortRef> ports;
    for (const Port &port : m_ports)
        ports.push_back(JackPortRef{port.port, port.isInput, port.channel});
    int activated = -1;
    // Activating and connecting share one request, since JACK connects only the ports of an active
    // client. The result is the activation's alone, so a connection that fails does not fail the
    // start.
    if (!askAboutClient<int>(
            [jack, client, autoConnect, ports] {
                const int result = jack.activate(client);
                // Deactivating drops every connection of the client, so they are made at
                // each start.
                if (result == 0 && autoConnect)
                    connectPhysicalPorts(jack, client, ports);
                return result;
            },
            &activated))
        return HxDriverResult::NotPresent;
    // Takes back m_link->start(). m_active is still false, so a later halt() asks for no
    // deactivation.
    if (activated != 0) {
        m_link->stop();
        setError("The JACK server refused to activate the client");
        return HxDriverResult::Malfunction;
    }
    m_active = true;
    return HxDriverResult::Ok;
}

// The answer of halt() is not needed here, because the buffers stay in place; disposeBuffers()
// halts again before it releases them.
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
    jack_nframes_t in = jack_nframes_t(m_link->bufferSize());
    jack_nframes_t out = in;
    // A lost client belongs to the request that may close it at any moment.
    if (!m_link->isServerGone() && !m_serverLost) {
        // The largest value in each direction wins, with the period as the floor. At 256 frames,
        // outputs reporting 0 and 512 give 512, and inputs that all report 0 give 256.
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
    const int size = m_link->bufferSize();
    // Three equal sizes and a granularity of 0 leave the host one choice; createBuffers() refuses
    // any other size.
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
    // An exact comparison: the host has to pass the very rate that sampleRate() gave it.
    return rate == m_link->sampleRate() ? HxDriverResult::Ok : HxDriverResult::InvalidMode;
}

std::int32_t HxJackDriver::sampleRate(double *rate)
{
    if (!rate)
        return HxDriverResult::InvalidParameter;
    if (!m_client)
        return HxDriverResult::NotPresent;
    *rate = m_link->sampleRate();
    return HxDriverResult::Ok;
}

// Changes nothing, since the rate is the server's: its current rate is accepted and any other
// refused.
std::int32_t HxJackDriver::setSampleRate(double rate)
{
    return canSampleRate(rate);
}

// The count comes in as the room in the array and goes out as the number filled in: 4 becomes 1.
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
    // The host asks from inside its period, or while the client is stopped.
    return m_link ? m_link->samplePosition(position, timeStamp) : HxDriverResult::NoClock;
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
    // Outputs follow the inputs in m_ports, so an output's channel is shifted by m_inputs.
    const Port &port = m_ports[size_t(info->isInput ? info->channel : m_inputs + info->channel)];
    info->isActive = port.hasBuffers ? 1 : 0;
    info->channelGroup = 0;
    info->sampleType = HxSampleType::Float32Little;
    // The same names registerPorts() gave the server, counted from 1: input channel 0 is "in_1".
    const QByteArray name
        = (info->isInput ? "in_" : "out_") + QByteArray::number(info->channel + 1);
    qstrncpy(info->name, name.constData(), sizeof(info->name));
    return HxDriverResult::Ok;
}

// Checks the whole request before it touches anything, so a refused call leaves the present
// buffers as they were. The new host side is then built completely before the link gets it.
std::int32_t HxJackDriver::createBuffers(HxBufferInfo *infos, std::int32_t count,
                                         std::int32_t bufferSize,
                                         const HxDriverCallbacks *callbacks)
{
    if (!m_client || m_serverLost)
        return HxDriverResult::NotPresent;
    if (m_active)
        return HxDriverResult::InvalidMode;
    if (!infos || count <= 0 || !callbacks || !callbacks->bufferSwitch
        || bufferSize != m_link->bufferSize())
        return HxDriverResult::InvalidParameter;
    for (int i = 0; i < count; ++i) {
        const int limit = infos[i].isInput ? m_inputs : m_outputs;
        if (infos[i].channel < 0 || infos[i].channel >= limit)
            return HxDriverResult::InvalidParameter;
    }
    // Drops an earlier set and clears the hasBuffers marks, which are counted afresh below.
    disposeBuffers();
    auto host = std::make_unique<HxJackLink::HostSide>();
    host->callbacks = *callbacks;
    // Time info is used only when the host has that callback and answers the question with exactly
    // 1; a host without a message function cannot be asked.
    host->takesTimeInfo
        = callbacks->bufferSwitchTimeInfo && callbacks->message
          && callbacks->message(HxDriverMessage::SupportsTimeInfo, 0, nullptr, nullptr) == 1;
    host->frames = bufferSize;
    const auto portIndex = [this](const HxBufferInfo &info) {
        return size_t(info.isInput ? info.channel : m_inputs + info.channel);
    };
    for (int i = 0; i < count; ++i)
        m_ports[portIndex(infos[i])].hasBuffers = true;
    // Counts ports rather than entries, so two entries for the same channel share one pair of
    // halves.
    const auto withBuffers = std::count_if(m_ports.begin(), m_ports.end(),
                                           [](const Port &port) { return port.hasBuffers; });
    // Two halves for each port: 4 ports at 256 frames take 4 * 2 * 256 = 2048 floats, zeroed so
    // that they start as silence. The size is final here, because growing the vector later would
    // invalidate the pointers taken below.
    host->storage.assign(size_t(withBuffers) * 2 * size_t(bufferSize), 0.0f);
    float *next = host->storage.data();
    // Each port gets an entry, with buffers or without, so that portIndex() fits host->channels as
    // it fits m_ports. The halves lie back to back: at 256 frames the first port with buffers
    // starts at 0 and 256, the next at 512 and 768.
    for (const Port &port : m_ports) {
        HxJackLink::HostSide::Channel channel;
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
        const HxJackLink::HostSide::Channel &channel = host->channels[portIndex(infos[i])];
        infos[i].buffers[0] = channel.halves[0];
        infos[i].buffers[1] = channel.halves[1];
    }
    {
        // Locked because the reset thread reads m_callbacks, and done before the wake below, so
        // that thread finds the message function when it looks.
        const std::lock_guard<std::mutex> lock(m_callbacksMutex);
        m_callbacks = *callbacks;
    }
    // A size above 0 is what lets start() go ahead.
    m_periodFrames = bufferSize;
    // Moving the pointer leaves the storage where it is, so the addresses already written to infos
    // stay good.
    m_link->setHost(std::move(host));
    // A change that came before the host could hear of it is passed on now.
    if (m_link->isResetRequested())
        m_link->wake();
    return HxDriverResult::Ok;
}

std::int32_t HxJackDriver::disposeBuffers()
{
    // The client is halted before the host's side is released, as a running period would still use
    // the buffers.
    const bool halted = halt();
    if (m_link)
        m_link->releaseHost(halted);
    for (Port &port : m_ports)
        port.hasBuffers = false;
    m_periodFrames = 0;
    // The reset thread holds this mutex while it calls the host, so taking it waits for a message
    // in progress, and none follows once the callbacks are cleared. For the same reason the host
    // must not dispose of its buffers from inside that message.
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

void HxJackDriver::deliverResets(HxJackLink &link)
{
    for (;;) {
        std::uint64_t wakes = 0;
        // Blocks until the link is woken. The number read is not used; whether there is a reset to
        // pass on is asked of the link.
        const ssize_t got = read(link.wakeDescriptor(), &wakes, sizeof(wakes));
        if (got < 0 && errno == EINTR)
            continue;
        // The closing flag is tested before the host is called, so the wake sent by closeClient()
        // ends the thread without a message.
        if (got < 0 || m_closing.load())
            return;
        // Below, the message function is tested before takeResetRequest(), so a request that finds
        // no host is not taken and stays pending for createBuffers().
        const std::lock_guard<std::mutex> lock(m_callbacksMutex);
        // Without buffers the host has not given its callbacks yet; createBuffers wakes us
        // again once it has.
        if (m_callbacks.message && link.takeResetRequest())
            m_callbacks.message(HxDriverMessage::ResetRequest, 0, nullptr, nullptr);
    }
}
