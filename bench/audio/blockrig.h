#pragma once

#include "bench/blocktiming.h"

#include "audio/driver/hxabstractaudio.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxaudiovaluecontainer.h"
#include "audio/transport/hxclock.h"
#include "audio/transport/hxtransport.h"
#include "core/qguivalue.h"

#include <cstdint>
#include <memory>

// What the benchmarks of whole processes share: an audio system at a fixed block size with a
// driver object that never runs (the benchmark pulls the blocks itself), and a transport
// whose clock the benchmark moves on by one block per cycle.
class BlockRig
{
public:
    class BlockClock : public HxClock
    {
    public:
        std::int64_t samplePosition() const override { return position; }
        std::int64_t position = 0;
    };

    explicit BlockRig(int frames)
        : system(nullptr, false, [](IAudioClient *client, HxObject *) {
            return std::make_unique<HxAbstractAudio>(client);
        })
    {
        system.setBlockSizeOverride(frames);
        transport.setClock(clock);
    }
    Q_DISABLE_COPY_MOVE(BlockRig)

    // The start of the next cycle, one block of frames on.
    void nextBlock(int frames)
    {
        system.nextCycle();
        clock->position += frames;
    }

    HxAudioSys system;
    HxTransport transport;
    BlockClock *const clock = new BlockClock; // owned by the transport
};

inline void setNamedValue(HxAudioValueContainer &process, const QString &name, double number)
{
    if (QGuiValue *value = process.valueByName(name))
        value->setValue(number);
}
