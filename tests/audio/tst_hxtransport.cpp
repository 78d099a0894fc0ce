/*
 * Drives the transport through a rig and checks its position, its user values and what its
 * listeners and callbacks hear. Changes arrive in two ways: a value set or a direct call acts at
 * once on the GUI thread, while a request is queued and applied by the next tick. A tick also
 * copies the state of the transport back into the values, so many tests tick or run the rig before
 * they read one. Apart from the timer test, which waits on the real event loop, time moves by
 * rig.run(), which makes the expected positions simple sums. The modifier query is static and
 * shared by all tests, so it is reset before each of them.
 */
#include "audio/transport/ihxperiodiccallback.h"
#include "audio/transport/ihxtransportlistener.h"
#include "core/hxtime.h"
#include "tests/shared/transportrig.h"

#include <QDomDocument>
#include <QTest>

#include <cmath>
#include <thread>

namespace {

// Positions are sums of many short steps and collect rounding errors, so they are compared in
// seconds with this margin. Places the transport is sent to directly are compared with QCOMPARE
// instead.
constexpr double Tolerance = 1e-6;

bool near(double a, double b)
{
    return std::abs(a - b) < Tolerance;
}

// Writes each notification into one list, so a test can check the order across different kinds of
// event. With allowStart false it refuses the start through mayStart().
struct RecordingListener : IHxTransportListener
{
    void started() override { log << QStringLiteral("started"); }
    void stopped() override { log << QStringLiteral("stopped"); }
    void located(double seconds) override { log << QStringLiteral("located %1").arg(seconds); }
    void tempoChanged(double tempo) override { log << QStringLiteral("tempo %1").arg(tempo); }
    void recordChanged(bool on) override { log << QStringLiteral("record %1").arg(on); }
    bool mayStart() override { return allowStart; }
    QStringList log;
    bool allowStart = true;
};

struct RecordingCallback : IHxPeriodicCallback
{
    void fire(double time) override { fired << time; }
    QList<double> fired;
};

// A clock that can be told apart from no clock at all: it reads 777, where a transport without a
// clock reads 0. Its destructor writes to the log, so the log must outlive the clock.
class LoggingClock : public HxClock
{
public:
    explicit LoggingClock(QStringList *log)
        : m_log(log)
    {}
    ~LoggingClock() override { *m_log << QStringLiteral("deleted"); }
    std::int64_t samplePosition() const override { return 777; }

private:
    QStringList *m_log;
};

} // namespace

