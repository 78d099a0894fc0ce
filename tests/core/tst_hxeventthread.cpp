#include "core/hxeventthread.h"

#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The loop every derived thread writes: wait, leave when stopped, drain the queue.
class CountingThread : public HxEventThread
{
public:
    ~CountingThread() override { stopThread(); }

    void push(int value)
    {
        {
            std::lock_guard<std::mutex> locker(m_queueMutex);
            m_queue.push_back(value);
        }
        wakeUp();
    }
    std::int64_t sum() const { return m_sum.load(); }
    int consumed() const { return m_consumed.load(); }

protected:
    void run() override
    {
        while (isActive()) {
            waitForWork(-1);
            if (!isActive())
                break;
            std::vector<int> items;
            {
                std::lock_guard<std::mutex> locker(m_queueMutex);
                items.swap(m_queue);
            }
            for (int v : items) {
                m_sum += v;
                ++m_consumed;
            }
        }
        {
            // Drain what came with the stop so nothing queued is lost.
            std::lock_guard<std::mutex> locker(m_queueMutex);
            for (int v : m_queue) {
                m_sum += v;
                ++m_consumed;
            }
            m_queue.clear();
        }
        markFinished();
    }

private:
    std::mutex m_queueMutex;
    std::vector<int> m_queue;
    std::atomic<std::int64_t> m_sum{0};
    std::atomic<int> m_consumed{0};
};

// A loop that ignores the stop for a while after it has been asked.
class StubbornThread : public HxEventThread
{
public:
    explicit StubbornThread(int lingerMs)
        : m_lingerMs(lingerMs)
    {}
    ~StubbornThread() override { stopThread(); }
    std::atomic<bool> returned{false};

protected:
    void run() override
    {
        while (isActive())
            waitForWork(-1);
        QThread::msleep(ulong(m_lingerMs));
        returned = true;
        markFinished();
    }

private:
    int m_lingerMs;
};

// Records each sleep instead of sleeping and posts one event to a receiver during it, so
// each pass of processEventsFor can be seen delivering the event posted by the pass before.
class PassRecordingThread : public HxEventThread
{
public:
    explicit PassRecordingThread(QObject *receiver)
        : m_receiver(receiver)
    {}
    QVector<int> sleeps;

    void sleepMs(int ms) override
    {
        sleeps.append(ms);
        QCoreApplication::postEvent(m_receiver, new QEvent(QEvent::User));
    }

protected:
    void run() override { markFinished(); }

private:
    QObject *m_receiver;
};

class EventCounter : public QObject
{
public:
    int delivered = 0;

protected:
    void customEvent(QEvent *) override { ++delivered; }
};

} // namespace

class tst_HxEventThread : public QObject
{
    Q_OBJECT

private slots:
    void producersWakeConsumer();
    void stopNeverStarted();
    void startTwiceKeepsFirstPriority();
    void stopWakesALoopWaitingWithoutTimeout();
    void stubbornLoopIsJoined();
    void restartAfterStop();
    void processEventsForPasses_data();
    void processEventsForPasses();
};

void tst_HxEventThread::producersWakeConsumer()
{
    CountingThread consumer;
    consumer.startThread(QThread::HighPriority);
    constexpr int Producers = 4;
    constexpr int PerProducer = 5000;
    std::vector<std::thread> producers;
    for (int p = 0; p < Producers; ++p) {
        producers.emplace_back([&consumer] {
            for (int i = 1; i <= PerProducer; ++i)
                consumer.push(i);
        });
    }
    for (auto &producer : producers)
        producer.join();
    const std::int64_t expected = std::int64_t(Producers) * PerProducer * (PerProducer + 1) / 2;
    QTRY_COMPARE_WITH_TIMEOUT(consumer.sum(), expected, 10000);
    QCOMPARE(consumer.consumed(), Producers * PerProducer);
    consumer.stopThread();
    QVERIFY(consumer.hasFinished());
    QVERIFY(consumer.isFinished());
}

void tst_HxEventThread::stopNeverStarted()
{
    CountingThread thread;
    thread.stopThread();
    QVERIFY(thread.hasFinished());
}

void tst_HxEventThread::startTwiceKeepsFirstPriority()
{
    CountingThread thread;
    thread.startThread(QThread::HighPriority);
    thread.startThread(QThread::LowPriority);
    QTRY_VERIFY(thread.isRunning());
    QCOMPARE(thread.priority(), QThread::HighPriority);
}

void tst_HxEventThread::stopWakesALoopWaitingWithoutTimeout()
{
    CountingThread thread;
    thread.startThread(QThread::NormalPriority);
    QTRY_VERIFY(thread.isRunning());
    // The loop waits for work without a timeout: only the stop's wake-up ends it.
    thread.stopThread();
    QVERIFY(thread.isFinished());
}

void tst_HxEventThread::stubbornLoopIsJoined()
{
    StubbornThread thread(3300);
    thread.startThread(QThread::NormalPriority);
    QTRY_VERIFY(thread.isRunning());
    thread.stopThread();
    // stopThread gave up polling after its bound but joined the thread all the same.
    QVERIFY(thread.returned);
    QVERIFY(thread.isFinished());
    QVERIFY(thread.hasFinished());
}

void tst_HxEventThread::restartAfterStop()
{
    CountingThread thread;
    thread.startThread(QThread::NormalPriority);
    thread.push(1);
    thread.stopThread();
    thread.startThread(QThread::NormalPriority);
    QVERIFY(!thread.hasFinished());
    thread.push(2);
    QTRY_COMPARE(thread.sum(), 3);
    thread.stopThread();
}

void tst_HxEventThread::processEventsForPasses_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("passes");
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("below one pass") << 5 << 1;
    QTest::newRow("negative") << -30 << 1;
    QTest::newRow("exactly one pass") << 10 << 1;
    QTest::newRow("rounds down") << 95 << 9;
    QTest::newRow("whole passes") << 100 << 10;
}

void tst_HxEventThread::processEventsForPasses()
{
    QFETCH(int, ms);
    QFETCH(int, passes);
    EventCounter counter;
    PassRecordingThread thread(&counter);
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    thread.processEventsFor(ms);
    QCOMPARE(thread.sleeps, QVector<int>(passes, 10));
    // Every pass delivered what was pending, then slept: the event posted during the last
    // sleep is still waiting.
    QCOMPARE(counter.delivered, passes);
    QCoreApplication::removePostedEvents(&counter);
}

QTEST_GUILESS_MAIN(tst_HxEventThread)
#include "tst_hxeventthread.moc"
