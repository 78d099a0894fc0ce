/*
 * Connects the driver's channel buffers to the buses of the audio graph. Construction turns the
 * driver's channels into named ports with pins; asking for a port's bus creates it on first use
 * and activates its channels, and releasing the bus undoes both. In each buffer period the driver
 * calls processBuffer, which runs the output buses and copies or adds their samples into the
 * driver's float arrays. If the graph runs at another block size, the block adapter does that work
 * and carries unplayed samples into the next period. Changes to the bus lists are made with audio
 * suspended, because the periods walk them.
 */
#include "audio/driver/hxaudiodevice.h"

#include "audio/driver/hxabstractaudio.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/graph/hxaudiobus.h"
#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/graph/hxpinnode.h"
#include "core/hxperformancedisplayer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

void zero(float *out, int frames)
{
    // A negative count cast to size_t would become a huge length, so only positive counts reach
    // memset.
    if (frames > 0)
        std::memset(out, 0, sizeof(float) * size_t(frames));
}

// Adds four samples at a time, then the tail.
void add(float *out, const float *in, int frames)
{
    // With 10 frames the first loop handles samples 0 to 7 and the second handles 8 and 9.
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        out[i] += in[i];
        out[i + 1] += in[i + 1];
        out[i + 2] += in[i + 2];
        out[i + 3] += in[i + 3];
    }
    for (; i < frames; ++i)
        out[i] += in[i];
}

// Copies frames [from, from + count) of a block whose source holds sourceFrames samples
// (or none); what the source lacks is written as silence.
void copyRange(float *out, const float *source, int sourceFrames, int from, int count)
{
    // The clamp also covers a range that starts past the end of the source. With 100 source
    // frames, from 64 and count 64, 36 samples are copied and 28 are zeroed; with from 128 all 64
    // are zeroed.
    const int available = source ? std::clamp(sourceFrames - from, 0, count) : 0;
    if (available > 0)
        std::memcpy(out, source + from, sizeof(float) * size_t(available));
    zero(out + available, count - available);
}

} // namespace

HxAudioDevice::HxAudioDevice(HxAbstractAudio *driver, HxObject *owner)
    : HxAudioProcess(nullptr, owner)
    , HxMediaDevice(QStringLiteral("AUDIO"), AudioType)
    , m_driver(driver)
    , m_displayer(HxPerformanceDisplayer::instance())
{
    setClassName("HxAudioDevice");
    HxNodeBase::setName(QStringLiteral("AUDIO Device"));
    setDeviceName(driver ? driver->driverName() : QString());
    setText(QStringLiteral("AUDIO"));
    // Ports are built before the device is added to the device list, so whoever finds it there
    // finds its ports too.
    buildPorts();
    if (HxMediaDevices *devices = HxMediaDevices::instance())
        devices->addDevice(this);
    // Sizes the leftover buffers for the override in force now. If the override changes later, the
    // adapter plays silence until this is called again with the new size.
    if (HxAudioSys *system = audioSystem())
        prepareBlockAdapter(system->blockSizeOverride());
}

HxAudioDevice::~HxAudioDevice()
{
    if (HxMediaDevices *devices = HxMediaDevices::instance())
        devices->removeDevice(this);
    // Each list entry stands for one reference, given back here; the ports give back theirs in
    // removePorts.
    for (HxAudioBus *bus : qAsConst(m_inputBuses))
        bus->release();
    for (HxAudioBus *bus : qAsConst(m_outputBuses))
        bus->release();
    m_inputBuses.clear();
    m_outputBuses.clear();
    // The ports release their buses while this device is still whole: a dying bus tells
    // every process, this one included, that it is gone.
    removePorts(0);
    detachFromGraph();
}

// Takes the device off the list while the object lives on, so it can no longer be found there
// before it is destroyed. The destructor makes the same call again.
void HxAudioDevice::retire()
{
    if (HxMediaDevices *devices = HxMediaDevices::instance())
        devices->removeDevice(this);
}

