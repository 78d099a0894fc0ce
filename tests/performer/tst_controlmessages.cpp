/*
 * Pins down the byte layout of the value and menu messages and what their readers accept. Messages
 * are built with toBytes, compared with bytes written out by hand, then read back; damaged copies
 * must be refused. The helpers assemble the expected bytes and messages whose length field
 * disagrees with their real size. Numbers are stored low byte first, and both kinds share an
 * eight-byte head with the type at offset 1 and the length at offset 2.
 */
#include "net/records/mediapacketheader.h"
#include "net/records/menumessage.h"
#include "net/records/valuemessage.h"

#include <QTest>

#include <limits>

namespace {

// Head bytes up to the field at offset 8, as a builder leaves them (marker 0).
QByteArray head(quint8 type, quint16 length)
{
    QByteArray bytes(8, '\0');
    bytes[1] = char(type);
    // The low byte comes first: a length of 72 is stored as 48 00 in hex.
    bytes[2] = char(length & 0xFF);
    bytes[3] = char(length >> 8);
    return bytes;
}

QByteArray padded(QByteArray bytes, int size)
{
    // Callers pass at most size bytes; this only fills up and does not cut.
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

QByteArray valueBytes(quint32 id, double v, int length = ValueMessage::Size)
{
    ValueMessage message;
    message.id = id;
    message.value = v;
    message.name = QStringLiteral("Volume");
    QByteArray bytes = message.toBytes();
    // Only the length field changes. The array keeps its full size, so a caller can make the two
    // disagree or cut the array to match.
    bytes[2] = char(length & 0xFF);
    bytes[3] = char(length >> 8);
    return bytes;
}

} // namespace

// Qt Test pairs slots by name: a slot ending in _data fills a table, and the slot without that
// ending runs once for each row.
class tst_ControlMessages : public QObject
{
    Q_OBJECT

private slots:
    void valueMessageGoldenBytes_data();
    void valueMessageGoldenBytes();
    void valueNames_data();
    void valueNames();
    void valueReading_data();
    void valueReading();
    void menuMessageGoldenBytes();
    void menuTitles_data();
    void menuTitles();
    void menuLengthLimit_data();
    void menuLengthLimit();
    void menuReadingRefusesBrokenItems_data();
    void menuReadingRefusesBrokenItems();
};

void tst_ControlMessages::valueMessageGoldenBytes_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<double>("value");
    QTest::addColumn<quint16>("valueClass");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");

    // The 72 bytes are the head (8), the value as a double (8), the id (4), the class (2), two
    // zero bytes and the name field (48).
    QTest::newRow("volume") << quint32(0) << 0.7 << quint16(0) << QStringLiteral("Volume")
                            << padded(head(9, 72) + QByteArray::fromHex("666666666666e63f")
                                          + QByteArray::fromHex("00000000"
                                                                "0000"
                                                                "0000")
                                          + "Volume",
                                      72);
    QTest::newRow("meterClass5") << quint32(27) << 1.5 << quint16(5)
                                 << QStringLiteral("ArtistMeter")
                                 << padded(head(9, 72) + QByteArray::fromHex("000000000000f83f")
                                               + QByteArray::fromHex("1b000000"
                                                                     "0500"
                                                                     "0000")
                                               + "ArtistMeter",
                                           72);
    // Names travel as Latin-1: the accented letter becomes the single byte E9, while the euro sign
    // has no code there and becomes a question mark. The id and class have differing bytes, so a
    // wrong byte order shows.
    QTest::newRow("wideIdAndLatin1")
        << quint32(0xBEEF) << -2.0 << quint16(0xA1B2) << QString::fromUtf8("Gain\u00e9\u20ac")
        << padded(head(9, 72) + QByteArray::fromHex("00000000000000c0")
                      + QByteArray::fromHex("efbe0000"
                                            "b2a1"
                                            "0000")
                      + "Gain\xe9?",
                  72);
}

void tst_ControlMessages::valueMessageGoldenBytes()
{
    QFETCH(quint32, id);
    QFETCH(double, value);
    QFETCH(quint16, valueClass);
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);
    ValueMessage message;
    message.id = id;
    message.value = value;
    message.valueClass = valueClass;
    message.name = name;
    const QByteArray bytes = message.toBytes();
    QCOMPARE(bytes.toHex(), expected.toHex());

    // As received: marked by the sender's connection.
    QByteArray received = bytes;
    // toBytes leaves byte 0 at zero, so the marker must be set before the packet check, which
    // answers 0 for a good packet.
    received[0] = char(MediaPacketHeader::Marker);
    QCOMPARE(checkMediaPacket(received.constData(), received.size()), 0);
    ValueMessage read;
    QVERIFY(ValueMessage::read(received.constData(), received.size(), &read));
    // The name is left out of these comparisons because the euro sign in the last row does not
    // survive the trip.
    QCOMPARE(read.id, id);
    QCOMPARE(read.value, value);
    QCOMPARE(read.valueClass, valueClass);
}

