#include "audio/mixer/hxaudiomixer.h"

#include "audio/driver/hxabstractaudio.h"
#include "audio/driver/hxaudiodevice.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/mixer/hxaudiochannel.h"
#include "audio/transport/hxtransport.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QTimerEvent>

namespace {

using Locker = std::lock_guard<std::recursive_mutex>;

const QString AudioText = QStringLiteral("AUDIO");

HxAudioProcess *asProcess(HxBus *bus)
{
    return qobject_cast<HxAudioProcess *>(bus);
}

HxMediaDevice *findAudioDevice()
{
    HxMediaDevices *devices = HxMediaDevices::instance();
    return devices ? devices->findDevice(HxMediaDevice::AudioType, AudioText, {}) : nullptr;
}

} // namespace

HxAudioMixer::HxAudioMixer(HxObject *owner)
    : QThread(nullptr)
    , HxObject(owner)
    , HxSingleton<HxAudioMixer>(this)
{
    setClassName("HxAudioMixer");
    setObjectName(QStringLiteral("mixer thread")); // Qt names the thread after it on start
    m_meterTimer = startTimer(MeterIntervalMs, Qt::CoarseTimer);
    if (HxAudioSys *system = HxAudioSys::instance())
        system->setMixer(this);
    connectAudioDevice();
    start(QThread::NormalPriority);
}

HxAudioMixer::~HxAudioMixer()
{
    // The thread object must not go while its thread runs: ask it to stop and wait for it.
    quit();
    if (!wait(StopWaitMs)) {
        qWarning("HxAudioMixer: the mixer thread did not stop within %d ms; still waiting",
                 StopWaitMs);
        wait();
    }
    // Acquire: pairs with the end of run(). Qt's wait is invisible to the thread sanitizer,
    // this hand-over is not.
    (void)m_threadEnded.load(std::memory_order_acquire);
    if (HxAudioSys *system = HxAudioSys::instance()) {
        if (system->mixer() == this)
            system->setMixer(nullptr);
    }
    killTimer(m_meterTimer);
    m_meterTimer = 0;
    for (;;) {
        HxAudioChannel *channel = nullptr;
        {
            const Locker locker(m_mutex);
            if (m_channels.isEmpty())
                break;
            channel = m_channels.first();
        }
        removeChannel(channel);
    }
    setOutputBus(nullptr);
    setInputBus(nullptr);
}

HxAudioChannel *HxAudioMixer::addChannel(HxAudioChannel *channel, int kind, HxObject *owner)
{
    bool defaultOutputChanged = false;
    {
        const Locker locker(m_mutex);
        if (!channel)
            channel = new HxAudioChannel(kind, owner);
        if (!m_channels.contains(channel)) {
            m_channels.append(channel);
            channel->retain();
        }
        if (!m_defaultInput && channel->kind() == HxAudioChannel::DefaultInputKind) {
            m_defaultInput = channel;
        } else if (!m_defaultOutput && channel->kind() == HxAudioChannel::DefaultOutputKind) {
            m_defaultOutput = channel;
            defaultOutputChanged = true;
        }
    }
    if (defaultOutputChanged)
        emit mixerDefaultOutputChannelChanged();
    if (HxAudioSys *system = HxAudioSys::instance())
        system->mixerChannelsChanged();
    emit mixerChannelsHaveChanged();
    return channel;
}

void HxAudioMixer::removeChannel(HxAudioChannel *channel)
{
    if (!channel)
        return;
    HxAudioSys *system = HxAudioSys::instance();
    {
        const Locker locker(m_mutex);
        if (system)
            system->suspend();
        const auto firstOfKind = [this](int kind) -> HxAudioChannel * {
            for (HxAudioChannel *c : qAsConst(m_channels)) {
                if (c->kind() == kind)
                    return c;
            }
            return nullptr;
        };
        if (channel == m_defaultInput) {
            m_defaultInput = nullptr;
            m_channels.removeAll(channel);
            channel->release();
            m_defaultInput = firstOfKind(HxAudioChannel::DefaultInputKind);
        } else if (channel == m_defaultOutput) {
            m_defaultOutput = nullptr;
            m_channels.removeAll(channel);
            channel->release();
            m_defaultOutput = firstOfKind(HxAudioChannel::DefaultOutputKind);
        } else {
            const int occurrences = m_channels.removeAll(channel);
            for (int i = 0; i < occurrences; ++i)
                channel->release();
        }
        if (system)
            system->resume();
    }
    if (system)
        system->mixerChannelsChanged();
}

