#include "net/playout/hxpacketqueue.h"

#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

// Fills an item so that its bytes can be checked against its time stamp later.
void stamp(PacketQueueItem *item, std::int64_t tag)
{
    item->time = tag;
    for (int i = 0; i < item->bytes; ++i)
        item->data[i] = char((tag * 31 + i) & 0xff);
}

bool intact(const PacketQueueItem *item)
{
    for (int i = 0; i < item->bytes; ++i) {
        if (item->data[i] != char((item->time * 31 + i) & 0xff))
            return false;
    }
    return true;
}

bool overlaps(const PacketQueueItem *a, const char *start, int bytes)
{
    return a->data < start + bytes && start < a->data + a->bytes;
}

} // namespace

class tst_HxPacketQueue : public QObject
{
    Q_OBJECT

private slots:
    void writeReadAndAccounting();
    void wrapsToStartAndNeverOverlapsUnread();
    void fullItemRingIsNoRoom();
    void prefillHoldsBackReads();
    void staleCommitIsNotPublished();
    void resetWhileReaderHoldsItem();
    void dropOldestToReleasesSkipped();
    void restampFromNewest();
    void concurrentStressWithResets();
    void ringRewindsWhenEmpty_data();
    void ringRewindsWhenEmpty();
};

void tst_HxPacketQueue::writeReadAndAccounting()
{
    HxPacketQueue queue(8, 1000);
    QVERIFY(!queue.oldest(true));
    for (int i = 0; i < 3; ++i) {
        PacketQueueItem *item = queue.allocate(100);
        QVERIFY(item);
        stamp(item, i + 1);
        QVERIFY(queue.commit(10 * (i + 1)));
    }
    QCOMPARE(queue.count(), 3);
    QCOMPARE(queue.bytesInUse(), 300);
    QCOMPARE(queue.bufferedUnits(), 60);
    QCOMPARE(queue.newestTime(), 3.0);
    PacketQueueItem *item = queue.oldest(true);
    QVERIFY(item && intact(item));
    QCOMPARE(item->time, 1);
    QCOMPARE(item->committedUnits, 0);
    item->readOffset = 4;
    QCOMPARE(queue.bufferedUnits(), 56);
    QVERIFY(queue.releaseOldest());
    QCOMPARE(queue.bytesInUse(), 200);
    QCOMPARE(queue.oldest(true)->committedUnits, 10);
    queue.reset();
    QCOMPARE(queue.count(), 0);
    QCOMPARE(queue.bytesInUse(), 0);
    QCOMPARE(queue.newestTime(), 0.0);
}

void tst_HxPacketQueue::wrapsToStartAndNeverOverlapsUnread()
{
    HxPacketQueue queue(16, 1000);
    PacketQueueItem *first = queue.allocate(400);
    stamp(first, 1);
    queue.commit(1);
    PacketQueueItem *second = queue.allocate(400);
    stamp(second, 2);
    queue.commit(1);
    queue.oldest(true);
    queue.releaseOldest(); // frees 0..399; 400..799 still unread
    // 300 bytes do not fit before the end (800 + 300 > 1000): they start again at 0.
    PacketQueueItem *third = queue.allocate(300);
    QVERIFY(third);
    QCOMPARE(third->data, first->data);
    stamp(third, 3);
    queue.commit(1);
    // Another 300 would run into the unread second item: no room, the queue empties.
    QVERIFY(!queue.allocate(300));
    QCOMPARE(queue.count(), 0);
    QVERIFY(queue.allocate(1000));
}

void tst_HxPacketQueue::ringRewindsWhenEmpty_data()
{
    QTest::addColumn<bool>("rewind");
    QTest::addColumn<int>("bytes");
    QTest::newRow("rewindSameSizes") << true << 400;
    QTest::newRow("rewindOddSizes") << true << 333;
    QTest::newRow("sweepsWithoutRewind") << false << 400;
}

