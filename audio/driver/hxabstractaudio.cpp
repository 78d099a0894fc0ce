#include "audio/driver/hxabstractaudio.h"

#include "audio/driver/iaudioclient.h"
#include "audio/driver/ihxdeviceprocessor.h"
#include "core/hxtime.h"

#include <QtDebug>

namespace {
constexpr int DefaultWaitStepMs = 20;
constexpr int DefaultWaitSteps = 201;
constexpr double WaitDriverTimeNs = 3e9;

std::atomic<int> g_waitStepMs{DefaultWaitStepMs};
std::atomic<int> g_waitSteps{DefaultWaitSteps};
} // namespace

HxAbstractAudio::HxAbstractAudio(IAudioClient *client)
    : m_client(client)
{}

HxAbstractAudio::~HxAbstractAudio()
{
    // A period that never ended may still use these; a leak is the lesser harm.
    if (isStuck()) {
        for (std::unique_ptr<IHxDeviceProcessor> &device : m_keptDevices)
            (void)device.release();
        for (std::unique_ptr<float[]> &samples : m_keptSamples)
            (void)samples.release();
    }
}

void HxAbstractAudio::setIdleWaitLimits(int steps, int stepMs)
{
    g_waitSteps.store(steps > 0 ? steps : DefaultWaitSteps);
    g_waitStepMs.store(stepMs > 0 ? stepMs : DefaultWaitStepMs);
}

int HxAbstractAudio::idleWaitMs()
{
    return g_waitSteps.load() * g_waitStepMs.load();
}

const QList<int> &HxAbstractAudio::candidateRates()
{
    static const QList<int> rates{11025, 22050,  32000,  44100,  48000,  64000, 88200,
                                  96000, 128000, 176400, 192000, 352800, 384000};
    return rates;
}

// The driver the program falls back to when no saved or generic one is available: the
// software-clock driver, which every installation has.
QString HxAbstractAudio::fallbackDriverName()
{
    return QStringLiteral("Software Clock");
}

bool HxAbstractAudio::hasDriver() const
{
    return false;
}

bool HxAbstractAudio::hasSeparateInputDriver() const
{
    return false;
}

bool HxAbstractAudio::loadDefaultDriver()
{
    return setDriverName(fallbackDriverName());
}

QStringList HxAbstractAudio::driverNames() const
{
    return m_driverNames;
}

QString HxAbstractAudio::driverName() const
{
    const int index = driverIndex();
    return index >= 0 && index < m_driverNames.size() ? m_driverNames.at(index) : QString();
}

int HxAbstractAudio::driverIndex() const
{
    return 0;
}

bool HxAbstractAudio::setDriverName(const QString &name)
{
    const int index = driverNames().indexOf(name);
    return index >= 0 && setDriverIndex(index);
}

bool HxAbstractAudio::setDriverIndex(int index)
{
    const QString name
        = index >= 0 && index < m_driverNames.size() ? m_driverNames.at(index) : QString();
    if (name.isEmpty())
        return false;
    if (name == driverName())
        return true;
    holdProcessing();
    if (deviceProcessor()) {
        if (m_client)
            m_client->audioDeviceAboutToChange();
        deleteDeviceProcessor();
    }
    makeDeviceProcessor();
    if (m_client)
        m_client->audioDeviceChanged();
    releaseProcessing();
    return true;
}

bool HxAbstractAudio::loadFallbackDriver()
{
    return setDriverName(fallbackDriverName());
}

QStringList HxAbstractAudio::inputDriverNames() const
{
    return m_inputDriverNames;
}

QString HxAbstractAudio::inputDriverName() const
{
    const int index = inputDriverIndex();
    return index >= 0 && index < m_inputDriverNames.size() ? m_inputDriverNames.at(index)
                                                           : QString();
}

int HxAbstractAudio::inputDriverIndex() const
{
    return 0;
}

bool HxAbstractAudio::setInputDriverName(const QString &name)
{
    const int index = inputDriverNames().indexOf(name);
    return index >= 0 && setInputDriverIndex(index);
}

bool HxAbstractAudio::setInputDriverIndex(int)
{
    return false;
}

