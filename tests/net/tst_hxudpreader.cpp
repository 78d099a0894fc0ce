/*
 * Checks the datagram head's byte layout, the splitting of messages into fragments, and how
 * HxUdpReader puts fragments back together in id order. Datagrams go from frameMessage or
 * datagramWith through ClockedReader::feed straight to receiveFragment, and a RecordingReader
 * collects the messages and errors that come out. The reassembly rows are scripts of datagrams and
 * clock moves, so expiry runs on a counter instead of real waiting. Each test function builds its
 * own reader and recorder, because ids already delivered and slots still open affect what happens
 * to later datagrams.
 */
#include "net/datagram/hxneterrors.h"
#include "net/datagram/hxudpreader.h"
#include "tests/shared/netfixtures.h"

#include <QTest>

namespace {

// The reassembly with a clock the test moves.
class ClockedReader : public HxUdpReader
{
public:
    explicit ClockedReader(IUdpDataReader *reader)
        : HxUdpReader(reader)
    {}
    std::int64_t now = 1000;

    // Parses the head the way a receiver must before passing the payload on. QCOMPARE returns from
    // this function alone, so on a bad head the datagram is not passed on and the test is marked
    // failed, while the caller's loop still continues.
    void feed(const QByteArray &datagram)
    {
        DatagramHeader header;
        QCOMPARE(DatagramHeader::read(datagram.constData(), datagram.size(), &header),
                 DatagramHeader::Check::Ok);
        // The payload starts right behind the head; its length is not passed separately, so the
        // head's length field has to be right.
        receiveFragment(header, datagram.constData() + DatagramHeader::Size, m_sender);
    }

protected:
    // Expiry is measured against this value, so time stands still between datagrams unless a test
    // changes now.
    std::int64_t clockMs() const override { return now; }

private:
    // One fixed sender for all datagrams, so differences between rows come from ids, offsets,
    // flags and time.
    HxHostAddress m_sender{QStringLiteral("127.0.0.2"), 5000};
};

// One step of a reassembly script: a datagram, or a clock move when it is empty.
struct Step
{
    QByteArray datagram;
    int advanceMs = 0;
};
using Script = QVector<Step>;

// Turns datagrams into steps with no clock move between them, so they all arrive at the same
// instant.
Script steps(const QVector<QByteArray> &datagrams)
{
    Script script;
    for (const QByteArray &d : datagrams)
        script.append({d, 0});
    return script;
}

// The empty datagram marks a pure clock move; reassembly() advances now and skips feed for it.
Step wait(int ms)
{
    return {QByteArray(), ms};
}

// Builds one fragment with hand-set fields, for offsets and payload sizes that should be refused.
// The length field and the real size agree, so the head itself still parses; a payload of 0 gives
// a bare head. Size plus payload must fit in 16 bits.
QByteArray datagramWith(quint16 id, quint16 offset, int payload, quint8 flags)
{
    DatagramHeader head;
    head.id = id;
    head.offset = offset;
    head.flags = flags;
    head.length = quint16(DatagramHeader::Size + payload);
    QByteArray bytes(head.length, 'p');
    // The head overwrites the first Size bytes of the filler, leaving exactly payload bytes of 'p'
    // behind it.
    head.write(bytes.data());
    return bytes;
}

} // namespace

// Needed for addColumn and QFETCH to carry a Script, and it has to stand outside any namespace.
Q_DECLARE_METATYPE(Script)