// A stream whose reader keeps up must reuse the start of a large ring rather than sweep all
// of it: every byte written is memory made resident.
void tst_HxPacketQueue::ringRewindsWhenEmpty()
{
    QFETCH(bool, rewind);
    QFETCH(int, bytes);
    constexpr int RingBytes = 1000000;
    constexpr int Items = 2000;
    HxPacketQueue queue(64, RingBytes);
    queue.setRewindWhenEmpty(rewind);
    const char *ringStart = nullptr;
    const char *highest = nullptr;
    for (int i = 0; i < Items; ++i) {
        // Two items in hand now and then: the second is written after the first, unread one.
        const int inHand = i % 10 == 0 ? 2 : 1;
        for (int k = 0; k < inHand; ++k) {
            PacketQueueItem *item = queue.allocate(bytes);
            QVERIFY(item);
            if (!ringStart)
                ringStart = item->data;
            highest = std::max<const char *>(highest, item->data + item->bytes);
            stamp(item, 2 * i + k + 1);
            QVERIFY(queue.commit(1));
        }
        for (int k = 0; k < inHand; ++k) {
            PacketQueueItem *oldest = queue.oldest(true);
            QVERIFY(oldest && intact(oldest));
            QVERIFY(queue.releaseOldest());
        }
    }
    const std::ptrdiff_t swept = highest - ringStart;
    if (rewind)
        QVERIFY2(swept <= 2 * bytes, qPrintable(QString::number(swept)));
    else
        QVERIFY(swept > RingBytes / 2);
}

void tst_HxPacketQueue::fullItemRingIsNoRoom()
{
    HxPacketQueue queue(4, 1000);
    for (int i = 0; i < 4; ++i) {
        QVERIFY(queue.allocate(10));
        queue.commit(1);
    }
    QVERIFY(!queue.allocate(10));
    QCOMPARE(queue.count(), 0);
}

void tst_HxPacketQueue::prefillHoldsBackReads()
{
    HxPacketQueue queue(8, 1000);
    queue.setPrefill(25);
    queue.allocate(10);
    queue.commit(10);
    queue.allocate(10);
    queue.commit(10);
    QVERIFY(!queue.oldest(false));
    QVERIFY(queue.oldest(true));
    queue.allocate(10);
    queue.commit(10);
    QVERIFY(queue.oldest(false));
    QVERIFY(queue.releaseOldest());
    QVERIFY(queue.oldest(false)); // reached once, it stays reached until the next reset
    queue.reset();
    queue.allocate(10);
    queue.commit(10);
    QVERIFY(!queue.oldest(false));
}

void tst_HxPacketQueue::staleCommitIsNotPublished()
{
    HxPacketQueue queue(8, 1000);
    PacketQueueItem *item = queue.allocate(100);
    stamp(item, 7);
    queue.reset(); // another thread empties the queue in between
    QVERIFY(!queue.commit(5));
    QVERIFY(!queue.oldest(true));
    QCOMPARE(queue.bytesInUse(), 0);
    QVERIFY(!queue.commit(5)); // no allocation pending
    item = queue.allocate(100);
    stamp(item, 8);
    QVERIFY(queue.commit(5));
    QCOMPARE(queue.oldest(true)->time, 8);
}

void tst_HxPacketQueue::resetWhileReaderHoldsItem()
{
    HxPacketQueue queue(4, 1000);
    PacketQueueItem *item = queue.allocate(400);
    stamp(item, 1);
    queue.commit(1);
    PacketQueueItem *held = queue.oldest(true);
    QVERIFY(held);
    queue.reset();
    // The writer goes on while the reader still copies out of its item.
    std::vector<PacketQueueItem *> written;
    for (std::int64_t tag = 2;; ++tag) {
        PacketQueueItem *next = queue.allocate(200);
        if (!next)
            break;
        QVERIFY(next != held);
        QVERIFY(!overlaps(held, next->data, next->bytes));
        stamp(next, tag);
        queue.commit(1);
        written.push_back(next);
    }
    QVERIFY(!written.empty());
    QVERIFY(intact(held));
    QCOMPARE(held->time, 1);
    // Its release belongs to the emptied queue: nothing happens, the sums stay sound.
    QVERIFY(!queue.releaseOldest());
    QVERIFY(queue.bytesInUse() >= 0);
    QCOMPARE(queue.bytesInUse(), 0); // the failed allocation reset the queue
    // Released, the held space is the writer's again.
    QVERIFY(queue.allocate(1000));
}

void tst_HxPacketQueue::dropOldestToReleasesSkipped()
{
    HxPacketQueue queue(16, 1000);
    for (int i = 0; i < 5; ++i) {
        stamp(queue.allocate(150), i);
        queue.commit(10);
    }
    queue.dropOldestTo(20); // keep the newest two
    QCOMPARE(queue.count(), 2);
    QCOMPARE(queue.bytesInUse(), 300);
    QCOMPARE(queue.oldest(true)->time, 3);
    // The skipped 450 bytes are free again: 700 more fit beside the 300 kept.
    QVERIFY(queue.allocate(250));
    queue.commit(1);
    QVERIFY(queue.allocate(400));
    queue.commit(1);
    QCOMPARE(queue.count(), 4);
}