bool HxAbstractAudio::isInputChannelActive(int) const
{
    return true;
}

bool HxAbstractAudio::setInputChannelActive(int, bool)
{
    return true;
}

float *HxAbstractAudio::inputChannelBuffer(int)
{
    return nullptr;
}

QStringList HxAbstractAudio::inputChannelNames() const
{
    return m_inputChannelNames;
}

QString HxAbstractAudio::infoText() const
{
    return m_infoText;
}

bool HxAbstractAudio::isOutputChannelActive(int) const
{
    return true;
}

bool HxAbstractAudio::setOutputChannelActive(int, bool)
{
    return true;
}

float *HxAbstractAudio::outputChannelBuffer(int)
{
    return nullptr;
}

QList<ChannelSet> HxAbstractAudio::channelSets() const
{
    return m_channelSets;
}

QStringList HxAbstractAudio::clockSourceNames()
{
    return QStringList();
}

int HxAbstractAudio::clockSourceCount()
{
    return 0;
}

bool HxAbstractAudio::setClockSource(int)
{
    return false;
}

int HxAbstractAudio::currentClockSource()
{
    return 0;
}

QStringList HxAbstractAudio::sampleRateNames()
{
    sampleRateCount();
    QStringList names;
    for (int rate : qAsConst(m_sampleRates))
        names << QString::number(rate);
    return names;
}

int HxAbstractAudio::sampleRateCount()
{
    m_sampleRates = candidateRates();
    return m_sampleRates.size();
}

double HxAbstractAudio::sampleRate() const
{
    return m_sampleRate.load();
}

bool HxAbstractAudio::setSampleRate(double rate)
{
    m_sampleRate.store(rate);
    return false;
}

int HxAbstractAudio::sampleRateIndex()
{
    sampleRateCount();
    const double current = sampleRate();
    for (int i = 0; i < m_sampleRates.size(); ++i) {
        if (double(m_sampleRates.at(i)) == current)
            return i;
    }
    return 0;
}

double HxAbstractAudio::sampleRateAt(int index)
{
    sampleRateCount();
    return index >= 0 && index < m_sampleRates.size() ? double(m_sampleRates.at(index)) : 0.0;
}

int HxAbstractAudio::inputLatency()
{
    return 0;
}

int HxAbstractAudio::outputLatency()
{
    return 0;
}

bool HxAbstractAudio::showControlPanel()
{
    return false;
}

bool HxAbstractAudio::hasControlPanel() const
{
    return false;
}

double HxAbstractAudio::samplePosition() const
{
    return 0.0;
}

double HxAbstractAudio::systemTimeNs() const
{
    return 0.0;
}

bool HxAbstractAudio::isSuspended() const
{
    return m_suspended.load() || m_held.load();
}

void HxAbstractAudio::setSuspended(bool suspended)
{
    if (suspended == m_suspended.load())
        return;
    // The busy count is never reset here: a period that is still running owns it, and
    // clearing it would let a later suspension believe that period had ended.
    m_suspended.store(suspended);
    if (suspended)
        waitForIdle();
}

void HxAbstractAudio::holdProcessing()
{
    m_held.store(true);
    waitForIdle();
}

void HxAbstractAudio::releaseProcessing()
{
    m_held.store(false);
}

bool HxAbstractAudio::waitForIdle()
{
    // Sequentially consistent with the callback: it raises the count before it reads the
    // suspended flags, so either it sees them set or this sees its count.
    if (m_busy.load() <= 0) {
        m_stalled.store(false);
        freeKeptIfIdle();
        return true;
    }
    // That period was waited for once already; the program goes on without it.
    if (m_stalled.load())
        return false;
    const int steps = g_waitSteps.load();
    const int stepMs = g_waitStepMs.load();
    const double start = systemTimeNs();
    for (int i = 0; i < steps; ++i) {
        if (m_busy.load() <= 0 || systemTimeNs() > start + WaitDriverTimeNs)
            break;
        sleepMs(stepMs);
    }
    // The period may be finishing just now (its graph has run; it only converts its
    // outputs, which never waits): that end is waited for.
    for (;;) {
        if (m_busy.load() <= 0)
            return true;
        int open = Open;
        if (m_periodClaim.compare_exchange_strong(open, Abandoned))
            break;
        sleepMs(1);
    }
    // The period stopped mid-way and may never end: waiting on would hang the window, the
    // stop and the termination signal with it. What it may still use is kept instead, and
    // it writes nothing more when it comes back.
    m_stalled.store(true);
    qWarning("HxAbstractAudio: a buffer period has not ended; the driver is taken as stalled");
    return false;
}