void tst_ControlMessages::valueNames_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("arrives");

    // The name field has 48 bytes and the last one stays zero, so at most 47 characters arrive and
    // longer names are cut.
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("47whole") << 47 << 47;
    QTest::newRow("48cutTo47") << 48 << 47;
    QTest::newRow("200cutTo47") << 200 << 47;
}

void tst_ControlMessages::valueNames()
{
    QFETCH(int, length);
    QFETCH(int, arrives);
    QString name;
    // The running alphabet makes a shifted or wrongly cut name differ from the expected one, which
    // a repeated letter could hide.
    for (int i = 0; i < length; ++i)
        name.append(QChar('a' + i % 26));
    ValueMessage message;
    message.name = name;
    const QByteArray bytes = message.toBytes();
    QCOMPARE(bytes.size(), ValueMessage::Size);
    QCOMPARE(bytes.at(ValueMessage::Size - 1), '\0');
    ValueMessage read;
    QVERIFY(ValueMessage::read(bytes.constData(), bytes.size(), &read));
    QCOMPARE(read.name, name.left(arrives));
}

void tst_ControlMessages::valueReading_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("id");

    const QByteArray whole = valueBytes(0x12345678, 0.25);
    QTest::newRow("whole") << whole << true << quint32(0x12345678);
    // The id ends at offset 20, so 20 bytes are the least a reader accepts; the class and name may
    // be missing.
    QTest::newRow("throughTheId") << valueBytes(0xFFFFFFFF, 0.25, 20).left(20) << true
                                  << quint32(0xFFFFFFFF);
    // All 72 bytes are there, but the length field counts only 19, which ends inside the id.
    QTest::newRow("lengthFieldShort") << valueBytes(3, 0.25, 19) << false << quint32(0);
    // The opposite case: the field still says 72 while only 40 bytes follow, so the message is
    // refused although the id is complete.
    QTest::newRow("lengthBeyondBytes") << whole.left(40) << false << quint32(0);
    QTest::newRow("fewerBytesThanId") << whole.left(19) << false << quint32(0);
    QByteArray menu = whole;
    menu[1] = char(MediaPacketType::MenuMessage);
    QTest::newRow("otherType") << menu << false << quint32(0);
}

void tst_ControlMessages::valueReading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(quint32, id);
    ValueMessage read;
    QCOMPARE(ValueMessage::read(bytes.constData(), bytes.size(), &read), ok);
    if (ok)
        QCOMPARE(read.id, id);
    // A null pointer must be refused even when the size given with it would be enough.
    QVERIFY(!ValueMessage::read(nullptr, 72, &read));
}

void tst_ControlMessages::menuMessageGoldenBytes()
{
    MenuMessage message;
    message.id = 43;
    message.title = QStringLiteral("Channel Mode");
    message.items = QStringList{QStringLiteral("Stereo"), QStringLiteral("Mono"),
                                QStringLiteral("Dual Mono")};
    message.current = 1;
    // The head, id, item count, current item and title fill 64 bytes, then the items follow, each
    // closed by a zero: 7 + 5 + 10 = 22, in total 86. The explicit 22 is needed because a
    // QByteArray built from a plain literal would stop at the first zero.
    const QByteArray expected = padded(head(10, 86)
                                           + QByteArray::fromHex("2b000000"
                                                                 "0300"
                                                                 "0100")
                                           + "Channel Mode",
                                       64)
                                + QByteArray("Stereo\0Mono\0Dual Mono\0", 22);
    const QByteArray bytes = message.toBytes();
    QCOMPARE(bytes.toHex(), expected.toHex());

    MenuMessage read;
    QVERIFY(MenuMessage::read(bytes.constData(), bytes.size(), &read));
    QCOMPARE(read.id, quint32(43));
    QCOMPARE(read.current, quint16(1));
    QCOMPARE(read.title, message.title);
    QCOMPARE(read.items, message.items);
}

void tst_ControlMessages::menuTitles_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("sent");

    // Unlike value names, a menu title is not cut: up to 46 characters it is sent whole, from 47
    // on the field stays empty.
    QTest::newRow("46sent") << 46 << true;
    QTest::newRow("47leftEmpty") << 47 << false;
    QTest::newRow("48leftEmpty") << 48 << false;
    QTest::newRow("100leftEmpty") << 100 << false;
}