class tst_HxUdpReader : public QObject
{
    Q_OBJECT

private slots:
    // The head as the other side's code lays it out, byte for byte: marker, flags, length,
    // id, offset, clock, echo, all little-endian, fields of distinct values so a swap shows.
    void headerBytesOnTheWire()
    {
        const QByteArray wire = QByteArray::fromHex("b7092301efbe0b0a4433221188776655");
        DatagramHeader head;
        head.flags = DatagramHeader::LastFragment | DatagramHeader::ConnectionMessage;
        head.length = 0x0123;
        head.id = 0xBEEF;
        head.offset = 0x0A0B;
        head.clock = 0x11223344;
        head.echo = 0x55667788;
        char written[DatagramHeader::Size];
        head.write(written);
        QCOMPARE(QByteArray(written, DatagramHeader::Size).toHex(), wire.toHex());

        // The length field says 0x0123, which is 291 bytes, so 275 payload bytes follow the 16 of
        // the head to make the datagram match it.
        QByteArray datagram = wire + QByteArray(0x0123 - DatagramHeader::Size, 'p');
        DatagramHeader read;
        QCOMPARE(DatagramHeader::read(datagram.constData(), datagram.size(), &read),
                 DatagramHeader::Check::Ok);
        QCOMPARE(int(read.marker), 0xB7);
        QCOMPARE(int(read.flags), 0x09);
        QCOMPARE(int(read.length), 0x0123);
        QCOMPARE(int(read.id), 0xBEEF);
        QCOMPARE(int(read.offset), 0x0A0B);
        QCOMPARE(read.clock, quint32(0x11223344));
        QCOMPARE(read.echo, quint32(0x55667788));

        // A framed fragment: the same layout with the payload right behind the head.
        DatagramHeader base;
        base.id = 0x0102;
        base.clock = 0xA0B0C0D0;
        base.echo = 0x01020304;
        char out[DatagramHeader::MaxDatagram];
        // The flags and length of base are not set here; the expected bytes show flags 01 and
        // length 0x0013, which is 16 + 3 = 19.
        const int length = frameFragment(out, base, 0x0304, "xyz", 3);
        QCOMPARE(length, 19);
        QCOMPARE(QByteArray(out, length).toHex(),
                 QByteArray("b701130002010403d0c0b0a004030201") + QByteArray("xyz").toHex());
    }