QList<HxAudioChannel *> HxAudioMixer::channels() const
{
    const Locker locker(m_mutex);
    return m_channels;
}

HxAudioChannel *HxAudioMixer::defaultInputChannel() const
{
    return m_defaultInput.data();
}

HxAudioChannel *HxAudioMixer::defaultOutputChannel() const
{
    return m_defaultOutput.data();
}

void HxAudioMixer::createDefaultOutputChannel()
{
    if (m_defaultOutput)
        return;
    HxMediaDevice *device = findAudioDevice();
    if (!device)
        return;
    const QStringList ports = device->outputPortNames();
    HxBus *bus = ports.isEmpty() ? nullptr : device->busForOutputPort(ports.first());
    HxAudioProcess *busProcess = asProcess(bus);
    if (!busProcess)
        return;
    HxAudioChannel *channel = addChannel(nullptr, HxAudioChannel::DefaultOutputKind, this);
    channel->setMeteringEnabled(true);
    channel->setLabel("Default Stereo Output");
    channel->setName(QStringLiteral("Stereo Out"));
    busProcess->addSource(channel, false, 0);
    channel->connectToDefaultOutput();
    setOutputBus(bus);
    // The mixer's own reference stays.
    channel->release();
}

void HxAudioMixer::connectAudioDevice()
{
    HxMediaDevice *device = findAudioDevice();
    if (!device) {
        m_audioDevice = nullptr;
        setInputBus(nullptr);
        setOutputBus(nullptr);
        return;
    }
    m_audioDevice = dynamic_cast<HxAudioDevice *>(device);
    // Without a default channel there is nothing to feed or to play, so no bus is taken
    // (taking one switches the driver's channels on).
    if (HxAudioChannel *input = m_defaultInput.data()) {
        const QStringList ports = device->inputPortNames();
        HxBus *bus = ports.isEmpty() ? nullptr : device->busForInputPort(ports.first());
        if (bus != m_inputBus) {
            if (HxAudioProcess *old = asProcess(m_inputBus))
                input->removeSource(old);
            if (HxAudioProcess *fresh = asProcess(bus))
                input->addSource(fresh, true, 0);
            setInputBus(bus);
        }
    }
    if (HxAudioChannel *output = m_defaultOutput.data()) {
        const QStringList ports = device->outputPortNames();
        HxBus *bus = ports.isEmpty() ? nullptr : device->busForOutputPort(ports.first());
        if (bus != m_outputBus) {
            if (HxAudioProcess *old = asProcess(m_outputBus))
                old->removeSource(output);
            if (HxAudioProcess *fresh = asProcess(bus))
                fresh->addSource(output, false, 0);
            setOutputBus(bus);
        }
    }
}

HxBusNode *HxAudioMixer::defaultOutputPort() const
{
    HxAudioSys *system = HxAudioSys::instance();
    HxAudioChannel *output = m_defaultOutput.data();
    if (!system || !output || !system->audioDevice())
        return nullptr;
    return system->outputPortFedBy(output);
}

QString HxAudioMixer::outputPortName() const
{
    HxBusNode *port = defaultOutputPort();
    HxAudioSys *system = HxAudioSys::instance();
    HxAudioDevice *device = system ? system->audioDevice() : nullptr;
    if (!port || !device)
        return QString();
    return HxMediaDevices::fullPortName(device->deviceName(), port->name());
}

