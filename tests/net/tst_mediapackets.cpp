/*
 * Pins down the byte layout of media packets and the checks made on received ones. Builders are
 * compared with literal bytes, then their output is read back. checkMediaPacket() judges the
 * common six-byte head and a minimum size per type, while TextMessage::read() applies the stricter
 * rules for text afterwards. Lengths are 16-bit fields that count the head as well, so many rows
 * sit right at a limit or one byte past it.
 */
#include "net/datagram/hxneterrors.h"
#include "net/records/mediapacketheader.h"
#include "net/records/statusreport.h"
#include "net/records/textmessage.h"
#include "net/records/videopacket.h"

#include <QTest>

namespace {

// A received packet of the given type whose length field and size are both length.
QByteArray packetOf(quint8 type, int length)
{
    QByteArray bytes(length, '\0');
    MediaPacketHeader head;
    head.marker = MediaPacketHeader::Marker;
    head.type = type;
    head.length = quint16(length);
    // A buffer shorter than the head stays all zero, since writing the head would run past its
    // end.
    if (length >= MediaPacketHeader::Size)
        head.write(bytes.data());
    return bytes;
}

} // namespace

class tst_MediaPackets : public QObject
{
    Q_OBJECT

private slots:
    void videoPacketGoldenBytes()
    {
        VideoPacket video;
        // A frame position of -1 means none is known, so the transport position is used and cut to
        // 123456.
        video.position = VideoPacket::positionField(-1, 123456.9);
        video.transportFlags = 0x0A0B0C0D;
        video.width = 640;
        video.height = 480;
        const char frame[] = {1, 2, 3};
        const QByteArray bytes = video.build(frame, 3);
        // Fields are little-endian. The length 1b00 is 27, the 24-byte head plus 3 frame bytes;
        // 40e20100 is the position 123456, and 8002 and e001 are 640 and 480.
        const QByteArray expected = QByteArray::fromHex("0002"
                                                        "1b00"
                                                        "0000"
                                                        "0000"
                                                        "40e20100"
                                                        "0d0c0b0a"
                                                        "02"
                                                        "12"
                                                        "0000"
                                                        "8002"
                                                        "e001"
                                                        "010203");
        QCOMPARE(bytes.toHex(), expected.toHex());

        VideoPacket back;
        QVERIFY(VideoPacket::read(bytes.constData(), bytes.size(), &back));
        QCOMPARE(back.position, quint32(123456));
        QCOMPARE(back.width, quint16(640));
    }

    void videoPosition_data()
    {
        QTest::addColumn<qint64>("frame");
        QTest::addColumn<double>("transport");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("framePositionWins") << qint64(5) << 99.0 << quint32(5);
        // Zero is a real frame position, not a sign that none is known, so it still beats the
        // transport value.
        QTest::newRow("zeroFramePosition") << qint64(0) << 99.0 << quint32(0);
        QTest::newRow("transportTruncated") << qint64(-1) << 99.99 << quint32(99);
        // 4294967296 is 2^32, so only the 7 is left. Casting such a double, or NaN, straight to
        // quint32 would be undefined in C++.
        QTest::newRow("lowThirtyTwoBits") << qint64(-1) << 4294967296.0 + 7 << quint32(7);
        QTest::newRow("notANumber") << qint64(-1) << qQNaN() << quint32(0);
    }
    void videoPosition()
    {
        QFETCH(qint64, frame);
        QFETCH(double, transport);
        QFETCH(quint32, expected);
        QCOMPARE(VideoPacket::positionField(frame, transport), expected);
    }

    void videoTooLongIsNotBuilt()
    {
        // 65535 - 24 = 65511 bytes is the longest frame. One more makes a packet of 65536, which a
        // 16-bit length would store as 0.
        const QByteArray frame(65535 - 24 + 1, 'x');
        QVERIFY(VideoPacket().build(frame.constData(), frame.size()).isEmpty());
        QCOMPARE(VideoPacket().build(frame.constData(), frame.size() - 1).size(), 65535);
    }

    void statusReportRoundTrip()
    {
        StatusReport report;
        report.extra = 1.5;
        report.value = 5;
        report.category = StatusReport::AudioReceive;
        report.code = 0x200;
        const QByteArray bytes = report.toBytes();
        QCOMPARE(bytes.size(), 32);
        // The second byte is the type and 2000 the length 32. The double 1.5 starts at offset 8
        // and ends in f83f; value, category and code follow as 32-bit numbers, then four zero
        // bytes.
        QCOMPARE(bytes.toHex(), QByteArray("00072000"
                                           "0000"
                                           "0000"
                                           "000000000000f83f"
                                           "05000000"
                                           "02000000"
                                           "00020000"
                                           "00000000"));
        StatusReport back;
        QVERIFY(StatusReport::read(bytes.constData(), bytes.size(), &back));
        QCOMPARE(back.extra, 1.5);
        QCOMPARE(back.code, quint32(0x200));
    }

