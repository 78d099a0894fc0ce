#include "audio/graph/hxaudioprocess.h"

#include "audio/driver/hxabstractaudio.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/graph/hxaudioport.h"
#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxmediadevice.h"
#include "audio/graph/hxpinnode.h"
#include "audio/graph/ihxaudioprocessobserver.h"
#include "core/hxtime.h"

#include <QScopedValueRollback>
#include <QtGlobal>

#include <algorithm>

namespace {

// The process whose detach is running right now (GUI thread only).
HxAudioProcess *g_detaching = nullptr;

} // namespace

HxAudioProcess::HxAudioProcess(HxMediaDevice *device, HxObject *owner)
    : HxBus(device, owner)
{
    setClassName("HxAudioProcess");
    qRegisterMetaType<HxAudioProcess *>();
    auto *port = new HxAudioPort(1, 1, this);
    port->setName(QStringLiteral("Audio Input"));
    port->setIndex(0);
    m_ports << port;
    if (device)
        setName(device->deviceName());
    m_audioSys = HxAudioSys::instance();
    m_blockSize = m_audioSys ? m_audioSys->blockSize() : 0;
    m_output = std::make_unique<HxAudioBuffer>(m_blockSize, 0);
    if (m_audioSys) {
        m_audioSys->registerProcess(this);
        m_audioSys->retain();
    }
}

HxAudioProcess::~HxAudioProcess()
{
    detachFromGraph();
}

bool HxAudioProcess::beginProcess()
{
    // Raised before the lock count is read, both sequentially consistent: either lock()
    // sees this run or this run sees the raised count.
    const int depth = m_running.fetch_add(1);
    if (depth > 0) {
        // Pulled again inside its own run (an insert asking its host): the block of this
        // run is what the puller gets, whatever the lock count says meanwhile.
        m_running.fetch_sub(1);
        m_outputShared.store(true, std::memory_order_relaxed); // relaxed: a lone hint
        return false;
    }
    // Relaxed here and below: the cycle and output flags are lone values, written on the
    // audio thread and read as hints by whoever pulls this process in the same period.
    if (m_lockCount.load() != 0 || m_disabled.load(std::memory_order_relaxed)) {
        m_hasOutput.store(false, std::memory_order_relaxed);
        m_running.fetch_sub(1);
        return false;
    }
    const std::int64_t cycle = m_audioSys ? m_audioSys->cycle() : 0;
    if (cycle != m_lastCycle.load(std::memory_order_relaxed)) {
        m_lastCycle.store(cycle, std::memory_order_relaxed);
        m_hasOutput.store(false, std::memory_order_relaxed);
        m_outputShared.store(false, std::memory_order_relaxed);
        return true;
    }
    m_running.fetch_sub(1);
    m_outputShared.store(true, std::memory_order_relaxed);
    return false;
}

void HxAudioProcess::endProcess(bool hasOutput)
{
    m_hasOutput.store(hasOutput, std::memory_order_relaxed); // relaxed: a lone hint
    m_running.fetch_sub(1);
}

bool HxAudioProcess::process()
{
    if (!beginProcess())
        return hasOutput();
    const bool out = pullSources();
    endProcess(out);
    return out;
}

bool HxAudioProcess::pullSources()
{
    m_output->clear();
    bool any = false;
    if (HxAudioPort *port = portAt(0)) {
        // By reference: the list changes only while this process is locked, and then
        // this run does not happen.
        for (HxAudioProcess *source : port->sources()) {
            if (!source->process())
                continue;
            if (any)
                m_output->addFrom(source->outputBuffer(), -1, -1);
            else
                m_output->copyFrom(source->outputBuffer(), -1, -1);
            any = true;
        }
    }
    return runInsertChain(any);
}

bool HxAudioProcess::runInsertChain(bool hasOutput)
{
    // The first insert reads this run's result through beginProcess, so it is stored first.
    m_hasOutput.store(hasOutput, std::memory_order_relaxed);
    HxAudioProcess *last = m_lastInsert;
    if (!last || m_inInsertChain)
        return hasOutput;
    bool out = false;
    {
        const QScopedValueRollback<bool> inChain(m_inInsertChain, true);
        out = last->process();
        m_output->copyFrom(last->outputBuffer(), -1, -1);
        // Relaxed, both: lone hints for pullers in the same period, as in beginProcess.
        m_outputShared.store(last->isOutputShared(), std::memory_order_relaxed);
    }
    m_hasOutput.store(out, std::memory_order_relaxed);
    return out;
}

void HxAudioProcess::audioSettingsChanged()
{
    if (m_audioSys && m_audioSys->blockSize() != m_lastBlockSize)
        bufferSizeChanged();
    if (sampleRate() != m_lastSampleRate)
        sampleRateChanged();
}

