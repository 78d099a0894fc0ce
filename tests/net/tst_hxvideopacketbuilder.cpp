/*
 * Checks how encoded frames become video packets: HxVideoPacketBuilder puts a head with size,
 * position, flags and picture data in front of the codec's bytes and hands the result to a sink.
 * Two tests pass it bytes directly, and the last one lets a real HxVpxEncoder deliver to it.
 * MediaSinkFake keeps the packets, which are then parsed again with VideoPacket::read.
 */
#include "net/codecs/hxvpxencoder.h"
#include "net/connection/hxvideopacketbuilder.h"
#include "net/records/videopacket.h"
#include "tests/shared/mediasinkfake.h"
#include "tests/shared/transportrig.h"

#include <QImage>
#include <QTest>

class tst_HxVideoPacketBuilder : public QObject
{
    Q_OBJECT

private slots:
    void framesStampedWithTransport_data()
    {
        QTest::addColumn<qint64>("framePosition");
        QTest::addColumn<quint32>("expected");
        // With -1 the builder takes the transport's position, here 2.0 seconds at 48000 samples
        // per second = 96000. A position of 0 or more, such as 5 in the next row, is stamped as
        // given.
        QTest::newRow("transportPosition") << qint64(-1) << quint32(96000);
        QTest::newRow("framePosition") << qint64(5) << quint32(5);
    }
    void framesStampedWithTransport()
    {
        QFETCH(qint64, framePosition);
        QFETCH(quint32, expected);
        TransportRig rig;
        // The builder is never handed the transport, so the rig has to be started and ticked
        // before the frame comes in.
        rig.transport->requestStartAt(2.0);
        rig.tick();
        MediaSinkFake sink;
        HxVideoPacketBuilder builder(&sink);
        builder.setPicture(640, 480, 18);
        builder.setFramePosition(framePosition);
        builder.receiveEncodedVideo("abc", 3, 0, 0, IVideoEncoderPacketReceiver::Frame);
        QCOMPARE(sink.packets().size(), 1);
        const QByteArray bytes = sink.packets().first();
        VideoPacket packet;
        QVERIFY(VideoPacket::read(bytes.constData(), bytes.size(), &packet));
        // 24 bytes of head and the 3 bytes of the frame.
        QCOMPARE(packet.header.length, quint16(27));
        QCOMPARE(packet.position, expected);
        // The flags word as the transport fills it; PlayingChanged marks only the first record.
        QCOMPARE(packet.transportFlags & ~TransportFlags::PlayingChanged,
                 rig.transport->fillTimeInfo().flags & ~TransportFlags::PlayingChanged);
        // Checked on its own, because the comparison above would also hold if both words were 0.
        QVERIFY(packet.transportFlags & TransportFlags::Playing);
        QCOMPARE(packet.codec, VideoPacket::Vp8Codec);
        QCOMPARE(packet.frameRate, quint8(18));
        QCOMPARE(packet.codecHeader, quint16(0));
        QCOMPARE(packet.width, quint16(640));
        QCOMPARE(packet.height, quint16(480));
        QCOMPARE(bytes.mid(VideoPacket::HeadSize), QByteArray("abc"));
    }

    void frameBeyondLengthFieldDropped_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("sent");
        // The 16-bit length counts the head as well, so a frame can have at most 65535 - 24 =
        // 65511 bytes. One byte more is dropped and counted, not cut short, and an empty frame is
        // treated the same way.
        QTest::newRow("fillsLengthField") << 0xFFFF - VideoPacket::HeadSize << true;
        QTest::newRow("oneByteTooMany") << 0xFFFF - VideoPacket::HeadSize + 1 << false;
        QTest::newRow("empty") << 0 << false;
    }
    void frameBeyondLengthFieldDropped()
    {
        QFETCH(int, size);
        QFETCH(bool, sent);
        MediaSinkFake sink;
        HxVideoPacketBuilder builder(&sink);
        const QByteArray frame(size, 'x');
        builder.receiveEncodedVideo(frame.constData(), size, 0, 0, 1);
        QCOMPARE(sink.packets().size(), sent ? 1 : 0);
        QCOMPARE(builder.droppedFrames(), sent ? 0 : 1);
        if (sent)
            QCOMPARE(sink.packets().first().size(), 0xFFFF);
    }

    void encoderOutputBecomesPackets()
    {
        MediaSinkFake sink;
        HxVideoPacketBuilder builder(&sink);
        builder.setPicture(64, 48, 18);
        HxVpxEncoder encoder;
        encoder.configure(&builder, 64, 48, 18, 128000, true);
        QVERIFY(encoder.isOpen());
        QImage picture(64, 48, QImage::Format_RGB888);
        picture.fill(Qt::darkCyan);
        encoder.encodeImage(&picture, &builder);
        // Checked straight after encodeImage, so the encoder has to deliver the first picture
        // within that call and may not hold it back.
        QVERIFY(!sink.packets().isEmpty());
        VideoPacket packet;
        const QByteArray bytes = sink.packets().first();
        QVERIFY(VideoPacket::read(bytes.constData(), bytes.size(), &packet));
        // The size of the codec's output is not known beforehand, so the length field is compared
        // with the packet itself.
        QCOMPARE(int(packet.header.length), bytes.size());
        QVERIFY(bytes.size() > VideoPacket::HeadSize);
        QCOMPARE(packet.width, quint16(64));
        encoder.close();
    }
};

QTEST_GUILESS_MAIN(tst_HxVideoPacketBuilder)
#include "tst_hxvideopacketbuilder.moc"
