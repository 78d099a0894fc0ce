#pragma once

#include "platform/hxaudiodriver.h"
#include "platform/hxjacklibrary.h"
#include "platform/hxseqlock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace HxJackLimits {
// How long a stop waits for a running callback to return before it asks the server to
// deactivate or close the client. A callback never waits, but the host's period may.
constexpr int CallbackEndMs = 2000;
} // namespace HxJackLimits

// Everything the JACK library's threads reach of one client: the process thread runs the
// host's periods through it, and the client's notices (buffer size, rate, the server's end)
// become reset requests in it. A client whose server stopped answering cannot be closed, so
// its threads may run on after the driver has gone, until a request closes the client at
// last: the driver shares the link with every request that may close the client, and no
// callback reaches anything but the link, which holds the host's buffers too.
class HxJackLink
{
public:
    // What the host gave with its buffers, and the buffers: fixed once made.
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

    // GUI thread. Null when the system gives no event descriptor for the reset requests.
    static std::shared_ptr<HxJackLink> create(const HxJackLibrary &jack, jack_client_t *client);
    ~HxJackLink();

    HxJackLink(const HxJackLink &) = delete;
    HxJackLink &operator=(const HxJackLink &) = delete;

    // GUI thread, before the client is activated.
    void addOutput(jack_port_t *port) { m_outputs.push_back(port); }
    // GUI thread, before the client is activated. Hands the client's callbacks to the
    // library; false when the server refuses them.
    bool attach();

    // GUI thread. A run begins: positions count anew, and the next period hands the host
    // its buffers.
    void start();
    // GUI thread. Periods from now on play silence.
    void stop() { m_running.store(false); }
    // GUI thread. Waits up to HxJackLimits::CallbackEndMs for the callbacks inside to
    // return; true once none runs. The host's buffers let go meanwhile go then.
    bool waitForCallbacks();
    // GUI thread. The host's buffers from now on.
    void setHost(std::unique_ptr<HostSide> host);
    // GUI thread. Lets the host's buffers go; those a callback may still be using are kept
    // until none runs, at the latest until the link goes.
    void releaseHost(bool callbacksLeft);

    // Any thread. The server's values, as its notices last told them.
    int bufferSize() const { return m_bufferSize.load(); }
    double sampleRate() const { return m_rate.load(); }
    bool isServerGone() const { return m_serverGone.load(); }
    // Any thread. The stamp of the last period of the run; NoClock while none runs.
    std::int32_t samplePosition(HxWide64 *position, HxWide64 *timeStamp) const;

    // The reset thread: the descriptor that wakes it, and the request it woke for.
    int wakeDescriptor() const { return m_wakeFd; }
    bool takeResetRequest() { return m_resetPending.exchange(false); }
    bool isResetRequested() const { return m_resetPending.load(); }
    // Any thread that may make a system call. Wakes the reset thread.
    void wake() const;

private:
    HxJackLink(const HxJackLibrary &jack, jack_client_t *client, int wakeFd);

    // The library's entry points. Each holds off the library's cancellation of its thread
    // while it runs the one below it (see the source).
    static int processCallback(jack_nframes_t frames, void *link);
    static int bufferSizeCallback(jack_nframes_t frames, void *link);
    static int sampleRateCallback(jack_nframes_t rate, void *link);
    static void shutdownCallback(jack_status_t code, const char *reason, void *link);
    void processCounted(jack_nframes_t frames);
    void bufferSizeCounted(jack_nframes_t frames);
    void sampleRateCounted(jack_nframes_t rate);
    void shutdownCounted();

    void process(jack_nframes_t frames);
    // Stopped, the client plays on until it is deactivated: silence, not its last block
    // again.
    void silence(jack_nframes_t frames) const;
    void requestReset();

    // Fixed before the client is activated.
    const HxJackLibrary m_jack;
    jack_client_t *const m_client;
    const int m_wakeFd;
    std::vector<jack_port_t *> m_outputs;

    // Callbacks are counted while they run. The count is raised before anything else is
    // read (sequentially consistent, as the stop's store and its load of the count), so
    // once a stop has seen it at 0, no callback of the run it stopped is left.
    std::atomic<int> m_inside{0};
    // Raised before each activation: the process thread it makes names itself.
    std::atomic<bool> m_unnamedThread{false};

    std::atomic<int> m_bufferSize{0};
    std::atomic<double> m_rate{0.0};
    std::atomic<bool> m_serverGone{false};
    std::atomic<bool> m_resetPending{false};

    std::atomic<bool> m_running{false};
    std::atomic<unsigned> m_generation{0};
    std::unique_ptr<HostSide> m_host;                  // GUI thread
    std::atomic<const HostSide *> m_hostSide{nullptr}; // m_host while the host has buffers
    // GUI thread: host buffers let go while a callback may still have been using them.
    std::vector<std::unique_ptr<HostSide>> m_retired;

    // The process thread's own.
    unsigned m_seenGeneration = 0;
    int m_half = 0;
    jack_nframes_t m_lastFrame = 0;
    jack_nframes_t m_nextFrame = 0;
    std::uint64_t m_framesSinceStart = 0;
    std::int64_t m_lastSystemTime = 0;
    HxDriverTimeInfo m_timeInfo;

    HxSeqLock<HxPeriodStamp> m_stamp;
};