// Without a driver the device has no ports. Input channels are offered twice, as stereo pairs and
// singly: 4 inputs give 2 stereo and 4 mono ports, 3 inputs give 1 stereo and 3 mono ports. Output
// ports follow the driver's channel sets instead.
void HxAudioDevice::buildPorts()
{
    if (!m_driver)
        return;
    QStringList names = m_driver->inputChannelNames();
    for (QString &name : names)
        name = sanitizeName(name);
    const QString info = sanitizeName(m_driver->infoText());
    const int count = names.size();
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0 && i + 1 < count) {
            QString portName = info.isEmpty() ? QStringLiteral("Stereo") : info;
            // Ports are looked up by name, so pairs need distinct names once there is more than
            // one. Four inputs give the suffixes 1+2 and 3+4; two or three inputs make a single
            // pair, which needs none.
            if (count >= 4)
                portName += QStringLiteral(" %1+%2").arg(i + 1).arg(i + 2);
            HxBusNode *port = addPort(portName, HxBusNode::Input);
            port->setText(QStringLiteral("AUDIO"));
            HxPinNode *left = port->addPin(QStringLiteral("Left"), 0);
            left->setChannel(i);
            left->setName(names.at(i));
            HxPinNode *right = port->addPin(QStringLiteral("Right"), 1);
            right->setChannel(i + 1);
            right->setName(names.at(i + 1));
        }
        HxBusNode *mono = addPort(names.at(i), HxBusNode::Input);
        mono->setText(QStringLiteral("AUDIO"));
        HxPinNode *pin = mono->addPin(QStringLiteral("In %1 - ").arg(i + 1) + names.at(i), 0);
        pin->setChannel(i);
        pin->setName(names.at(i));
    }

    // A set of one or two channels becomes one port; a set of another size gets none.
    for (const ChannelSet &set : m_driver->channelSets()) {
        if (set.channelCount == 2) {
            HxBusNode *port = addPort(set.name.isEmpty() ? QStringLiteral("Stereo") : set.name,
                                      HxBusNode::Output);
            port->setText(QStringLiteral("AUDIO"));
            HxPinNode *left = port->addPin(QStringLiteral("Left"), 0);
            left->setChannel(set.firstChannel);
            left->setName(set.channelNames.value(0));
            HxPinNode *right = port->addPin(QStringLiteral("Right"), 1);
            right->setChannel(set.firstChannel + 1);
            right->setName(set.channelNames.value(1));
        } else if (set.channelCount == 1) {
            HxBusNode *port = addPort(set.name, HxBusNode::Output);
            HxPinNode *pin
                = port->addPin(QStringLiteral("Out %1 - ").arg(set.firstChannel + 1) + set.name, 0);
            pin->setChannel(set.firstChannel);
            pin->setName(sanitizeName(set.kind));
        }
    }
    // Collects each output channel once, however many ports share it: a stereo port on 0 and 1
    // plus a mono port on 0 gives 0, 1. The periods use this list to reset m_written and to
    // silence outputs, and the upper limit keeps its entries inside that array.
    for (const HxBusNode *port : ports()) {
        if (port->direction() != HxBusNode::Output)
            continue;
        for (const HxPinNode *pin : port->pins()) {
            const int channel = pin->channel();
            if (channel >= 0 && channel < MaxWrittenChannels
                && std::find(m_outputChannels.begin(), m_outputChannels.end(), channel)
                       == m_outputChannels.end())
                m_outputChannels.push_back(channel);
        }
    }
}

bool HxAudioDevice::process()
{
    return true;
}

// Gives the graph the input samples of the current period. The result is null for an output pin,
// without a driver, or when the driver has no buffer for the channel, so callers must check it.
// HxAsio converts a channel on its first request in a period and hands out the same array after
// that.
float *HxAudioDevice::pinBuffer(HxPinNode *pin)
{
    if (!pin || pin->direction() != HxBusNode::Input || !m_driver)
        return nullptr;
    return m_driver->inputChannelBuffer(pin->channel());
}

int HxAudioDevice::pinBufferFrames() const
{
    return m_driver ? m_driver->bufferSize() : 0;
}

HxBus *HxAudioDevice::busForInputPort(const QString &portName)
{
    return busForPort(portName, HxBusNode::Input);
}

HxBus *HxAudioDevice::busForOutputPort(const QString &portName)
{
    return busForPort(portName, HxBusNode::Output);
}

