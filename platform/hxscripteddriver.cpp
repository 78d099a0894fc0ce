/*
 * Plays an audio driver from a script: the host's calls are logged, then answered with the
 * script's result codes and values. The host creates buffers and starts the driver; each
 * runPeriod() then moves the position and time and calls back into the host, on the caller's
 * thread, with the half-buffer to work on. Settings the host changes, such as the sample rate, are
 * written to the shared script and so outlast the driver. Only the script's log is guarded by a
 * mutex; its other fields are read and written without one.
 */
#include "platform/hxscripteddriver.h"

#include "platform/hxrealtime.h"

#include <QMutexLocker>

#include <cstring>

void HxDriverScript::append(const QString &entry)
{
    QMutexLocker locker(&m_logMutex);
    m_log << entry;
}

// Returns a copy made under the lock, so the caller can go through it while further calls are
// being appended.
QStringList HxDriverScript::log() const
{
    QMutexLocker locker(&m_logMutex);
    return m_log;
}

void HxDriverScript::clearLog()
{
    QMutexLocker locker(&m_logMutex);
    m_log.clear();
}

HxScriptedDriver::HxScriptedDriver(std::shared_ptr<HxDriverScript> script)
    : m_script(std::move(script))
{
    m_script->live = this;
    ++m_script->created;
    logCall(QStringLiteral("create"));
}

HxScriptedDriver::~HxScriptedDriver()
{
    logCall(QStringLiteral("release"));
    // A newer driver made from the same script may have taken the pointer over, and its entry must
    // survive this one's end.
    if (m_script->live == this)
        m_script->live = nullptr;
}

void HxScriptedDriver::logCall(const QString &entry)
{
    m_script->append(entry);
}

bool HxScriptedDriver::init(void *)
{
    logCall(QStringLiteral("init"));
    return m_script->initResult;
}

void HxScriptedDriver::driverName(char name[32])
{
    logCall(QStringLiteral("driverName"));
    // qstrncpy ends the text with a zero even when it cuts it, so at most 31 characters arrive.
    qstrncpy(name, m_script->name.constData(), 32);
}

std::int32_t HxScriptedDriver::driverVersion()
{
    logCall(QStringLiteral("driverVersion"));
    return m_script->version;
}

void HxScriptedDriver::errorMessage(char text[124])
{
    logCall(QStringLiteral("errorMessage"));
    qstrncpy(text, m_script->errorText.constData(), 124);
}

std::int32_t HxScriptedDriver::start()
{
    logCall(QStringLiteral("start"));
    if (m_script->startResult != HxDriverResult::Ok)
        return m_script->startResult;
    // Starting needs buffers from createBuffers(); a failure set in the script is reported ahead
    // of this check.
    if (m_buffers.empty())
        return HxDriverResult::InvalidMode;
    m_started = true;
    return HxDriverResult::Ok;
}

std::int32_t HxScriptedDriver::stop()
{
    logCall(QStringLiteral("stop"));
    // Buffers, position, time and period count all stay, so a restart goes on with the half that
    // was due next.
    m_started = false;
    return HxDriverResult::Ok;
}

std::int32_t HxScriptedDriver::channels(std::int32_t *inputs, std::int32_t *outputs)
{
    logCall(QStringLiteral("channels"));
    if (m_script->channelsResult != HxDriverResult::Ok)
        return m_script->channelsResult;
    *inputs = m_script->inputs;
    *outputs = m_script->outputs;
    return HxDriverResult::Ok;
}

std::int32_t HxScriptedDriver::latencies(std::int32_t *input, std::int32_t *output)
{
    logCall(QStringLiteral("latencies"));
    *input = m_script->inputLatency;
    *output = m_script->outputLatency;
    return HxDriverResult::Ok;
}

