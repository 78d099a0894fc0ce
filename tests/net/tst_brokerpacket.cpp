/*
 * Pins the byte layout of the 192-byte broker packet and the rules for reading one back. The
 * encoding cases fill a BrokerPacket, call toBytes and compare bytes at fixed offsets. The
 * decoding cases build or alter raw bytes and pass them to BrokerPacket::read, which returns a
 * Check and fills the packet it is given. Each case makes its own packets, so none depends on
 * another having run.
 */
#include "net/broker/brokerpacket.h"

#include <QTest>

class tst_BrokerPacket : public QObject
{
    Q_OBJECT

private slots:
    void registerPacketGoldenBytes()
    {
        BrokerPacket packet;
        packet.type = quint8(BrokerPacketType::Register);
        packet.hasPassword = true;
        packet.port = 51113;
        packet.echo = 0x11223344;
        packet.name = QStringLiteral("anna");
        packet.text = QStringLiteral("pw1");
        const QByteArray bytes = packet.toBytes();

        // Starting from zeros also pins the bytes no field sets, such as 4 to 11. Numbers are
        // little-endian: the echo 0x11223344 lies at offset 12 as 44 33 22 11, and port 51113
        // (0xC7A9) at 26 as A9 C7.
        QByteArray expected(192, '\0');
        const char head[]
            = {char(0xB7), 0x09, char(192), 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
        expected.replace(0, 16, QByteArray(head, 16));
        expected[20] = 1; // has a password
        expected[21] = 1;
        expected[22] = 1; // register
        expected[26] = char(51113 & 0xFF);
        expected[27] = char(51113 >> 8);
        expected.replace(64, 4, "anna");
        expected.replace(128, 3, "pw1");
        QCOMPARE(bytes.toHex(), expected.toHex());
    }

    // A 64-byte field keeps up to 63 characters, which leaves room for a final NUL. Longer text is
    // cut to 39, not to 63, so 63 and 64 are the two sides of the limit.
    void textFieldLengths_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("written");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("sixtyThreeKeptWhole") << 63 << 63;
        QTest::newRow("sixtyFourCutTo39") << 64 << 39;
        QTest::newRow("longCutTo39") << 200 << 39;
    }
    void textFieldLengths()
    {
        QFETCH(int, length);
        QFETCH(int, written);
        BrokerPacket packet;
        packet.type = quint8(BrokerPacketType::Start);
        packet.name = QString(length, QLatin1Char('n'));
        packet.text = QString(length, QLatin1Char('t'));
        const QByteArray bytes = packet.toBytes();
        QCOMPARE(bytes.size(), 192);
        // Name starts at 64 and text at 128. A byte must be non-zero exactly while i is below
        // written, which checks both the kept length and the zero fill behind it.
        for (int field : {64, 128}) {
            for (int i = 0; i < 64; ++i)
                QCOMPARE(bytes.at(field + i) != '\0', i < written);
        }
        BrokerPacket back;
        QCOMPARE(BrokerPacket::read(bytes.constData(), bytes.size(), &back),
                 BrokerPacket::Check::Ok);
        QCOMPARE(back.name.size(), written);
    }

    void nonLatinCharactersBecomeQuestionMarks()
    {
        BrokerPacket packet;
        packet.name = QStringLiteral("J\u00f6rg \u4e2d");
        const QByteArray bytes = packet.toBytes();
        // U+00F6 fits Latin-1 and stays one byte, F6; U+4E2D does not. The explicit length 7 takes
        // in the NUL after the text.
        QCOMPARE(bytes.mid(64, 7), QByteArray("J\xf6rg ?\0", 7));
    }

