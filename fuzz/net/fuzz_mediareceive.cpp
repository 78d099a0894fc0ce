// The media connection's receive path: a reassembled message through the checks, the
// handshake and control texts, and the receive side's dispatch into the Vorbis and VP8
// decoders and the time buffers. The first byte picks the sender: the peer or a stranger.
#include "audio/transport/hxtransport.h"
#include "net/connection/hxmediasocket.h"
#include "net/connection/hxsyncmediasocket.h"
#include "net/datagram/hxhostaddress.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

namespace {

struct Rig
{
    Rig()
    {
        static int argc = 1;
        static char name[] = "fuzz_mediareceive";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        transport = new HxTransport;
        sync = new HxSyncMediaSocket(&owner);
    }

    class Owner : public IHxMediaPacketReceiver
    {
    public:
        void receivePacket(const MediaPacketHeader &, const char *, const HxHostAddress &) override
        {}
    } owner;
    QCoreApplication *app = nullptr;
    HxTransport *transport = nullptr;
    HxSyncMediaSocket *sync = nullptr;
    HxHostAddress peer{QStringLiteral("127.0.0.2"), 5000};
    HxHostAddress stranger{QStringLiteral("127.0.0.3"), 5001};
};

Rig *rig = nullptr;

void tearDown()
{
    // Threads stop before the process goes.
    delete rig->sync;
    delete rig->transport;
    delete rig->app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!rig) {
        rig = new Rig;
        std::atexit(tearDown);
    }
    if (size < 1)
        return 0;
    const HxHostAddress &sender = (data[0] & 1) ? rig->stranger : rig->peer;
    rig->sync->mediaSocket()->receiveMessage(reinterpret_cast<const char *>(data + 1),
                                             int(size - 1), sender);
    // Queued work (codec restarts asked for by texts) runs as it would on the GUI thread.
    QCoreApplication::processEvents();
    return 0;
}