std::int32_t HxScriptedDriver::bufferSize(std::int32_t *minimum, std::int32_t *maximum,
                                          std::int32_t *preferred, std::int32_t *granularity)
{
    logCall(QStringLiteral("bufferSize"));
    if (m_script->bufferSizeResult != HxDriverResult::Ok)
        return m_script->bufferSizeResult;
    *minimum = m_script->minimumBufferSize;
    *maximum = m_script->maximumBufferSize;
    *preferred = m_script->preferredBufferSize;
    *granularity = m_script->granularity;
    return HxDriverResult::Ok;
}

std::int32_t HxScriptedDriver::canSampleRate(double rate)
{
    logCall(QStringLiteral("canSampleRate %1").arg(rate));
    // Rates match by exact equality: with 44100 listed, 44100.5 is refused.
    return m_script->sampleRates.contains(rate) ? HxDriverResult::Ok : HxDriverResult::InvalidMode;
}

std::int32_t HxScriptedDriver::sampleRate(double *rate)
{
    logCall(QStringLiteral("sampleRate"));
    *rate = m_script->sampleRate;
    return HxDriverResult::Ok;
}

std::int32_t HxScriptedDriver::setSampleRate(double rate)
{
    logCall(QStringLiteral("setSampleRate %1").arg(rate));
    if (!m_script->sampleRates.contains(rate))
        return HxDriverResult::InvalidMode;
    // A driver made later from the script begins with this rate, and runPeriod() derives its time
    // step from it.
    m_script->sampleRate = rate;
    return HxDriverResult::Ok;
}

std::int32_t HxScriptedDriver::clockSources(HxClockSource *sources, std::int32_t *count)
{
    logCall(QStringLiteral("clockSources"));
    // On entry *count is the room in sources, on return the number filled: room for 4 with one
    // source in the script gives 1.
    const int n = qMin(*count, int(m_script->clockSources.size()));
    for (int i = 0; i < n; ++i) {
        sources[i] = HxClockSource();
        sources[i].index = 100 + i; // differs from the position on purpose
        sources[i].isCurrentSource = i == m_script->currentClockSource;
        qstrncpy(sources[i].name, m_script->clockSources.at(i).toLatin1().constData(), 32);
    }
    *count = n;
    return HxDriverResult::Ok;
}

std::int32_t HxScriptedDriver::setClockSource(std::int32_t index)
{
    logCall(QStringLiteral("setClockSource %1").arg(index));
    // The argument is checked as a position in the script's list, not as the index field
    // clockSources() reports: with one source, 0 is accepted and 100 refused.
    if (index < 0 || index >= m_script->clockSources.size())
        return HxDriverResult::InvalidMode;
    m_script->currentClockSource = index;
    return HxDriverResult::Ok;
}

std::int32_t HxScriptedDriver::samplePosition(HxWide64 *position, HxWide64 *timeStamp)
{
    if (m_script->logPeriods)
        logCall(QStringLiteral("samplePosition"));
    if (m_script->samplePositionResult != HxDriverResult::Ok)
        return m_script->samplePositionResult;
    // runPeriod() sets both values before it calls the host, so a query from inside the callback
    // gets the current period's stamp.
    return hxReportStamp(HxPeriodStamp{m_position, m_time}, position, timeStamp);
}

std::int32_t HxScriptedDriver::typeOf(bool isInput, int channel) const
{
    const QVector<std::int32_t> &types = isInput ? m_script->inputTypes : m_script->outputTypes;
    // Only the upper end is tested, so the channel must not be negative; both callers check the
    // range first.
    return channel < types.size() ? types.at(channel) : HxSampleType::Float32Little;
}