void tst_HxPacketQueue::restampFromNewest()
{
    HxPacketQueue queue(16, 1000);
    const int lengths[] = {0, 100, 200, 300};
    for (int length : lengths) {
        stamp(queue.allocate(10), 5);
        queue.commit(length);
    }
    queue.restamp(10000, 5000, 50);
    std::vector<std::int64_t> times;
    while (PacketQueueItem *item = queue.oldest(true)) {
        times.push_back(item->time);
        queue.releaseOldest();
    }
    // Newest at end - default, each older one its own length earlier; the oldest keeps its own.
    QCOMPARE(times, (std::vector<std::int64_t>{5, 9650, 9750, 9950}));
}

void tst_HxPacketQueue::concurrentStressWithResets()
{
    // A fixed number of items, however fast the machine: the writer's end stops the others.
    // A reader that a loaded machine hardly ran sees every item reset away, so the writer
    // also goes on until the reader has read some (with a bound for a reader that never can).
    constexpr std::int64_t Items = 20000;
    constexpr int ItemsRead = 1000;
    constexpr std::int64_t MostItems = 50 * Items;
    std::atomic<int> readCount{0};
    HxPacketQueue queue(64, 64 * 1024);
    std::atomic<bool> stop{false};
    std::atomic<int> corrupt{0};
    std::atomic<int> outOfOrder{0};
    std::vector<std::int64_t> committed;
    std::vector<std::int64_t> seen;

    std::thread writer([&] {
        QRandomGenerator random(1);
        // Relaxed: a count that only decides how long to go on.
        for (std::int64_t tag = 1;
             tag <= Items
             || (readCount.load(std::memory_order_relaxed) < ItemsRead && tag <= MostItems);
             ++tag) {
            PacketQueueItem *item = queue.allocate(random.bounded(1, 3000));
            if (!item) {
                std::this_thread::yield();
                continue;
            }
            stamp(item, tag);
            if (random.bounded(200) == 0)
                queue.reset();
            if (queue.commit(item->bytes))
                committed.push_back(tag);
        }
        stop.store(true);
    });
    std::thread reader([&] {
        QRandomGenerator random(2);
        std::int64_t last = 0;
        // Relaxed: only a stop flag; the joins order everything else.
        while (!stop.load(std::memory_order_relaxed)) {
            PacketQueueItem *item = queue.oldest(true);
            if (!item) {
                std::this_thread::yield();
                continue;
            }
            if (!intact(item))
                corrupt.fetch_add(1);
            if (item->time <= last)
                outOfOrder.fetch_add(1);
            last = item->time;
            seen.push_back(item->time);
            readCount.fetch_add(1, std::memory_order_relaxed); // a count
            item->readOffset = item->length / 2;
            std::this_thread::yield(); // widen the window for a reset from elsewhere
            if (!intact(item))
                corrupt.fetch_add(1);
            if (random.bounded(300) == 0)
                queue.reset();
            else
                queue.releaseOldest();
        }
    });
    std::thread resetter([&] {
        QRandomGenerator random(3);
        // Relaxed: only a stop flag; the joins order everything else.
        while (!stop.load(std::memory_order_relaxed)) {
            if (random.bounded(4) == 0)
                queue.dropOldestTo(random.bounded(1, 20000));
            else
                queue.reset();
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(50, 400)));
        }
    });

    writer.join();
    reader.join();
    resetter.join();

    QCOMPARE(corrupt.load(), 0);
    QCOMPARE(outOfOrder.load(), 0);
    QVERIFY(!seen.empty());
    // Nothing whose commit came after a reset was ever read.
    const std::unordered_set<std::int64_t> published(committed.begin(), committed.end());
    for (std::int64_t tag : seen)
        QVERIFY(published.count(tag));
    QVERIFY(queue.bytesInUse() >= 0);
    while (queue.oldest(true))
        queue.releaseOldest();
    QCOMPARE(queue.bytesInUse(), 0);
    QCOMPARE(queue.count(), 0);
    QVERIFY(queue.allocate(64 * 1024)); // no space was lost on the way
}

QTEST_GUILESS_MAIN(tst_HxPacketQueue)
#include "tst_hxpacketqueue.moc"