void HxAudioProcess::bufferSizeChanged()
{
    if (m_changingSize)
        return;
    const QScopedValueRollback<bool> changing(m_changingSize, true);
    const int frames = m_audioSys ? m_audioSys->blockSize() : m_blockSize;
    m_lastBlockSize = frames;
    m_blockSize = frames;
    if (m_output)
        m_output->setFrameCount(frames);
    for (HxAudioPort *port : qAsConst(m_ports)) {
        port->buffer()->setFrameCount(frames);
        for (HxAudioProcess *source : port->sources())
            source->bufferSizeChanged();
    }
}

int HxAudioProcess::blockSize() const
{
    return m_blockSize;
}

void HxAudioProcess::sampleRateChanged()
{
    m_lastSampleRate = sampleRate();
}

double HxAudioProcess::sampleRate() const
{
    return m_audioSys ? m_audioSys->sampleRate() : 48000.0;
}

void HxAudioProcess::setBlockSize(int frames)
{
    m_blockSize = qMax(0, frames);
    if (m_output && m_output->frameCount() != m_blockSize)
        m_output->setFrameCount(m_blockSize);
}

void HxAudioProcess::lock()
{
    if (m_lockCount.fetch_add(1) != 0 || m_running.load() == 0)
        return;
    const std::int64_t start = milliClock();
    bool logged = false;
    bool askedDriver = false;
    while (m_running.load() > 0) {
        // A change now would pull buffers out from under the running cycle, so this waits
        // for it, unless the cycle is a driver period that stopped mid-way: the driver is
        // then taken as stalled and the program goes on without it.
        HxAbstractAudio *driver = m_audioSys ? m_audioSys->driver() : nullptr;
        if (driver && driver->isStalled())
            return;
        if (!logged && milliClock() - start >= LockWaitLogMs) {
            qWarning("HxAudioProcess: a cycle has been running for %d ms; still waiting",
                     LockWaitLogMs);
            logged = true;
        }
        // As long as a suspension would wait, then the driver's own wait decides; a run
        // outside any driver period is waited for as before.
        if (!askedDriver && driver && milliClock() - start >= HxAbstractAudio::idleWaitMs()) {
            askedDriver = true;
            driver->waitForIdle();
            continue;
        }
        sleepMs(1);
    }
}

void HxAudioProcess::unlock()
{
    // Never below 0: an unmatched unlock must not leave a later lock without effect.
    int count = m_lockCount.load();
    while (count > 0 && !m_lockCount.compare_exchange_weak(count, count - 1)) {
    }
}

bool HxAudioProcess::isOutputShared() const
{
    // Relaxed: a lone flag of the current cycle.
    return m_outputShared.load(std::memory_order_relaxed);
}

void HxAudioProcess::setDisabled(bool disabled)
{
    // Relaxed: a lone switch; the next period sees it.
    m_disabled.store(disabled, std::memory_order_relaxed);
}

void HxAudioProcess::backgroundWork() {}

float *HxAudioProcess::pinBuffer(HxPinNode *pin)
{
    if (!pin || pin->direction() != HxBusNode::Input || !m_output)
        return nullptr;
    return m_output->channel(pin->channel());
}

int HxAudioProcess::pinBufferFrames() const
{
    return m_output ? m_output->frameCount() : 0;
}

void HxAudioProcess::insertProcess(HxAudioProcess *insert, int index)
{
    if (!insert || insert == this || m_inserts.contains(insert))
        return;
    // An insert that must widen to this process's width brackets that itself.
    lock();
    if (index < 0 || index >= m_inserts.size())
        m_inserts.append(insert);
    else
        m_inserts.insert(index, insert);
    rebuildInsertChain();
    unlock();
}

void HxAudioProcess::removeInsertAt(int index, bool deleteIt)
{
    if (index >= 0 && index < m_inserts.size())
        removeInsert(m_inserts.at(index), deleteIt);
}

void HxAudioProcess::removeInsert(HxAudioProcess *insert, bool deleteIt)
{
    const int index = m_inserts.indexOf(insert);
    if (index < 0)
        return;
    lock();
    m_inserts.removeAt(index);
    // A removed insert keeps no link into the chain it left.
    insert->removeAllSources(-1);
    if (m_ownsInserts && deleteIt)
        delete insert;
    rebuildInsertChain();
    unlock();
}

void HxAudioProcess::removeAllInserts(bool deleteIt)
{
    while (!m_inserts.isEmpty())
        removeInsert(m_inserts.first(), deleteIt);
}