std::int32_t HxScriptedDriver::channelInfo(HxChannelInfo *info)
{
    logCall(QStringLiteral("channelInfo %1 %2")
                .arg(info->isInput ? QStringLiteral("in") : QStringLiteral("out"))
                .arg(info->channel));
    const bool isInput = info->isInput != 0;
    const int count = isInput ? m_script->inputs : m_script->outputs;
    const QSet<int> &refused = isInput ? m_script->refusedInputInfo : m_script->refusedOutputInfo;
    if (info->channel < 0 || info->channel >= count || refused.contains(info->channel))
        return HxDriverResult::InvalidParameter;
    // A channel is active while createBuffers() has given it a buffer; the halves exist together,
    // so looking at one is enough.
    info->isActive = buffer(isInput, info->channel, 0) != nullptr;
    info->channelGroup = 0;
    info->sampleType = typeOf(isInput, info->channel);
    const QStringList &names = isInput ? m_script->inputNames : m_script->outputNames;
    // Channels count from 0 but the made-up names from 1, so an unnamed input channel 0 becomes
    // "In 1".
    const QString name = info->channel < names.size()
                             ? names.at(info->channel)
                             : QStringLiteral("%1 %2")
                                   .arg(isInput ? QStringLiteral("In") : QStringLiteral("Out"))
                                   .arg(info->channel + 1);
    qstrncpy(info->name, name.toLatin1().constData(), 32);
    return HxDriverResult::Ok;
}

int HxScriptedDriver::bytesPerSample(std::int32_t sampleType)
{
    switch (sampleType) {
    case HxSampleType::Int16Big:
    case HxSampleType::Int16Little:
        return 2;
    case HxSampleType::Int24Big:
    case HxSampleType::Int24Little:
        return 3;
    case HxSampleType::Float64Big:
    case HxSampleType::Float64Little:
        return 8;
    // Covers Float32Little, the type typeOf() falls back to, and any value not listed above.
    default:
        return 4;
    }
}

std::int32_t HxScriptedDriver::createBuffers(HxBufferInfo *infos, std::int32_t count,
                                             std::int32_t bufferSize,
                                             const HxDriverCallbacks *callbacks)
{
    // The entry is built before any check, so refused calls show in the log too, for example as
    // "createBuffers 64 [in0 in1 out0]".
    QStringList channels;
    for (int i = 0; i < count; ++i)
        channels << QStringLiteral("%1%2")
                        .arg(infos[i].isInput ? QStringLiteral("in") : QStringLiteral("out"))
                        .arg(infos[i].channel);
    logCall(QStringLiteral("createBuffers %1 [%2]").arg(bufferSize).arg(channels.join(' ')));
    if (m_script->createBuffersResult != HxDriverResult::Ok)
        return m_script->createBuffersResult;
    // Inputs and outputs count together: with a limit of 2, two inputs and one output are refused.
    if (m_script->maximumBuffers >= 0 && count > m_script->maximumBuffers)
        return HxDriverResult::NoMemory;
    if (!m_buffers.empty())
        return HxDriverResult::InvalidMode; // the host must dispose first
    // All records are checked before anything is stored, so a refused call leaves the driver's
    // buffers and the host's records unchanged.
    for (int i = 0; i < count; ++i) {
        const int limit = infos[i].isInput ? m_script->inputs : m_script->outputs;
        if (infos[i].channel < 0 || infos[i].channel >= limit)
            return HxDriverResult::InvalidParameter;
    }
    // Copied by value, so the host's structure need not outlive this call.
    m_callbacks = *callbacks;
    m_bufferSize = bufferSize;
    m_buffers.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        Buffer &b = m_buffers[size_t(i)];
        b.isInput = infos[i].isInput != 0;
        b.channel = infos[i].channel;
        // This is the size of one half: 64 frames take 192 bytes as 24-bit samples and 256 as
        // 32-bit ones.
        const size_t bytes
            = size_t(bytesPerSample(typeOf(b.isInput, b.channel))) * size_t(bufferSize);
        for (std::vector<unsigned char> &half : b.halves)
            half.assign(bytes, 0xA5); // not silence, so a host that forgets to write shows
        // The host gets addresses inside the driver's own storage, which end with disposeBuffers()
        // or with the driver.
        infos[i].buffers[0] = b.halves[0].data();
        infos[i].buffers[1] = b.halves[1].data();
    }
    return HxDriverResult::Ok;
}