class tst_HxTransport : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before every test function and every data row. It undoes the Shift that
    // gotoMarker() sets, even when that test ends early.
    void init()
    {
        HxTransport::setModifierQuery([] { return Qt::KeyboardModifiers(Qt::NoModifier); });
    }

    // The timer runs only while there is something to follow. A stopped transport's timer
    // stops; a request from another thread or a change on the GUI thread starts it again,
    // and the values follow.
    void timerRunsOnlyWhileNeeded()
    {
        TransportRig rig;
        HxTransport &t = *rig.transport;
        // The timer may still be running after construction, so the test waits for it to stop.
        // Otherwise the request below would not show that it can be woken.
        QTRY_VERIFY_WITH_TIMEOUT(!t.isTicking(), 10000);
        std::thread poster([&t] { t.requestLocate(3.0); });
        // Joining first makes sure that the request is posted. The waiting below runs the event
        // loop, in which the timer restarts and takes it.
        poster.join();
        QTRY_COMPARE_WITH_TIMEOUT(rig.get(TransportValue::Seconds), 3.0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!t.isTicking(), 10000);

        t.locate(5.0);
        // A change on the GUI thread starts the timer within the call itself, so no waiting is
        // needed here.
        QVERIFY(t.isTicking());
        QTRY_COMPARE_WITH_TIMEOUT(rig.get(TransportValue::Position), 5.0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!t.isTicking(), 10000);

        // A negative time means to start from the current position.
        std::thread starter([&t] { t.requestStartAt(-1.0); });
        starter.join();
        QTRY_VERIFY_WITH_TIMEOUT(t.isPlaying(), 10000);
        for (int i = 0; i < 5; ++i)
            rig.run(0.02);
        // Five steps of 0.02 s pass without the timer stopping, because a playing transport keeps
        // it needed.
        QVERIFY(t.isTicking());
        t.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!t.isTicking(), 10000);
        // The timer may stop only after the last position has been copied, or the display would
        // stay at an old place.
        QCOMPARE(rig.get(TransportValue::Position), t.position());
    }

    void initialState()
    {
        TransportRig rig;
        HxTransport &t = *rig.transport;
        QCOMPARE(HxTransport::instance(), &t);
        const QStringList names{"Play",
                                "Stop",
                                "Record",
                                "Wind",
                                "Rewind",
                                "Seconds",
                                "Position",
                                "Time",
                                "Cycle",
                                "RTZ",
                                "Marker1",
                                "Marker2",
                                "Marker3",
                                "Marker4",
                                "GotoMarker1",
                                "GotoMarker2",
                                "GotoMarker3",
                                "GotoMarker4",
                                "Tempo",
                                "Quantize",
                                "QuantizeEnabled",
                                "TimeSignatureNumerator",
                                "TimeSignatureDenominator",
                                "AutoScroll",
                                "Stationary",
                                "SyncToHost",
                                "SendMTC"};
        // Matched with the names by index: Stop starts switched on, the markers stand at 8, 16, 24
        // and 32 s, and the tempo is 120 in 4/4.
        const QList<double> defaults{0, 1, 0, 0, 0,   0, 0, 0, 0, 0, 8, 16, 24, 32,
                                     0, 0, 0, 0, 120, 1, 1, 4, 4, 1, 0, 0,  0};
        const QList<QGuiValue *> values = t.values();
        QCOMPARE(values.size(), 27);
        for (int i = 0; i < values.size(); ++i) {
            QCOMPARE(values.at(i)->name(), names.at(i));
            // Ids count from 1 in the order of the list, so inserting a value in the middle shifts
            // the ids of those behind it.
            QCOMPARE(values.at(i)->id(), i + 1);
            QCOMPARE(values.at(i)->value(), defaults.at(i));
            QVERIFY(values.at(i)->isEnabled());
        }
        QVERIFY(!t.isPlaying());
        // With several base classes a base can lie at another address than the object. The cast by
        // name must return the address that static_cast gives.
        QCOMPARE(t.qt_metacast("HxValueContainer"),
                 static_cast<void *>(static_cast<HxValueContainer *>(&t)));
        QVERIFY(t.qt_metacast("HxSingleton<HxTransport>"));
        // The name is compared with case: "isPlugin" hides the item, while "isplugin" counts as an
        // unknown name and stays visible.
        QVERIFY(!t.isItemVisible(QStringLiteral("isPlugin")));
        QVERIFY(t.isItemVisible(QStringLiteral("isplugin")));
        QVERIFY(t.isItemVisible(QStringLiteral("any")));
    }

    // Finite tempos are limited to 1 to 300, and a beat lasts 60 / tempo seconds, so 300 gives 0.2
    // s. Infinity is refused rather than limited to 300: the tempo stays at its default of 120, or
    // 0.5 s a beat.
    void tempo_data()
    {
        QTest::addColumn<double>("requested");
        QTest::addColumn<double>("tempo");
        QTest::addColumn<double>("secondsPerBeat");
        QTest::newRow("zeroClampsToOne") << 0.0 << 1.0 << 60.0;
        QTest::newRow("thousandClampsTo300") << 1000.0 << 300.0 << 0.2;
        QTest::newRow("inRange") << 90.0 << 90.0 << 60.0 / 90.0;
        QTest::newRow("notANumberRefused") << std::nan("") << 120.0 << 0.5;
        QTest::newRow("infinityRefused") << HUGE_VAL << 120.0 << 0.5;
    }

    void tempo()
    {
        QFETCH(double, requested);
        QFETCH(double, tempo);
        QFETCH(double, secondsPerBeat);
        TransportRig rig;
        rig.set(TransportValue::Tempo, requested);
        QCOMPARE(rig.transport->tempo(), tempo);
        QVERIFY(near(rig.transport->secondsPerBeat(), secondsPerBeat));
        // The value itself shows the tempo in force, so a request of 1000 reads back as 300.
        QCOMPARE(rig.get(TransportValue::Tempo), tempo);
        QVERIFY(near(rig.transport->fillTimeInfo().tempo, tempo));
    }

    void stopTwiceReturnsToZero()
    {
        TransportRig rig;
        rig.transport->requestStartAt(4.0);
        // The request waits in the queue until this tick, and playing starts at 4.0 without a
        // start delay. Two seconds later the position is 6.0.
        rig.tick();
        QVERIFY(rig.transport->isPlaying());
        QCOMPARE(rig.get(TransportValue::Play), 1.0);
        QCOMPARE(rig.get(TransportValue::Stop), 0.0);
        rig.run(2.0);
        QVERIFY(near(rig.transport->position(), 6.0));

        rig.set(TransportValue::Stop, 1.0);
        QVERIFY(!rig.transport->isPlaying());
        QCOMPARE(rig.get(TransportValue::Play), 0.0);
        // The first Stop keeps the position, however long the transport then stands still.
        rig.run(0.5);
        QVERIFY(near(rig.transport->position(), 6.0));

        // The button toggles: switching Stop off while stopped switches it back on and is
        // the second Stop.
        rig.set(TransportValue::Stop, 0.0);
        QCOMPARE(rig.get(TransportValue::Stop), 1.0);
        // The tick brings Seconds up to date and lights RTZ, which shows that the transport stands
        // at zero.
        rig.tick();
        QCOMPARE(rig.transport->seconds(), 0.0);
        QCOMPARE(rig.get(TransportValue::Seconds), 0.0);
        QCOMPARE(rig.get(TransportValue::Rtz), 1.0);
    }

    // Wind takes a step of 0.5 s at once when pressed and another every 0.1 s while held. After
    // 0.08 s there is no further step; at 0.08 + 0.02 = 0.1 s the position goes from 0.5 to 1.0.
    void windSteps()
    {
        TransportRig rig;
        rig.set(TransportValue::Wind, 1.0);
        QCOMPARE(rig.transport->seconds(), 0.5);
        QVERIFY(rig.transport->isWinding());
        QCOMPARE(rig.get(TransportValue::Wind), 1.0);
        rig.run(0.08);
        QCOMPARE(rig.transport->seconds(), 0.5);
        rig.run(0.02);
        QCOMPARE(rig.transport->seconds(), 1.0);
        rig.run(0.1);
        QCOMPARE(rig.transport->seconds(), 1.5);
        rig.set(TransportValue::Wind, 0.0);
        QVERIFY(!rig.transport->isWinding());
        // Twice the step interval passes after the release, so a repeat that was left running
        // would show.
        rig.run(0.2);
        QCOMPARE(rig.transport->seconds(), 1.5);
        QVERIFY(!rig.transport->isPlaying());
    }

    void rewindStopsAtZero()
    {
        TransportRig rig;
        rig.transport->locate(0.7);
        rig.set(TransportValue::Rewind, 1.0);
        // 0.7 - 0.5 leaves 0.2. The next step would lead to -0.3 and is held at zero.
        QVERIFY(near(rig.transport->seconds(), 0.2));
        rig.run(0.1);
        QCOMPARE(rig.transport->seconds(), 0.0);
        rig.run(0.3);
        QCOMPARE(rig.transport->seconds(), 0.0);
        // Reaching zero ends the movement but not the button, which stays on until it is released.
        QCOMPARE(rig.get(TransportValue::Rewind), 1.0);
        rig.set(TransportValue::Rewind, 0.0);
        QCOMPARE(rig.get(TransportValue::Rewind), 0.0);
    }

    // Winding stops a playing transport, steps from 2.0 to 2.5 and then 3.0, and remembers that it
    // was playing, so that releasing the button starts it again.
    void windWhilePlayingResumes()
    {
        TransportRig rig;
        rig.transport->requestStartAt(2.0);
        rig.tick();
        rig.set(TransportValue::Wind, 1.0);
        QVERIFY(!rig.transport->isPlaying());
        QCOMPARE(rig.transport->seconds(), 2.5);
        rig.run(0.1);
        QCOMPARE(rig.transport->seconds(), 3.0);
        rig.set(TransportValue::Wind, 0.0);
        QVERIFY(rig.transport->isPlaying());
        QCOMPARE(rig.get(TransportValue::Play), 1.0);
    }

    // The cycle lies between Marker1 at 8 s and Marker2 at 16 s. seconds() runs on without
    // wrapping, while position() and the values are folded back: 16.1 - 8 gives 8.1, and 24.1 - 2
    // x 8 gives 8.1 again.
    void cycleWrapsAndLeavesAtShownPosition()
    {
        TransportRig rig;
        rig.set(TransportValue::Cycle, 1.0);
        rig.transport->requestStartAt(4.0);
        rig.tick();
        rig.run(11.9);
        QVERIFY(near(rig.transport->position(), 15.9));
        rig.run(0.2);
        QVERIFY(near(rig.transport->seconds(), 16.1));
        QVERIFY(near(rig.transport->position(), 8.1));
        QVERIFY(near(rig.get(TransportValue::Seconds), 8.1));
        QVERIFY(near(rig.get(TransportValue::Position), 8.1));
        rig.run(8.0);
        QVERIFY(near(rig.transport->seconds(), 24.1));
        QVERIFY(near(rig.transport->position(), 8.1));

        // Switching the cycle off after a wrap plays on from the shown position.
        rig.set(TransportValue::Cycle, 0.0);
        QVERIFY(rig.transport->isPlaying());
        // The running time is set back to the shown place. Left at 24.1, it would make the
        // position jump by 16 s once the folding ends.
        QVERIFY(near(rig.transport->seconds(), 8.1));
        rig.run(1.0);
        QVERIFY(near(rig.transport->position(), 9.0)); // after the start delay of 0.1 s
        rig.run(8.0);
        // Passes the old cycle end at 16 without wrapping.
        QVERIFY(near(rig.transport->position(), 17.0));
    }

    // A start at 20 s lies behind the cycle end at 16 s, so the position is not folded and reaches
    // 21. The time info still carries the cycle flag, because the flag follows the switch and not
    // whether wrapping takes place.
    void startBeyondCycleEndDoesNotCycle()
    {
        TransportRig rig;
        rig.set(TransportValue::Cycle, 1.0);
        rig.transport->requestStartAt(20.0);
        rig.tick();
        rig.run(1.0);
        QVERIFY(near(rig.transport->position(), 21.0));
        QVERIFY(rig.transport->fillTimeInfo().flags & TransportFlags::Cycle);
    }

    void gotoMarker()
    {
        TransportRig rig;
        rig.transport->requestLocate(3.0);
        rig.tick();
        // With Shift held the button stores the current position in its marker instead of going
        // there: Marker1 moves from 8 to 3.0 and the transport stays where it is.
        HxTransport::setModifierQuery([] { return Qt::KeyboardModifiers(Qt::ShiftModifier); });
        rig.set(TransportValue::GotoMarker1, 1.0);
        QCOMPARE(rig.get(TransportValue::Marker1), 3.0);
        QCOMPARE(rig.transport->seconds(), 3.0);
        rig.tick();
        QCOMPARE(rig.get(TransportValue::GotoMarker1), 1.0); // the clock is at the marker

        HxTransport::setModifierQuery([] { return Qt::KeyboardModifiers(Qt::NoModifier); });
        rig.set(TransportValue::GotoMarker2, 1.0);
        // Without Shift the transport goes to Marker2, still at its default of 16 s.
        QCOMPARE(rig.transport->seconds(), 16.0);
        rig.tick();
        // After the tick a button is lit while the transport stands at its marker, so leaving 3.0
        // switches the first one off.
        QCOMPARE(rig.get(TransportValue::GotoMarker1), 0.0);
        QCOMPARE(rig.get(TransportValue::GotoMarker2), 1.0);
    }

    // Both rows locate to 3.0 first and run for one second. A time of -1 plays on from there to
    // 4.0, so the start delay does not apply; 12.5 replaces the position and leads to 13.5.
    void requestStartAt_data()
    {
        QTest::addColumn<double>("requested");
        QTest::addColumn<double>("after");
        QTest::newRow("currentPositionWithoutDelay") << -1.0 << 4.0;
        QTest::newRow("givenTime") << 12.5 << 13.5;
    }

    void requestStartAt()
    {
        QFETCH(double, requested);
        QFETCH(double, after);
        TransportRig rig;
        rig.transport->requestLocate(3.0);
        rig.tick();
        rig.transport->requestStartAt(requested);
        // A start counts as pending from the call until a tick has taken it, and isPlaying() turns
        // true with that same tick.
        QVERIFY(rig.transport->isStartPending());
        rig.tick();
        QVERIFY(!rig.transport->isStartPending());
        QVERIFY(rig.transport->isPlaying());
        rig.run(1.0);
        QVERIFY(near(rig.transport->position(), after));
    }

    // Requests of one tick are all applied, in the order they were posted; the newest
    // decides where the transport ends up.
    void requestOrder_data()
    {
        QTest::addColumn<bool>("playingBefore");
        QTest::addColumn<QString>("requests");
        QTest::addColumn<bool>("playingAfter");
        QTest::addColumn<QStringList>("events");
        // The stop finds a transport that is already stopped, so listeners hear nothing of it.
        QTest::newRow("stoppedStopThenStart")
            << false << "stop,start" << true << QStringList{"started"};
        QTest::newRow("playingStopThenStart")
            << true << "stop,start" << true << QStringList{"stopped", "started"};
        // A start elsewhere locates, which stops and starts again there.
        QTest::newRow("playingStartThenStop")
            << true << "start,stop" << false << QStringList{"stopped", "started", "stopped"};
        QTest::newRow("stoppedStartThenStop")
            << false << "start,stop" << false << QStringList{"started", "stopped"};
        QTest::newRow("playingStop") << true << "stop" << false << QStringList{"stopped"};
        QTest::newRow("stoppedStartStopStart")
            << false << "start,stop,start" << true << QStringList{"started", "stopped", "started"};
    }

    void requestOrder()
    {
        QFETCH(bool, playingBefore);
        QFETCH(QString, requests);
        QFETCH(bool, playingAfter);
        QFETCH(QStringList, events);
        // Overrides two notifications and leaves the others to the interface's own bodies, so a
        // locate adds no entry. It is declared before the rig and therefore outlives the
        // transport, even when a check returns early.
        struct Recorder : IHxTransportListener
        {
            void started() override { seen << QStringLiteral("started"); }
            void stopped() override { seen << QStringLiteral("stopped"); }
            QStringList seen;
        } recorder;
        TransportRig rig;
        if (playingBefore) {
            rig.transport->requestStartAt(1.0);
            rig.tick();
        }
        // Added after the first start, so that start is not among the recorded events.
        rig.transport->addListener(&recorder);
        for (const QString &request : requests.split(QLatin1Char(','))) {
            if (request == QLatin1String("start"))
                rig.transport->requestStartAt(5.0);
            else
                rig.transport->requestStop();
        }
        rig.run(0.2);
        rig.transport->removeListener(&recorder);
        QCOMPARE(rig.transport->isPlaying(), playingAfter);
        QCOMPARE(recorder.seen, events);
    }

    void fullRequestRingDropsTheNewest()
    {
        HxTransportRequests ring;
        for (int i = 0; i < HxTransportRequests::Capacity; ++i)
            QVERIFY(ring.post(HxTransportRequests::Kind::Start, double(i)));
        // The ring is full, so the post returns false and is counted. What was queued before stays
        // untouched.
        QVERIFY(!ring.post(HxTransportRequests::Kind::Stop));
        QCOMPARE(ring.droppedCount(), 1);
        HxTransportRequests::Request request;
        // Taking the oldest request frees one place, and the next post succeeds without changing
        // the count of dropped ones.
        QVERIFY(ring.take(&request));
        QCOMPARE(request.seconds, 0.0);
        QVERIFY(ring.post(HxTransportRequests::Kind::Stop));
        // The first Start is gone, so the rest come out as 1 to Capacity - 1, and the late Stop
        // follows behind them although it went into the freed place.
        for (int i = 1; i < HxTransportRequests::Capacity; ++i) {
            QVERIFY(ring.take(&request));
            QCOMPARE(request.kind, HxTransportRequests::Kind::Start);
            QCOMPARE(request.seconds, double(i));
        }
        // No Start is left. The Stop still in the ring does not count as a pending start.
        QVERIFY(ring.isStartPending() == false);
        QVERIFY(ring.take(&request));
        QCOMPARE(request.kind, HxTransportRequests::Kind::Stop);
        QVERIFY(!ring.take(&request));
    }

    void playOffReturnsToShownPosition()
    {
        TransportRig rig;
        rig.transport->requestStartAt(1.0);
        rig.tick();
        rig.run(1.0);
        // Switching Play off works as a first Stop: it lights Stop and keeps the position at 1 + 1
        // = 2 s.
        rig.set(TransportValue::Play, 0.0);
        QVERIFY(!rig.transport->isPlaying());
        QCOMPARE(rig.get(TransportValue::Stop), 1.0);
        rig.run(1.0);
        QVERIFY(near(rig.transport->position(), 2.0));
    }

    void timeWithoutProjectLengthLocatesToZero()
    {
        TransportRig rig;
        rig.transport->locate(5.0);
        // Time is a share of the project length. Without a length, half of it is 0, so the
        // transport leaves 5.0 for zero and the value falls back to 0 at the next tick.
        rig.set(TransportValue::Time, 0.5);
        QCOMPARE(rig.transport->seconds(), 0.0);
        rig.tick();
        QCOMPARE(rig.get(TransportValue::Time), 0.0);
    }

    void timeDragHoldsTheShownPosition()
    {
        TransportRig rig;
        rig.transport->requestStartAt(5.0);
        rig.tick();
        QGuiValue *time = rig.transport->value(TransportValue::Time);
        // While the value is being edited, Seconds stays at 5.0 although the transport plays on to
        // 6.0. Updates during playing would otherwise pull the slider from under the mouse.
        time->startEdit();
        rig.run(1.0);
        QCOMPARE(rig.get(TransportValue::Seconds), 5.0);
        QVERIFY(near(rig.transport->seconds(), 6.0));
        time->endEdit();
        // The end of the edit locates to the shown place, not to where playing has got to, and
        // playing goes on from there.
        QCOMPARE(rig.transport->seconds(), 5.0);
        QVERIFY(rig.transport->isPlaying());
    }

    void rtzReturnsToZeroAndPlaysOn()
    {
        TransportRig rig;
        rig.transport->requestStartAt(5.0);
        rig.tick();
        rig.set(TransportValue::Rtz, 1.0);
        // The jump takes effect in the call. Playing resumes after the delay of 0.1 s, so 0.5 s
        // later the position is 0.4, and RTZ goes out because zero has been left.
        QCOMPARE(rig.transport->seconds(), 0.0);
        QVERIFY(rig.transport->isPlaying());
        rig.run(0.5);
        QVERIFY(near(rig.transport->position(), 0.4)); // after the start delay
        QCOMPARE(rig.get(TransportValue::Rtz), 0.0);
    }

    void stopSwitchesRecordOff_data()
    {
        QTest::addColumn<bool>("offOnStop");
        QTest::newRow("byDefault") << true;
        QTest::newRow("keptWhenAsked") << false;
    }

    void stopSwitchesRecordOff()
    {
        QFETCH(bool, offOnStop);
        TransportRig rig;
        rig.transport->setRecordOffOnStop(offOnStop);
        rig.transport->requestStartAt(1.0);
        rig.tick();
        rig.set(TransportValue::Record, 1.0);
        // The stop goes through the queue here, so the rule has to hold for requests as well as
        // for the button.
        rig.transport->requestStop();
        rig.tick();
        QVERIFY(!rig.transport->isPlaying());
        QCOMPARE(rig.get(TransportValue::Record), offOnStop ? 0.0 : 1.0);
    }

    // Marker1 at 20 lies behind Marker2 at 16, which ends the cycle. It can be switched on again
    // with the markers crossed, and moving Marker2 to 10, still before Marker1, ends it once more.
    void markersSwitchCycleOffWhenCrossed()
    {
        TransportRig rig;
        rig.set(TransportValue::Cycle, 1.0);
        rig.set(TransportValue::Marker1, 20.0);
        QCOMPARE(rig.get(TransportValue::Cycle), 0.0);
        rig.set(TransportValue::Cycle, 1.0);
        rig.set(TransportValue::Marker2, 10.0);
        QCOMPARE(rig.get(TransportValue::Cycle), 0.0);
        const TransportTimeInfo info = rig.transport->fillTimeInfo();
        // Marker times are converted with the tempo: at 120 a second holds two quarters, so 20 s
        // gives 40 and 10 s gives 20. The crossed order is passed on as it is, and a reader must
        // expect an end before the start.
        QCOMPARE(info.cycleStartQuarters, 40.0);
        QCOMPARE(info.cycleEndQuarters, 20.0);
    }

    // Switching either of SyncToHost and SendMTC on switches the other off. While SyncToHost is
    // on, an attempt to switch the cycle on falls back to 0.
    void syncToHostExcludesSendMtcAndHoldsCycleOff()
    {
        TransportRig rig;
        rig.set(TransportValue::SendMTC, 1.0);
        rig.set(TransportValue::SyncToHost, 1.0);
        QCOMPARE(rig.get(TransportValue::SendMTC), 0.0);
        rig.set(TransportValue::Cycle, 1.0);
        QCOMPARE(rig.get(TransportValue::Cycle), 0.0);
        rig.set(TransportValue::SendMTC, 1.0);
        QCOMPARE(rig.get(TransportValue::SyncToHost), 0.0);
    }

    void listenersHearAndMayRefuse()
    {
        TransportRig rig;
        RecordingListener listener;
        rig.transport->addListener(&listener);
        listener.allowStart = false;
        rig.set(TransportValue::Play, 1.0);
        QVERIFY(!rig.transport->isPlaying());
        // A refused start must set the button back, and it sends no notification.
        QCOMPARE(rig.get(TransportValue::Play), 0.0);
        QVERIFY(listener.log.isEmpty());

        listener.allowStart = true;
        rig.transport->requestStartAt(2.0);
        rig.tick();
        rig.set(TransportValue::Tempo, 90.0);
        rig.set(TransportValue::Stop, 1.0);
        // The start at 2.0 reports the new place before it reports playing, so a listener already
        // knows the position when started() comes.
        QCOMPARE(listener.log, QStringList({"located 2", "started", "tempo 90", "stopped"}));
        rig.transport->removeListener(&listener);
    }

    void periodicCallbacks()
    {
        TransportRig rig;
        RecordingCallback callback;
        // An interval of zero is refused, and so is a callback that is already registered.
        QVERIFY(!rig.transport->addPeriodicCallback(&callback, 0.0));
        QVERIFY(rig.transport->addPeriodicCallback(&callback, 0.5));
        QVERIFY(!rig.transport->addPeriodicCallback(&callback, 0.5));
        rig.transport->requestStartAt(0.0);
        rig.tick();
        // After one second the look-ahead has reached 1.2 s, which covers 0.0, 0.5 and 1.0 but not
        // yet 1.5.
        rig.run(1.0);
        // Fired ahead of the transport by the look-ahead of 0.2 s.
        QCOMPARE(callback.fired, QList<double>({0.0, 0.5, 1.0}));
        callback.fired.clear();
        rig.transport->requestLocate(100.0);
        rig.tick();
        // A jump while playing does not fire for the intervals it skips. The callback fires once,
        // at the new place plus the look-ahead: 100 + 0.2.
        QCOMPARE(callback.fired.size(), 1);
        QVERIFY(near(callback.fired.first(), 100.2));
        rig.transport->removePeriodicCallback(&callback);
        callback.fired.clear();
        rig.run(1.0);
        QVERIFY(callback.fired.isEmpty());
    }

    void clockSwapRunsInsideTheBracket()
    {
        TransportRig rig;
        QStringList log;
        HxTransport &t = *rig.transport;
        // No bracket is set yet, so this first swap leaves nothing in the log. The transport owns
        // the clock from here on and deletes it when it is replaced.
        t.setClock(new LoggingClock(&log));
        // Both functions read the position through the transport, which shows the clock in force
        // at that moment: 777 before the swap and 0 after it.
        t.setSuspendBracket([&] { log << QStringLiteral("suspend %1").arg(t.samplePosition()); },
                            [&] { log << QStringLiteral("resume %1").arg(t.samplePosition()); });
        t.setClock(nullptr);
        // The old clock is read until the swap and deleted only after the bracket.
        QCOMPARE(log, QStringList({"suspend 777", "resume 0", "deleted"}));
        // The functions hold a reference to log, which is declared after the rig and destroyed
        // before it. Clearing them keeps the transport from calling into a log that is gone.
        t.setSuspendBracket({}, {});

        // nanoClock() counts nanoseconds and the time info holds seconds. Reading it before and
        // after brackets the system time without depending on how fast the test runs.
        const double before = nanoClock() * 1e-9;
        const TransportTimeInfo info = t.fillTimeInfo();
        const double after = nanoClock() * 1e-9;
        QCOMPARE(t.samplePosition(), std::int64_t(0));
        QCOMPARE(info.samplePosition, 0.0);
        QCOMPARE(info.sampleRate, 48000.0);
        QVERIFY(info.systemTime >= before && info.systemTime <= after);
        // Still usable without a clock.
        t.requestStartAt(3.0);
        t.tick();
        QVERIFY(t.isPlaying());
    }

    void attributesRoundTrip()
    {
        QDomDocument document;
        QDomElement node = document.createElement(QStringLiteral("HxTransport"));
        QDomElement properties = document.createElement(QStringLiteral("properties"));
        {
            // This rig ends with the block, so the transport that saves is gone before the one
            // that loads is made. They share nothing but the XML elements, and HxTransport is a
            // singleton.
            TransportRig rig;
            rig.set(TransportValue::Marker2, 40.0);
            rig.set(TransportValue::Tempo, 97.5);
            rig.set(TransportValue::TimeSignatureNumerator, 7.0);
            rig.set(TransportValue::TimeSignatureDenominator, 8.0);
            rig.set(TransportValue::Cycle, 1.0);
            rig.transport->locate(12.25);
            QVERIFY(rig.transport->saveAttributes(node, properties));
        }
        QCOMPARE(properties.attribute(QStringLiteral("positionSeconds")).toDouble(), 12.25);
        QCOMPARE(properties.attribute(QStringLiteral("marker2Seconds")).toDouble(), 40.0);
        // Values left at their default are written too.
        QCOMPARE(properties.attribute(QStringLiteral("sendMTC")).toDouble(), 0.0);

        TransportRig rig;
        QVERIFY(rig.transport->loadAttributes(node, properties));
        QCOMPARE(rig.transport->seconds(), 12.25);
        QCOMPARE(rig.transport->tempo(), 97.5);
        QCOMPARE(rig.get(TransportValue::Marker2), 40.0);
        QCOMPARE(rig.get(TransportValue::Cycle), 1.0);
        // Seven eighths make 7 x 4 / 8 = 3.5 quarters, which needs both parts of the time
        // signature to have been restored.
        QCOMPARE(rig.transport->quartersPerBar(), 3.5);
    }
};

QTEST_GUILESS_MAIN(tst_HxTransport)
#include "tst_hxtransport.moc"