    void sessionIdReplyParsed()
    {
        QByteArray bytes(192, '\0');
        const char head[] = {char(0xB7), 0x09, char(192), 0x00};
        bytes.replace(0, 4, QByteArray(head, 4));
        bytes[22] = 3;
        bytes[23] = 2;
        bytes[24] = char(0x40); // public port 0x9C40 = 40000
        bytes[25] = char(0x9C);
        bytes[26] = char(0x41);
        bytes[27] = char(0x9C);
        // Lowest byte first, so 01 00 A8 C0 reads back as 192.168.0.1.
        const char address[] = {0x01, 0x00, char(0xA8), char(0xC0)};
        bytes.replace(28, 4, QByteArray(address, 4));
        bytes.replace(64, 8, "Studio A");

        BrokerPacket packet;
        QCOMPARE(BrokerPacket::read(bytes.constData(), bytes.size(), &packet),
                 BrokerPacket::Check::Ok);
        QCOMPARE(int(packet.type), 3);
        QCOMPARE(int(packet.answeredType), 2);
        QCOMPARE(packet.publicPort, quint16(40000));
        QCOMPARE(packet.port, quint16(40001));
        QCOMPARE(BrokerPacket::ipv4Text(packet.ipv4), QStringLiteral("192.168.0.1"));
        QCOMPARE(packet.name, QStringLiteral("Studio A"));
        QVERIFY(packet.text.isEmpty());
    }

    void fieldWithoutNulIsReadWithinItsBytes()
    {
        QByteArray bytes = BrokerPacket().toBytes();
        // Fills both text fields without a NUL: the name must not run on into the text, nor the
        // text past the end of the packet.
        bytes.replace(64, 128, QByteArray(128, 'z'));
        BrokerPacket packet;
        QCOMPARE(BrokerPacket::read(bytes.constData(), bytes.size(), &packet),
                 BrokerPacket::Check::Ok);
        QCOMPARE(packet.name, QString(64, QLatin1Char('z')));
        QCOMPARE(packet.text, QString(64, QLatin1Char('z')));
    }

    void rejected_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("check");
        const QByteArray good = BrokerPacket().toBytes();
        QByteArray noFlag = good;
        noFlag[1] = 0x01;
        QByteArray badMarker = good;
        badMarker[0] = char(0xB6);
        QByteArray wrongLength = good;
        wrongLength[2] = char(191);
        // The length byte is lowered along with the size, so the two agree and only the size check
        // is left to refuse the packet.
        QByteArray short191 = good.left(191);
        short191[2] = char(191);
        QTest::newRow("fifteenBytes") << good.left(15) << int(BrokerPacket::Check::BadSize);
        // The marker is wrong here too, so BadSize shows that the size is judged first.
        QTest::newRow("over512") << QByteArray(513, '\0') << int(BrokerPacket::Check::BadSize);
        QTest::newRow("badMarker") << badMarker << int(BrokerPacket::Check::BadIntegrity);
        QTest::newRow("lengthDisagrees") << wrongLength << int(BrokerPacket::Check::BadIntegrity);
        QTest::newRow("noConnectionFlag")
            << noFlag << int(BrokerPacket::Check::NotConnectionPacket);
        QTest::newRow("oneByteShort") << short191 << int(BrokerPacket::Check::WrongPacketSize);
    }
    void rejected()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, check);
        // No output packet is passed: a rejected input must be reported without writing to one.
        QCOMPARE(int(BrokerPacket::read(bytes.constData(), bytes.size(), nullptr)), check);
        QVERIFY(!BrokerPacket::checkText(BrokerPacket::Check(check)).isEmpty());
    }

    void typeNames()
    {
        QCOMPARE(brokerPacketTypeName(3), QStringLiteral("session ID"));
        QCOMPARE(brokerPacketTypeName(134), QStringLiteral("can't send"));
        QCOMPARE(brokerPacketTypeName(137), QStringLiteral("socket error"));
        QCOMPARE(brokerPacketTypeName(13), QStringLiteral("unknown type: 13"));
    }
};

QTEST_GUILESS_MAIN(tst_BrokerPacket)
#include "tst_brokerpacket.moc"
