#include "../audio/transportrig.h"
#include "core/hxlogger.h"
#include "mediasinkfake.h"
#include "mediasocketfakes.h"
#include "net/audiopacket.h"
#include "net/hxaudiotimebuffer.h"
#include "net/hxaudiotransmit.h"
#include "net/hxsyncmediasocket.h"
#include "net/hxudpserver.h"
#include "net/hxvideopacketbuilder.h"
#include "net/hxvpxencoder.h"
#include "net/statusreport.h"
#include "net/videopacket.h"
#include "net/yuvframe.h"
#include "platform/hxrealtime.h"
#include "vorbisfakes.h"

#include <QImage>
#include <QtTest>

#include <cmath>
#include <vector>

namespace {

constexpr int WaitMs = 10000;
constexpr int Block = 256;
const HxHostAddress Studio(QStringLiteral("127.0.0.2"), 5000);

// Lines the receive side wrote into its connection's log.
int logCount(HxSyncMediaSocket &sync, const QString &text)
{
    HxLogger *logger = sync.mediaSocket()->logger();
    logger->flush();
    return logger->toPlainText().count(QStringLiteral("HxSyncMediaSocket: ") + text);
}

// Texts the receive side handed to its connection for the studio.
int sentTextCount(HxSyncMediaSocket &sync, const QString &text)
{
    HxLogger *logger = sync.mediaSocket()->logger();
    logger->flush();
    return logger->toPlainText().count(QStringLiteral("HxMediaSocket: sendMessage ") + text);
}

// Returns once the decode thread has carried out the flags raised before the call.
bool flagsCarriedOut(HxSyncMediaSocket &sync)
{
    const int seen = sync.flagPasses();
    sync.wakeUp();
    return QTest::qWaitFor([&sync, seen] { return sync.flagPasses() >= seen + 2; }, WaitMs);
}

void deliver(HxSyncMediaSocket &sync, const QByteArray &packet)
{
    const MediaPacketHeader header = MediaPacketHeader::read(packet.constData());
    sync.receivePacket(header, packet.constData(), Studio);
}

QByteArray packetOfType(MediaPacketType type, int length)
{
    QByteArray bytes(length, '\0');
    MediaPacketHeader header;
    header.marker = MediaPacketHeader::Marker;
    header.type = quint8(type);
    header.length = quint16(length);
    header.write(bytes.data());
    return bytes;
}

QByteArray audioPacket(const QByteArray &record, int headerNumber, quint32 granule,
                       int channels = 2)
{
    AudioPacket packet;
    packet.header.marker = MediaPacketHeader::Marker;
    packet.header.length = quint16(AudioPacket::HeadSize + record.size());
    packet.headerNumber = quint16(headerNumber);
    packet.startGranule = granule;
    packet.channels = quint16(channels);
    QByteArray bytes(AudioPacket::HeadSize, '\0');
    packet.writeHead(bytes.data());
    return markedPacket(bytes + record);
}

QByteArray videoPacket(int codecHeader)
{
    VideoPacket packet;
    packet.codecHeader = quint16(codecHeader);
    packet.width = 64;
    packet.height = 48;
    return markedPacket(packet.build("\x01\x02\x03\x04", 4));
}

int statusCount(const FakeStudio &studio, quint32 category, quint32 code)
{
    int count = 0;
    for (const QByteArray &bytes : studio.packetsOfType(MediaPacketType::StatusReport)) {
        StatusReport report;
        if (StatusReport::read(bytes.constData(), bytes.size(), &report)
            && report.category == category && (report.code & code))
            ++count;
    }
    return count;
}

// The receive side's candidate socket on 127.0.0.1 takes the port the studio holds on
// 127.0.0.2, as the datagram server's candidates do.
bool aimAtStudio(HxSyncMediaSocket &sync, const FakeStudio &studio)
{
    HxUdpServer *server = sync.mediaSocket()->udpServer();
    server->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
    return server->setPeerAddress(HxHostAddress(QStringLiteral("127.0.0.2"), studio.port()), {});
}

} // namespace

class tst_HxSyncMediaSocket : public QObject
{
    Q_OBJECT

private slots:
    void dispatch_data();
    void dispatch();
    void starvedAudioAsksForRestartOnce();
    void remoteDelayClamps_data();
    void remoteDelayClamps();
    void newHeadersReopenTheDecoder();
    void currentImageIsACopyAndExpires();
    void clicksPlayWhereStamped();
    void vp8FramesArriveAsPictures();
};

