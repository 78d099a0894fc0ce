#include "audio/driver/asiodriverlist.h"
#include "audio/driver/hxasio.h"
#include "audio/driver/ihxdeviceprocessor.h"
#include "core/hxperformancedisplayer.h"
#include "core/hxtime.h"
#include "platform/hxrealtime.h"

#include <climits>
#include <cstring>

namespace {

// After this many replacements a driver's values of that kind are no longer trusted until
// the driver is started again.
constexpr int MaxFallbacks = 10;
constexpr int HostEngineVersion = 2;

// Raises a fallback count; it saturates so that a driver that never gives usable values
// cannot make it wrap around to "trusted" again.
int countFallback(std::atomic<int> &count)
{
    const int value = count.load(std::memory_order_relaxed); // a lone value
    const int next = value < INT_MAX ? value + 1 : value;
    count.store(next, std::memory_order_relaxed); // a lone value
    return next;
}

} // namespace

void HxAsio::publishTime(double position, double systemTime)
{
    // Single writer: the audio thread while the driver runs, the GUI thread while it
    // is stopped.
    m_storedTime.store({position, systemTime});
}

void HxAsio::timeStamp(double *position, double *systemTime) const
{
    // The audio thread writes the pair itself, so it never waits here.
    const StoredTime stored = m_storedTime.load();
    *position = stored.position;
    *systemTime = stored.systemTime;
}

double HxAsio::samplePosition() const
{
    double position = 0.0;
    double time = 0.0;
    timeStamp(&position, &time);
    return position;
}

double HxAsio::systemTimeNs() const
{
    double position = 0.0;
    double time = 0.0;
    timeStamp(&position, &time);
    return time;
}

void HxAsio::bufferSwitch(std::int32_t half, std::int32_t directProcess)
{
    // Whatever the driver, the host's period is checked as one.
    const HxRealtime::PeriodScope period;
    HxAsio *self = instance();
    if (!self)
        return;
    if (!self->m_resetRequested.load()) {
        HxWide64 position;
        HxWide64 time;
        if (asioGetSamplePosition(&position, &time) == 0) {
            self->updateTimeInfo(time, position, half, directProcess);
            return;
        }
        // Only the audio thread writes these while the driver runs.
        const double stored = self->m_storedTime.load().position;
        self->publishTime(stored + self->bufferSize(), nanoClock());
    }
    self->processBuffer(half);
}

HxDriverTimeInfo *HxAsio::bufferSwitchTimeInfo(HxDriverTimeInfo *info, std::int32_t half,
                                               std::int32_t directProcess)
{
    const HxRealtime::PeriodScope period;
    HxAsio *self = instance();
    if (!self || !info)
        return info;
    // Copied before the period runs: one that stalls and comes back after a driver switch
    // must not write it while the next driver's periods do.
    std::memcpy(&self->m_lastTimeInfo, info, sizeof(HxDriverTimeInfo));
    self->updateTimeInfo(info->systemTime, info->samplePosition, half, directProcess);
    return &self->m_lastTimeInfo;
}

void HxAsio::updateTimeInfo(const HxWide64 &timeStamp, const HxWide64 &position, int half, int)
{
    if (!m_resetRequested.load()) {
        const StoredTime stored = m_storedTime.load(); // the writer's own
        const double storedPosition = stored.position;
        const double storedTime = stored.systemTime;
        double t = double(timeStamp.high) * 4294967296.0 + double(timeStamp.low);
        if (t <= storedTime || t <= 0.0
            || m_timeFallbacks.load(std::memory_order_relaxed) > MaxFallbacks) { // a lone value
            t = nanoClock();
            countFallback(m_timeFallbacks);
        }
        double p = double(std::int64_t(hxWideValue(position)));
        if (p <= storedPosition || p <= 0.0
            || m_positionFallbacks.load(std::memory_order_relaxed) > MaxFallbacks) { // a lone value
            p = bufferSize() + storedPosition;
            countFallback(m_positionFallbacks);
        }
        // A position more than one buffer on: the driver lost the periods in between.
        const int size = bufferSize();
        if (storedPosition > 0.0 && size > 0 && p > storedPosition + size) {
            if (HxPerformanceDisplayer *figures = HxPerformanceDisplayer::instance())
                figures->countSkippedPeriods(std::int64_t((p - storedPosition) / size) - 1);
        }
        publishTime(p, t);
    }
    processBuffer(half);
}

