/*
 * Checks a value object that holds a number, a text and edit, lock and enabled states, and passes
 * its changes on by two routes. Listeners are other values that follow it directly, and receivers
 * are QObjects told through their valueChanged slot. The tests pin down which writes emit a
 * signal, which reach listeners and what links leave behind when either end is destroyed. The last
 * test also covers notices that cross threads, where delivery waits for the receiver's event loop.
 */
#include "core/qguivalue.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <thread>

namespace {

// A receiver with the slot every node has; records what reached it.
class Receiver : public QObject
{
    Q_OBJECT

public:
    // Pointers are kept for comparing identity and are not owned; the value may be gone by the
    // time the list is read.
    QList<QGuiValue *> received;

public slots:
    // The name and signature matter, since a receiver without this slot is turned down with a
    // warning.
    void valueChanged(QGuiValue *value) { received << value; }
};

} // namespace

class tst_QGuiValue : public QObject
{
    Q_OBJECT

private slots:
    void setValue_data();
    void setValue();
    void setText_data();
    void setText();
    void toggle_data();
    void toggle();
    void normalizedValue_data();
    void normalizedValue();
    void editAndEnabledSignalEveryTime();
    void linkFollowsAndUnlinks();
    void destructionUnlinksBothSides();
    void cycleIsRefused();
    void silentSetTellsNobody();
    void receiverGetsChanges();
    void queuedNoticeOfDeletedValueIsDropped();
};

void tst_QGuiValue::setValue_data()
{
    QTest::addColumn<double>("initial");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<double>("written");
    QTest::addColumn<double>("expected");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<double>("listenerGets");

    // The listener starts at -9 so that a pass-through of an equal number is visible.
    QTest::newRow("changeSignalsOnce") << 0.0 << false << 0.4 << 0.4 << 1 << 0.4;
    // Writing the number already held emits no signal, yet it is still handed on, which moves the
    // listener from -9 to 0.4.
    QTest::newRow("equalEmitsNothingButListenerFollows") << 0.4 << false << 0.4 << 0.4 << 0 << 0.4;
    // A lock stops both routes: the value keeps 0.4 and the listener stays at -9.
    QTest::newRow("lockedIgnoresWrite") << 0.4 << true << 0.9 << 0.4 << 0 << -9.0;
    // The setter does not clamp; 2.0 is stored and passed on unchanged.
    QTest::newRow("outOfRangeStoredAsIs") << 0.0 << false << 2.0 << 2.0 << 1 << 2.0;
}

void tst_QGuiValue::setValue()
{
    QFETCH(double, initial);
    QFETCH(bool, locked);
    QFETCH(double, written);
    QFETCH(double, expected);
    QFETCH(int, emitted);
    QFETCH(double, listenerGets);

    QGuiValue value(1);
    // The initial number has to be written before the lock is set, or the locked row would ignore
    // it too.
    value.setValue(initial);
    QGuiValue listener(2);
    value.addListener(&listener);
    // Comes after addListener() so that it overrides anything linking may have brought over.
    listener.setValueSilently(-9.0);
    value.setLocked(locked);

    QSignalSpy spy(&value, &QGuiValue::valueChangedSignal);
    value.setValue(written);
    QCOMPARE(value.value(), expected);
    QCOMPARE(spy.count(), emitted);
    if (emitted)
        QCOMPARE(spy.first().first().value<QGuiValue *>(), &value);
    QCOMPARE(listener.value(), listenerGets);
}

void tst_QGuiValue::setText_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<QString>("listenerGets");
    QTest::newRow("changeSignalsAndForwards") << "a"
                                              << "b" << 1 << "b";
    // Unlike numbers, an equal text is not passed on, so the listener keeps its own.
    QTest::newRow("sameTextDoesNothing") << "a"
                                         << "a" << 0 << "untouched";
}