HxBus *HxAudioDevice::busForPort(const QString &portName, int direction)
{
    HxBusNode *port = findPort(portName, direction);
    if (!port)
        return nullptr;
    // A port has at most one bus, and later requests share it. Returning here keeps the channels
    // activated once per bus, matching the single deactivation in releaseBus, and does not
    // interrupt the audio.
    if (port->bus())
        return port->bus();
    // Held until the function returns, so no period sees the bus in a list before its port and
    // channels are set up.
    const HxAudioSuspension suspended;
    auto *bus = new HxAudioBus(this, this, port, owner(true));
    bus->setName(portName);
    const bool input = direction == HxBusNode::Input;
    if (input)
        bus->setLabel(QStringLiteral("Input: ").append(portName).toStdString());
    port->setBus(bus);
    (input ? m_inputBuses : m_outputBuses) << bus;
    if (m_driver) {
        // HxAsio counts the users of a channel, so one shared by a stereo and a mono port stays
        // active until both buses are released.
        for (const HxPinNode *pin : port->pins()) {
            if (input)
                m_driver->setInputChannelActive(pin->channel(), true);
            else
                m_driver->setOutputChannelActive(pin->channel(), true);
        }
    }
    return bus;
}

void HxAudioDevice::releaseBus(HxBus *bus)
{
    if (!bus)
        return;
    const HxAudioSuspension suspended;
    // Looked up first: the last reference may go below.
    HxBusNode *port = portForBus(bus);
    auto *audioBus = static_cast<HxAudioBus *>(bus);
    // Leaving the lists before the references are given back keeps the destructor from releasing
    // the bus a second time. A bus found in neither list gets no release here.
    const int references = m_inputBuses.removeAll(audioBus) + m_outputBuses.removeAll(audioBus);
    for (int i = 0; i < references; ++i)
        bus->release();
    if (!port)
        return;
    if (m_driver) {
        for (const HxPinNode *pin : port->pins()) {
            if (port->direction() == HxBusNode::Input)
                m_driver->setInputChannelActive(pin->channel(), false);
            else
                m_driver->setOutputChannelActive(pin->channel(), false);
        }
    }
    // Comes last because the port's pins are needed above. The next request for this port then
    // makes a new bus.
    port->clearBus();
}

// Drops what was left of the last block and clears the buffers. The assignments may allocate,
// which is why the audio thread answers a size mismatch with silence instead of calling this. A
// negative size counts as 0.
void HxAudioDevice::prepareBlockAdapter(int frames)
{
    m_adapterBlockSize = qMax(0, frames);
    m_leftoverFill = 0;
    for (std::vector<float> &buffer : m_leftovers)
        buffer.assign(size_t(m_adapterBlockSize), 0.0f);
}

// The caller has checked the driver. The float arrays keep their old contents between periods, so
// skipping this would play stale samples.
void HxAudioDevice::silenceAllPins(int frames)
{
    for (int channel : m_outputChannels) {
        if (float *out = m_driver->outputChannelBuffer(channel))
            zero(out, frames);
    }
}

// The bus lists are walked through const access: a GUI-side copy shares their data, and a
// non-const walk would detach it here, allocating on the audio thread.
void HxAudioDevice::processBuffer()
{
    if (!m_driver)
        return;
    const int frames = m_driver->bufferSize();
    HxAudioSys *system = audioSystem();
    const bool held = isProcessingHeld();
    const int override = system ? system->blockSizeOverride() : 0;
    // The adapter is needed only if the graph's block differs from the driver's. A held period
    // stays on the direct path, where no bus is processed and the outputs become silent.
    if (!held && override > 0 && override != frames && !m_outputBuses.isEmpty()) {
        processWithBlockAdapter(override);
        return;
    }
    if (m_displayer)
        m_displayer->startMeasure();
    if (!held && system)
        system->nextCycle();
    // The flag tells whether a channel already has samples of this period: the first bus
    // overwrites the old ones, later buses add. Two buses sending 0.25 and 0.5 to one channel give
    // 0.75.
    for (int channel : m_outputChannels)
        m_written[size_t(channel)] = false;

    for (HxAudioBus *bus : std::as_const(m_outputBuses)) {
        const bool out = !held && bus->process();
        const HxAudioBuffer *buffer = bus->outputBuffer();
        for (HxPinNode *pin : bus->pins()) {
            const int channel = pin->channel();
            float *target = m_driver->outputChannelBuffer(channel);
            if (!target)
                continue;
            const bool tracked = channel >= 0 && channel < MaxWrittenChannels;
            const bool written = tracked && m_written[size_t(channel)];
            const float *source = out && buffer ? buffer->channel(pin->index()) : nullptr;
            // A bus without output must not erase what an earlier bus put on the same channel.
            if (!source) {
                // No output this period: silence, never the previous block.
                if (!written)
                    zero(target, frames);
            } else {
                // The bus may hold fewer frames than the period. The first writer fills the rest
                // with silence; a later one leaves the rest as it is.
                const int available = std::min(frames, buffer->frameCount());
                if (written) {
                    add(target, source, available);
                } else {
                    std::memcpy(target, source, sizeof(float) * size_t(available));
                    zero(target + available, frames - available);
                }
            }
            // Set after silence too: the next bus can add to zeros, and the final loop skips the
            // channel.
            if (tracked)
                m_written[size_t(channel)] = true;
        }
    }
    // Outputs no bus reached this period play silence too.
    for (int channel : m_outputChannels) {
        if (!m_written[size_t(channel)]) {
            if (float *target = m_driver->outputChannelBuffer(channel))
                zero(target, frames);
        }
    }
    if (m_displayer)
        m_displayer->stopMeasure();
}

