// The performer's handling of what the studio sets: value messages (choices by id, values
// clamped to their range) reaching the performer process as the media connection hands them
// over, then the process's timer applying them on the GUI thread. The input is a run of
// records, each a control byte and either a value message's id and number or a raw packet.
// After every timer step each value of the process must be a finite number in its range.
//
// The process lives in the engine of the tests (fake driver, mixer, cameras) and is connected
// once, through a real handshake with a studio fake on loopback, so that its peer check lets
// the studio's packets through.
#include "core/hxwarningbox.h"
#include "core/qguivalue.h"
#include "net/datagram/hxudpserver.h"
#include "net/records/statusreport.h"
#include "net/records/valuemessage.h"
#include "tests/shared/mediasocketfakes.h"
#include "tests/shared/performerrig.h"

#include <QApplication>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int HandshakeMs = 10000;
// A raw packet is cut to this: a value message is 72 bytes, anything longer only repeats.
constexpr std::size_t MaxRawPacket = 256;

// Menus are never shown: no choice is made.
class RemoteProcess : public SarvoArtAudioProcess
{
public:
    using SarvoArtAudioProcess::SarvoArtAudioProcess;

protected:
    QAction *execMenu(QMenu *) override { return nullptr; }
};

struct Rig
{
    Rig()
    {
        static int argc = 1;
        static char name[] = "fuzz_studioremote";
        static char *argv[] = {name, nullptr};
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new QApplication(argc, argv);
        settingsDir = new QTemporaryDir;
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir->path());
        setWarningBoxHook([](QWidget *, const QString &, const QString &,
                             QMessageBox::StandardButtons,
                             QMessageBox::StandardButton) { return int(QMessageBox::Ok); });
        engine = new PerformerRig;
        process = new RemoteProcess(&engine->cameras, NetConnectStandIn::factory(&standIn),
                                    clock.clock());
        studio = new FakeStudio(QStringLiteral("127.0.0.2"), 0);
        HxUdpServer *server = process->mediaSocket()->udpServer();
        server->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        if (!studio->isBound()
            || !server->setPeerAddress(HxHostAddress(QStringLiteral("127.0.0.2"), studio->port()),
                                       {})) {
            std::fputs("fuzz_studioremote: no loopback sockets\n", stderr);
            std::abort();
        }
        studio->setTarget(QStringLiteral("127.0.0.1"), studio->port());
        studio->sendText(QStringLiteral("hello version 28"), true);
        const bool answered = waitForEvents(HandshakeMs, [this] {
            return studio->texts().contains(QStringLiteral("hello ok version 28"));
        });
        studio->sendText(QStringLiteral("hello ok ok version 28"));
        if (!answered || !waitForEvents(HandshakeMs, [this] {
                return process->mediaSocket()->isConnected();
            })) {
            std::fputs("fuzz_studioremote: no connection with the studio fake\n", stderr);
            std::abort();
        }
        peer.assign(HxHostAddress(QStringLiteral("127.0.0.2"), studio->port()));
        keepAlive = markedPacket(StatusReport().toBytes());
        // The lists and values the connection sends first are of no further interest.
        waitForEvents(HandshakeMs, [this] {
            return studio->packetsOfType(MediaPacketType::ValueMessage).size() >= 22;
        });
        studio->clear();
    }

    FakeClock clock;
    QApplication *app = nullptr;
    QTemporaryDir *settingsDir = nullptr;
    PerformerRig *engine = nullptr;
    NetConnectStandIn *standIn = nullptr;
    RemoteProcess *process = nullptr;
    FakeStudio *studio = nullptr;
    HxHostAddress peer;
    HxHostAddress stranger{QStringLiteral("127.0.0.3"), 5001};
    QByteArray keepAlive;
};

Rig *rig = nullptr;

void tearDown()
{
    // Threads stop before the process goes.
    delete rig->process;
    delete rig->studio;
    delete rig->engine;
    setWarningBoxHook(WarningBoxHook());
    delete rig->settingsDir;
    delete rig->app;
}

std::uint32_t readU32(const std::uint8_t *data)
{
    return std::uint32_t(data[0]) | (std::uint32_t(data[1]) << 8) | (std::uint32_t(data[2]) << 16)
           | (std::uint32_t(data[3]) << 24);
}

// As the media connection hands a packet over: its length field says how many bytes came.
void deliver(QByteArray packet, const HxHostAddress &sender)
{
    if (packet.size() < MediaPacketHeader::Size)
        return;
    packet[2] = char(packet.size() & 0xff);
    packet[3] = char((packet.size() >> 8) & 0xff);
    rig->process->receivePacket(MediaPacketHeader::read(packet.constData()), packet.constData(),
                                sender);
}

void timerStep(bool slow)
{
    if (slow)
        rig->clock.advance(ArtistTimer::SlowStepMs + 1);
    rig->process->timerEvent(nullptr);
    for (int id = 0; id < ArtistValue::IdCount; ++id) {
        QGuiValue *value = rig->process->valueById(id);
        if (!value)
            continue;
        const double v = value->value();
        if (!std::isfinite(v) || v < 0.0 || v > double(ArtistTimer::MeterTop)) {
            std::fprintf(stderr, "fuzz_studioremote: value %d is %g\n", id, v);
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!rig) {
        rig = new Rig;
        std::atexit(tearDown);
    }
    // The studio is heard from, as it would be between its settings.
    rig->process->mediaSocket()->receiveMessage(rig->keepAlive.constData(), rig->keepAlive.size(),
                                                rig->peer);
    std::size_t at = 0;
    while (at < size) {
        // Control bits: 0x01 a stranger sends, 0x02 a raw packet follows (a 16-bit size, then
        // its bytes) instead of an id and a number, 0x04 the id is taken modulo 64 so that
        // real ids come often, 0x08 a timer step follows, 0x10 a slow one.
        const std::uint8_t control = data[at++];
        const HxHostAddress &sender = (control & 0x01) ? rig->stranger : rig->peer;
        if (control & 0x02) {
            if (size - at < 2)
                break;
            const std::size_t length = std::size_t(data[at]) | (std::size_t(data[at + 1]) << 8);
            at += 2;
            const std::size_t take = std::min({length, size - at, MaxRawPacket});
            deliver(QByteArray(reinterpret_cast<const char *>(data + at), int(take)), sender);
            at += take;
        } else {
            if (size - at < 12)
                break;
            ValueMessage message;
            message.id = readU32(data + at);
            if (control & 0x04)
                message.id %= 64;
            std::memcpy(&message.value, data + at + 4, sizeof(double));
            at += 12;
            deliver(markedPacket(message.toBytes()), sender);
        }
        if (control & 0x18)
            timerStep(control & 0x10);
    }
    timerStep(true);
    rig->studio->clear();
    return 0;
}