void tst_QGuiValue::setText()
{
    QFETCH(QString, initial);
    QFETCH(QString, written);
    QFETCH(int, emitted);
    QFETCH(QString, listenerGets);

    QGuiValue value(1);
    value.setText(initial);
    QGuiValue listener(2);
    value.addListener(&listener);
    listener.setText(QStringLiteral("untouched"));
    QSignalSpy spy(&value, &QGuiValue::textChangedSignal);
    value.setText(written);
    QCOMPARE(value.text(), written);
    QCOMPARE(spy.count(), emitted);
    QCOMPARE(listener.text(), listenerGets);
}

void tst_QGuiValue::toggle_data()
{
    QTest::addColumn<double>("initial");
    QTest::addColumn<double>("expected");
    // Zero is the case that turns on. Any other number in the table, even 0.2 or -1, counts as on
    // and goes to 0.
    QTest::newRow("zeroGivesOne") << 0.0 << 1.0;
    QTest::newRow("fractionGivesZero") << 0.2 << 0.0;
    QTest::newRow("oneGivesZero") << 1.0 << 0.0;
    QTest::newRow("negativeGivesZero") << -1.0 << 0.0;
}

void tst_QGuiValue::toggle()
{
    QFETCH(double, initial);
    QFETCH(double, expected);
    QGuiValue value(1);
    value.setValue(initial);
    value.toggle();
    QCOMPARE(value.value(), expected);
}

void tst_QGuiValue::normalizedValue_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");
    // The number is held to the range 0 to 1 when read: -0.5 gives 0, 1.7 gives 1 and 0.3 is left
    // alone.
    QTest::newRow("belowZero") << -0.5 << 0.0;
    QTest::newRow("aboveOne") << 1.7 << 1.0;
    QTest::newRow("inside") << 0.3 << 0.3;
}

void tst_QGuiValue::normalizedValue()
{
    QFETCH(double, value);
    QFETCH(double, expected);
    QGuiValue v(1);
    v.setValue(value);
    QCOMPARE(v.normalizedValue(), expected);
}

void tst_QGuiValue::editAndEnabledSignalEveryTime()
{
    QGuiValue value(1);
    QGuiValue listener(2);
    value.addListener(&listener);
    QSignalSpy start(&value, &QGuiValue::startEditSignal);
    QSignalSpy end(&value, &QGuiValue::endEditSignal);
    QSignalSpy enabled(&value, &QGuiValue::valueChangedEnabled);
    QSignalSpy listenerStart(&listener, &QGuiValue::startEditSignal);

    value.startEdit();
    // The second start signals again although editing is already under way. Starts are not
    // counted, so the single endEdit() below ends the edit.
    value.startEdit();
    QVERIFY(value.isEditing());
    QVERIFY(listener.isEditing());
    value.endEdit();
    QVERIFY(!value.isEditing());
    value.setEnabled(true);
    value.setEnabled(false);
    QCOMPARE(start.count(), 2);
    QCOMPARE(listenerStart.count(), 2);
    QCOMPARE(end.count(), 1);
    QCOMPARE(enabled.count(), 2);
    QVERIFY(!listener.isEnabled());
}

void tst_QGuiValue::linkFollowsAndUnlinks()
{
    QGuiValue a(1);
    QGuiValue b(2);
    a.setValue(0.3);
    // Linking copies the source's current number at once, without waiting for its next change.
    b.linkTo(&a);
    QCOMPARE(b.value(), 0.3);
    a.setValue(0.7);
    QCOMPARE(b.value(), 0.7);
    QCOMPARE(b.sources(), QList<QGuiValue *>{&a});
    QCOMPARE(a.listeners(), QList<QGuiValue *>{&b});

    // Unlinking clears the entry on both sides, and the follower keeps the last number it
    // received, 0.7.
    b.unlinkFrom(&a);
    a.setValue(0.1);
    QCOMPARE(b.value(), 0.7);
    QVERIFY(a.listeners().isEmpty());
    QVERIFY(b.sources().isEmpty());
}

