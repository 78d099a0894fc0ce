#include "platform/hxloopwake.h"
#include "platform/hxwakeevent.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
// Far longer than any wake-up takes on a loaded machine: a wait that reaches it lost one.
constexpr int LostWakeUpMs = 10000;
} // namespace

class tst_HxWakeEvent : public QObject
{
    Q_OBJECT

private slots:
    void pendingSignalEndsNextWait_data();
    void pendingSignalEndsNextWait();
    void waitWithoutSignalTimesOut();
    void noWakeUpIsLost();
    void noWakeUpIsLostInAnEventLoop();
};

void tst_HxWakeEvent::pendingSignalEndsNextWait_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one") << 1;
    QTest::newRow("several collapse into one") << 5;
}

void tst_HxWakeEvent::pendingSignalEndsNextWait()
{
    QFETCH(int, count);
    HxWakeEvent wake;
    for (int i = 0; i < count; ++i)
        wake.signal();
    QVERIFY(wake.wait(LostWakeUpMs));
    QVERIFY(!wake.wait(0));
}

void tst_HxWakeEvent::waitWithoutSignalTimesOut()
{
    HxWakeEvent wake;
    QVERIFY(!wake.wait(0));
    QVERIFY(!wake.wait(20));
}

// Ping-pong: the producer publishes an item, signals and waits for the consumer to take it,
// so every signal meets the consumer in a different phase of its wait (about to sleep,
// asleep, waking, checking). A lost wake-up leaves the consumer asleep until the bound.
void tst_HxWakeEvent::noWakeUpIsLost()
{
    constexpr int Items = 20000;
    HxWakeEvent wake;
    std::atomic<int> produced{0};
    std::atomic<int> consumed{0};
    std::atomic<bool> lost{false};

    std::thread consumer([&] {
        int seen = 0;
        while (seen < Items && !lost.load()) {
            const int available = produced.load();
            if (available == seen) {
                if (!wake.wait(LostWakeUpMs) && produced.load() != seen)
                    lost.store(true);
                continue;
            }
            seen = available;
            consumed.store(seen);
        }
    });
    for (int i = 1; i <= Items && !lost.load(); ++i) {
        produced.store(i);
        wake.signal();
        while (consumed.load() < i && !lost.load())
            std::this_thread::yield();
    }
    consumer.join();
    QVERIFY(!lost.load());
    QCOMPARE(consumed.load(), Items);
}

// The same ping-pong with the waiter in an event loop, as a GUI thread watches the event:
// each signal must turn into one ready descriptor while the loop is not looking.
void tst_HxWakeEvent::noWakeUpIsLostInAnEventLoop()
{
    constexpr int Items = 5000;
    HxLoopWake wake;
    std::atomic<int> produced{0};
    std::atomic<int> consumed{0};
    std::atomic<bool> lost{false};
    QEventLoop loop;
    QSocketNotifier notifier(wake.descriptor(), QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        if (!wake.takeSignal())
            return;
        consumed.store(produced.load());
        if (consumed.load() == Items)
            loop.quit();
    });
    // The producer gives up after the bound; this ends the loop then.
    QTimer giveUp;
    connect(&giveUp, &QTimer::timeout, &loop, [&] {
        if (lost.load())
            loop.quit();
    });
    giveUp.start(100);
    QVERIFY(!wake.takeSignal());

    std::thread producer([&] {
        for (int i = 1; i <= Items && !lost.load(); ++i) {
            produced.store(i);
            wake.signal();
            const auto bound
                = std::chrono::steady_clock::now() + std::chrono::milliseconds(LostWakeUpMs);
            while (consumed.load() < i && !lost.load()) {
                if (std::chrono::steady_clock::now() > bound)
                    lost.store(true);
                std::this_thread::yield();
            }
        }
    });
    loop.exec();
    producer.join();
    QVERIFY(!lost.load());
    QCOMPARE(consumed.load(), Items);
}

QTEST_GUILESS_MAIN(tst_HxWakeEvent)
#include "tst_hxwakeevent.moc"