void tst_ControlMessages::menuTitles()
{
    QFETCH(int, length);
    QFETCH(bool, sent);
    MenuMessage message;
    message.id = 19;
    message.title = QString(length, QLatin1Char('T'));
    message.items = QStringList{QStringLiteral("A")};
    const QByteArray bytes = message.toBytes();
    // The two bytes after the head are the single item "A" and its closing zero, so an overlong
    // title neither moves nor drops the items.
    QCOMPARE(bytes.size(), MenuMessage::HeadSize + 2);
    // Offset 63 is the last byte of the title field and must stay zero, right before the first
    // item.
    QCOMPARE(bytes.at(63), '\0');
    QCOMPARE(bytes.mid(MenuMessage::TitleOffset, MenuMessage::TitleBytes),
             padded(sent ? QByteArray(length, 'T') : QByteArray(), MenuMessage::TitleBytes));
    MenuMessage read;
    QVERIFY(MenuMessage::read(bytes.constData(), bytes.size(), &read));
    QCOMPARE(read.title, sent ? message.title : QString());
    QCOMPARE(read.items, message.items);
}

void tst_ControlMessages::menuLengthLimit_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("size");

    QTest::newRow("emptyList") << QStringList() << 64;
    // 64 + 65 x (1007 + 1) = 65,584 bytes: too long; one item less fits in 64,576.
    const QString item(1007, QLatin1Char('x'));
    QStringList tooLong;
    for (int i = 0; i < 65; ++i)
        tooLong << item;
    QTest::newRow("overLongNotSent") << tooLong << 0;
    QTest::newRow("oneLessFits") << QStringList(tooLong.mid(1)) << 64 + 64 * 1008;
    // Exactly the largest length the field holds.
    QTest::newRow("exactly65535") << QStringList{QString(65535 - 64 - 1, QLatin1Char('y'))}
                                  << 65535;
    QTest::newRow("oneByteOver") << QStringList{QString(65535 - 64, QLatin1Char('y'))} << 0;
}

void tst_ControlMessages::menuLengthLimit()
{
    QFETCH(QStringList, items);
    QFETCH(int, size);
    MenuMessage message;
    message.id = 20;
    message.title = QStringLiteral("Mic Input");
    message.items = items;
    const QByteArray bytes = message.toBytes();
    QCOMPARE(bytes.size(), size);
    // A message that is too long comes out as an empty array, so there are no fields to check.
    if (size == 0)
        return;
    // Going through quint8 keeps bytes from 80 hex upwards positive; as signed chars the bytes FF
    // FF would combine to -1 instead of 65,535.
    QCOMPARE(int(quint8(bytes.at(2))) | int(quint8(bytes.at(3))) << 8, size);
    QCOMPARE(int(quint8(bytes.at(12))) | int(quint8(bytes.at(13))) << 8, items.size());
    MenuMessage read;
    QVERIFY(MenuMessage::read(bytes.constData(), bytes.size(), &read));
    QCOMPARE(read.items, items);
}

void tst_ControlMessages::menuReadingRefusesBrokenItems_data()
{
    QTest::addColumn<QByteArray>("bytes");

    MenuMessage message;
    message.items = QStringList{QStringLiteral("One"), QStringLiteral("Two")};
    // Two items of four bytes each after the 64-byte head make 72 bytes. Each row below damages
    // its own copy in one place, so a refusal points to that one rule.
    const QByteArray good = message.toBytes();
    QByteArray moreCounted = good;
    moreCounted[12] = 3;
    QTest::newRow("countAboveItems") << moreCounted;
    QByteArray fewerCounted = good;
    // With one item counted, the four bytes of the second are left over, and leftovers are refused
    // too.
    fewerCounted[12] = 1;
    QTest::newRow("bytesAfterItems") << fewerCounted;
    QByteArray unterminated = good;
    // Overwrites the closing zero of the last item, so a search for its end would run past the
    // message.
    unterminated[unterminated.size() - 1] = 'x';
    QTest::newRow("lastItemUnterminated") << unterminated;
    QByteArray hugeCount = good;
    hugeCount[12] = char(0xFF);
    hugeCount[13] = char(0xFF);
    QTest::newRow("countFFFF") << hugeCount;
    QByteArray shortLength = good;
    // The high length byte is already zero, so the field now says 63, one less than the head
    // needs.
    shortLength[2] = 63;
    QTest::newRow("lengthBelowHead") << shortLength;
    // The length field still says 72 while 70 bytes remain.
    QTest::newRow("truncated") << good.left(good.size() - 2);
}

void tst_ControlMessages::menuReadingRefusesBrokenItems()
{
    QFETCH(QByteArray, bytes);
    MenuMessage read;
    QVERIFY(!MenuMessage::read(bytes.constData(), bytes.size(), &read));
}

// Runs the slots under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_ControlMessages)
#include "tst_controlmessages.moc"
