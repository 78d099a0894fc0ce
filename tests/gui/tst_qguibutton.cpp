/*
 * Calls the slots of buttons, option menus, meters, a list selector and an undo view directly,
 * then checks the state they leave. Where a QGuiValue is bound, it is the shared state: a slot
 * writes it, and a change made from outside must show in the widget again. Only the meter fader is
 * shown, because its test waits for a real repaint.
 */
#include "gui/qbuttonoptionmenu.h"
#include "gui/qcolormeter.h"
#include "gui/qguibutton.h"
#include "gui/qguimeterfader.h"
#include "gui/qlabeloptionmenu.h"
#include "gui/qstringlistselector.h"
#include "gui/qundolistview.h"

#include <QAction>
#include <QListWidget>
#include <QTest>

namespace {

// Overrides the showValue() hook, so the list proves that valueChanged() passes the number on
// unchanged.
class RecordingMeter : public QColorMeter
{
public:
    void showValue(double value) override { shown << value; }
    QList<double> shown;
};

} // namespace

// The toolkit classes that only their slots describe.
class tst_QGuiButton : public QObject
{
    Q_OBJECT

private slots:
    void toggleAndPushRelease();
    void buttonOptionMenuTakesActionIndex();
    void buttonOptionMenuFollowsItsValueAfterTheMenu();
    void labelOptionMenuTakesActionText();
    void meterFaderAsksForOneRepaint();
    void colorMeterShowsNumbers();
    void stringListSelector();
    void undoListViewGivesViewBack();
};

void tst_QGuiButton::toggleAndPushRelease()
{
    QGuiValue v(1);
    QGuiButton toggle(nullptr, false);
    toggle.bind(&v);
    // Toggling flips 0 to 1 and later 1 to 0; the release in between must leave the value alone.
    toggle.toggleIt();
    QCOMPARE(v.value(), 1.0);
    toggle.buttonReleased();
    QCOMPARE(v.value(), 1.0);
    toggle.toggleIt();
    QCOMPARE(v.value(), 0.0);

    QGuiButton push(nullptr, true);
    push.bind(&v);
    // Starting from 0.4 shows that a push button writes 1 when pressed and 0 when released,
    // without going back to the earlier value.
    v.setValue(0.4);
    push.toggleIt();
    QCOMPARE(v.value(), 1.0);
    push.buttonReleased();
    QCOMPARE(v.value(), 0.0);
}

void tst_QGuiButton::buttonOptionMenuTakesActionIndex()
{
    QGuiValue v(1);
    QButtonOptionMenu menu(nullptr, QString());
    menu.bind(&v);
    QAction first("first");
    QAction second("second");
    QAction stranger("stranger");
    menu.addAction(&first);
    menu.addAction(&second);
    menu.clicked();
    // While the menu is open the value is -1, which cannot be mistaken for an action index.
    QCOMPARE(v.value(), -1.0);
    QVERIFY(menu.hasPressedLook());
    menu.menuTriggered(&second);
    QVERIFY(!menu.hasPressedLook());
    QCOMPARE(v.value(), 1.0);
    // An action that was never added has no index; the value falls back to 0, the same as for the
    // first action.
    menu.menuTriggered(&stranger);
    QCOMPARE(v.value(), 0.0);
}

// The pressed look lasts while the menu is open; before and after it the button shows its
// value, menu after menu.
void tst_QGuiButton::buttonOptionMenuFollowsItsValueAfterTheMenu()
{
    QGuiValue v(1);
    QButtonOptionMenu menu(nullptr, QString());
    menu.bind(&v);
    QAction first("first");
    QAction second("second");
    menu.addAction(&first);
    menu.addAction(&second);
    QVERIFY(!menu.isDrawnOn());
    // The second round starts from 0 again and would fail if an open menu left its pressed look
    // behind.
    for (int round = 0; round < 2; ++round) {
        menu.clicked();
        QVERIFY(menu.isDrawnOn());
        menu.menuTriggered(&second);
        QCOMPARE(v.value(), 1.0);
        QVERIFY(menu.isDrawnOn());
        // Changes from outside must still reach the drawing once the menu has closed.
        v.setValue(0.0);
        QVERIFY(!menu.isDrawnOn());
        menu.clicked();
        menu.menuTriggered(&first);
        QVERIFY(!menu.isDrawnOn());
        v.setValue(1.0);
        QVERIFY(menu.isDrawnOn());
        v.setValue(0.0);
    }
}

void tst_QGuiButton::labelOptionMenuTakesActionText()
{
    QGuiValue v(1);
    QLabelOptionMenu menu(nullptr);
    QAction first("44100");
    QAction second("48000");
    menu.addAction(&first);
    menu.addAction(&second);
    // No value is bound yet: the label has to take the action's text all the same.
    menu.menuTriggered(&second);
    QCOMPARE(menu.text(), QString("48000"));
    menu.bindValue(&v);
    menu.menuTriggered(&second);
    // The bound value receives both the text and the index, here "48000" and 1. An unknown action
    // still delivers its text, but with index 0.
    QCOMPARE(v.text(), QString("48000"));
    QCOMPARE(v.value(), 1.0);
    QAction stranger("stranger");
    menu.menuTriggered(&stranger);
    QCOMPARE(v.text(), QString("stranger"));
    QCOMPARE(v.value(), 0.0);
}

void tst_QGuiButton::meterFaderAsksForOneRepaint()
{
    QGuiMeterFader fader;
    fader.resize(10, 10);
    fader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fader));
    QGuiValue v(1);
    fader.valueChanged(&v);
    // Checked before the event loop runs again; QTRY_VERIFY below then spins the loop so that the
    // paint can happen and clear the flag.
    QVERIFY(fader.isRepaintPending());
    fader.valueChanged(&v);
    QTRY_VERIFY(!fader.isRepaintPending());
}

void tst_QGuiButton::colorMeterShowsNumbers()
{
    RecordingMeter meter;
    meter.valueChanged(0.25);
    QCOMPARE(meter.shown, QList<double>{0.25});
}

void tst_QGuiButton::stringListSelector()
{
    QStringListSelector selector(nullptr, {"one", "two", "three"});
    QCOMPARE(selector.getSelection(), -1);
    // Closing without a current row keeps -1. With row 2 current it gives 2, and cancelling
    // discards even a choice already made.
    selector.close();
    QCOMPARE(selector.getSelection(), -1);
    selector.list()->setCurrentRow(2);
    selector.close();
    QCOMPARE(selector.getSelection(), 2);
    selector.cancelled();
    QCOMPARE(selector.getSelection(), -1);
}

void tst_QGuiButton::undoListViewGivesViewBack()
{
    QWidget owner;
    auto *view = new QWidget(&owner);
    auto *dialog = new QUndoListView(&owner, view);
    // As a child of the dialog the view would be deleted with it, so closing has to hand it back
    // to its former parent.
    QCOMPARE(view->parentWidget(), dialog);
    dialog->close();
    QCOMPARE(view->parentWidget(), &owner);
}

QTEST_MAIN(tst_QGuiButton)
#include "tst_qguibutton.moc"
