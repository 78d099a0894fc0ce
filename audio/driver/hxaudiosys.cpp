#include "audio/driver/hxaudiosys.h"

#include "audio/driver/asiodriverlist.h"
#include "audio/driver/hxabstractaudio.h"
#include "audio/driver/hxasio.h"
#include "audio/driver/hxaudiodevice.h"
#include "audio/driver/ihxaudiosyslistener.h"
#include "audio/driver/ihxdriverchoicelistener.h"
#include "audio/graph/hxaudioprocess.h"
#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/mixer/hxaudiomixer.h"
#include "audio/transport/hxaudioclock.h"
#include "audio/transport/hxtransport.h"
#include "core/hxhelpers.h"
#include "core/hxsettingsfile.h"

#include <QCoreApplication>
#include <QScopedValueRollback>
#include <QSettings>

#include <cmath>

namespace {

const char DriverKey[] = "audio/driver";
const char InputDriverKey[] = "audio/inputdriver";
const char BufferSizeKey[] = "audio/buffersize";

// A NaN on either side counts as a change.
bool rateDiffers(double a, double b)
{
    return std::isnan(a) || std::isnan(b) || a != b;
}

} // namespace

HxAudioSys::HxAudioSys(HxObject *owner, bool startSuspended, DriverFactory factory)
    : HxObject(owner)
    , HxSingleton<HxAudioSys>(this)
{
    setClassName("HxAudioSys");
    if (factory)
        m_driver = factory(this, this);
    else
        m_driver = std::make_unique<HxAsio>(this, this);
    if (m_driver) {
        m_driver->setDeviceFactory([this](HxAbstractAudio *driver) {
            return std::make_unique<HxAudioDevice>(driver, this);
        });
    }
    // Release: the driver is complete before a period can find it.
    m_live.store(m_driver.get(), std::memory_order_release);
    if (HxTransport *transport = HxTransport::instance()) {
        // The transport swaps clocks inside this system's bracket, so no driver period reads
        // a clock while it is replaced.
        transport->setSuspendBracket([this] { suspend(); }, [this] { resume(); });
        if (m_driver)
            transport->setClock(new HxAudioClock(m_driver.get()));
    }
    loadSettings(startSuspended);
}

HxAudioSys::~HxAudioSys()
{
    saveSettings();
    m_listeners.clear();
    m_processes.clear();
    // A driver set aside with a stalled period goes now if that period has ended; a
    // period still running keeps it, leaked.
    if (m_stalledDriver && m_stalledDriver->isStuck())
        (void)m_stalledDriver.release();
    m_stalledDriver.reset();
}

void HxAudioSys::nextCycle()
{
    // Relaxed: a counter; processes only compare it for change.
    m_cycle.fetch_add(1, std::memory_order_relaxed);
}

bool HxAudioSys::setDriverName(const QString &name)
{
    if (!m_driver)
        return false;
    const QStringList names = m_driver->driverNames();
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i) == name)
            return setDriverIndex(i);
    }
    return false;
}

bool HxAudioSys::setDriverIndex(int index)
{
    if (!m_driver)
        return false;
    const QStringList names = m_driver->driverNames();
    if (index < 0 || index >= names.size())
        return false;
    const bool running = m_driver->setDriverIndex(index);
    recordChoice(names.at(index), running, m_driver->loadError());
    return running;
}

bool HxAudioSys::setInputDriverName(const QString &name)
{
    if (!m_driver)
        return false;
    const QStringList names = m_driver->inputDriverNames();
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i) == name)
            return setInputDriverIndex(i);
    }
    return false;
}

bool HxAudioSys::setInputDriverIndex(int index)
{
    return m_driver && m_driver->setInputDriverIndex(index);
}

void HxAudioSys::setMixer(HxAudioMixer *mixer)
{
    m_mixer = mixer;
}

bool HxAudioSys::setSampleRate(double rate)
{
    if (!m_driver)
        return false;
    // The matching resume compares the rate and tells every process, so no effect runs
    // on at a stale rate.
    suspend();
    const bool changed = m_driver->setSampleRate(rate);
    resume();
    // A driver may answer a rate change with messages of its own (a reset request, a rate
    // it settled on). They are let in only once no bracket is open, since a handler that
    // ran while the graph is stopped half-way could change it under the bracket's feet;
    // what they changed reaches the processes through one more bracket.
    if (changed && m_suspendCount == 0) {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (m_driver && m_suspendCount == 0 && rateDiffers(m_driver->sampleRate(), m_storedRate)) {
            suspend();
            resume();
        }
    }
    return changed;
}

double HxAudioSys::sampleRate() const
{
    // Acquire: pairs with the release that published the driver.
    const HxAbstractAudio *driver = m_live.load(std::memory_order_acquire);
    return driver ? driver->sampleRate() : DefaultSampleRate;
}

