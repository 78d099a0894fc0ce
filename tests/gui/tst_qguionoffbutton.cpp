/*
 * Tests the picture buttons: on/off, the three-state disabled/off/on button, the flip button and
 * the drag button. Each case binds or passes a QGuiValue, sends mouse or drag events, and then
 * reads the value and the frame on show. The value is how these buttons report to their owner, and
 * its numbers mean something different for each kind. The drag button also carries the value's XML
 * out in a drag and replaces it on a drop, so its cases check the XML too.
 */
#include "gui/qdragbutton.h"
#include "gui/qflipbutton.h"
#include "gui/qguidisabledoffonbutton.h"
#include "gui/qguionoffbutton.h"

#include "core/valuexml.h"

#include "controlrig.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

class tst_QGuiOnOffButton : public QObject
{
    Q_OBJECT

private slots:
    void pressAndRelease_data();
    void pressAndRelease();
    void framesFollowValueOrForcedState();
    void disabledButtonPaintsAtHalfOpacity();
    void lockedButtonDoesNothing();
    void sideBySideFrames();
    void disabledOffOnPress_data();
    void disabledOffOnPress();
    void flipButtonReportsClick_data();
    void flipButtonReportsClick();
    void dragPayloadIsValueXml();
    void dragStartsWhenLeaving();
    void dropReplacesSlotXml();
    void dropOfMalformedXmlRefused();
    void dragEnterFilters();
    void slotValueGoneFirst();

private:
    QString onOffStrip() { return m_rig.strip("onoff", 2, QSize(20, 10), true); }
    QString threeStrip() { return m_rig.strip("three", 3, QSize(20, 10), true); }
    PictureRig m_rig;
};

void tst_QGuiOnOffButton::pressAndRelease_data()
{
    QTest::addColumn<bool>("push");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("afterPress");
    QTest::addColumn<double>("afterRelease");
    QTest::newRow("pushOn") << true << Qt::LeftButton << 0.0 << 1.0 << 0.0;
    QTest::newRow("toggleOn") << false << Qt::LeftButton << 0.0 << 1.0 << 1.0;
    QTest::newRow("toggleOff") << false << Qt::LeftButton << 1.0 << 0.0 << 0.0;
    // The switch point lies at one half: 0.7 counts as on and toggles to 0, while 0.49 counts as
    // off and toggles to 1.
    QTest::newRow("sevenTenthsIsOn") << false << Qt::LeftButton << 0.7 << 0.0 << 0.0;
    QTest::newRow("belowHalfIsOff") << false << Qt::LeftButton << 0.49 << 1.0 << 1.0;
    QTest::newRow("rightButton") << false << Qt::RightButton << 0.0 << 0.0 << 0.0;
    // The press ignores the right button, but the release of a push button does not look at which
    // button it was and sets the value to 0.
    QTest::newRow("pushRightButton") << true << Qt::RightButton << 1.0 << 1.0 << 0.0;
}

void tst_QGuiOnOffButton::pressAndRelease()
{
    QFETCH(bool, push);
    QFETCH(Qt::MouseButton, button);
    QFETCH(double, start);
    QFETCH(double, afterPress);
    QFETCH(double, afterRelease);
    QGuiValue v(1);
    v.setValue(start);
    QGuiOnOffButton b(nullptr, onOffStrip(), push, true);
    b.bind(&v);
    b.show();
    QCOMPARE(b.size(), QSize(20, 10));
    QSignalSpy pressed(&b, &QGuiOnOffButton::buttonPressed);
    // The button handles the mouse itself. QAbstractButton never sees a click and isDown() stays
    // false, so owners have to listen to buttonPressed, which comes even for the right button.
    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    QTest::mousePress(&b, button, {}, QPoint(5, 5));
    QCOMPARE(v.value(), afterPress);
    QCOMPARE(pressed.count(), 1);
    QVERIFY(!b.isDown());
    QTest::mouseRelease(&b, button, {}, QPoint(5, 5));
    QCOMPARE(v.value(), afterRelease);
    QCOMPARE(clicked.count(), 0);
}

