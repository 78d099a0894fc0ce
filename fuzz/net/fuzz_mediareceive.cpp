// The media connection's receive path: reassembled messages through the checks, the
// handshake and control texts, and the receive side's dispatch into the Vorbis and VP8
// decoders and the time buffers. The input is a run of records, each a control byte, a 16-bit
// size and the bytes of one message as reassembly hands it over (its own length field may
// disagree with the size):
//   0x01  a stranger sends it; otherwise the peer
//   0x02  the connection's clock moves on by 1.1 s first, past the windows of its log limits
//         and its reporting period
//
// One connection serves the whole run: a new one per input costs a fifth of a second here
// (its buffers are cleared page by page, its two threads stopped by polling). So that what an
// input finds does not depend on the inputs before it, and a crash reproduces from its file
// alone, the connection is put back after each input as the set-up left it and every reading
// it offers is checked against the set-up's; a difference stops the run. Nothing follows the
// wall clock: the connection's clock is a counter, its timer is held, and the receive side's
// decode thread, whose 50 ms wake-ups would decode queued video at times of their own, does
// not run (key frames are decoded on arrival all the same). What cannot be read back is made
// the same for every input: the stream counters the connection expects next, the audio
// stream's rate (a disconnect keeps it for the next stream), and the windows of its log
// limits, which the clock leaves behind between inputs (a count of lines held back in the last
// window is still written with the first line of the next).
#include "audio/transport/hxtransport.h"
#include "core/qguivalue.h"
#include "fuzz/net/connectionstandins.h"
#include "net/connection/hxmediasocket.h"
#include "net/connection/hxsyncmediasocket.h"
#include "net/datagram/hxhostaddress.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/playout/hxvideotimebuffer.h"
#include "net/records/audiopacket.h"
#include "net/records/mediapacketheader.h"
#include "net/records/textmessage.h"

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::int64_t StartMs = 1000000;
constexpr std::int64_t ClockStepMs = 1100;
// Between inputs: past every period the connection keeps (its handshake and time-out
// included).
constexpr std::int64_t RestMs = 60000;

struct Reading
{
    QString name;
    double number;
};

std::atomic<std::int64_t> clockMs{StartMs};

struct Rig
{
    Rig()
    {
        static int argc = 1;
        static char name[] = "fuzz_mediareceive";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        transport = new HxTransport;
        transport->installEventFilter(&block);
        sync = new HxSyncMediaSocket(&owner, HxMediaSocket::NetConnectFactory(),
                                     [] { return clockMs.load(); });
        sync->stopThread();
        socket = sync->mediaSocket();
        socket->stopThread();
        socket->installEventFilter(&block);
        socketDelay = socket->remoteDelay();
        receiveDelay = sync->remoteDelay();
        initialPeer.assign(*socket->peerAddress());
        streamRate = sync->audioTimeBuffer()->streamSampleRate();
        tempo = transport->value(TransportValue::Tempo)->value();
        numerator = transport->value(TransportValue::TimeSignatureNumerator)->value();
        denominator = transport->value(TransportValue::TimeSignatureDenominator)->value();
    }

    QCoreApplication *app = nullptr;
    SilentOwner owner;
    // On the connection and the transport.
    TimerBlock block;
    HxTransport *transport = nullptr;
    HxSyncMediaSocket *sync = nullptr;
    HxMediaSocket *socket = nullptr;
    const HxHostAddress peer{QStringLiteral("127.0.0.2"), 5000};
    const HxHostAddress stranger{QStringLiteral("127.0.0.3"), 5001};
    // As the set-up left them.
    double socketDelay = 0.0;
    double receiveDelay = 0.0;
    HxHostAddress initialPeer;
    double streamRate = 0.0;
    double tempo = 0.0;
    double numerator = 0.0;
    double denominator = 0.0;
    std::vector<Reading> initial;
};

Rig *rig = nullptr;

void tearDown()
{
    // Threads stop before the process goes.
    delete rig->sync;
    delete rig->transport;
    delete rig->app;
}

void receive(const QByteArray &message, const HxHostAddress &sender)
{
    rig->socket->receiveMessage(message.constData(), message.size(), sender);
}

QByteArray marked(QByteArray packet)
{
    packet[0] = char(MediaPacketHeader::Marker);
    return packet;
}

// The shortest packet of a type that passes the checks, with stream counter 0.
QByteArray emptyPacket(MediaPacketType type)
{
    MediaPacketHeader header;
    header.marker = MediaPacketHeader::Marker;
    header.type = quint8(type);
    header.length = quint16(minimumMediaPacketLength(header.type));
    QByteArray packet(header.length, '\0');
    header.write(packet.data());
    return packet;
}