int HxAudioProcess::setBusType(int type)
{
    if (!m_output)
        return 0;
    // A consumer's period may be copying the old channels right now, and its lock is not
    // this process's: only the audio system's bracket keeps every period out. A buffer
    // without channels has nothing anyone could be reading (a process being built).
    const bool replaces = m_output->channelCount() > 0 && type != m_output->busType();
    const HxAudioSuspension suspended(replaces ? m_audioSys : nullptr);
    m_output->setBusType(type);
    return m_output->busType();
}

void HxAudioProcess::adaptBusType()
{
    if (m_adapting)
        return;
    const QScopedValueRollback<bool> adapting(m_adapting, true);
    int widest = 0;
    for (HxAudioPort *port : qAsConst(m_ports)) {
        const QList<HxAudioProcess *> sources = port->sources();
        for (HxAudioProcess *source : sources) {
            source->adaptBusType();
            if (source->outputBuffer())
                widest = qMax(widest, source->channelCount());
        }
    }
    if (m_output && m_output->channelCount() < widest) {
        const HxAudioSuspension suspended(m_audioSys);
        lock();
        m_output->setBusType(busTypeToHold(widest));
        unlock();
    }
}

int HxAudioProcess::channelCount() const
{
    return m_output ? m_output->channelCount() : 0;
}

int HxAudioProcess::sourceChannelCount() const
{
    int sum = 0;
    for (const HxAudioPort *port : m_ports) {
        for (const HxAudioProcess *source : port->sources())
            sum += source->channelCount();
    }
    return sum;
}

void HxAudioProcess::setBusFlag1(bool on)
{
    m_busFlag1 = on;
}

void HxAudioProcess::setBusFlag2(bool on)
{
    m_busFlag2 = on;
}

bool HxAudioProcess::busFlag1() const
{
    return m_busFlag1;
}

bool HxAudioProcess::busFlag2() const
{
    return m_busFlag2;
}

HxAudioProcess *HxAudioProcess::setObserver(IHxAudioProcessObserver *observer)
{
    m_observer = observer;
    if (m_observing && m_observer)
        return m_observer->registerProcess(this);
    return this;
}

void HxAudioProcess::clearObserver()
{
    if (m_observing && m_observer)
        m_observer->unregisterProcess(this);
    m_observer = nullptr;
}

IHxAudioProcessObserver *HxAudioProcess::observer() const
{
    return m_observer;
}

void HxAudioProcess::setObserving(bool on)
{
    if (m_observer && on != m_observing) {
        if (on)
            m_observer->registerProcess(this);
        else
            m_observer->unregisterProcess(this);
    }
    m_observing = on;
}

void HxAudioProcess::control(int, int, double, void *) {}

int HxAudioProcess::x() const
{
    return m_x;
}

void HxAudioProcess::setX(int x)
{
    m_x = x;
}

int HxAudioProcess::y() const
{
    return m_y;
}

void HxAudioProcess::setY(int y)
{
    m_y = y;
}

QList<HxAudioPort *> HxAudioProcess::inputPorts() const
{
    return m_ports;
}

void HxAudioProcess::rebuildInsertChain()
{
    m_lastInsert = nullptr;
    if (m_inserts.isEmpty())
        return;
    for (HxAudioProcess *insert : qAsConst(m_inserts))
        insert->removeAllSources(-1);
    for (int i = 0; i < m_inserts.size(); ++i)
        m_inserts.at(i)->addSource(i == 0 ? this : m_inserts.at(i - 1), false, 0);
    m_lastInsert = m_inserts.last();
}

HxAudioPort *HxAudioProcess::portAt(int index) const
{
    return index >= 0 && index < m_ports.size() ? m_ports.at(index) : nullptr;
}

void HxAudioProcess::addSource(HxAudioProcess *source, bool takeBusType, int port)
{
    HxAudioPort *entry = portAt(port);
    if (!entry || !source || source == this || entry->sources().contains(source))
        return;
    const int type = source->outputBuffer() ? source->busType() : 0;
    // Taking the source's type reallocates the output, which consumers may be reading.
    const HxAudioSuspension suspended(takeBusType && type != busType() ? m_audioSys : nullptr);
    lock();
    entry->addSource(source);
    if (takeBusType)
        setBusType(type);
    adaptBusType();
    unlock();
    emit sourceAddedSignal(this, source);
}

void HxAudioProcess::removeSource(HxAudioProcess *source, int port)
{
    if (!source || source == this)
        return;
    if (port < 0) {
        for (int i = 0; i < m_ports.size(); ++i)
            removeSource(source, i);
        return;
    }
    HxAudioPort *entry = portAt(port);
    if (!entry || !entry->sources().contains(source))
        return;
    lock();
    entry->removeSource(source);
    adaptBusType();
    const bool deleted = m_ownsSources;
    if (deleted)
        delete source;
    unlock();
    emit sourceRemovedSignal(this, deleted ? nullptr : source);
}