int HxAudioSys::blockSize() const
{
    // Relaxed: a lone size.
    const int override = m_blockSizeOverride.load(std::memory_order_relaxed);
    if (override > 0)
        return override;
    // Acquire: pairs with the release that publishes a fully set-up driver.
    const HxAbstractAudio *driver = m_live.load(std::memory_order_acquire);
    return driver ? driver->bufferSize() : DefaultBlockSize;
}

void HxAudioSys::setBlockSize(int frames)
{
    suspend();
    forEachProcess([frames](HxAudioProcess *process) { process->setBlockSize(frames); });
    resume();
}

// Nothing in the program sets an override, so the audio device's block adapter stays idle.
void HxAudioSys::setBlockSizeOverride(int frames)
{
    suspend();
    // Relaxed: a lone size.
    m_blockSizeOverride.store(frames, std::memory_order_relaxed);
    const int driverSize = m_driver ? m_driver->bufferSize() : DefaultBlockSize;
    if (frames != driverSize)
        forEachProcess([](HxAudioProcess *process) { process->bufferSizeChanged(); });
    // The adapter's buffers are made here, not in the callback.
    if (HxAudioDevice *device = audioDevice())
        device->prepareBlockAdapter(frames);
    resume();
}

int HxAudioSys::blockSizeOverride() const
{
    // Relaxed: a lone size.
    return m_blockSizeOverride.load(std::memory_order_relaxed);
}

void HxAudioSys::registerProcess(HxAudioProcess *process)
{
    if (!process || m_processes.contains(process))
        return;
    m_processes << process;
    if (m_iterating)
        m_listChanged = true;
}

void HxAudioSys::unregisterProcess(HxAudioProcess *process)
{
    if (!m_processes.contains(process))
        return;
    m_processes.removeAll(process);
    if (m_iterating) {
        m_listChanged = true;
        return;
    }
    const QScopedValueRollback<bool> iterating(m_iterating, true);
    bool again = true;
    while (again) {
        again = false;
        const QList<HxAudioProcess *> snapshot = m_processes;
        for (HxAudioProcess *other : snapshot) {
            // A process unregistered meanwhile may be gone already.
            if (m_listChanged && !m_processes.contains(other))
                continue;
            other->sourceDestroyed(process);
        }
        if (m_listChanged) {
            m_listChanged = false;
            again = true;
        }
    }
}

void HxAudioSys::suspend()
{
    if (++m_suspendCount == 1 && m_driver)
        m_driver->setSuspended(true);
}

void HxAudioSys::resume()
{
    if (m_suspendCount <= 0)
        return;
    if (m_suspendCount == 1 && m_driver) {
        if (m_driver->driverName() != m_storedName)
            audioDeviceChanged();
        const int size = m_driver->bufferSize();
        if (size != m_storedBufferSize) {
            m_storedBufferSize = size;
            forEachProcess([](HxAudioProcess *process) { process->bufferSizeChanged(); });
        }
        const double rate = m_driver->sampleRate();
        if (rateDiffers(rate, m_storedRate)) {
            m_storedRate = rate;
            forEachProcess([](HxAudioProcess *process) { process->sampleRateChanged(); });
        }
        m_driver->setSuspended(false);
    }
    --m_suspendCount;
}

std::int64_t HxAudioSys::cycle() const
{
    // Relaxed: a counter compared only for change.
    return m_cycle.load(std::memory_order_relaxed);
}

void HxAudioSys::mixerChannelsChanged() {}

void HxAudioSys::setProcessingHeld(bool held)
{
    if (HxAudioDevice *device = audioDevice())
        device->setProcessingHeld(held);
}

bool HxAudioSys::isSaveBlocked() const
{
    return m_saveBlocked;
}

HxAudioDevice *HxAudioSys::audioDevice() const
{
    HxMediaDevices *devices = HxMediaDevices::instance();
    if (!devices)
        return nullptr;
    return dynamic_cast<HxAudioDevice *>(devices->firstDeviceOfType(HxMediaDevice::AudioType));
}

HxBusNode *HxAudioSys::defaultOutputPort() const
{
    return m_mixer ? m_mixer->defaultOutputPort() : nullptr;
}

HxBusNode *HxAudioSys::outputPortFedBy(HxAudioProcess *source) const
{
    HxAudioDevice *device = audioDevice();
    if (!device || !source)
        return nullptr;
    for (HxBusNode *port : device->ports()) {
        auto *bus = qobject_cast<HxAudioProcess *>(port->bus());
        if (bus && bus->sources(0).contains(source))
            return port;
    }
    return nullptr;
}