void HxAsio::processBuffer(int half)
{
    half &= 1;
    // The count goes up before anything else is looked at (sequentially consistent, like
    // the suspending side's flag store and count load): either the GUI thread sees this
    // period running and waits, or this period sees the suspension.
    if (m_busy.fetch_add(1) == 0) {
        m_half.store(half, std::memory_order_relaxed); // a lone value
        IHxDeviceProcessor *device = currentDevice();
        const bool process = !m_resetRequested.load() && device && !isSuspended();
        if (process) {
            std::memset(m_converted, 0, sizeof(m_converted));
            device->processBuffer();
        }
        // A period that stalled in the graph may come back after the host gave up on it and
        // went on (another driver, other buffers): it leaves them alone.
        if (claimPeriodEnd()) {
            if (process)
                convertOutputs();
            else // whatever the driver plays next must not be the last period played again
                zeroOutputs(half);
            if (m_outputReadySupported.load(std::memory_order_relaxed)) // a lone value
                asioOutputReady();
            endPeriod();
        }
    }
    m_busy.fetch_sub(1);
}

void HxAsio::zeroOutputs(int half)
{
    const size_t frames = size_t(bufferSize());
    const int outputs = m_outputCount.load(std::memory_order_relaxed); // a lone value
    for (int c = 0; c < outputs; ++c) {
        AsioChannelState &state = m_outputs[c];
        // Relaxed: a lone value.
        if (state.activation.load(std::memory_order_relaxed) <= 0 || !state.driverBuffers[half])
            continue;
        std::memset(state.driverBuffers[half], 0, size_t(state.format.containerBits / 8) * frames);
    }
}

float *HxAsio::inputChannelBuffer(int channel)
{
    if (channel < 0 || channel >= MaxChannels || !isInputChannelActive(channel))
        return nullptr;
    AsioChannelState &state = m_inputs[channel];
    const int half = m_half.load(std::memory_order_relaxed); // a lone value
    if (!state.floats[half] || !state.driverBuffers[half])
        return nullptr;
    if (!m_converted[channel])
        convertInputChannel(state);
    return state.floats[half].get();
}

float *HxAsio::outputChannelBuffer(int channel)
{
    if (channel < 0 || channel >= MaxChannels || !isOutputChannelActive(channel))
        return nullptr;
    return m_outputs[channel].floats[m_half.load(std::memory_order_relaxed)].get(); // a lone value
}

void HxAsio::convertInputChannel(AsioChannelState &channel)
{
    const int half = m_half.load(std::memory_order_relaxed); // a lone value
    asioToFloat(channel.format, channel.driverBuffers[half], channel.floats[half].get(),
                bufferSize());
    m_converted[channel.channel] = true;
}

void HxAsio::convertOutputs()
{
    const int half = m_half.load(std::memory_order_relaxed); // a lone value
    const int frames = bufferSize();
    const int outputs = m_outputCount.load(std::memory_order_relaxed); // a lone value
    for (int c = 0; c < outputs; ++c) {
        AsioChannelState &state = m_outputs[c];
        // Relaxed: a lone value.
        if (state.activation.load(std::memory_order_relaxed) <= 0 || !state.floats[half]
            || !state.driverBuffers[half])
            continue;
        floatToAsio(state.format, state.floats[half].get(), state.driverBuffers[half], frames);
    }
}

void HxAsio::sampleRateDidChange(double rate)
{
    if (HxAsio *self = instance())
        self->m_sampleRate.store(rate);
}

std::int32_t HxAsio::asioMessage(std::int32_t selector, std::int32_t value, void *, double *)
{
    switch (selector) {
    case HxDriverMessage::SelectorSupported:
        return value == HxDriverMessage::EngineVersion || value == HxDriverMessage::ResetRequest
                       || value == HxDriverMessage::SupportsTimeCode
                   ? 1
                   : 0;
    case HxDriverMessage::EngineVersion:
        return HostEngineVersion;
    case HxDriverMessage::ResetRequest:
        if (HxAsio *self = instance()) {
            // From now on every period is silence until the GUI thread has reloaded the
            // driver; the signal reaches it through the queued connection.
            self->m_resetRequested.store(true);
            emit self->resetRequestSignal();
        }
        return 1;
    case HxDriverMessage::SupportsTimeInfo:
    case HxDriverMessage::SupportsTimeCode:
        return 1;
    default:
        return 0;
    }
}

// Never started: the periods run on the audio thread that the driver brings with it.
void HxAsio::run()
{
    while (m_runFlag.load()) {
        QMutexLocker locker(&m_runLoopMutex);
        m_runLoopCondition.wait(&m_runLoopMutex);
        if (!m_runFlag.load())
            break;
        if (m_busy.fetch_add(1) == 0 && !isSuspended()) {
            if (IHxDeviceProcessor *device = currentDevice()) {
                device->processBuffer();
                convertOutputs();
            }
            if (m_outputReadySupported.load(std::memory_order_relaxed)) // a lone value
                asioOutputReady();
        }
        m_busy.fetch_sub(1);
    }
}