bool HxAbstractAudio::claimPeriodEnd()
{
    int open = Open;
    if (m_periodClaim.compare_exchange_strong(open, Finishing))
        return true;
    // Given up on: the next period decides afresh. No suspension looks at the claim again
    // before this period has left, since it counts as stalled until then.
    m_periodClaim.store(Open);
    return false;
}

void HxAbstractAudio::keepOrFree(std::unique_ptr<IHxDeviceProcessor> device)
{
    if (device && isStuck())
        m_keptDevices.push_back(std::move(device));
}

void HxAbstractAudio::keepOrFree(std::unique_ptr<float[]> samples)
{
    if (samples && isStuck())
        m_keptSamples.push_back(std::move(samples));
}

bool HxAbstractAudio::isStuck() const
{
    // Periods that start while processing is off touch neither the device processor nor
    // the graph's buffers; only the stalled one, still counted, may.
    return m_stalled.load() && m_busy.load() > 0;
}

void HxAbstractAudio::freeKeptIfIdle()
{
    // A period that starts from now on cannot reach them: they were unpublished first.
    if (m_busy.load() > 0)
        return;
    m_keptDevices.clear();
    m_keptSamples.clear();
}

bool HxAbstractAudio::canSelectBufferSize() const
{
    return false;
}

bool HxAbstractAudio::resetBufferSize()
{
    return setBufferSizeName(QStringLiteral("1024"));
}

QStringList HxAbstractAudio::bufferSizeNames() const
{
    return QStringList();
}

QString HxAbstractAudio::bufferSizeName() const
{
    const QStringList names = bufferSizeNames();
    const int index = bufferSizeIndex();
    return index >= 0 && index < names.size() ? names.at(index) : QString();
}

int HxAbstractAudio::bufferSizeIndex() const
{
    return 0;
}

bool HxAbstractAudio::setBufferSizeIndex(int)
{
    return false;
}

bool HxAbstractAudio::setBufferSizeName(const QString &name)
{
    const int index = bufferSizeNames().indexOf(name);
    return index >= 0 && setBufferSizeIndex(index);
}

void HxAbstractAudio::announceDeviceChange()
{
    if (m_client)
        m_client->audioDeviceAboutToChange();
}

int HxAbstractAudio::bufferSize() const
{
    // Relaxed: a lone size; nothing else is read through it.
    return m_bufferSize.load(std::memory_order_relaxed);
}

void HxAbstractAudio::runDevice()
{
    if (m_busy.fetch_add(1) == 0 && !isSuspended()) {
        if (IHxDeviceProcessor *device = currentDevice())
            device->processBuffer();
    }
    m_busy.fetch_sub(1);
}

void HxAbstractAudio::setDeviceFactory(DeviceFactory factory)
{
    m_deviceFactory = std::move(factory);
}

IHxDeviceProcessor *HxAbstractAudio::deviceProcessor() const
{
    return m_deviceOwner.get();
}

void HxAbstractAudio::makeDeviceProcessor()
{
    deleteDeviceProcessor();
    if (m_deviceFactory)
        m_deviceOwner = m_deviceFactory(this);
    // Release: the device is complete before a period can find it.
    m_device.store(m_deviceOwner.get(), std::memory_order_release);
}

void HxAbstractAudio::deleteDeviceProcessor()
{
    keepOrFree(takeDeviceProcessor());
}

std::unique_ptr<IHxDeviceProcessor> HxAbstractAudio::takeDeviceProcessor()
{
    // Release: pairs with the periods' acquire load, as the store that published it.
    m_device.store(nullptr, std::memory_order_release);
    return std::move(m_deviceOwner);
}