// An audio packet that says no more than its stream's rate (its one byte of Vorbis data
// decodes to nothing): the rate stays with the stream until a packet says another, across a
// disconnect too.
QByteArray streamRatePacket(double rate)
{
    AudioPacket packet;
    packet.header.marker = MediaPacketHeader::Marker;
    packet.header.length = quint16(AudioPacket::HeadSize + 1);
    packet.sampleRate = quint32(rate);
    QByteArray bytes(packet.header.length, '\0');
    packet.writeHead(bytes.data());
    return bytes;
}

// Everything the connection, its receive side and the transport let be read.
std::vector<Reading> readings()
{
    HxAudioTimeBuffer *audio = rig->sync->audioTimeBuffer();
    std::vector<Reading> now = {
        {QStringLiteral("connected"), double(rig->socket->isConnected())},
        {QStringLiteral("handshaking"), double(rig->socket->isHandshaking())},
        {QStringLiteral("the connection's remote delay"), rig->socket->remoteDelay()},
        {QStringLiteral("the receive side's remote delay"), rig->sync->remoteDelay()},
        {QStringLiteral("the peer's port"), double(rig->socket->peerAddress()->port())},
        {QStringLiteral("audio bit rate"), double(rig->socket->audioBitrate())},
        {QStringLiteral("video bit rate"), double(rig->socket->videoBitrate())},
        {QStringLiteral("receive errors"), double(rig->socket->takeReceiveErrors(false))},
        {QStringLiteral("audio decoder ready"), double(rig->sync->isAudioDecoderReady())},
        {QStringLiteral("lost audio packets"), double(rig->sync->takeLostAudioPackets(false))},
        {QStringLiteral("buffered audio frames"), double(audio->bufferedFrames())},
        {QStringLiteral("audio prefill"), double(audio->prefillFrames())},
        {QStringLiteral("audio stream rate"), audio->streamSampleRate()},
        {QStringLiteral("audio latency"), audio->latency()},
        {QStringLiteral("queued pictures"), double(rig->sync->videoTimeBuffer()->count())},
        {QStringLiteral("a picture"), double(rig->sync->currentImage() != nullptr)},
    };
    for (int id = int(TransportValue::Play); id <= int(TransportValue::SendMTC); ++id) {
        if (const QGuiValue *value = rig->transport->value(TransportValue(id)))
            now.push_back({QStringLiteral("transport ") + value->name(), value->value()});
    }
    return now;
}

// Back to the set-up's state; what it runs counts for the input before.
void restore()
{
    clockMs += RestMs;
    if (rig->socket->remoteDelay() != rig->socketDelay)
        receive(marked(TextMessage::build(QStringLiteral("remoteDelay:")
                                          + QString::number(rig->socketDelay))),
                rig->peer);
    rig->sync->remoteDelayChanged(rig->receiveDelay);
    // Straight to the receive side: the connection takes no media while it is down.
    const QByteArray rate = streamRatePacket(rig->streamRate);
    rig->sync->receivePacket(MediaPacketHeader::read(rate.constData()), rate.constData(),
                             rig->peer);
    // A rate that changes sets the prefill from the rate the buffer held until then: set again
    // now that it holds the set-up's. Nothing the input sends changes the delay itself.
    rig->sync->setPlayoutDelay(SyncMediaLimits::DefaultPlayoutDelay);
    // The next packet of each stream is expected with counter 1, whatever came last.
    receive(emptyPacket(MediaPacketType::Audio), rig->peer);
    receive(emptyPacket(MediaPacketType::Video), rig->peer);
    rig->socket->peerAddress()->assign(rig->initialPeer);
    rig->sync->peerDisconnected();
    rig->transport->value(TransportValue::Tempo)->setValue(rig->tempo);
    rig->transport->setTimeSignature(rig->numerator, rig->denominator);
    rig->socket->takeReceiveErrors(true);
    rig->socket->takeSendErrors(true);
    rig->sync->takeLostAudioPackets(true);
    QCoreApplication::processEvents();
}

void checkRestored()
{
    const std::vector<Reading> now = readings();
    for (std::size_t i = 0; i < now.size() && i < rig->initial.size(); ++i) {
        if (now[i].number != rig->initial[i].number) {
            std::fprintf(stderr, "fuzz_mediareceive: %s was not put back: %g instead of %g\n",
                         now[i].name.toLocal8Bit().constData(), now[i].number,
                         rig->initial[i].number);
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
        restore();
        rig->initial = readings();
    }
    std::size_t at = 0;
    while (size - at >= 3) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::size_t(data[at + 1]) | (std::size_t(data[at + 2]) << 8);
        at += 3;
        const std::size_t take = std::min(length, size - at);
        if (control & 0x02)
            clockMs += ClockStepMs;
        rig->socket->receiveMessage(reinterpret_cast<const char *>(data + at), int(take),
                                    (control & 0x01) ? rig->stranger : rig->peer);
        at += take;
        // Queued work (codec restarts asked for by texts) runs as it would on the GUI thread.
        QCoreApplication::processEvents();
    }
    restore();
    checkRestored();
    return 0;
}
