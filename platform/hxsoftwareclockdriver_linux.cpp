#include "platform/hxsoftwareclockdriver.h"

#include "platform/hxrealtime.h"
#include "platform/hxthreadname.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace {

constexpr double SupportedRates[] = {44100.0, 48000.0, 88200.0, 96000.0};
// High enough to run ahead of ordinary work, low enough to leave room for the system's own
// real-time threads.
constexpr int FifoPriority = 70;
// A host that overruns this many periods in a row gets a pause of BackOffPeriods periods, so
// that a thread at real-time priority does not take a whole core from the rest of the system.
constexpr int BackOffAfterOverruns = 16;
constexpr int BackOffPeriods = 8;

std::int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleepUntil(std::int64_t deadlineNs)
{
    timespec ts{time_t(deadlineNs / 1000000000), long(deadlineNs % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// The default timer slack lets the kernel wake us up to 50 us late; the schedule is only as
// good as the wake-up. Real-time priority is granted only to privileged processes; without
// it the thread still runs, just less punctually, so failures are ignored.
void makeThreadPunctual()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = std::min(FifoPriority, sched_get_priority_max(SCHED_FIFO));
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void copyName(char *destination, int size, const char *source)
{
    qstrncpy(destination, source, uint(size));
}

} // namespace

HxSoftwareClockDriver::HxSoftwareClockDriver()
    : HxSoftwareClockDriver(Config())
{}

HxSoftwareClockDriver::HxSoftwareClockDriver(const Config &config)
    : m_config(config)
    , m_rate(config.sampleRate)
{
    m_config.inputs = qBound(0, m_config.inputs, MaxChannels);
    m_config.outputs = qBound(0, m_config.outputs, MaxChannels);
    m_config.preferredBufferSize
        = qBound(MinBufferSize, m_config.preferredBufferSize, MaxBufferSize);
    if (canSampleRate(config.sampleRate) != HxDriverResult::Ok)
        m_rate = 48000.0;
}

HxSoftwareClockDriver::~HxSoftwareClockDriver()
{
    stop();
}

QUuid HxSoftwareClockDriver::classId()
{
    return QUuid(QStringLiteral("{5e0f7c2a-3b9d-4e61-a8f4-2c7d9b1e6a53}"));
}

const char *HxSoftwareClockDriver::description()
{
    return "Software Clock";
}

bool HxSoftwareClockDriver::init(void *)
{
    m_initialised = true;
    return true;
}

void HxSoftwareClockDriver::driverName(char name[32])
{
    copyName(name, 32, description());
}

std::int32_t HxSoftwareClockDriver::driverVersion()
{
    return 1;
}

void HxSoftwareClockDriver::errorMessage(char text[124])
{
    copyName(text, 124, m_initialised ? "No error" : "Not initialised");
}

std::int32_t HxSoftwareClockDriver::start()
{
    if (m_channels.empty() || m_bufferSize <= 0)
        return HxDriverResult::InvalidMode;
    if (m_running.load())
        return HxDriverResult::Ok;
    m_running.store(true);
    m_thread = std::thread([this] {
        HxPlatform::setCurrentThreadName("audio thread");
        run();
    });
    return HxDriverResult::Ok;
}

std::int32_t HxSoftwareClockDriver::stop()
{
    m_running.store(false);
    if (m_thread.joinable())
        m_thread.join();
    return HxDriverResult::Ok;
}

std::int32_t HxSoftwareClockDriver::channels(std::int32_t *inputs, std::int32_t *outputs)
{
    if (inputs)
        *inputs = m_config.inputs;
    if (outputs)
        *outputs = m_config.outputs;
    return HxDriverResult::Ok;
}

std::int32_t HxSoftwareClockDriver::latencies(std::int32_t *input, std::int32_t *output)
{
    const int size = m_bufferSize > 0 ? m_bufferSize : m_config.preferredBufferSize;
    if (input)
        *input = size;
    if (output)
        *output = size;
    return HxDriverResult::Ok;
}

std::int32_t HxSoftwareClockDriver::bufferSize(std::int32_t *minimum, std::int32_t *maximum,
                                               std::int32_t *preferred, std::int32_t *granularity)
{
    if (minimum)
        *minimum = MinBufferSize;
    if (maximum)
        *maximum = MaxBufferSize;
    if (preferred)
        *preferred = m_config.preferredBufferSize;
    if (granularity)
        *granularity = -1; // powers of two
    return HxDriverResult::Ok;
}

std::int32_t HxSoftwareClockDriver::canSampleRate(double rate)
{
    for (double supported : SupportedRates) {
        if (rate == supported)
            return HxDriverResult::Ok;
    }
    return HxDriverResult::InvalidMode;
}

std::int32_t HxSoftwareClockDriver::sampleRate(double *rate)
{
    if (!rate)
        return HxDriverResult::InvalidParameter;
    *rate = m_rate.load();
    return HxDriverResult::Ok;
}

std::int32_t HxSoftwareClockDriver::setSampleRate(double rate)
{
    if (canSampleRate(rate) != HxDriverResult::Ok)
        return HxDriverResult::InvalidMode;
    // A running thread takes the new period from its next deadline on.
    m_rate.store(rate);
    return HxDriverResult::Ok;
}

std::int32_t HxSoftwareClockDriver::clockSources(HxClockSource *sources, std::int32_t *count)
{
    if (!sources || !count || *count < 1)
        return HxDriverResult::InvalidParameter;
    sources[0] = HxClockSource();
    sources[0].index = 0;
    sources[0].isCurrentSource = 1;
    copyName(sources[0].name, 32, "Internal");
    *count = 1;
    return HxDriverResult::Ok;
}

std::int32_t HxSoftwareClockDriver::setClockSource(std::int32_t index)
{
    return index == 0 ? HxDriverResult::Ok : HxDriverResult::InvalidMode;
}

std::int32_t HxSoftwareClockDriver::samplePosition(HxWide64 *position, HxWide64 *timeStamp)
{
    // Relaxed: a lone flag; a stop seen a call late reports one more stale position.
    if (!m_running.load(std::memory_order_relaxed))
        return HxDriverResult::NoClock;
    // The audio thread reads its own stamp at the first try; another thread waits at most
    // for a store in flight.
    return hxReportStamp(m_stamp.load(), position, timeStamp);
}

std::int32_t HxSoftwareClockDriver::channelInfo(HxChannelInfo *info)
{
    if (!info)
        return HxDriverResult::InvalidParameter;
    const int count = info->isInput ? m_config.inputs : m_config.outputs;
    if (info->channel < 0 || info->channel >= count)
        return HxDriverResult::InvalidParameter;
    info->isActive = 0;
    for (const Channel &c : m_channels) {
        if (c.isInput == bool(info->isInput) && c.channel == info->channel)
            info->isActive = 1;
    }
    info->channelGroup = 0;
    info->sampleType = HxSampleType::Float32Little;
    const QByteArray name
        = QByteArray(info->isInput ? "Input " : "Output ") + QByteArray::number(info->channel + 1);
    copyName(info->name, 32, name.constData());
    return HxDriverResult::Ok;
}

std::int32_t HxSoftwareClockDriver::createBuffers(HxBufferInfo *infos, std::int32_t count,
                                                  std::int32_t bufferSize,
                                                  const HxDriverCallbacks *callbacks)
{
    if (m_running.load())
        return HxDriverResult::InvalidMode;
    if (!infos || count <= 0 || !callbacks || !callbacks->bufferSwitch || bufferSize < MinBufferSize
        || bufferSize > MaxBufferSize)
        return HxDriverResult::InvalidParameter;
    for (int i = 0; i < count; ++i) {
        const int limit = infos[i].isInput ? m_config.inputs : m_config.outputs;
        if (infos[i].channel < 0 || infos[i].channel >= limit)
            return HxDriverResult::InvalidParameter;
    }
    disposeBuffers();
    m_bufferSize = bufferSize;
    m_callbacks = *callbacks;
    m_hostTakesTimeInfo
        = m_config.useTimeInfo && m_callbacks.bufferSwitchTimeInfo && m_callbacks.message
          && m_callbacks.message(HxDriverMessage::SupportsTimeInfo, 0, nullptr, nullptr) == 1;
    m_channels.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        Channel &c = m_channels[size_t(i)];
        c.isInput = infos[i].isInput != 0;
        c.channel = infos[i].channel;
        for (std::vector<float> &half : c.halves)
            half.assign(size_t(bufferSize), 0.0f);
        infos[i].buffers[0] = c.halves[0].data();
        infos[i].buffers[1] = c.halves[1].data();
    }
    m_outputOfChannel.assign(m_channels.size(), -1);
    for (size_t i = 0; i < m_channels.size(); ++i) {
        if (!m_channels[i].isInput)
            continue;
        for (size_t j = 0; j < m_channels.size(); ++j) {
            if (!m_channels[j].isInput && m_channels[j].channel == m_channels[i].channel)
                m_outputOfChannel[i] = int(j);
        }
    }
    return HxDriverResult::Ok;
}

std::int32_t HxSoftwareClockDriver::disposeBuffers()
{
    stop();
    m_channels.clear();
    m_outputOfChannel.clear();
    m_bufferSize = 0;
    return HxDriverResult::Ok;
}

std::int32_t HxSoftwareClockDriver::controlPanel()
{
    return HxDriverResult::NotPresent;
}

std::int32_t HxSoftwareClockDriver::outputReady()
{
    // Outputs are read at the next deadline anyway; telling us early changes nothing.
    return HxDriverResult::NotPresent;
}

void HxSoftwareClockDriver::fillInputs(int half)
{
    const size_t n = size_t(m_bufferSize);
    const double rate = m_rate.load(std::memory_order_relaxed); // a lone value
    const double step = 2.0 * M_PI * m_config.toneHz / rate;
    bool toneAdvanced = false;
    double phaseAfter = m_tonePhase;
    for (size_t i = 0; i < m_channels.size(); ++i) {
        Channel &c = m_channels[i];
        if (!c.isInput)
            continue;
        float *destination = c.halves[half].data();
        switch (m_config.inputMode) {
        case InputMode::Silence:
            std::fill(destination, destination + n, 0.0f);
            break;
        case InputMode::TestTone: {
            double phase = m_tonePhase;
            for (size_t s = 0; s < n; ++s) {
                destination[s] = float(0.5 * std::sin(phase));
                phase += step;
            }
            phaseAfter = std::fmod(phase, 2.0 * M_PI);
            toneAdvanced = true;
            break;
        }
        case InputMode::Loopback: {
            // The host filled the other half of the output during the previous period.
            const int output = m_outputOfChannel[i];
            if (output < 0)
                std::fill(destination, destination + n, 0.0f);
            else
                std::copy_n(m_channels[size_t(output)].halves[1 - half].data(), n, destination);
            break;
        }
        }
    }
    if (toneAdvanced)
        m_tonePhase = phaseAfter;
}

void HxSoftwareClockDriver::run()
{
    makeThreadPunctual();
    double rate = m_rate.load();
    double periodNs = 1e9 * m_bufferSize / rate;
    std::int64_t anchor = monotonicNs() + std::int64_t(periodNs);
    std::int64_t k = 0;        // periods since the anchor
    std::uint64_t periods = 0; // periods since start, skipped ones included
    std::uint64_t position = 0;
    int overrunsInRow = 0;
    // Relaxed: a stop flag; the join orders the rest.
    while (m_running.load(std::memory_order_relaxed)) {
        std::int64_t deadline = anchor + std::int64_t(double(k) * periodNs);
        sleepUntil(deadline);
        if (!m_running.load(std::memory_order_relaxed)) // a stop flag, as above
            break;
        // Woken after the next deadline has passed as well: those periods are lost, as on
        // hardware, and the position moves on by their length.
        const std::int64_t late = monotonicNs() - deadline;
        if (late >= std::int64_t(periodNs)) {
            std::int64_t missed = std::int64_t(double(late) / periodNs);
            if (++overrunsInRow >= BackOffAfterOverruns) {
                overrunsInRow = 0;
                missed += BackOffPeriods;
                m_backOffs.fetch_add(1, std::memory_order_relaxed); // a count
                sleepUntil(monotonicNs() + std::int64_t(double(BackOffPeriods) * periodNs));
            }
            k += missed;
            periods += std::uint64_t(missed);
            position += std::uint64_t(missed) * std::uint64_t(m_bufferSize);
            m_skipped.fetch_add(missed, std::memory_order_relaxed); // a count
            deadline = anchor + std::int64_t(double(k) * periodNs);
        } else {
            overrunsInRow = 0;
        }
        // Positions count from the end of the first buffer: a host reads 0 as "no position".
        position += std::uint64_t(m_bufferSize);
        const int half = int(periods & 1);
        fillInputs(half);
        m_stamp.store(HxPeriodStamp{position, std::uint64_t(deadline)});
        const HxRealtime::PeriodScope period;
        if (m_hostTakesTimeInfo) {
            m_timeInfo.systemTime = hxWide(std::uint64_t(deadline));
            m_timeInfo.samplePosition = hxWide(position);
            m_timeInfo.flags
                = HxTimeInfoFlag::SystemTimeValid | HxTimeInfoFlag::SamplePositionValid;
            m_callbacks.bufferSwitchTimeInfo(&m_timeInfo, half, 1);
        } else {
            m_callbacks.bufferSwitch(half, 1);
        }
        ++k;
        ++periods;
        const double newRate = m_rate.load(std::memory_order_relaxed); // a lone value
        if (newRate != rate) {
            rate = newRate;
            anchor = deadline + std::int64_t(periodNs);
            periodNs = 1e9 * m_bufferSize / rate;
            k = 0;
        }
    }
}
