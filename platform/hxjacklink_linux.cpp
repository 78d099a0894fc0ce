#include "platform/hxjacklink.h"

#include "platform/hxperformancecounter.h"
#include "platform/hxrealtime.h"
#include "platform/hxthreadname.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

std::int64_t monotonicNs()
{
    std::int64_t ticks = 0;
    HxPlatform::readPerformanceCounter(&ticks);
    return ticks;
}

} // namespace

std::shared_ptr<HxJackLink> HxJackLink::create(const HxJackLibrary &jack, jack_client_t *client)
{
    const int wakeFd = eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0)
        return nullptr;
    std::shared_ptr<HxJackLink> link(new HxJackLink(jack, client, wakeFd));
    link->m_bufferSize.store(int(jack.bufferSize(client)));
    link->m_rate.store(double(jack.sampleRate(client)));
    return link;
}

HxJackLink::HxJackLink(const HxJackLibrary &jack, jack_client_t *client, int wakeFd)
    : m_jack(jack)
    , m_client(client)
    , m_wakeFd(wakeFd)
{}

HxJackLink::~HxJackLink()
{
    // Only now: a callback that was late may still have woken it.
    close(m_wakeFd);
}

bool HxJackLink::attach()
{
    if (m_jack.setProcessCallback(m_client, &HxJackLink::processCallback, this) != 0
        || m_jack.setBufferSizeCallback(m_client, &HxJackLink::bufferSizeCallback, this) != 0
        || m_jack.setSampleRateCallback(m_client, &HxJackLink::sampleRateCallback, this) != 0)
        return false;
    m_jack.onInfoShutdown(m_client, &HxJackLink::shutdownCallback, this);
    return true;
}

void HxJackLink::start()
{
    // release: the process thread starts its positions anew once it sees the new value.
    m_generation.fetch_add(1, std::memory_order_release);
    // Relaxed: the activation that makes the thread orders it.
    m_unnamedThread.store(true, std::memory_order_relaxed);
    m_running.store(true);
}

bool HxJackLink::waitForCallbacks()
{
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(HxJackLimits::CallbackEndMs);
    while (m_inside.load() != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            qWarning("HxJackDriver: a callback has not returned within %d ms; going on without it",
                     HxJackLimits::CallbackEndMs);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_retired.clear();
    return true;
}

void HxJackLink::setHost(std::unique_ptr<HostSide> host)
{
    m_host = std::move(host);
    m_hostSide.store(m_host.get());
}

void HxJackLink::releaseHost(bool callbacksLeft)
{
    m_hostSide.store(nullptr);
    if (m_host && !callbacksLeft)
        m_retired.push_back(std::move(m_host));
    m_host.reset();
}

std::int32_t HxJackLink::samplePosition(HxWide64 *position, HxWide64 *timeStamp) const
{
    // Relaxed: a lone flag; a stop seen a call late reports one more stale position.
    if (!m_running.load(std::memory_order_relaxed))
        return HxDriverResult::NoClock;
    // The process thread reads its own stamp at the first try; another thread waits at most
    // for a store in flight.
    return hxReportStamp(m_stamp.load(), position, timeStamp);
}

void HxJackLink::wake() const
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof(one));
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
__attribute__((no_sanitize("thread"))) int HxJackLink::processCallback(jack_nframes_t frames,
                                                                       void *arg)
{
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    static_cast<HxJackLink *>(arg)->processCounted(frames);
    pthread_setcancelstate(cancelState, nullptr);
    return 0;
}

__attribute__((no_sanitize("thread"))) int HxJackLink::bufferSizeCallback(jack_nframes_t frames,
                                                                          void *arg)
{
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    static_cast<HxJackLink *>(arg)->bufferSizeCounted(frames);
    pthread_setcancelstate(cancelState, nullptr);
    return 0;
}

__attribute__((no_sanitize("thread"))) int HxJackLink::sampleRateCallback(jack_nframes_t rate,
                                                                          void *arg)
{
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    static_cast<HxJackLink *>(arg)->sampleRateCounted(rate);
    pthread_setcancelstate(cancelState, nullptr);
    return 0;
}

__attribute__((no_sanitize("thread"))) void HxJackLink::shutdownCallback(jack_status_t,
                                                                         const char *, void *arg)
{
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    static_cast<HxJackLink *>(arg)->shutdownCounted();
    pthread_setcancelstate(cancelState, nullptr);
}

void HxJackLink::processCounted(jack_nframes_t frames)
{
    // The thread is the library's, made by a request thread whose name it took. Relaxed:
    // only this thread reads the flag once the activation has made it.
    if (m_unnamedThread.load(std::memory_order_relaxed)) {
        m_unnamedThread.store(false, std::memory_order_relaxed);
        HxPlatform::setCurrentThreadName("audio thread");
    }
    m_inside.fetch_add(1);
    process(frames);
    m_inside.fetch_sub(1);
}

void HxJackLink::bufferSizeCounted(jack_nframes_t frames)
{
    m_inside.fetch_add(1);
    // The server also calls this with the size it already had, at activation.
    if (m_bufferSize.exchange(int(frames)) != int(frames))
        requestReset();
    m_inside.fetch_sub(1);
}

void HxJackLink::sampleRateCounted(jack_nframes_t rate)
{
    m_inside.fetch_add(1);
    if (m_rate.exchange(double(rate)) != double(rate))
        requestReset();
    m_inside.fetch_sub(1);
}

void HxJackLink::shutdownCounted()
{
    m_inside.fetch_add(1);
    m_serverGone.store(true);
    requestReset();
    m_inside.fetch_sub(1);
}

void HxJackLink::requestReset()
{
    // Runs on the server's threads, the process thread among them: only an atomic store
    // and a system call that neither blocks nor allocates.
    m_resetPending.store(true);
    wake();
}

void HxJackLink::silence(jack_nframes_t frames) const
{
    for (jack_port_t *port : m_outputs) {
        if (void *buffer = m_jack.portBuffer(port, frames))
            std::memset(buffer, 0, sizeof(float) * frames);
    }
}

void HxJackLink::process(jack_nframes_t frames)
{
    const HxRealtime::PeriodScope period;
    // This call was counted before the running flag is read here (both sequentially
    // consistent, like the stop's store and count load): either the stop sees this period
    // and waits, or this period sees the client stopped. The host's side is read once: a
    // stop that gave up on this period lets it go without freeing it.
    const HostSide *host = m_running.load() ? m_hostSide.load() : nullptr;
    if (!host || int(frames) != host->frames) {
        // After a size change the host's buffers no longer fit; silence until it resets.
        silence(frames);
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