// Fills one driver period from graph blocks of another size. With 192 driver frames and blocks of
// 256, the first period plays 192 and keeps 64; the second plays those 64 and 128 of a new block,
// keeping 128; the third plays 128 and 64, keeping 192; the fourth needs no new block. The block
// size must be above 0 or the loop would not advance, which the caller ensures.
void HxAudioDevice::processWithBlockAdapter(int blockSize)
{
    const int frames = m_driver->bufferSize();
    if (blockSize != m_adapterBlockSize) {
        // Its buffers are made on the GUI thread; until then the period is silent.
        silenceAllPins(frames);
        return;
    }
    HxAudioSys *system = audioSystem();
    int written = 0;
    int remaining = frames;
    while (remaining > 0) {
        // Older samples go out before a new block is made, which keeps the stream in order.
        if (m_leftoverFill > 0) {
            const int n = std::min(m_leftoverFill, remaining);
            // Leftovers lie at the positions they had in their block, so the unplayed part is at
            // its end: with 64 of 256 left, reading starts at 192.
            const int from = blockSize - m_leftoverFill;
            int k = 0;
            for (HxAudioBus *bus : std::as_const(m_outputBuses)) {
                for (HxPinNode *pin : bus->pins()) {
                    float *target = m_driver->outputChannelBuffer(pin->channel());
                    if (target) {
                        if (k < LeftoverBuffers)
                            std::memcpy(target + written, m_leftovers[size_t(k)].data() + from,
                                        sizeof(float) * size_t(n));
                        else
                            zero(target + written, n);
                    }
                    // Counts pins without a target as well. Both walks number the pins in the same
                    // order, so buffer k belongs to the same pin when it is filled and when it is
                    // played.
                    ++k;
                }
            }
            m_leftoverFill -= n;
            written += n;
            remaining -= n;
            continue;
        }
        // One graph cycle per block, not per period: 512 driver frames with blocks of 128 run four
        // cycles.
        if (system)
            system->nextCycle();
        if (m_displayer)
            m_displayer->startMeasure();
        const int n = std::min(blockSize, remaining);
        int k = 0;
        for (HxAudioBus *bus : std::as_const(m_outputBuses)) {
            const bool out = bus->process();
            const HxAudioBuffer *buffer = bus->outputBuffer();
            const int available = buffer ? buffer->frameCount() : 0;
            for (HxPinNode *pin : bus->pins()) {
                const float *source = out && buffer ? buffer->channel(pin->index()) : nullptr;
                if (float *target = m_driver->outputChannelBuffer(pin->channel()))
                    copyRange(target + written, source, available, 0, n);
                // Stores the tail even if the channel has no driver buffer now, as silence if the
                // bus gave nothing. Pins beyond the available buffers have their tail played as
                // silence.
                if (n < blockSize && k < LeftoverBuffers)
                    copyRange(m_leftovers[size_t(k)].data() + n, source, available, n,
                              blockSize - n);
                ++k;
            }
        }
        // The fill is 0 at this point, because the branch above runs until the leftovers are used
        // up. A block that fits whole leaves it at 0.
        if (n < blockSize)
            m_leftoverFill = blockSize - n;
        written += n;
        remaining -= n;
        if (m_displayer)
            m_displayer->stopMeasure();
    }
}