    void checkedReader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("result");
        const int ok = 0;
        const int bad = HxNetError::MalformedMedia;
        const struct
        {
            const char *name;
            MediaPacketType type;
            int minimum;
        } types[] = {{"audio", MediaPacketType::Audio, 64},
                     {"video", MediaPacketType::Video, 24},
                     {"status", MediaPacketType::StatusReport, 32},
                     {"streamInfo", MediaPacketType::AudioStreamInfo, 32},
                     {"value", MediaPacketType::ValueMessage, 20}};
        // Each type is tried at its minimum and one byte below. The length field shrinks along
        // with the data, so the short packet is consistent in itself and fails only on the minimum
        // for its type.
        for (const auto &t : types) {
            QTest::newRow(qPrintable(QStringLiteral("%1LongEnough").arg(t.name)))
                << packetOf(quint8(t.type), t.minimum) << ok;
            QTest::newRow(qPrintable(QStringLiteral("%1OneByteShort").arg(t.name)))
                << packetOf(quint8(t.type), t.minimum - 1) << bad;
        }
        QByteArray badMarker = packetOf(9, 72);
        badMarker[0] = char(0xA8);
        QByteArray lengthBeyondData = packetOf(9, 72);
        // The head still says 72 but 71 bytes are left.
        lengthBeyondData.chop(1);
        QByteArray lengthBelowHead = packetOf(11, 8);
        // Only the low byte changes, as the high byte is already 0. A length of 5 is less than the
        // six-byte head, even though 8 bytes are present.
        lengthBelowHead[2] = 5;
        QTest::newRow("badMarker") << badMarker << bad;
        QTest::newRow("lengthBeyondData") << lengthBeyondData << bad;
        QTest::newRow("lengthBelowHead") << lengthBelowHead << bad;
        QTest::newRow("fiveBytes") << QByteArray(5, char(0xA9)) << bad;
        QTest::newRow("menuHeadOnly") << packetOf(10, 6) << ok;
        // A text packet without any text gets through here; TextMessage::read() turns it into an
        // empty string, as sixBytesOnly shows.
        QTest::newRow("textOfWrongLengthPasses") << packetOf(11, 6) << ok;
        QTest::newRow("tooLargeDelivery") << QByteArray(0x20007, '\0') << bad;
    }
    void checkedReader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, result);
        MediaPacketHeader header;
        QCOMPARE(checkMediaPacket(bytes.constData(), bytes.size(), &header), result);
        QCOMPARE(checkMediaPacket(nullptr, 0), int(HxNetError::MalformedMedia));
    }

    void textMessage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QByteArray longest = TextMessage::build(QString(16382, QLatin1Char('a')));
        QByteArray noNul = TextMessage::build(QStringLiteral("nop"));
        noNul[noNul.size() - 1] = 'x';
        QByteArray earlyNul = TextMessage::build(QStringLiteral("tempo:120"));
        // Index 8 is the third character after the six-byte head, so "te" remains. The final NUL
        // is still in place, which keeps the packet valid.
        earlyNul[8] = '\0';
        QByteArray tooLong(16391, 'b');
        tooLong[2] = char(16391 & 0xFF);
        tooLong[3] = char(16391 >> 8);
        tooLong[16390] = '\0';
        QTest::newRow("hello") << TextMessage::build(QStringLiteral("hello version 28"))
                               << QStringLiteral("hello version 28");
        QTest::newRow("longestAccepted") << longest << QString(16382, QLatin1Char('a'));
        // Refused text comes back as an empty string; QString compares null and empty as equal, so
        // these rows cannot tell the two apart.
        QTest::newRow("noFinalNul") << noNul << QString();
        QTest::newRow("sixBytesOnly")
            << TextMessage::build(QStringLiteral("x")).left(6) << QString();
        QTest::newRow("readsUpToFirstNul") << earlyNul << QStringLiteral("te");
        QTest::newRow("over16390") << tooLong << QString();
        // The explicit size is needed because the literal contains NULs. The length byte 0A is 10:
        // six for the head, one for J, two for the UTF-8 letter and one for the final NUL.
        QTest::newRow("utf8") << QByteArray("\xA9\x0B\x0A\x00\x00\x00J\xC3\xB6\x00", 10)
                              << QStringLiteral("J\u00f6");
    }
    void textMessage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(TextMessage::read(bytes.constData(), bytes.size()), text);
    }

    void textMessageBuild()
    {
        const QByteArray longest = TextMessage::build(QString(16382, QLatin1Char('a')));
        // 6 bytes of head + 16382 characters + 1 NUL. One more character, or none at all, gives an
        // empty result instead of a packet.
        QCOMPARE(longest.size(), 16389);
        QCOMPARE(MediaPacketHeader::read(longest.constData()).length, quint16(16389));
        QVERIFY(TextMessage::build(QString()).isEmpty());
        QVERIFY(TextMessage::build(QString(16383, QLatin1Char('a'))).isEmpty());
        // Building is not the mirror of reading: this character becomes a single '?', although
        // read() accepts UTF-8.
        QCOMPARE(TextMessage::build(QStringLiteral("\u4e2d")).mid(6), QByteArray("?\0", 2));
    }
};

QTEST_GUILESS_MAIN(tst_MediaPackets)
#include "tst_mediapackets.moc"