// Nothing calls it: a change of driver, size or rate reaches the processes through resume().
void HxAudioSys::notifyListeners()
{
    const QList<IHxAudioSysListener *> listeners = m_listeners;
    for (IHxAudioSysListener *listener : listeners)
        listener->audioSystemChanged();
}

bool HxAudioSys::hasDriver() const
{
    return m_driver && m_driver->hasDriver();
}

void HxAudioSys::addListener(IHxAudioSysListener *listener)
{
    m_listeners << listener;
}

void HxAudioSys::removeListener(IHxAudioSysListener *listener)
{
    m_listeners.removeAll(listener);
}

QStringList HxAudioSys::takeUnloggedNotices()
{
    QStringList taken;
    taken.swap(m_unloggedNotices);
    return taken;
}

void HxAudioSys::addChoiceListener(IHxDriverChoiceListener *listener)
{
    if (listener && !m_choiceListeners.contains(listener))
        m_choiceListeners << listener;
}

void HxAudioSys::removeChoiceListener(IHxDriverChoiceListener *listener)
{
    m_choiceListeners.removeAll(listener);
}

QString HxAudioSys::shownName(const QString &driverName)
{
    return elideMiddle(oneLineText(driverName), MaxShownNameChars);
}

void HxAudioSys::recordChoice(const QString &name, bool running, const QString &failure,
                              Failure how)
{
    m_choice = name;
    m_choiceFailure.clear();
    if (!running) {
        m_choiceFailure = failureText(failure);
        tellFailure(name, m_choiceFailure, how);
    }
    tellChoiceListeners();
}

QString HxAudioSys::failureText(const QString &failure)
{
    // The driver's words are outside text: one line, and never a format.
    const QString text = oneLineText(failure.trimmed());
    return text.isEmpty() ? QStringLiteral("The driver could not start.") : text;
}

void HxAudioSys::tellChoiceListeners()
{
    const QList<IHxDriverChoiceListener *> listeners = m_choiceListeners;
    for (IHxDriverChoiceListener *listener : listeners) {
        if (m_choiceListeners.contains(listener))
            listener->driverChoiceChanged();
    }
}

void HxAudioSys::tellFailure(const QString &name, const QString &failure, Failure how)
{
    const QString told = name + QLatin1Char('\n') + failure;
    if (m_toldFailures.contains(told) || m_toldFailures.size() >= MaxToldFailures)
        return;
    m_toldFailures << told;
    // The driver's words may end without a full stop; the line goes on with a sentence of
    // its own.
    QString reason = failure;
    if (!reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1Char('!'))
        && !reason.endsWith(QLatin1Char('?')))
        reason += QLatin1Char('.');
    const QString standIn = m_driver && m_driver->hasDriver() ? m_driver->driverName() : QString();
    const QString line
        = QStringLiteral("HxAudioSys: the audio driver \"") + shownName(name)
          + (how == Failure::AtStart ? QStringLiteral("\" could not start: ")
                                     : QStringLiteral("\" stopped and could not start again: "))
          + reason
          + (standIn.isEmpty() ? QStringLiteral(" No driver runs in its place.")
                               : QStringLiteral(" \"") + shownName(standIn)
                                     + QStringLiteral("\" runs in its place."))
          + QStringLiteral(" The choice is kept for the next start.");
    qWarning("%s", qPrintable(line));
    if (m_unloggedNotices.size() >= MaxUnloggedNotices)
        m_unloggedNotices.removeFirst();
    m_unloggedNotices << line;
}

void HxAudioSys::choose(const QStringList &names, const QString &saved,
                        const std::function<bool(const QString &)> &load,
                        const std::function<bool()> &fallback)
{
    // The saved name counts only when it is installed under exactly that spelling.
    if (!saved.isEmpty()) {
        for (const QString &name : names) {
            if (name == saved) {
                if (load(name))
                    return;
                break;
            }
        }
    }
    if (fallback())
        return;
    for (const QString &name : names) {
        if (load(name))
            return;
    }
}

