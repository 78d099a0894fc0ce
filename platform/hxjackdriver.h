#pragma once

#include "platform/hxaudiodriver.h"
#include "platform/hxjacklibrary.h"
#include "platform/hxseqlock.h"

#include <QByteArray>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace HxJackLimits {
// How long a request to the server (open and ports, activation and connections,
// deactivation, close) may take, its wait for its turn included: requests of the process
// go one at a time. A server that has not answered by then is taken as lost: the request
// is left to end on its own thread, and nothing more is asked of that server by this
// client. A request that has not had its turn by then fails without being made.
constexpr int ServerAnswerMs = 10000;
// How long a stop waits for a running callback to return before it asks the server to
// deactivate or close the client. A callback never waits, but the host's period may.
constexpr int CallbackEndMs = 2000;
} // namespace HxJackLimits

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

    // What the host gave with its buffers, and the buffers: fixed once made, read by the
    // process thread through m_hostSide.
    struct HostSide
    {
        struct Channel
        {
            jack_port_t *port = nullptr;
            bool isInput = false;
            float *halves[2] = {nullptr, nullptr}; // null where the host asked for none
        };
        HxDriverCallbacks callbacks;
        bool takesTimeInfo = false;
        int frames = 0;
        std::vector<Channel> channels; // every port, inputs first
        std::vector<float> storage;
    };

    // What the library's callbacks reach the driver through (see the source).
    struct Link;

    // The library's entry points. Each holds off the library's cancellation of its thread
    // while it runs the one below it (see the source).
    static int processCallback(jack_nframes_t frames, void *link);
    static int bufferSizeCallback(jack_nframes_t frames, void *link);
    static int sampleRateCallback(jack_nframes_t rate, void *link);
    static void shutdownCallback(jack_status_t code, const char *reason, void *link);
    static void processLinked(jack_nframes_t frames, Link *link);
    static void bufferSizeLinked(jack_nframes_t frames, Link *link);
    static void sampleRateLinked(jack_nframes_t rate, Link *link);
    static void shutdownLinked(Link *link);

    void process(Link &link, jack_nframes_t frames);
    void requestReset();
    void deliverResets();
    bool openClient();
    bool registerPorts();
    // What a request on the open client leaves to its thread when the server answers too
    // late: the client, to close.
    std::function<void()> closeWhenAnswered() const;
    static QByteArray notAnswered();
    void closeClient();
    // The server did not answer a request: the client is left to the request's thread.
    // True once no callback runs any more.
    bool loseServer();
    // Cuts the callbacks off from this driver; true once none runs any more.
    bool unlink();
    bool waitForCallbacks();
    // Stops the client; true once no callback runs any more.
    bool halt();
    // Lets the host's buffers go; those a callback may still be using go with the link.
    void releaseHostSide(bool callbacksLeft);
    void setError(const QByteArray &text);

    Config m_config;
    HxJackLibrary m_jack;
    jack_client_t *m_client = nullptr;
    QByteArray m_clientName;
    char m_error[124] = {};
    int m_inputs = 0;
    int m_outputs = 0;
    std::vector<Port> m_ports; // inputs first; fixed from init to close
    bool m_active = false;

    // The server's values the host works with; the callbacks compare against them.
    std::atomic<int> m_bufferSize{0};
    std::atomic<double> m_rate{0.0};
    std::atomic<bool> m_serverGone{false};
    bool m_serverLost = false; // a request went unanswered; GUI thread only
    std::shared_ptr<Link> m_link;

    HxDriverCallbacks m_callbacks;
    std::unique_ptr<HostSide> m_host;
    std::atomic<const HostSide *> m_hostSide{nullptr}; // m_host while the host has buffers
    int m_periodFrames = 0; // the size of the host's buffers; 0 without buffers
    std::atomic<bool> m_running{false};
    std::atomic<unsigned> m_generation{0};

    // Reset requests come on the server's threads, some of them real-time; a thread of our
    // own hands them to the host, woken through an event descriptor.
    int m_wakeFd = -1;
    std::thread m_resetThread;
    std::atomic<bool> m_resetPending{false};
    std::atomic<bool> m_closing{false};
    std::mutex m_callbacksMutex; // m_callbacks between the GUI thread and the reset thread

    // The process thread's own state.
    unsigned m_seenGeneration = 0;
    int m_half = 0;
    jack_nframes_t m_lastFrame = 0;
    jack_nframes_t m_nextFrame = 0;
    std::uint64_t m_framesSinceStart = 0;
    std::int64_t m_lastSystemTime = 0;
    HxDriverTimeInfo m_timeInfo;

    HxSeqLock<HxPeriodStamp> m_stamp;
};
