#pragma once

#include "platform/hxaudiodriver.h"
#include "platform/hxjacklibrary.h"
#include "platform/hxjacklink.h"
#include "platform/hxjackrequests.h"

#include <QByteArray>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The driver for a JACK server (or a JACK service of another sound server): the server's
// process thread runs the host's buffer periods, at the server's buffer size and sample
// rate. The client's ports "in_N" and "out_N" are connected to the machine's capture and
// playback ports when the setting asks for it. A change of buffer size or sample rate, or
// the server going away, becomes a reset request to the host. The host's calls never wait
// on the server longer than HxJackLimits::ServerAnswerMs.
class HxJackDriver : public IHxAudioDriver
{
public:
    struct Config
    {
        QByteArray libraryFileName = HxJackLibrary::DefaultFileName;
        // Empty: the application's name.
        QByteArray clientName;
        bool autoConnect = true;
    };

    static constexpr int MaxChannels = 64;

    // Reads the connection setting from the program's settings.
    HxJackDriver();
    explicit HxJackDriver(const Config &config);
    ~HxJackDriver() override;

    HxJackDriver(const HxJackDriver &) = delete;
    HxJackDriver &operator=(const HxJackDriver &) = delete;

    static QUuid classId();
    static const char *description();
    // GUI thread. The setting "audio/jackAutoConnect" of the program's settings; on when unset.
    static bool autoConnectSetting();

    bool init(void *systemHandle) override;
    void driverName(char name[32]) override;
    std::int32_t driverVersion() override;
    void errorMessage(char text[124]) override;
    std::int32_t start() override;
    std::int32_t stop() override;
    std::int32_t channels(std::int32_t *inputs, std::int32_t *outputs) override;
    std::int32_t latencies(std::int32_t *input, std::int32_t *output) override;
    std::int32_t bufferSize(std::int32_t *minimum, std::int32_t *maximum, std::int32_t *preferred,
                            std::int32_t *granularity) override;
    std::int32_t canSampleRate(double rate) override;
    std::int32_t sampleRate(double *rate) override;
    std::int32_t setSampleRate(double rate) override;
    std::int32_t clockSources(HxClockSource *sources, std::int32_t *count) override;
    std::int32_t setClockSource(std::int32_t index) override;
    std::int32_t samplePosition(HxWide64 *position, HxWide64 *timeStamp) override;
    std::int32_t channelInfo(HxChannelInfo *info) override;
    std::int32_t createBuffers(HxBufferInfo *infos, std::int32_t count, std::int32_t bufferSize,
                               const HxDriverCallbacks *callbacks) override;
    std::int32_t disposeBuffers() override;
    std::int32_t controlPanel() override;
    std::int32_t outputReady() override;

    // GUI thread. The name the server knows this client by (it may have added a suffix to
    // keep names apart); empty before init.
    QByteArray clientName() const { return m_clientName; }

private:
    struct Port
    {
        jack_port_t *port = nullptr;
        bool isInput = false;
        int channel = 0;
        bool hasBuffers = false;
    };

    // The reset thread: hands each reset request the link raises to the host.
    void deliverResets(HxJackLink &link);
    bool openClient();
    bool registerPorts();
    // Asks the server something about the open client. A request that went unanswered, or
    // was not made, leaves the client (and its link) to be closed in turn once the server
    // answers again, and the server taken as lost: false then.
    template<typename Answer> bool askAboutClient(std::function<Answer()> ask, Answer *answer);
    // What closes the client, in turn, for a request that could not.
    std::function<void()> closeInTurn() const;
    // The server did not answer a request, or was not asked: nothing more is asked of it,
    // and the client plays silence until the request that closes it does.
    void loseServer(HxJackRequests::Outcome outcome);
    void closeClient();
    // Stops the client; true once no callback runs any more.
    bool halt();
    void setError(const QByteArray &text);

    Config m_config;
    HxJackLibrary m_jack;
    jack_client_t *m_client = nullptr;
    // Made with the client, and shared with the requests that may close it.
    std::shared_ptr<HxJackLink> m_link;
    QByteArray m_clientName;
    char m_error[124] = {};
    int m_inputs = 0;
    int m_outputs = 0;
    std::vector<Port> m_ports; // inputs first; fixed from init to close
    bool m_active = false;
    bool m_serverLost = false; // a request went unanswered or was not made
    int m_periodFrames = 0;    // the size of the host's buffers; 0 without buffers

    // Reset requests come on the server's threads, some of them real-time; a thread of our
    // own hands them to the host, woken through the link.
    std::thread m_resetThread;
    std::atomic<bool> m_closing{false};
    HxDriverCallbacks m_callbacks; // guarded by m_callbacksMutex
    std::mutex m_callbacksMutex;   // m_callbacks between the GUI thread and the reset thread
};