void tst_QGuiOnOffButton::framesFollowValueOrForcedState()
{
    QGuiValue v(1);
    QGuiOnOffButton b(nullptr, onOffStrip(), false, true);
    b.bind(&v);
    QCOMPARE(PictureRig::frameShown(&b, 2), 0);
    v.setValue(1.0);
    QCOMPARE(PictureRig::frameShown(&b, 2), 1);
    v.setValue(0.0);
    // A forced state wins over the value in both directions: on is shown at 0.0 here, and off at
    // 1.0 below.
    b.setDisplayState(true);
    QCOMPARE(PictureRig::frameShown(&b, 2), 1);
    b.setDisplayState(false);
    v.setValue(1.0);
    QCOMPARE(PictureRig::frameShown(&b, 2), 0);
}

void tst_QGuiOnOffButton::disabledButtonPaintsAtHalfOpacity()
{
    // Both 20 x 10 frames are the same red, so the result does not depend on which one is drawn.
    // Half of 255 over black is about 128.
    QImage strip(20, 20, QImage::Format_ARGB32);
    strip.fill(QColor(255, 0, 0));
    QGuiOnOffButton b(nullptr, m_rig.save("red", strip), false, true);
    b.setEnabled(false);
    QImage canvas(20, 10, QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    // Leaving out DrawWindowBackground keeps the canvas black beneath the half transparent button.
    b.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    QVERIFY(qAbs(canvas.pixelColor(5, 5).red() - 128) <= 1);
}

void tst_QGuiOnOffButton::lockedButtonDoesNothing()
{
    QGuiValue v(1);
    QGuiOnOffButton b(nullptr, onOffStrip(), true, true);
    b.bind(&v);
    b.show();
    b.setLocked(true);
    QSignalSpy pressed(&b, &QGuiOnOffButton::buttonPressed);
    // Changing the value from code still works while the button is locked. Starting a push button
    // at 1.0 makes an unwanted release visible, as that would set it to 0.
    v.setValue(1.0);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(v.value(), 1.0);
    QCOMPARE(pressed.count(), 0);
}

void tst_QGuiOnOffButton::sideBySideFrames()
{
    QGuiValue v(1);
    // The last argument says whether the frames are stacked. With false they lie side by side, so
    // a 24 x 8 picture gives a 12 x 8 button.
    QGuiOnOffButton b(nullptr, m_rig.strip("sideBySide", 2, QSize(12, 8), false), false, false);
    b.bind(&v);
    QCOMPARE(b.size(), QSize(12, 8));
    v.setValue(1.0);
    QCOMPARE(PictureRig::frameShown(&b, 2), 1);
    QGuiOnOffButton missing(nullptr, m_rig.missing(), false, true);
    QCOMPARE(missing.size(), QSize(0, 0));
}

void tst_QGuiOnOffButton::disabledOffOnPress_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("after");
    QTest::addColumn<int>("frame");
    // The value is 0 for disabled, 1 for off and 2 for on, and the frame has the same number. A
    // click only switches between 1 and 2; a value in between, such as 1.5, goes to 2.
    QTest::newRow("disabledIsInert") << 0.0 << 0.0 << 0;
    QTest::newRow("offTurnsOn") << 1.0 << 2.0 << 2;
    QTest::newRow("onTurnsOff") << 2.0 << 1.0 << 1;
    QTest::newRow("oneAndAHalfTurnsOn") << 1.5 << 2.0 << 2;
}