HxBus *HxAudioMixer::setOutputPort(const QString &fullName)
{
    HxAudioSys *system = HxAudioSys::instance();
    HxMediaDevices *devices = HxMediaDevices::instance();
    if (fullName.isEmpty() || !system || !devices)
        return nullptr;
    HxMediaDevice *device = devices->deviceForPortName(fullName, HxMediaDevice::AudioType);
    if (!device)
        return nullptr;
    HxBus *bus = device->busForOutputPort(devices->stripDeviceName(fullName));
    if (!bus)
        return nullptr;

    // Inside an open bracket of the audio system the driver is already stopped, and
    // resuming it here would restart it under that bracket's feet.
    HxAbstractAudio *driver = system->driver();
    const bool suspendDriver = driver && !driver->isSuspendedBySystem();
    if (suspendDriver)
        driver->setSuspended(true);
    const HxBusNode *current = defaultOutputPort();
    HxBus *old = current ? current->bus() : m_outputBus;
    if (old != bus) {
        HxAudioChannel *output = m_defaultOutput.data();
        if (HxAudioProcess *oldProcess = asProcess(old)) {
            if (output)
                oldProcess->removeSource(output);
        }
        if (HxAudioProcess *newProcess = asProcess(bus)) {
            if (output)
                newProcess->addSource(output, false, 0);
        }
        // The device brackets its release with the audio system, whose resume lets the
        // driver run again, so the release comes once the rewiring is done. While the old
        // bus is the mixer's output bus, the mixer's reference keeps it alive until
        // setOutputBus() below.
        if (old) {
            if (HxAudioDevice *audioDevice = system->audioDevice())
                audioDevice->releaseBus(old);
        }
        setOutputBus(bus);
    }
    if (suspendDriver)
        driver->setSuspended(false);
    return m_outputBus;
}

void HxAudioMixer::setOutputBus(HxBus *bus)
{
    if (bus == m_outputBus)
        return;
    HxBus *previous = m_outputBus;
    m_outputBus = bus;
    if (bus)
        bus->retain();
    if (previous)
        previous->release();
}

void HxAudioMixer::setInputBus(HxBus *bus)
{
    if (bus == m_inputBus)
        return;
    HxBus *previous = m_inputBus;
    m_inputBus = bus;
    if (bus)
        bus->retain();
    if (previous)
        previous->release();
}

void HxAudioMixer::addWorkProcess(HxAudioProcess *process)
{
    const Locker locker(m_mutex);
    if (process && !m_workList.contains(process)) {
        m_workList.append(process);
        m_workWake.signal();
    }
}

void HxAudioMixer::removeWorkProcess(HxAudioProcess *process)
{
    const Locker locker(m_mutex);
    if (m_workList.removeAll(process) > 0)
        m_workWake.signal();
}

void HxAudioMixer::followWorkList(QTimer &timer)
{
    bool work = false;
    {
        const Locker locker(m_mutex);
        work = !m_workList.isEmpty();
    }
    if (!work)
        timer.stop();
    else if (!timer.isActive())
        timer.start();
}

void HxAudioMixer::fallOffMeters()
{
    const Locker locker(m_mutex);
    const float step = float(m_fallOffStep);
    for (HxAudioChannel *channel : qAsConst(m_channels))
        channel->meterFallOff(step);
}

void HxAudioMixer::threadWork()
{
    if (!hasTransport())
        return;
    const Locker locker(m_mutex);
    for (HxAudioProcess *process : qAsConst(m_workList))
        process->backgroundWork();
}

void HxAudioMixer::run()
{
    QTimer timer;
    timer.setInterval(WorkIntervalMs);
    // Called directly, so the work runs here on the mixer thread and not on the GUI thread
    // where the mixer object lives. The timer is the connection's context: a connection to
    // the mixer object would change that object's connection lists from this thread.
    connect(
        &timer, &QTimer::timeout, &timer, [this] { threadWork(); }, Qt::DirectConnection);
    // The timer runs only while the work list holds a process. The list's changes wake this
    // loop through an event it watches: a queued call from the GUI thread would hand its
    // functor over inside Qt, where the thread sanitizer cannot follow it.
    QSocketNotifier notifier(m_workWake.descriptor(), QSocketNotifier::Read);
    connect(
        &notifier, &QSocketNotifier::activated, &timer,
        [this, &timer] {
            if (m_workWake.takeSignal())
                followWorkList(timer);
        },
        Qt::DirectConnection);
    m_workWake.takeSignal();
    followWorkList(timer);
    exec();
    // Release: what this thread made, Qt's own thread data included, is handed over to
    // the destructor, which frees it.
    m_threadEnded.store(true, std::memory_order_release);
}

void HxAudioMixer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_meterTimer && hasTransport())
        fallOffMeters();
}

bool HxAudioMixer::hasTransport()
{
    // The singleton pointer is atomic, so the mixer thread may ask it too.
    return HxTransport::instance() != nullptr;
}
