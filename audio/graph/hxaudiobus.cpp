/*
 * Serves a device port, mixing routed sources for an output port and otherwise copying the
 * parent's pin buffers. The constructor takes over the parent's name and flags and the port's
 * direction and pins. In the copying case each block runs the parent first, copies one buffer per
 * pin, then goes through the insert chain.
 */
#include "audio/graph/hxaudiobus.h"

#include "audio/graph/hxaudiobuffer.h"
#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxpinnode.h"

#include <algorithm>
#include <cstring>
#include <utility>

HxAudioBus::HxAudioBus(HxMediaDevice *device, HxAudioProcess *parent, HxBusNode *port,
                       HxObject *owner)
    : HxAudioProcess(device, owner)
    , m_parent(parent)
{
    setClassName("HxAudioBus");
    setName(QStringLiteral("HxAudioBus"));
    if (parent) {
        setName(parent->name());
        setBusFlag1(parent->busFlag1());
        setBusFlag2(parent->busFlag2());
    }
    if (port) {
        m_mode = port->direction();
        m_pins = port->pins();
    }
    // Comes last because the type is chosen from the number of pins stored above.
    adaptBusType();
}

HxAudioBus::~HxAudioBus() = default;

bool HxAudioBus::process()
{
    if (m_mode == 2)
        return HxAudioProcess::process();
    // When this returns false it has already lowered the run count, so endProcess must not follow.
    if (!beginProcess())
        return hasOutput();
    bool out = false;
    if (m_parent) {
        out = m_parent->process();
        if (out) {
            // Never more than either side holds.
            const int frames = std::min(
                {blockSize(), outputBuffer()->frameCount(), m_parent->pinBufferFrames()});
            // Const access: a non-const walk would detach a shared list on the audio thread.
            for (HxPinNode *pin : std::as_const(m_pins)) {
                const float *source = m_parent->pinBuffer(pin);
                float *destination = outputChannel(pin->index());
                if (source && destination && frames > 0)
                    std::memcpy(destination, source, sizeof(float) * size_t(frames));
            }
        }
        // Also runs when the parent gave no output; if there are inserts, the last one's result
        // replaces out.
        out = runInsertChain(out);
    }
    endProcess(out);
    return out;
}

void HxAudioBus::adaptBusType()
{
    int type = -1;
    switch (m_pins.size()) {
    case 1:
        type = HxAudioBuffer::Mono;
        break;
    case 2:
        type = HxAudioBuffer::Stereo;
        break;
    case 6:
        type = HxAudioBuffer::Surround51;
        break;
    case 8:
        type = HxAudioBuffer::Surround71;
        break;
    case 16:
        type = HxAudioBuffer::Channels16;
        break;
    default:
        return;
    }
    // Only widens: 2 pins on a bus with 6 channels keep its type.
    if (channelCount() < m_pins.size())
        setBusType(type);
}
