#include "core/hxnode.h"
#include "core/qguibasecontrol.h"
#include "core/qguicontrol.h"
#include "core/qguivalue.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// A control that records what it was asked to show and on which thread.
class ShowingControl : public QGuiControl
{
public:
    explicit ShowingControl(QGuiValue *value = nullptr)
        : QGuiControl(value)
    {}
    void showValue(double value) override
    {
        shown << value;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offThread = true;
    }
    QList<double> shown;
    bool offThread = false;
};

// A node that records the notices of its values.
class RecordingNode : public HxNode
{
public:
    RecordingNode()
        : HxNode(QStringLiteral("RecordingNode"))
    {}
    void valueChanged(QGuiValue *value) override
    {
        ids << value->id();
        last = value->value();
        if (QThread::currentThread() != thread())
            offThread = true;
    }
    QList<int> ids;
    double last = -1.0;
    bool offThread = false;
};

} // namespace

class tst_QGuiControl : public QObject
{
    Q_OBJECT

private slots:
    void fallbackUntilBound();
    void destroyedValueLeavesNoValue();
    void rebindDisconnectsPrevious();
    void staleQueuedNoticeIsIgnored();
    void editReachesValueNodeAndDisplay();
    void workerThreadValueReachesGuiThread();
};

void tst_QGuiControl::fallbackUntilBound()
{
    ShowingControl control;
    QPointer<QGuiValue> fallback = control.boundValue();
    QVERIFY(fallback);
    QCOMPARE(control.id(), QGuiValue::FallbackId);
    control.setValue(0.3);
    QCOMPARE(fallback->value(), 0.3);
    QCOMPARE(control.value(), 0.3);
    QCOMPARE(control.shown.last(), 0.3);

    QGuiValue real(7);
    real.setValue(0.8);
    control.bind(&real);
    QVERIFY(fallback.isNull());
    QCOMPARE(control.boundValue(), &real);
    QCOMPARE(control.shown.last(), 0.8);
}

void tst_QGuiControl::destroyedValueLeavesNoValue()
{
    ShowingControl control;
    {
        QGuiValue value(5);
        value.setValue(0.6);
        control.bind(&value);
        QCOMPARE(control.value(), 0.6);
    }
    QCOMPARE(control.boundValue(), nullptr);
    QCOMPARE(control.value(), 0.0);
    QCOMPARE(control.id(), 0);
    control.setValue(0.5); // goes nowhere, and must not crash
    control.startEdit();
    control.connectReceiver(this);
}

void tst_QGuiControl::rebindDisconnectsPrevious()
{
    QGuiValue a(1);
    QGuiValue b(2);
    ShowingControl control(&a);
    control.bind(&b);
    control.shown.clear();

    control.setValue(0.4);
    QCOMPARE(a.value(), 0.0);
    QCOMPARE(b.value(), 0.4);
    a.setValue(0.9);
    QCOMPARE(control.shown, QList<double>{0.4});
    b.setValue(0.2);
    QCOMPARE(control.shown, (QList<double>{0.4, 0.2}));

    // Rebinding the same value must not connect it twice.
    control.bind(&b);
    control.shown.clear();
    b.setValue(0.1);
    QCOMPARE(control.shown, QList<double>{0.1});
}

void tst_QGuiControl::staleQueuedNoticeIsIgnored()
{
    auto *a = new QGuiValue(1);
    QGuiValue b(2);
    ShowingControl control(a);
    // A change on another thread is queued for the control's thread...
    std::thread writer([a] { a->setValue(0.7); });
    writer.join();
    // ...then the control moves on and the old value goes before the notice arrives.
    control.bind(&b);
    delete a;
    control.shown.clear();
    QCoreApplication::processEvents();
    QVERIFY(control.shown.isEmpty());
}

void tst_QGuiControl::editReachesValueNodeAndDisplay()
{
    RecordingNode node;
    QGuiValue value(11);
    ShowingControl control(&value);
    control.connectReceiver(&node);
    QSignalSpy spy(&value, &QGuiValue::valueChangedSignal);
    control.setValue(0.25);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(control.shown.last(), 0.25);
    QCOMPARE(node.ids, QList<int>{11});
    QCOMPARE(node.last, 0.25);
}

void tst_QGuiControl::workerThreadValueReachesGuiThread()
{
    RecordingNode node;
    QGuiValue value(3);
    value.connectReceiver(&node);
    ShowingControl control(&value);
    control.shown.clear();
    QGuiValue follower(4);

    constexpr int Writes = 2000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= Writes; ++i)
            value.setValue(i / double(Writes));
        done = true;
    });
    // Meanwhile the GUI thread reads the number and changes the listener list, which the
    // writer walks on every write.
    double seen = 0.0;
    while (!done) {
        const double now = value.value();
        QVERIFY(now >= seen);
        seen = now;
        follower.linkTo(&value);
        follower.unlinkFrom(&value);
    }
    writer.join();
    QVERIFY(node.ids.isEmpty()); // nothing is delivered outside the GUI thread's loop
    QTRY_COMPARE_WITH_TIMEOUT(node.last, 1.0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(control.shown.last(), 1.0, 5000);
    QVERIFY(!node.offThread);
    QVERIFY(!control.offThread);
    QCOMPARE(node.ids.first(), 3);
}

QTEST_GUILESS_MAIN(tst_QGuiControl)
#include "tst_qguicontrol.moc"