void tst_HxSyncMediaSocket::dispatch_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("toOwner");
    QTest::addColumn<QVector<int>>("audioErrors");

    QTest::newRow("statusReport") << packetOfType(MediaPacketType::StatusReport, 32) << 1
                                  << QVector<int>();
    QTest::newRow("valueMessage") << packetOfType(MediaPacketType::ValueMessage, 20) << 1
                                  << QVector<int>();
    QTest::newRow("menuMessage") << packetOfType(MediaPacketType::MenuMessage, 40) << 1
                                 << QVector<int>();
    QTest::newRow("audioInfo") << packetOfType(MediaPacketType::AudioStreamInfo, 32) << 0
                               << QVector<int>();
    QTest::newRow("videoFrame") << videoPacket(0) << 0 << QVector<int>();
    QTest::newRow("videoHeadOnly")
        << packetOfType(MediaPacketType::Video, 24) << 0 << QVector<int>();
    QTest::newRow("audioThreeChannels")
        << audioPacket(QByteArray(40, '\0'), 0, 0, 3) << 0 << QVector<int>{4097};
    QTest::newRow("audioNoChannels")
        << audioPacket(QByteArray(40, '\0'), 0, 0, 0) << 0 << QVector<int>{4097};
    QTest::newRow("audioHeadOnly") << audioPacket(QByteArray(), 0, 0) << 0 << QVector<int>();
}

void tst_HxSyncMediaSocket::dispatch()
{
    QFETCH(QByteArray, packet);
    QFETCH(int, toOwner);
    QFETCH(QVector<int>, audioErrors);
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    deliver(sync, packet);
    QCOMPARE(owner.packets().size(), toOwner);
    QCOMPARE(owner.audioErrors(), audioErrors);
}

void tst_HxSyncMediaSocket::starvedAudioAsksForRestartOnce()
{
    HxTransport transport;
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    sync.mediaSocket()->setLogEnabled(true);
    FakeStudio studio(QStringLiteral("127.0.0.2"), 0);
    QVERIFY(studio.isBound());
    QVERIFY(aimAtStudio(sync, studio));

    // The first read sets the block size and finds nothing: one underrun.
    std::vector<float> left(Block), right(Block);
    float *planes[2] = {left.data(), right.data()};
    int channels = 0;
    QCOMPARE(sync.readStudioAudio(planes, 2, 0, Block, &channels), Block);
    QCOMPARE(channels, 2);
    QCOMPARE(sync.takeLostAudioPackets(false), 1);
    const auto underruns = [&sync](int count) {
        // As the audio callback sees them: on a marked period thread.
        const HxRealtime::PeriodScope period;
        for (int i = 0; i < count; ++i)
            sync.timeBufferMessage(IAudioTimeBufferMessageReceiver::Underrun);
    };
    // 562 blocks of 256 frames are just under 3 s.
    underruns(561);
    QTRY_VERIFY_WITH_TIMEOUT(
        statusCount(studio, ReceiveStatus::AudioCategory, ReceiveStatus::Underrun) >= 1, WaitMs);
    QVERIFY(flagsCarriedOut(sync));
    QCOMPARE(sentTextCount(sync, QStringLiteral("restart audio")), 0);

    underruns(1);
    QTRY_COMPARE_WITH_TIMEOUT(studio.texts().count(QStringLiteral("restart audio")), 1, WaitMs);
    QCOMPARE(logCount(sync, QStringLiteral("no audio!")), 0);

    // 938 blocks reach 5 s.
    underruns(938 - 563);
    QTRY_COMPARE_WITH_TIMEOUT(logCount(sync, QStringLiteral("no audio!")), 1, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        statusCount(studio, ReceiveStatus::AudioCategory, ReceiveStatus::NoAudio), 1, WaitMs);

    underruns(1000);
    QVERIFY(flagsCarriedOut(sync));
    QCOMPARE(sentTextCount(sync, QStringLiteral("restart audio")), 1);
    QCOMPARE(studio.texts().count(QStringLiteral("restart audio")), 1);
    QCOMPARE(logCount(sync, QStringLiteral("no audio!")), 1);
    QCOMPARE(sync.takeLostAudioPackets(true), 1 + 1000 + 937);
}