    void framing_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QVector<int>>("lengths");
        QTest::addColumn<QVector<int>>("flags");
        // A fragment carries at most 496 payload bytes, 512 with the head. 497 bytes therefore
        // become 496 + 1, giving lengths 512 and 17, and just the last fragment has flag 1. An
        // exact multiple such as 992 must not produce an empty trailing fragment.
        QTest::newRow("oneByte") << 1 << QVector<int>{17} << QVector<int>{1};
        QTest::newRow("exactly496") << 496 << QVector<int>{512} << QVector<int>{1};
        QTest::newRow("497SplitsInTwo") << 497 << QVector<int>{512, 17} << QVector<int>{0, 1};
        QTest::newRow("992") << 992 << QVector<int>{512, 512} << QVector<int>{0, 1};
    }
    void framing()
    {
        QFETCH(int, size);
        QFETCH(QVector<int>, lengths);
        QFETCH(QVector<int>, flags);
        const QVector<QByteArray> datagrams = frameMessage(taggedMessage(7, size), 42);
        QCOMPARE(datagrams.size(), lengths.size());
        for (int i = 0; i < datagrams.size(); ++i) {
            DatagramHeader head;
            QCOMPARE(DatagramHeader::read(datagrams[i].constData(), datagrams[i].size(), &head),
                     DatagramHeader::Check::Ok);
            QCOMPARE(int(head.length), lengths[i]);
            QCOMPARE(int(head.flags), flags[i]);
            QCOMPARE(int(head.offset), i * 496);
            QCOMPARE(int(head.id), 42);
        }
    }

    void reassembly_data()
    {
        QTest::addColumn<Script>("script");
        // Holds the tags written into the messages, in order of delivery, not the datagram ids;
        // the two differ in allPortsMode.
        QTest::addColumn<QVector<quint16>>("delivered");
        QTest::addColumn<int>("badDatagrams");

        const QByteArray small = taggedMessage(1, 300);
        const QByteArray large = taggedMessage(2, 3000);

        QTest::newRow("single") << steps(frameMessage(small, 1)) << QVector<quint16>{1} << 0;

        // The 3000 bytes make seven fragments, the last holding 24. Arriving first, that one fixes
        // the total size before any other part is there.
        QVector<QByteArray> reversed = frameMessage(large, 2);
        std::reverse(reversed.begin(), reversed.end());
        QTest::newRow("reverseOrder") << steps(reversed) << QVector<quint16>{2} << 0;

        // The second copy of the last fragment arrives after the message is complete and must not
        // deliver it again.
        QVector<QByteArray> doubled;
        for (const QByteArray &d : frameMessage(large, 2))
            doubled << d << d;
        QTest::newRow("duplicates") << steps(doubled) << QVector<quint16>{2} << 0;

        // 4 goes while 6 is pending; 6 completes before 5; 5 then 6.
        const QVector<QByteArray> six = frameMessage(taggedMessage(6, 1000), 6);
        Script ordered;
        ordered << Step{six[0]} << steps(frameMessage(taggedMessage(4, 10), 4)) << Step{six[1]}
                << Step{six[2]} << steps(frameMessage(taggedMessage(5, 10), 5));
        QTest::newRow("fiveAfterSix") << ordered << QVector<quint16>{4, 5, 6} << 0;

        // 5 is lost: 6 waits until a new id comes more than 1000 ms after the oldest slot.
        const QVector<QByteArray> seven = frameMessage(taggedMessage(7, 1000), 7);
        Script lost;
        // Message 7 opens its slot at 1000. At 1999 it is 999 ms old, so 8 just joins the wait; at
        // 2001 it is 1001 ms old, and the arrival of 9 gives up the wait. Neither 6 nor 8 is
        // delivered, although both are complete and 8 is just 2 ms old.
        lost << Step{seven[0]} << steps(frameMessage(taggedMessage(4, 10), 4))
             << steps(frameMessage(taggedMessage(6, 10), 6)) << wait(999)
             << steps(frameMessage(taggedMessage(8, 10), 8)) << wait(2)
             << steps(frameMessage(taggedMessage(9, 10), 9));
        QTest::newRow("lostMessageExpires") << lost << QVector<quint16>{4, 9} << 0;

        Script expiry;
        // The expired message does not count as a bad datagram, hence the 0 in the row.
        expiry << Step{frameMessage(large, 3)[0]} << wait(1001)
               << steps(frameMessage(taggedMessage(4, 10), 4));
        QTest::newRow("incompleteExpires") << expiry << QVector<quint16>{4} << 0;

        QTest::newRow("anyIdFirst") << steps(frameMessage(taggedMessage(0x1234, 10), 0x1234))
                                    << QVector<quint16>{0x1234} << 0;

        // Across the wrap: 0 is newer than 0xFFF0 and follows 0xFFFF.
        const QVector<QByteArray> pending = frameMessage(taggedMessage(1, 1000), 1);
        Script wrap;
        wrap << Step{pending[0]} << steps(frameMessage(taggedMessage(0xFFFF, 10), 0xFFFF))
             << steps(frameMessage(taggedMessage(0, 10), 0)) << Step{pending[1]}
             << Step{pending[2]};
        QTest::newRow("idWrap") << wrap << QVector<quint16>{0xFFFF, 0, 1} << 0;

        // Each all-ports datagram resets the reassembly first.
        Script allPorts;
        // The second all-ports message has tag 12 but id 1, which is older than 11. It is
        // delivered because the reset also forgets which id came last.
        allPorts << Step{frameMessage(large, 9)[0]}
                 << steps(frameMessage(taggedMessage(11, 20), 11, true))
                 << steps(frameMessage(taggedMessage(12, 20), 1, true));
        QTest::newRow("allPortsMode") << allPorts << QVector<quint16>{11, 12} << 0;

        // Malformed fragments are dropped alone; the message around them completes.
        const QVector<QByteArray> three = frameMessage(taggedMessage(3, 1200), 3);
        Script malformed;
        // The first bad fragment has no payload, the second would end at 65400 + 496 = 65896, past
        // 65535, and the third is empty with AllPorts set. That last one must be refused before
        // its flag resets anything, or three[0] would be lost.
        malformed << Step{three[0]} << Step{datagramWith(3, 496, 0, 0)}
                  << Step{datagramWith(3, 65400, 496, DatagramHeader::LastFragment)}
                  << Step{datagramWith(3, 0, 0, DatagramHeader::AllPorts)} << Step{three[1]}
                  << Step{three[2]};
        QTest::newRow("malformedFragmentKeepsMessage") << malformed << QVector<quint16>{3} << 3;

        // The 133rd fragment starts at 132 * 496 = 65472. With 64 bytes it ends at 65536 and is
        // counted as bad; with 63 it ends at 65535 and the message completes.
        QTest::newRow("over65535NeverDelivered")
            << steps(frameMessage(taggedMessage(5, 65536), 5)) << QVector<quint16>{} << 1;
        QTest::newRow("exactly65535")
            << steps(frameMessage(taggedMessage(5, 65535), 5)) << QVector<quint16>{5} << 0;
    }
    void reassembly()
    {
        QFETCH(Script, script);
        QFETCH(QVector<quint16>, delivered);
        QFETCH(int, badDatagrams);
        RecordingReader recorder;
        ClockedReader reader(&recorder);
        for (const Step &step : script) {
            // The clock moves before the datagram is fed, so a step's datagram sees the new time.
            reader.now += step.advanceMs;
            if (!step.datagram.isEmpty())
                reader.feed(step.datagram);
        }
        const QVector<QByteArray> messages = recorder.messages();
        QVector<quint16> tags;
        for (const QByteArray &m : messages) {
            // The tag is the first two bytes, low byte first: 34 12 gives 0x1234. The quint8 casts
            // prevent sign extension of bytes from 0x80 up, and messages in these rows need at
            // least two bytes.
            const quint16 tag = quint16(quint8(m[0]) | (quint8(m[1]) << 8));
            tags << tag;
            QCOMPARE(m, taggedMessage(tag, m.size()));
        }
        QCOMPARE(tags, delivered);
        QCOMPARE(recorder.receiveErrors(HxNetError::BadDatagram), badDatagrams);
    }

    void newerIds_data()
    {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<bool>("newer");
        QTest::newRow("plainNewer") << 5 << 4 << true;
        QTest::newRow("plainOlder") << 4 << 5 << false;
        QTest::newRow("equal") << 4 << 4 << false;
        // Distance is taken modulo 65536: from 0xFFF0 to 0 is 16 steps forward, so 0 is newer,
        // while the reverse is 65520. A distance of 0x7FFF already counts as not newer.
        QTest::newRow("zeroAfter0xFFF0") << 0 << 0xFFF0 << true;
        QTest::newRow("0xFFF0BeforeZero") << 0xFFF0 << 0 << false;
        QTest::newRow("halfWayIsNotNewer") << 0x7FFF << 0 << false;
    }
    void newerIds()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(bool, newer);
        QCOMPARE(HxUdpReader::isNewerId(quint16(a), quint16(b)), newer);
    }

    void poolExhaustionDropsAndGoesOn()
    {
        RecordingReader recorder;
        ClockedReader reader(&recorder);
        // One never-finished message per slot, then one more.
        for (int id = 100; id < 100 + HxUdpReader::SlotCount + 1; ++id)
            reader.feed(frameMessage(taggedMessage(quint16(id), 1000), quint16(id))[0]);
        QCOMPARE(recorder.receiveErrors(HxNetError::NoFreeSlot), 1);
        // Running out gives up the waiting messages and leaves one slot active, so a short message
        // afterwards gets through at once.
        QCOMPARE(reader.activeSlotCount(), 1);
        reader.feed(frameMessage(taggedMessage(9, 10), 9)[0]);
        QCOMPARE(recorder.messageCount(), 1);
    }

    // The counters run until cleared; clearing them leaves a message under reassembly whole.
    void statisticsCountUntilCleared()
    {
        RecordingReader recorder;
        ClockedReader reader(&recorder);
        for (const QByteArray &d : frameMessage(taggedMessage(1, 600), 1))
            reader.feed(d);
        const QVector<QByteArray> second = frameMessage(taggedMessage(2, 600), 2);
        reader.feed(second[0]);
        reader.receiveError(HxNetError::BadDatagram);
        reader.sendError(HxNetError::MessageTooLong);
        HxUdpReader::Statistics counted = reader.statistics();
        // The two fragments of message 1 and the first of message 2 make three; the two errors are
        // raised directly.
        QCOMPARE(counted.delivered, 1);
        QCOMPARE(counted.expired, 0);
        QCOMPARE(counted.fragments, 3);
        QCOMPARE(counted.receiveErrors, 1);
        QCOMPARE(counted.sendErrors, 1);

        const int active = reader.activeSlotCount();
        reader.resetStatistics();
        counted = reader.statistics();
        QCOMPARE(counted.delivered + counted.expired + counted.fragments + counted.receiveErrors
                     + counted.sendErrors,
                 0);
        QCOMPARE(reader.activeSlotCount(), active);
        // Completes message 2 from a part received before the reset, so the delivery is counted
        // anew but with one fragment.
        reader.feed(second[1]);
        QCOMPARE(recorder.messageCount(), 2);
        QCOMPARE(recorder.messages().last(), taggedMessage(2, 600));
        QCOMPARE(reader.statistics().delivered, 1);
        QCOMPARE(reader.statistics().fragments, 1);
    }

    void duplicateFloodStaysBounded()
    {
        RecordingReader recorder;
        ClockedReader reader(&recorder);
        // The 1500 bytes make four fragments. The first two arrive 2500 times each, far more than
        // 1500 bytes in sum, so repeated bytes must not count towards completion.
        const QVector<QByteArray> message = frameMessage(taggedMessage(1, 1500), 1);
        for (int i = 0; i < 5000; ++i)
            reader.feed(message[i % 2]);
        reader.feed(message[2]);
        reader.feed(message[3]);
        QCOMPARE(recorder.messageCount(), 1);
        QCOMPARE(recorder.messages().first(), taggedMessage(1, 1500));
    }
};

// Runs the tests without a GUI application. The moc output is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(tst_HxUdpReader)
#include "tst_hxudpreader.moc"
