/*
 * Exercises the packet ring by putting raw packets in and comparing what comes out, first on one
 * thread and then with two producers and a consumer sharing one ring. The single-threaded cases
 * fix the order, tags, byte counts, refusals and overflow behaviour. Their packets carry their own
 * length in the header, which the ring checks against the size the caller passes.
 */
#include "net/connection/hxmediaringbuffer.h"
#include "net/records/textmessage.h"

#include <QTest>

#include <atomic>
#include <thread>

namespace {

QByteArray packetOfLength(int length)
{
    // The fill byte follows the length, so packets of different lengths also differ in content.
    QByteArray bytes(length, char(length & 0x7F));
    // The length goes in low byte first: 300 gives 0x2C here and 0x01 in the next byte.
    bytes[2] = char(length & 0xFF);
    bytes[3] = char(length >> 8);
    return bytes;
}

} // namespace

class tst_HxMediaRingbuffer : public QObject
{
    Q_OBJECT

private slots:
    void fifoAndCounts()
    {
        HxMediaRingbuffer ring;
        QVERIFY(ring.take().isEmpty());
        QCOMPARE(ring.byteCount(), 0);
        ring.put(packetOfLength(10).constData(), 10, 7);
        ring.put(packetOfLength(20).constData(), 20, 8);
        QVERIFY(ring.hasData());
        QCOMPARE(ring.byteCount(), 30);
        // Each packet comes back with its own tag.
        quint32 tag = 0;
        QCOMPARE(ring.take(&tag), packetOfLength(10));
        QCOMPARE(tag, 7u);
        QCOMPARE(ring.take(&tag), packetOfLength(20));
        QCOMPARE(tag, 8u);
        QVERIFY(!ring.hasData());
    }

    void refusedPackets()
    {
        HxMediaRingbuffer ring;
        ring.put(packetOfLength(0).leftJustified(8, '\0').constData(), 8);
        // A length field that claims more than the caller holds is not copied.
        ring.put(packetOfLength(40).constData(), 39);
        ring.put(nullptr, 10);
        QVERIFY(!ring.hasData());
    }

    void overflowDropsTheOlderPackets()
    {
        HxMediaRingbuffer ring;
        ring.setCapacity(100);
        for (int i = 0; i < 3; ++i)
            ring.put(packetOfLength(40).constData(), 40);
        // Three packets of 40 need 120 bytes against a capacity of 100. The third put discards
        // both older packets, not just one, so 40 bytes remain rather than 80.
        QCOMPARE(ring.byteCount(), 40);
        QCOMPARE(ring.take().size(), 40);
        QVERIFY(ring.take().isEmpty());
        ring.put(packetOfLength(50).constData(), 50);
        QCOMPARE(ring.fillRatio(), 0.5);
        ring.clear();
        QCOMPARE(ring.fillRatio(), 0.0);
    }

    void producersAndConsumerTogether()
    {
        HxMediaRingbuffer ring;
        const QByteArray packet = TextMessage::build(QStringLiteral("nop"));
        constexpr int perProducer = 20000;
        std::atomic<bool> done{false};
        std::atomic<int> taken{0};
        std::thread consumer([&] {
            // Testing hasData() as well drains packets still queued when done turns true.
            while (!done.load() || ring.hasData()) {
                const QByteArray got = ring.take();
                if (!got.isEmpty()) {
                    // Both producers put identical bytes, so a torn or interleaved copy shows up
                    // as a mismatch whichever thread wrote it.
                    QCOMPARE(got, packet);
                    ++taken;
                }
            }
        });
        auto produce = [&] {
            for (int i = 0; i < perProducer; ++i)
                ring.put(packet.constData(), packet.size());
        };
        std::thread a(produce);
        std::thread b(produce);
        a.join();
        b.join();
        // Set only after both joins, so no put can follow it and the consumer cannot leave early.
        done = true;
        consumer.join();
        QCOMPARE(taken.load(), 2 * perProducer);
        QCOMPARE(ring.byteCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_HxMediaRingbuffer)
#include "tst_hxmediaringbuffer.moc"