void tst_QGuiValue::destructionUnlinksBothSides()
{
    QGuiValue middle(2);
    QGuiValue follower(3);
    {
        // The inner block destroys the source while the link still exists, so the destructor has
        // to take it out of middle's list or a dangling pointer would remain there.
        QGuiValue source(1);
        middle.linkTo(&source);
        follower.linkTo(&middle);
        QCOMPARE(source.listeners().size(), 1);
    }
    QVERIFY(middle.sources().isEmpty());
    {
        // The same from the other end: a dying listener removes itself and leaves the remaining
        // follower linked.
        QGuiValue gone(4);
        gone.linkTo(&middle);
    }
    QCOMPARE(middle.listeners(), QList<QGuiValue *>{&follower});
    middle.setValue(0.5);
    QCOMPARE(follower.value(), 0.5);
}

void tst_QGuiValue::cycleIsRefused()
{
    QGuiValue a(1);
    QGuiValue b(2);
    QGuiValue c(3);
    b.linkTo(&a);
    c.linkTo(&b);
    // The expected message has to be registered before the call that prints it, and the test fails
    // if it does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing a listener"));
    a.linkTo(&c); // would close a -> b -> c -> a
    // A refused link must leave neither end half registered.
    QVERIFY(a.sources().isEmpty());
    QVERIFY(c.listeners().isEmpty());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing a listener"));
    // A value listening to itself is the shortest possible cycle and is refused in the same way.
    a.addListener(&a);
    a.setValue(0.25); // ends, and reaches the chain once
    QCOMPARE(c.value(), 0.25);
}

void tst_QGuiValue::silentSetTellsNobody()
{
    QGuiValue value(1);
    QGuiValue listener(2);
    value.addListener(&listener);
    QSignalSpy spy(&value, &QGuiValue::valueChangedSignal);
    value.setValue(1.0);
    value.setValueSilently(0.0);
    QCOMPARE(value.value(), 0.0);
    // The listener still has the 1.0 of the ordinary write, so after a silent write the two
    // differ.
    QCOMPARE(listener.value(), 1.0);
    QCOMPARE(spy.count(), 1);
    // The next write of the number that was shown before is a change again.
    value.setValue(1.0);
    QCOMPARE(spy.count(), 2);
}

void tst_QGuiValue::receiverGetsChanges()
{
    Receiver receiver;
    QGuiValue value(1);
    // Besides connecting the receiver, this gives the value the id 42 in place of 1.
    value.addReceiver(&receiver, 42);
    QCOMPARE(value.id(), 42);
    value.setValue(0.5);
    // Repeats the same number, which must not produce a second notice.
    value.setValue(0.5);
    QCOMPARE(receiver.received, QList<QGuiValue *>{&value});

    // A plain QObject lacks the valueChanged slot, so the attempt to connect it just warns, and
    // the first receiver goes on getting changes.
    QObject noSlot;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has no slot"));
    value.connectReceiver(&noSlot);
    value.setValue(0.6);
    QCOMPARE(receiver.received.size(), 2);
}

void tst_QGuiValue::queuedNoticeOfDeletedValueIsDropped()
{
    Receiver receiver;
    auto *value = new QGuiValue(1);
    value->connectReceiver(&receiver);
    // Set on another thread: the notice is queued to this one.
    std::thread writer([value] { value->setValue(0.9); });
    // Joining makes sure the write has finished, so the empty list below means the notice is
    // waiting and not that it has yet to be sent.
    writer.join();
    QVERIFY(receiver.received.isEmpty());
    // Deleting before events are processed leaves the queued notice with a pointer to a dead
    // object; it must be dropped and not reach the slot.
    delete value;
    QCoreApplication::processEvents();
    QVERIFY(receiver.received.isEmpty());
}

// The guiless main creates a QCoreApplication, enough for processEvents() without a display. The
// moc file is included below because classes with Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(tst_QGuiValue)
#include "tst_qguivalue.moc"