void tst_QGuiOnOffButton::disabledOffOnPress()
{
    QFETCH(double, start);
    QFETCH(double, after);
    QFETCH(int, frame);
    QGuiValue v(1);
    v.setValue(start);
    QGuiDisabledOffOnButton b(nullptr, threeStrip());
    QCOMPARE(b.objectName(), QString("QGuiDisabledOffOnButton"));
    QCOMPARE(b.size(), QSize(20, 10));
    b.bind(&v);
    b.show();
    QSignalSpy pressed(&b, &QGuiOnOffButton::buttonPressed);
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&b, &press);
    // The press stays ignored even in the rows where the click changes the value, and
    // buttonPressed is not sent, so neither tells whether the state switched.
    QVERIFY(!press.isAccepted());
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(v.value(), after);
    QCOMPARE(pressed.count(), 0);
    QCOMPARE(PictureRig::frameShown(&b, 3), frame);
}

void tst_QGuiOnOffButton::flipButtonReportsClick_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<int>("frameWhileDown");
    QTest::addColumn<double>("after");
    QTest::addColumn<int>("frameAfter");
    QTest::newRow("inactive") << 0.0 << 0 << 0.0 << 0;
    // An active button shows frame 2 while held. The release sets the value to 2 to report the
    // click, and the picture goes back to frame 1. At 0 the button does not react.
    QTest::newRow("active") << 1.0 << 2 << 2.0 << 1;
}

void tst_QGuiOnOffButton::flipButtonReportsClick()
{
    QFETCH(double, start);
    QFETCH(int, frameWhileDown);
    QFETCH(double, after);
    QFETCH(int, frameAfter);
    QGuiValue v(1);
    v.setValue(start);
    QFlipButton b(nullptr, threeStrip(), true);
    QCOMPARE(b.objectName(), QString("QFlipButton"));
    QCOMPARE(b.size(), QSize(20, 10));
    b.bind(&v);
    b.show();
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(PictureRig::frameShown(&b, 3), frameWhileDown);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(v.value(), after);
    QCOMPARE(PictureRig::frameShown(&b, 3), frameAfter);
}

void tst_QGuiOnOffButton::dragPayloadIsValueXml()
{
    QGuiValue v(1);
    // A reference into the value's own document, so the element added next is what the button will
    // send.
    QDomDocument &doc = v.valueXml()->document();
    doc.appendChild(doc.createElement("preset")).toElement().setAttribute("gain", "0.5");
    QDragButton b(nullptr, threeStrip(), &v);
    // The caller owns the returned data, hence the scoped pointer.
    QScopedPointer<QMimeData> data(b.slotDragData());
    QCOMPARE(data->text(), QString("x-slot"));
    // The plain text is only a marker; the XML travels under the format of the same name. The
    // comparison is byte for byte, so the indent of 1 has to match.
    QCOMPARE(data->data("x-slot"), doc.toByteArray(1));
}

void tst_QGuiOnOffButton::dragStartsWhenLeaving()
{
    QWidget parent;
    parent.resize(100, 100);
    QGuiValue v(1);
    auto *b = new QDragButton(&parent, threeStrip(), &v);
    b->move(10, 10);
    parent.show();
    QCOMPARE(b->currentFrame(), 1);
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
    // The button covers x 0 to 19 and y 0 to 9, so this point is one past both edges. The value
    // staying at 0.0 shows that no drag has started.
    sendMove(b, QPoint(20, 10)); // the far edge plus one still counts as inside
    QCOMPARE(v.value(), 0.0);
    // Offscreen the drag returns at once; the button is back at rest afterwards.
    sendMove(b, QPoint(40, 5));
    // The value 1 tells the owner that a drag has left this slot.
    QCOMPARE(v.value(), 1.0);
    QCOMPARE(b->currentFrame(), 1);
    QVERIFY(!b->isDragging());

    // Without a slot value nothing is dragged and the dragging look stays.
    QDragButton empty(nullptr, threeStrip(), nullptr);
    empty.show();
    QTest::mousePress(&empty, Qt::LeftButton, {}, QPoint(5, 5));
    sendMove(&empty, QPoint(40, 5));
    // Frame 0 is the dragging look. The button enters it before finding that there is nothing to
    // send, and no drag follows to bring it back to frame 1.
    QCOMPARE(empty.currentFrame(), 0);
    QVERIFY(empty.isDragging());
}