std::int32_t HxScriptedDriver::disposeBuffers()
{
    logCall(QStringLiteral("disposeBuffers"));
    // Noted before the clearing because the answer depends on it: a second call in a row gets
    // InvalidMode.
    const bool had = !m_buffers.empty();
    m_buffers.clear();
    m_bufferSize = 0;
    return had ? HxDriverResult::Ok : HxDriverResult::InvalidMode;
}

std::int32_t HxScriptedDriver::controlPanel()
{
    logCall(QStringLiteral("controlPanel"));
    return m_script->controlPanelResult;
}

std::int32_t HxScriptedDriver::outputReady()
{
    if (m_script->logPeriods)
        logCall(QStringLiteral("outputReady"));
    return m_script->outputReadyResult;
}

void *HxScriptedDriver::buffer(bool isInput, int channel, int half) const
{
    for (const Buffer &b : m_buffers) {
        // Only the lowest bit of half counts, so a running period number works too: 5 gives half
        // 1. The cast is needed because this const method sees the bytes as const, while callers
        // may write to them.
        if (b.isInput == isInput && b.channel == channel)
            return const_cast<unsigned char *>(b.halves[half & 1].data());
    }
    return nullptr;
}

// The stamp is settled first, then the half is chosen, and the host is called last, so everything
// it can query during the callback already belongs to this period.
bool HxScriptedDriver::runPeriod()
{
    if (!m_started)
        return false;
    if (!m_script->stamps.isEmpty()) {
        // Taking the stamp removes it from the shared script. Once the list is empty, later
        // periods count on from the last scripted stamp.
        const HxDriverScript::Stamp stamp = m_script->stamps.takeFirst();
        m_position = stamp.position;
        m_time = stamp.systemTime;
    } else {
        m_position += std::uint64_t(m_bufferSize);
        // Nanoseconds, with the fraction dropped each period: 64 frames at 48000 Hz add 1333333.
        m_time += std::uint64_t(1e9 * m_bufferSize / m_script->sampleRate);
    }
    // Read before the increment, so the very first period works on half 0.
    const int half = int(m_period & 1);
    ++m_period;
    if (m_script->logPeriods)
        logCall(QStringLiteral("period %1").arg(half));
    // The host is asked anew each period. Without either optional callback, or with any answer but
    // 1, it gets the plain bufferSwitch().
    const bool timeInfo
        = m_script->useTimeInfo && m_callbacks.bufferSwitchTimeInfo && m_callbacks.message
          && m_callbacks.message(HxDriverMessage::SupportsTimeInfo, 0, nullptr, nullptr) == 1;
    // Opened after the log entry and the message query, so the mark covers the host's period
    // callback and not the preparation above. It is lifted when the function returns.
    const HxRealtime::PeriodScope period;
    if (timeInfo) {
        m_timeInfo.systemTime = hxWide(m_time);
        m_timeInfo.samplePosition = hxWide(m_position);
        // Only these two fields are filled in and flagged as valid.
        m_timeInfo.flags = HxTimeInfoFlag::SystemTimeValid | HxTimeInfoFlag::SamplePositionValid;
        m_callbacks.bufferSwitchTimeInfo(&m_timeInfo, half, 0);
    } else {
        // The host must supply this callback; the other three are tested for null before use.
        m_callbacks.bufferSwitch(half, 0);
    }
    return true;
}

std::int32_t HxScriptedDriver::requestReset()
{
    return sendMessage(HxDriverMessage::ResetRequest, 0);
}

std::int32_t HxScriptedDriver::sendMessage(std::int32_t selector, std::int32_t value)
{
    // An answer of 0 can therefore come from the host or mean that it gave no message callback.
    if (!m_callbacks.message)
        return 0;
    return m_callbacks.message(selector, value, nullptr, nullptr);
}

// The script's own rate is left alone: a host that reacts by calling sampleRate() gets the old
// value unless the test has changed the script first.
void HxScriptedDriver::reportSampleRate(double rate)
{
    if (m_callbacks.sampleRateDidChange)
        m_callbacks.sampleRateDidChange(rate);
}
