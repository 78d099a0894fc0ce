// Video both ways over loopback for a long while, printing the process's resident size, so
// that memory which grows with the picture rate shows. The receive side runs as in the
// program (socket, decode and send threads, the studio-picture widget); a studio of the
// tests' fakes answers the handshake, sends its own camera's VP8 frames and takes ours.
// Not a speed benchmark and not a test: bench/net/videosoak.sh runs it.
//   videosoak [seconds=3600] [pictures per second=20] [report every seconds=10]
#include "audio/transport/hxtransport.h"
#include "net/codecs/hxvpxencoder.h"
#include "net/codecs/ivideoencoderpacketreceiver.h"
#include "net/connection/hxsyncmediasocket.h"
#include "net/datagram/hxudpserver.h"
#include "net/pictures/hxdynamicimage.h"
#include "net/pictures/hxframereceiver.h"
#include "net/records/videopacket.h"
#include "tests/shared/mediasocketfakes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <fstream>

namespace {

constexpr int Width = 320;
constexpr int Height = 240;
constexpr int HandshakeMs = 10000;

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

class PictureCount : public HxFrameReceiver
{
public:
    void imageReady(QImage *) override { pictures.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> pictures{0};
};

// The studio's camera: every encoded frame goes out as one video packet.
class StudioCamera : public IVideoEncoderPacketReceiver
{
public:
    explicit StudioCamera(FakeStudio *studio)
        : m_studio(studio)
    {
        m_encoder.configure(this, Width, Height, 20, 256000, true);
    }
    void sendPicture(const QImage &picture, quint32 position)
    {
        m_position = position;
        m_encoder.encodeImage(&picture, this);
    }
    void receiveEncodedVideo(const char *data, int size, int, int, int) override
    {
        VideoPacket packet;
        packet.width = Width;
        packet.height = Height;
        packet.position = m_position;
        m_studio->send(markedPacket(packet.build(data, size)));
    }

private:
    FakeStudio *m_studio;
    HxVpxEncoder m_encoder;
    quint32 m_position = 0;
};

void paintMoving(QImage *picture, int frame, QColor colour)
{
    picture->fill(QColor(20, 30, 40));
    QPainter painter(picture);
    painter.fillRect((frame * 7) % (Width - 40), (frame * 3) % (Height - 40), 40, 40, colour);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3600;
    const int rate = argc > 2 ? qBound(1, std::atoi(argv[2]), 60) : 20;
    const int reportSeconds = argc > 3 ? qMax(1, std::atoi(argv[3])) : 10;

    HxTransport transport;
    RecordingOwner owner;
    // The broker client's place: an attempt to reach the studio is under way.
    NetConnectStandIn *standIn = nullptr;
    HxSyncMediaSocket sync(&owner, NetConnectStandIn::factory(&standIn));
    HxDynamicImage widget(nullptr, &sync);
    widget.resize(Width, Height);
    widget.show();
    PictureCount received;
    sync.addFrameReceiver(&received);

    FakeStudio studio(QStringLiteral("127.0.0.2"), 0);
    studio.answerHandshake = true;
    HxUdpServer *server = sync.mediaSocket()->udpServer();
    server->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
    if (!studio.isBound()
        || !server->setPeerAddress(HxHostAddress(QStringLiteral("127.0.0.2"), studio.port()), {})) {
        std::fprintf(stderr, "videosoak: no loopback sockets\n");
        return 1;
    }
    studio.setTarget(QStringLiteral("127.0.0.1"), studio.port());
    studio.sendText(QStringLiteral("hello version 28"), true);
    if (!waitForEvents(HandshakeMs, [&] {
            return studio.texts().contains(QStringLiteral("hello ok version 28"));
        })) {
        std::fprintf(stderr, "videosoak: no handshake\n");
        return 1;
    }
    studio.sendText(QStringLiteral("hello ok ok version 28"));
    if (!waitForEvents(HandshakeMs, [&] { return sync.mediaSocket()->isConnected(); })) {
        std::fprintf(stderr, "videosoak: not connected\n");
        return 1;
    }

    StudioCamera studioCamera(&studio);
    QImage studioPicture(Width, Height, QImage::Format_RGB888);
    QImage ourPicture(Width, Height, QImage::Format_RGB888);
    long sentToStudio = 0;
    int frame = 0;
    QTimer pictures;
    QObject::connect(&pictures, &QTimer::timeout, [&] {
        paintMoving(&studioPicture, frame, Qt::yellow);
        studioCamera.sendPicture(studioPicture, quint32(frame) * quint32(48000 / rate));
        paintMoving(&ourPicture, frame, Qt::cyan);
        sync.mediaSocket()->sendVideoFrame(&ourPicture, -1);
        ++frame;
        // The studio keeps only a count of what it got.
        sentToStudio += studio.packetsOfType(MediaPacketType::Video).size();
        studio.clear();
    });
    QElapsedTimer clock;
    clock.start();
    std::printf("seconds\trss_kib\tpictures_in\tpictures_out\n");
    const auto report = [&] {
        std::printf("%lld\t%ld\t%ld\t%ld\n", clock.elapsed() / 1000, residentKiB(),
                    received.pictures.load(std::memory_order_relaxed), sentToStudio);
        std::fflush(stdout);
    };
    report();
    QTimer reports;
    QObject::connect(&reports, &QTimer::timeout, report);
    QTimer::singleShot(seconds * 1000, &app, [&] {
        report();
        app.quit();
    });
    pictures.start(1000 / rate);
    reports.start(reportSeconds * 1000);
    const int result = app.exec();
    sync.removeFrameReceiver(&received);
    return sync.mediaSocket()->isConnected() ? result : 2;
}