void HxAudioProcess::removeAllSources(int port)
{
    if (port < 0) {
        for (int i = 0; i < m_ports.size(); ++i)
            removeAllSources(i);
        return;
    }
    HxAudioPort *entry = portAt(port);
    while (entry && entry->sourceCount() > 0)
        removeSource(entry->sources().first(), -1);
    adaptBusType();
}

int HxAudioProcess::sourceCount(int port) const
{
    if (port >= 0) {
        const HxAudioPort *entry = portAt(port);
        return entry ? entry->sourceCount() : 0;
    }
    int sum = 0;
    for (const HxAudioPort *entry : m_ports)
        sum += entry->sourceCount();
    return sum;
}

QList<HxAudioProcess *> HxAudioProcess::sources(int port) const
{
    const HxAudioPort *entry = portAt(port);
    return entry ? entry->sources() : QList<HxAudioProcess *>();
}

bool HxAudioProcess::hasSource(HxAudioProcess *source) const
{
    for (const HxAudioPort *port : m_ports) {
        if (port->sources().contains(source))
            return true;
    }
    return false;
}

void HxAudioProcess::sourceDestroyed(HxAudioProcess *source)
{
    if (!source || source == this || !hasSource(source))
        return;
    // Taken out without the owns-sources delete: the source is already going.
    lock();
    for (HxAudioPort *port : qAsConst(m_ports))
        port->removeSource(source);
    unlock();
}

void HxAudioProcess::sinkDestroyed(HxAudioProcess *) {}

void HxAudioProcess::setOwnsSources(bool owns)
{
    m_ownsSources = owns;
}

void HxAudioProcess::setOwnsInserts(bool owns)
{
    m_ownsInserts = owns;
}

void HxAudioProcess::setName(const QString &name)
{
    setMeasurementLabel(name);
    HxNodeBase::setName(name);
}

bool HxAudioProcess::saveAttributes(QDomElement, QDomElement properties)
{
    setIntAttribute(properties, QStringLiteral("iD"), m_iD);
    setIntAttribute(properties, QStringLiteral("x"), m_x);
    setIntAttribute(properties, QStringLiteral("y"), m_y);
    setIntAttribute(properties, QStringLiteral("busType"), busType());
    return true;
}

bool HxAudioProcess::loadAttributes(QDomElement, QDomElement properties)
{
    m_iD = intAttribute(properties, QStringLiteral("iD"), 0);
    m_x = intAttribute(properties, QStringLiteral("x"), 0);
    m_y = intAttribute(properties, QStringLiteral("y"), 0);
    const int type = intAttribute(properties, QStringLiteral("busType"), busType());
    const HxAudioSuspension suspended(type != busType() ? m_audioSys : nullptr);
    lock();
    setBusType(type);
    unlock();
    return true;
}

int HxAudioProcess::busType() const
{
    return m_output ? m_output->busType() : 0;
}

float *HxAudioProcess::outputChannel(int index) const
{
    return m_output ? m_output->channel(index) : nullptr;
}

float **HxAudioProcess::outputChannels() const
{
    return m_output ? m_output->channels() : nullptr;
}

void HxAudioProcess::clearOutput()
{
    if (m_output)
        m_output->clear();
}

void HxAudioProcess::copyOutputOf(HxAudioProcess *other)
{
    if (m_output && other && other->outputBuffer())
        m_output->copyFrom(other->outputBuffer(), -1, -1);
}

void HxAudioProcess::forgetLastCycle()
{
    // Relaxed: a lone value; the next period takes it as a new cycle.
    m_lastCycle.store(-1, std::memory_order_relaxed);
}

void HxAudioProcess::detachFromGraph()
{
    if (m_detached || g_detaching == this)
        return;
    HxAudioProcess *previous = g_detaching;
    g_detaching = this;
    removeAllInserts(true);
    lock(); // never undone: the audio thread skips the dying process from now on
    if (m_audioSys) {
        HxAudioSys *system = m_audioSys;
        system->unregisterProcess(this);
        m_audioSys = nullptr;
        system->release();
    }
    const QList<HxAudioPort *> ports = m_ports;
    m_ports.clear();
    for (HxAudioPort *port : ports) {
        const QList<HxAudioProcess *> sources = port->sources();
        port->removeAllSources();
        for (HxAudioProcess *source : sources) {
            if (m_ownsSources)
                delete source;
            else
                source->sinkDestroyed(this);
        }
        delete port;
    }
    m_output.reset();
    m_detached = true;
    g_detaching = previous;
}