void tst_HxSyncMediaSocket::remoteDelayClamps_data()
{
    QTest::addColumn<double>("studio");
    QTest::addColumn<double>("remote");
    QTest::addColumn<double>("latency");
    QTest::newRow("eightSeconds") << 8.0 << 5.0 << 0.75;
    QTest::newRow("twoSeconds") << 2.0 << 2.0 << 0.5;
    QTest::newRow("fifthOfASecond") << 0.2 << 0.2 << 0.125;
    QTest::newRow("belowMinimum") << 0.0 << 0.1 << 0.125;
}

void tst_HxSyncMediaSocket::remoteDelayClamps()
{
    QFETCH(double, studio);
    QFETCH(double, remote);
    QFETCH(double, latency);
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    // The way the studio's text arrives: a signal of the connection.
    const QByteArray packet = textPacket(QStringLiteral("remoteDelay:%1").arg(studio));
    sync.mediaSocket()->receiveMessage(packet.constData(), packet.size(), Studio);
    QTRY_COMPARE_WITH_TIMEOUT(sync.remoteDelay(), remote, WaitMs);
    QCOMPARE(sync.audioTimeBuffer()->latency(), latency);
}

void tst_HxSyncMediaSocket::newHeadersReopenTheDecoder()
{
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    sync.mediaSocket()->setLogEnabled(true);
    HxVorbisEncoder encoder;
    RecordSink records;
    QVERIFY(encoder.open(&records, 2, 48000.0, 128000, true));
    encodeSignal(encoder, records, 48000, -1);
    QVERIFY(records.records.size() > 10);

    const auto sendStream = [&] {
        int header = 0;
        for (const EncodedRecord &record : records.records) {
            const bool isHeader = record.kind == 2 && header < 3;
            deliver(sync, audioPacket(record.bytes, isHeader ? ++header : 0,
                                      quint32(record.startGranule)));
        }
    };
    sendStream();
    QVERIFY(sync.isAudioDecoderReady());
    QVERIFY(sync.audioTimeBuffer()->bufferedFrames() > 0);
    QCOMPARE(logCount(sync, QStringLiteral("vorbis re-open")), 0);

    // A new stream: its first header restarts the decoder and empties the buffer.
    const EncodedRecord &first = records.records.first();
    deliver(sync, audioPacket(first.bytes, 1, 0));
    QCOMPARE(logCount(sync, QStringLiteral("vorbis re-open")), 1);
    QCOMPARE(sync.audioTimeBuffer()->bufferedFrames(), 0);
    QVERIFY(!sync.isAudioDecoderReady());
    QCOMPARE(owner.audioErrors(), QVector<int>());
}

void tst_HxSyncMediaSocket::currentImageIsACopyAndExpires()
{
    FakeClock clock;
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner, HxMediaSocket::NetConnectFactory(), clock.clock());
    QVERIFY(!sync.currentImage());

    std::vector<uchar> rgb(4 * 2 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uchar(i * 10);
    sync.rgbFrameDecoded(rgb.data(), 4, 2);
    QImage *image = sync.currentImage();
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(4, 2));
    QCOMPARE(image->format(), QImage::Format_RGB888);
    QCOMPARE(image->pixel(1, 1), qRgb(150, 160, 170));
    // The caller's bytes may change after the call: the picture was copied.
    rgb.assign(rgb.size(), 0);
    QCOMPARE(sync.currentImage()->pixel(1, 1), qRgb(150, 160, 170));

    // Sizes beyond the cap and frames with unequal chroma strides are dropped.
    std::vector<uchar> wide(std::size_t(SyncMediaLimits::MaxPictureSide + 1) * 3);
    sync.rgbFrameDecoded(wide.data(), SyncMediaLimits::MaxPictureSide + 1, 1);
    YuvFrame frame(8, 8);
    frame.planes[YuvFrame::V].stride += 2;
    sync.yuvFrameDecoded(&frame, 8, 8);
    QCOMPARE(sync.currentImage()->size(), QSize(4, 2));

    clock.advance(SyncMediaLimits::PictureMaxAgeMs + 1);
    QVERIFY(!sync.currentImage());
}

