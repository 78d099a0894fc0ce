#include "tests/shared/transportrig.h"

#include <QTest>

#include <atomic>
#include <thread>

// The driver, socket and decode threads move the transport only through requests and
// read it while the GUI thread ticks and swaps its clock.
class tst_HxTransportThreads : public QObject
{
    Q_OBJECT

private slots:
    void requestsAndReadersRaceTheTimer()
    {
        TransportRig rig;
        HxTransport &t = *rig.transport;
        std::atomic<bool> done{false};
        std::atomic<int> playingSeen{0};

        std::thread socket([&] {
            for (int i = 0; i < 3000; ++i) {
                switch (i % 3) {
                case 0:
                    t.requestStartAt(i % 8 == 0 ? -1.0 : 1.5);
                    break;
                case 1:
                    t.requestLocate(2.0);
                    break;
                default:
                    t.requestStop();
                    break;
                }
                const TransportTimeInfo info = t.fillTimeInfo();
                if (info.flags & TransportFlags::Playing)
                    playingSeen.fetch_add(1);
                (void)t.samplePosition();
                (void)t.isStartPending();
                (void)t.secondsPerBeat();
                (void)t.quartersPerBar();
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
            done.store(true);
        });
        std::thread driverThread([&] {
            // The driver moves the time the clock reads.
            while (!done.load())
                rig.driver.advance(0.001);
        });

        for (int step = 0; step < 100000 && !done.load(); ++step) {
            t.tick();
            if (step % 50 == 0)
                t.setClock(new HxAudioClock(&rig.driver));
        }
        socket.join();
        driverThread.join();
        QVERIFY(done.load());

        // What the burst left waiting goes first; then the last word of a burst holds.
        t.tick();
        t.requestStop();
        t.requestStartAt(-1.0);
        t.tick();
        QVERIFY(t.isPlaying());
        t.requestStartAt(4.0);
        t.requestStop();
        t.tick();
        QVERIFY(!t.isPlaying());
    }

    void twoPostersKeepTheirOrder()
    {
        // The studio's texts (a socket thread) and the receive side (the driver's thread)
        // post at once while the timer takes; every request arrives, each poster's in the
        // order posted. A full ring refuses a post and the poster tries again here, so
        // nothing is lost to the count.
        constexpr int PerPoster = 5000;
        HxTransportRequests ring;
        auto poster = [&ring](int id) {
            for (int i = 0; i < PerPoster; ++i) {
                const auto kind = i % 2 == 0 ? HxTransportRequests::Kind::Start
                                             : HxTransportRequests::Kind::Stop;
                while (!ring.post(kind, double(id * 1000000 + i)))
                    std::this_thread::yield();
            }
        };
        std::thread socket(poster, 1);
        std::thread driver(poster, 2);
        int next[3] = {0, 0, 0};
        int taken = 0;
        int disorder = 0;
        HxTransportRequests::Request request;
        for (long spins = 0; taken < 2 * PerPoster && spins < 100'000'000; ++spins) {
            if (!ring.take(&request)) {
                std::this_thread::yield();
                continue;
            }
            const int id = int(request.seconds) / 1000000;
            const int i = int(request.seconds) % 1000000;
            const auto kind
                = i % 2 == 0 ? HxTransportRequests::Kind::Start : HxTransportRequests::Kind::Stop;
            if (id < 1 || id > 2 || i != next[id] || request.kind != kind)
                ++disorder;
            else
                ++next[id];
            ++taken;
        }
        socket.join();
        driver.join();
        QCOMPARE(disorder, 0);
        QCOMPARE(next[1], PerPoster);
        QCOMPARE(next[2], PerPoster);
        QVERIFY(!ring.take(&request));
        QVERIFY(!ring.isStartPending());
    }

    void clockAnchorsAndTimeFieldsAgree()
    {
        // Stopped, the clock's sample position and the transport's quarter position both
        // say where it was located; a reader that paired the anchors of one locate with the
        // time fields of another would see them differ.
        TransportRig rig;
        HxTransport &t = *rig.transport;
        constexpr int Reads = 20000;
        std::atomic<bool> done{false};
        int disagreements = 0;
        std::thread socket([&] {
            for (int i = 0; i < Reads; ++i) {
                const TransportTimeInfo info = t.fillTimeInfo();
                const double clockQuarters
                    = info.samplePosition / info.sampleRate * info.tempo / 60.0;
                if (clockQuarters != info.quarterPosition)
                    ++disagreements;
            }
            done.store(true);
        });
        for (int step = 0; step < 10'000'000 && !done.load(); ++step)
            t.locate(double(1 + step % 97));
        socket.join();
        QVERIFY(done.load());
        QCOMPARE(disagreements, 0);
    }

    void timeSignatureFromASocketThread()
    {
        TransportRig rig;
        HxTransport &t = *rig.transport;
        // The values change on the calling thread; the transport hears of it on its own.
        // (Joined before the notices are delivered: Qt's own queue is invisible to the
        // race checker.)
        std::thread socket([&t] { t.setTimeSignature(6.0, 8.0); });
        socket.join();
        QCOMPARE(t.value(TransportValue::TimeSignatureNumerator)->value(), 6.0);
        QCOMPARE(t.quartersPerBar(), 4.0);
        QCoreApplication::processEvents();
        QCOMPARE(t.quartersPerBar(), 3.0);
        QCOMPARE(t.fillTimeInfo().timeSignatureDenominator, 8);
    }
};

QTEST_GUILESS_MAIN(tst_HxTransportThreads)
#include "tst_hxtransport_threads.moc"