void HxAudioSys::loadSettings(bool suspendFirst)
{
    if (suspendFirst)
        suspend();
    if (!m_driver)
        return;
    if (!m_saveBlocked) {
        const std::shared_ptr<QSettings> settings = HxSettingsFile::open();
        HxAbstractAudio *driver = m_driver.get();
        // The stored driver is the person's choice, and stays so when it cannot start now
        // (a sound server not yet running, an interface unplugged): the driver that runs in
        // its place is only a stand-in, and the reason is told.
        const QString saved = settings->value(DriverKey).toString();
        bool running = false;
        QString failure;
        if (!saved.isEmpty()) {
            if (driver->driverNames().contains(saved)) {
                running = driver->setDriverName(saved);
                failure = driver->loadError();
            } else {
                failure = QStringLiteral("It is not installed.");
            }
        }
        if (!running) {
            choose(
                driver->driverNames(), QString(),
                [driver](const QString &name) { return driver->setDriverName(name); },
                [driver] { return driver->loadDefaultDriver(); });
        }
        if (!saved.isEmpty())
            recordChoice(saved, running, failure);
        if (driver->hasSeparateInputDriver()) {
            choose(
                driver->inputDriverNames(), settings->value(InputDriverKey).toString(),
                [driver](const QString &name) { return driver->setInputDriverName(name); },
                [driver] { return driver->loadFallbackDriver(); });
        }
        if (driver->canSelectBufferSize()) {
            choose(
                driver->bufferSizeNames(), settings->value(BufferSizeKey).toString(),
                [driver](const QString &name) { return driver->setBufferSizeName(name); },
                [driver] { return driver->resetBufferSize(); });
        }
    }
    m_storedRate = m_driver->sampleRate();
    m_storedBufferSize = m_driver->bufferSize();
}

void HxAudioSys::saveSettings()
{
    if (!m_driver)
        return;
    m_driver->setSuspended(true);
    if (!m_saveBlocked) {
        const std::shared_ptr<QSettings> settings = HxSettingsFile::open();
        // The person's choice stays, whatever runs in its place. Without a choice the
        // driver that runs becomes it; without either an earlier entry stays.
        QString choice = m_choice;
        if (choice.isEmpty() && m_driver->hasDriver())
            choice = m_driver->driverName();
        if (!choice.isEmpty())
            settings->setValue(DriverKey, choice);
        if (m_driver->hasSeparateInputDriver() && !m_driver->inputDriverName().isEmpty())
            settings->setValue(InputDriverKey, m_driver->inputDriverName());
        if (m_driver->canSelectBufferSize())
            settings->setValue(BufferSizeKey, m_driver->bufferSizeName());
        HxSettingsFile::write(*settings);
    }
    deleteDriver();
}

void HxAudioSys::deleteDriver()
{
    if (!m_driver)
        return;
    if (HxTransport *transport = HxTransport::instance()) {
        // The transport's clock reads the driver object: it goes first, and with it the
        // bracket that names this system.
        transport->setClock(nullptr);
        transport->setSuspendBracket({}, {});
    }
    m_driver->setSuspended(true);
    // Release: pairs with the periods' acquire load, as the store that published it.
    m_live.store(nullptr, std::memory_order_release);
    if (m_driver->isStuck()) {
        // A period that never ended still runs inside the driver object, and stopping a
        // driver whose server hangs may hang too: it is set aside whole, neither stopped
        // nor freed, so the stop goes on.
        m_stalledDriver = std::move(m_driver);
        return;
    }
    // Its audio device holds a reference to this system; it goes with the driver object.
    m_driver.reset();
}

void HxAudioSys::driverResetFailed(const QString &driverName, const QString &reason)
{
    // The chosen driver (or the one that ran without a choice) stopped mid-session: told as
    // a start that failed, and the choice is kept. A stand-in that stops is told too, and
    // the choice stays the person's.
    if (m_choice.isEmpty() || m_choice == driverName) {
        recordChoice(driverName, false, reason, Failure::AfterReset);
        return;
    }
    tellFailure(driverName, failureText(reason), Failure::AfterReset);
    tellChoiceListeners();
}

void HxAudioSys::audioDeviceChanged()
{
    if (!m_driver) {
        // Called from inside the driver object's constructor through a factory: nothing to
        // read yet.
        return;
    }
    m_storedName = m_driver->driverName();
    const int size = m_driver->bufferSize();
    const bool sizeChanged = size != m_storedBufferSize;
    m_storedBufferSize = size;
    const double rate = m_driver->sampleRate();
    const bool rateChanged = rateDiffers(rate, m_storedRate);
    m_storedRate = rate;
    // The counter starts again; processes forget their last cycle so none answers a
    // block from before the change.
    m_cycle.store(0, std::memory_order_relaxed);
    forEachProcess([](HxAudioProcess *process) { process->forgetLastCycle(); });
    // The default channels move to the new device's first ports before the processes
    // hear of the change.
    if (m_mixer)
        m_mixer->connectAudioDevice();
    forEachProcess([sizeChanged, rateChanged](HxAudioProcess *process) {
        process->audioSettingsChanged();
        if (sizeChanged)
            process->bufferSizeChanged();
        if (rateChanged)
            process->sampleRateChanged();
    });
}

template<typename Apply> void HxAudioSys::forEachProcess(Apply apply)
{
    const QList<HxAudioProcess *> snapshot = m_processes;
    for (HxAudioProcess *process : snapshot) {
        // A process unregistered by an earlier step of this walk is gone.
        if (m_processes.contains(process))
            apply(process);
    }
}