void tst_QGuiOnOffButton::dropReplacesSlotXml()
{
    QGuiValue v(1);
    QDragButton b(nullptr, threeStrip(), &v);
    QMimeData data;
    // The marker text is what gets the drag accepted on entry; the XML itself is read from the
    // format data when dropped.
    data.setText("x-slot");
    data.setData("x-slot", "<preset gain=\"0.25\"/>");
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &enter);
    QVERIFY(enter.isAccepted());
    // Frame 2 marks the button as a target while an acceptable drag is over it, and the drop
    // brings it back to frame 1.
    QCOMPARE(b.currentFrame(), 2);
    QDropEvent drop(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(v.valueXml()->element().tagName(), QString("preset"));
    QCOMPARE(v.valueXml()->element().attribute("gain"), QString("0.25"));
    // The value 2 reports a finished drop, as 1 reports a drag going out.
    QCOMPARE(v.value(), 2.0);
    QCOMPARE(b.currentFrame(), 1);
}

void tst_QGuiOnOffButton::dropOfMalformedXmlRefused()
{
    QGuiValue v(1);
    QDragButton b(nullptr, threeStrip(), &v);
    QDomDocument previous;
    previous.setContent(QByteArray("<kept/>"));
    // Gives the slot known content, so that a refused drop which still cleared or replaced the XML
    // would be noticed.
    v.valueXml()->setElement(previous.documentElement());
    // One payload is cut off inside a tag and the other is empty. Neither parses, so the value,
    // the XML and the frame must all stay as they were.
    for (const QByteArray &payload : {QByteArray("<preset gain="), QByteArray()}) {
        QMimeData data;
        data.setText("x-slot");
        data.setData("x-slot", payload);
        QDropEvent drop(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&b, &drop);
        QVERIFY(!drop.isAccepted());
        QCOMPARE(v.value(), 0.0);
        QCOMPARE(v.valueXml()->element().tagName(), QString("kept"));
        QCOMPARE(b.currentFrame(), 1);
    }
}

void tst_QGuiOnOffButton::dragEnterFilters()
{
    QGuiValue v(1);
    QDragButton b(nullptr, threeStrip(), &v);
    // The marker has to match exactly: a different case, a trailing space or an empty text is
    // refused, and the button does not take on its target look.
    for (const QString &text : {QString("X-SLOT"), QString("x-slot "), QString()}) {
        QMimeData data;
        data.setText(text);
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        QApplication::sendEvent(&b, &enter);
        QVERIFY2(!enter.isAccepted(), qPrintable(text));
        QCOMPARE(b.currentFrame(), 1);
    }
    // A leave with no accepted enter before it must not change the resting frame.
    QDragLeaveEvent leave;
    QApplication::sendEvent(&b, &leave);
    QCOMPARE(b.currentFrame(), 1);
}

void tst_QGuiOnOffButton::slotValueGoneFirst()
{
    // Created on the heap so that it can be deleted while the button is still alive.
    auto *v = new QGuiValue(1);
    QDragButton b(nullptr, threeStrip(), v);
    b.show();
    delete v;
    QMimeData data;
    data.setText("x-slot");
    data.setData("x-slot", "<preset/>");
    QDropEvent drop(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(&b, &drop);
    // The XML is well formed, so the drop is refused only because there is no value left to store
    // it in.
    QVERIFY(!drop.isAccepted());
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(5, 5));
    sendMove(&b, QPoint(40, 5));
    QScopedPointer<QMimeData> payload(b.slotDragData());
    // The button still returns a data object, but without the slot format, so the press and move
    // above had no XML to send.
    QVERIFY(!payload->hasFormat("x-slot"));
}

QTEST_MAIN(tst_QGuiOnOffButton)
#include "tst_qguionoffbutton.moc"