void tst_HxSyncMediaSocket::clicksPlayWhereStamped()
{
    constexpr double Rate = 48000.0;
    constexpr std::int64_t Start = 100000;
    constexpr int Frames = 48000;
    constexpr int Flush = 24576;
    const int clicks[] = {9000, 30017};
    TransportRig rig;
    rig.transport->requestStartAt(1.0);
    rig.tick();

    // The studio's side: encoded, stamped packets sent over loopback.
    MediaSinkFake sink;
    HxAudioTransmit transmit(&sink);
    transmit.setAudioFormat(Block, Rate);
    transmit.setActive(true);
    std::vector<float> left(Block), right(Block);
    float *planes[2] = {left.data(), right.data()};
    for (int start = 0; start < Frames + Flush; start += Block) {
        for (int i = 0; i < Block; ++i) {
            const int n = start + i;
            const bool click
                = std::find(std::begin(clicks), std::end(clicks), n) != std::end(clicks);
            left[std::size_t(i)] = n >= Frames ? 0.0f
                                   : click     ? 0.9f
                                           : 0.05f * float(std::sin(2.0 * M_PI * 440.0 * n / Rate));
            right[std::size_t(i)] = left[std::size_t(i)];
        }
        QVERIFY(pushUntilTaken(transmit, planes, Block, Start + start));
    }
    QTRY_VERIFY_WITH_TIMEOUT(sink.lastAudioGranule() >= quint32(Frames + 4096), WaitMs);
    transmit.setActive(false);

    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    FakeStudio studio(QStringLiteral("127.0.0.2"), 0);
    QVERIFY(studio.isBound());
    QVERIFY(aimAtStudio(sync, studio));
    studio.setTarget(QStringLiteral("127.0.0.1"), studio.port());
    studio.sendPaced(sink.packetsOfType(MediaPacketType::Audio));
    QTRY_VERIFY_WITH_TIMEOUT(sync.audioTimeBuffer()->newestPosition() >= double(Start + Frames),
                             WaitMs);
    QVERIFY(sync.isAudioDecoderReady());

    std::vector<float> played;
    std::vector<float> outLeft(Block), outRight(Block);
    float *out[2] = {outLeft.data(), outRight.data()};
    for (int start = 0; start < Frames; start += Block) {
        int channels = 0;
        QCOMPARE(sync.readStudioAudio(out, 2, Start + start, Block, &channels), Block);
        played.insert(played.end(), outLeft.begin(), outLeft.end());
    }
    for (int click : clicks) {
        int peak = click - 64;
        for (int n = click - 64; n <= click + 64; ++n) {
            if (std::fabs(played[std::size_t(n)]) > std::fabs(played[std::size_t(peak)]))
                peak = n;
        }
        QVERIFY2(std::abs(peak - click) <= 2,
                 qPrintable(QStringLiteral("click %1 heard at %2").arg(click).arg(peak)));
    }
}

void tst_HxSyncMediaSocket::vp8FramesArriveAsPictures()
{
    HxTransport transport;
    MediaSinkFake sink;
    HxVideoPacketBuilder builder(&sink);
    builder.setPicture(160, 120, 18);
    HxVpxEncoder encoder;
    encoder.configure(&builder, 160, 120, 18, 256000, false);
    QVERIFY(encoder.isOpen());
    QImage picture(160, 120, QImage::Format_RGB888);
    for (int i = 0; i < 3; ++i) {
        picture.fill(QColor(200, 40 * i, 30));
        encoder.encodeImage(&picture, &builder);
    }
    const QVector<QByteArray> packets = sink.packetsOfType(MediaPacketType::Video);
    QVERIFY(!packets.isEmpty());

    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    FakeStudio studio(QStringLiteral("127.0.0.2"), 0);
    QVERIFY(studio.isBound());
    QVERIFY(aimAtStudio(sync, studio));
    studio.setTarget(QStringLiteral("127.0.0.1"), studio.port());
    for (const QByteArray &packet : packets)
        studio.send(markedPacket(packet));
    QTRY_VERIFY_WITH_TIMEOUT(sync.currentImage() != nullptr, WaitMs);
    QCOMPARE(sync.currentImage()->size(), QSize(160, 120));
    const QColor centre = sync.currentImage()->pixelColor(80, 60);
    QVERIFY2(std::abs(centre.red() - 200) < 24, qPrintable(centre.name()));
    QCOMPARE(owner.packets().size(), 0);
}

QTEST_MAIN(tst_HxSyncMediaSocket)
#include "tst_hxsyncmediasocket.moc"
