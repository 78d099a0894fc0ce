#pragma once

#include "audio/transport/hxaudioclock.h"
#include "audio/transport/hxtransport.h"
#include "core/qguivalue.h"
#include "tests/shared/fakeaudiodriver.h"

#include <cmath>
#include <memory>

// A transport on a clock that follows a fake driver; time moves only through run(), one
// timer tick per 20 ms of driver time, so no test waits for the real timer.
struct TransportRig
{
    TransportRig()
        : transport(std::make_unique<HxTransport>())
    {
        transport->setClock(new HxAudioClock(&driver));
    }
    ~TransportRig()
    {
        transport->setClock(nullptr);
        transport.reset();
    }

    void tick() { transport->tick(); }
    void run(double seconds)
    {
        for (long i = std::lround(seconds / 0.02); i > 0; --i) {
            driver.advance(0.02);
            transport->tick();
        }
    }
    void set(TransportValue id, double number) { transport->value(id)->setValue(number); }
    double get(TransportValue id) const { return transport->value(id)->value(); }

    FakeAudioDriver driver;
    std::unique_ptr<HxTransport> transport;
};
