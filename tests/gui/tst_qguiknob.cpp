/*
 * Tests the dial-like knob and its pan variant: which picture frame a value shows, how mouse,
 * wheel and keys change the value, how it reads as text, and what painting does. Input goes to the
 * widget as events, the knob writes to its bound QGuiValue, and the tests read that value, an
 * EditLog or a grabbed image. The strips come from PictureRig with known frames. The last tests
 * cover lifetime, including a value deleted before its knob.
 */
#include "gui/hxguipanknob.h"
#include "gui/qguiknob.h"

#include "controlrig.h"

#include <QTest>
#include <QWheelEvent>

#include <memory>

namespace {

// Wheel notches turned away from the user (up); a negative count turns towards them.
void sendWheelNotches(QWidget *widget, int notches)
{
    const QPoint pos(widget->width() / 2, widget->height() / 2);
    // Qt counts 120 units of angle delta for one notch, and a positive y means away from the user.
    QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class tst_QGuiKnob : public QObject
{
    Q_OBJECT

private slots:
    void frameForValue_data();
    void frameForValue();
    void dragAroundSetsValue_data();
    void dragAroundSetsValue();
    void ctrlPressResetsWithoutEdit();
    void lockedKnobIgnoresMouse();
    void linearDrag();
    void wheelAndKeysStepVisibly_data();
    void wheelAndKeysStepVisibly();
    void valueTexts_data();
    void valueTexts();
    void panTexts_data();
    void panTexts();
    void disabledKnobPaintsAtHalfOpacity();
    void dialPaintLeavesValueAlone();
    void whiteBecomesTransparent();
    void zeroFrameCount();
    void knobListFollowsLifetime();
    void valueGoneFirst();

private:
    // 27 frames of 38 x 38 pixels, stacked vertically; the knob must be given the same frame count
    // and direction.
    QString knobStrip() { return m_rig.strip("knob", 27, QSize(38, 38), true); }
    PictureRig m_rig;
};

void tst_QGuiKnob::frameForValue_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("frame");
    QTest::newRow("zero") << 0.0 << 0;
    // The 27 frames are numbered 0 to 26, so 0.5 * 26 gives frame 13. Values outside the range
    // stay on the first or last frame.
    QTest::newRow("half") << 0.5 << 13;
    QTest::newRow("full") << 1.0 << 26;
    QTest::newRow("aboveFull") << 1.4 << 26;
    QTest::newRow("belowZero") << -0.2 << 0;
}

void tst_QGuiKnob::frameForValue()
{
    QFETCH(double, value);
    QFETCH(int, frame);
    QGuiValue v(1);
    QGuiKnob knob(nullptr, &v, knobStrip(), 27, false, true);
    // The pointer line would be painted over the frame that is to be recognised.
    knob.setPointerLine(false);
    QCOMPARE(knob.size(), QSize(38, 38));
    v.setValue(value);
    QCOMPARE(PictureRig::frameShown(&knob, 27), frame);
}

void tst_QGuiKnob::dragAroundSetsValue_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<double>("expected");
    // Centre (19, 19): a 270 degree sweep from bottom left through the top to bottom right.
    QTest::newRow("top") << QPoint(19, 2) << 0.5;
    // A quarter turn from the top is worth 0.3 of the range: 0.5 becomes 0.8 on the right and 0.2
    // on the left.
    QTest::newRow("right") << QPoint(36, 19) << 0.8;
    QTest::newRow("left") << QPoint(2, 19) << 0.2;
}

void tst_QGuiKnob::dragAroundSetsValue()
{
    QFETCH(QPoint, point);
    QFETCH(double, expected);
    QGuiValue v(1);
    v.setValue(0.1);
    EditLog log(&v);
    QGuiKnob knob(nullptr, &v, knobStrip(), 27, false, true);
    knob.show();
    QTest::mousePress(&knob, Qt::LeftButton, {}, QPoint(19, 30));
    QCOMPARE(v.value(), 0.1); // a press alone does not move the knob
    sendMove(&knob, point);
    QCOMPARE(v.value(), expected);
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, point);
    QCOMPARE(v.value(), expected);
    QCOMPARE(log.events.first(), QString("start"));
    QCOMPARE(log.events.last(), QString("end"));
    // The whole gesture must count as one edit, however many values are written in between.
    QCOMPARE(log.events.count("start"), 1);
    QCOMPARE(log.events.count("end"), 1);
    QVERIFY(log.events.contains(QString::number(expected)));
}

void tst_QGuiKnob::ctrlPressResetsWithoutEdit()
{
    QGuiValue v(1);
    v.setValue(0.9);
    EditLog log(&v);
    QGuiKnob knob(nullptr, &v, knobStrip(), 27, false, true);
    knob.setToolTipEnabled(true);
    knob.show();
    // This point would mean 0.8 in a drag. Ctrl resets to 0.5 instead, writes no start or end, and
    // still refreshes the tool tip.
    QTest::mousePress(&knob, Qt::LeftButton, Qt::ControlModifier, QPoint(36, 19));
    QTest::mouseRelease(&knob, Qt::LeftButton, Qt::ControlModifier, QPoint(36, 19));
    QCOMPARE(v.value(), 0.5);
    QCOMPARE(log.events, QStringList{"0.5"});
    QCOMPARE(knob.toolTip(), QString("0.50"));
}

void tst_QGuiKnob::lockedKnobIgnoresMouse()
{
    QGuiValue v(1);
    v.setValue(0.9);
    EditLog log(&v);
    QGuiKnob knob(nullptr, &v, knobStrip(), 27, false, true);
    knob.show();
    // The lock is set on the value, and the knob takes it over. Neither the Ctrl reset nor a drag
    // may leave even a start or end in the log.
    v.setLocked(true);
    QVERIFY(knob.isLocked());
    QTest::mousePress(&knob, Qt::LeftButton, Qt::ControlModifier, QPoint(19, 2));
    QTest::mousePress(&knob, Qt::LeftButton, {}, QPoint(19, 2));
    sendMove(&knob, QPoint(2, 19));
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, QPoint(2, 19));
    QVERIFY(log.events.isEmpty());
}

void tst_QGuiKnob::linearDrag()
{
    QGuiValue v(1);
    v.setValue(0.5);
    QGuiKnob knob(nullptr, &v, knobStrip(), 27, false, true);
    knob.setLinear(true);
    knob.show();
    QTest::mousePress(&knob, Qt::LeftButton, {}, QPoint(19, 30));
    sendMove(&knob, QPoint(19, 20)); // 10 pixels up of 40 per range
    QCOMPARE(v.value(), 0.75);
    // Far below the starting point: the value stops at 0 instead of going negative.
    sendMove(&knob, QPoint(19, 200));
    QCOMPARE(v.value(), 0.0);
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, QPoint(19, 200));
    QCOMPARE(v.value(), 0.0); // the dial's own position does not count in linear mode
}

void tst_QGuiKnob::wheelAndKeysStepVisibly_data()
{
    QTest::addColumn<bool>("pan");
    QTest::addColumn<int>("notches"); // wheel notches, or 0 for the key
    QTest::addColumn<int>("key");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("expected");
    // Three scroll lines a notch, one single step each.
    QTest::newRow("wheelUp") << false << 1 << 0 << 0.5 << 0.53;
    QTest::newRow("wheelDown") << false << -1 << 0 << 0.5 << 0.47;
    // Three lines of 0.01 would lead from 0.99 to 1.02, so the result is held at 1.
    QTest::newRow("wheelStopsAtTop") << false << 1 << 0 << 0.99 << 1.0;
    QTest::newRow("arrowUp") << false << 0 << int(Qt::Key_Up) << 0.5 << 0.51;
    QTest::newRow("arrowLeft") << false << 0 << int(Qt::Key_Left) << 0.25 << 0.24;
    // A page step is 0.1, ten times the arrow key's 0.01.
    QTest::newRow("pageUpKeepsTenth") << false << 0 << int(Qt::Key_PageUp) << 0.5 << 0.6;
    QTest::newRow("panKnobWheel") << true << 1 << 0 << 0.5 << 0.53;
}

// A value set after the knob is built, as the settings or the studio set it: the step starts
// there and is large enough to see.
void tst_QGuiKnob::wheelAndKeysStepVisibly()
{
    QFETCH(bool, pan);
    QFETCH(int, notches);
    QFETCH(int, key);
    QFETCH(double, start);
    QFETCH(double, expected);
    const int scrollLines = QApplication::wheelScrollLines();
    // The size of a wheel step depends on this application-wide setting, so it is fixed at 3 for
    // the expected 0.03.
    QApplication::setWheelScrollLines(3);
    // Declared before the knob and therefore destroyed after it.
    QGuiValue v(1);
    std::unique_ptr<QGuiKnob> knob;
    if (pan)
        knob = std::make_unique<HxGuiPanKnob>(
            nullptr, &v, m_rig.strip("pan", 5, QSize(20, 20), false), 5, false, false);
    else
        knob = std::make_unique<QGuiKnob>(nullptr, &v, knobStrip(), 27, false, true);
    knob->show();
    v.setValue(start);
    if (notches != 0)
        sendWheelNotches(knob.get(), notches);
    else
        QTest::keyClick(knob.get(), Qt::Key(key));
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the setting changed for later tests.
    QApplication::setWheelScrollLines(scrollLines);
    QCOMPARE(v.value(), expected);
}

void tst_QGuiKnob::valueTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QString() << 0.5 << "0.50";
    // 0.125 is exact in binary, so this row settles how a tie is rounded to two decimals: up, to
    // 0.13.
    QTest::newRow("named") << "Drive" << 0.125 << "Drive: 0.13";
}

void tst_QGuiKnob::valueTexts()
{
    QFETCH(QString, name);
    QFETCH(double, value);
    QFETCH(QString, text);
    // No value is bound: the text is made from the argument and the name alone.
    QGuiKnob knob(nullptr, nullptr, knobStrip(), 27, false, true);
    knob.setValueName(name);
    QCOMPARE(knob.valueText(value), text);
}

void tst_QGuiKnob::panTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pixelsPerRange");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("left") << QString() << 40 << 0.0 << "L";
    QTest::newRow("l10") << QString() << 40 << 0.25 << "L10";
    // The numbers fit value * pixels cut to a whole number, compared with half the pixels. 0.49 *
    // 40 = 19.6 becomes 19, one below 20, so L1; 0.51 * 40 = 20.4 becomes 20, so R0. Only exactly
    // 0.5 reads C.
    QTest::newRow("l1") << QString() << 40 << 0.49 << "L1";
    QTest::newRow("centre") << QString() << 40 << 0.5 << "C";
    QTest::newRow("r0") << QString() << 40 << 0.51 << "R0";
    QTest::newRow("r10") << QString() << 40 << 0.75 << "R10";
    QTest::newRow("right") << QString() << 40 << 1.0 << "R";
    QTest::newRow("named") << "Pan" << 40 << 0.375 << "Pan: L5";
    // The number scales with the pixels per range: 0.25 * 200 = 50 is 50 below the middle of 100,
    // where a range of 40 gives L10.
    QTest::newRow("skinRange") << "Pan" << 200 << 0.25 << "Pan: L50";
}

void tst_QGuiKnob::panTexts()
{
    QFETCH(QString, name);
    QFETCH(int, pixelsPerRange);
    QFETCH(double, value);
    QFETCH(QString, text);
    HxGuiPanKnob knob(nullptr, nullptr, m_rig.strip("pan", 5, QSize(20, 20), false), 5, false,
                      false);
    QCOMPARE(knob.size(), QSize(20, 20));
    knob.setValueName(name);
    knob.setPixelsPerRange(pixelsPerRange);
    QCOMPARE(knob.valueText(value), text);
}

void tst_QGuiKnob::disabledKnobPaintsAtHalfOpacity()
{
    QGuiValue v(1);
    QGuiKnob knob(nullptr, &v, knobStrip(), 27, false, true);
    knob.setPointerLine(false);
    // Disabling the value must disable the knob bound to it.
    v.setEnabled(false);
    QVERIFY(!knob.isEnabled());
    QImage canvas(knob.size(), QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    // Without DrawWindowBackground the black canvas stays underneath, so half opacity halves the
    // frame's green. The tolerance of 1 covers rounding.
    knob.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor frame0 = PictureRig::frameColour(0);
    QVERIFY(qAbs(canvas.pixelColor(19, 19).green() - frame0.green() / 2) <= 1);
}

void tst_QGuiKnob::dialPaintLeavesValueAlone()
{
    QGuiValue v(1);
    v.setValue(0.12345);
    QGuiKnob knob(nullptr, &v, knobStrip(), 27, false, true);
    knob.setDialPaint(true);
    // Grabbing forces a paint, in which the dial takes its position from the value.
    knob.grab();
    // The dial counts in whole steps, 10000 to the range, so 0.12345 becomes 1234. Written back,
    // that would turn the value into 0.1234.
    QCOMPARE(v.value(), 0.12345);
    QCOMPARE(knob.sliderPosition(), 1234);
}

void tst_QGuiKnob::whiteBecomesTransparent()
{
    // Two frames of 10 x 10, white except for one pixel in the first frame, which a knob without a
    // value shows.
    QImage strip(10, 20, QImage::Format_ARGB32);
    strip.fill(Qt::white);
    strip.setPixelColor(5, 5, QColor(10, 20, 30));
    const QString file = m_rig.save("white", strip);
    QWidget parent;
    // The parent has to paint its blue background itself, so that blue shows wherever the knob's
    // white has become transparent.
    parent.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    parent.setPalette(palette);
    auto *knob = new QGuiKnob(&parent, nullptr, file, 2, false, true);
    knob->setPointerLine(false);
    parent.resize(10, 10);
    const QImage image = parent.grab().toImage();
    QCOMPARE(image.pixelColor(0, 0), QColor(0, 0, 255));
    QCOMPARE(image.pixelColor(5, 5), QColor(10, 20, 30));
}

void tst_QGuiKnob::zeroFrameCount()
{
    QGuiValue v(1);
    QGuiKnob knob(nullptr, &v, m_rig.strip("knob0", 2, QSize(10, 10), true), 0, false, true);
    // A count of 0 is raised to 1, so the whole 10 x 20 strip is one frame and no division by zero
    // can arise.
    QCOMPARE(knob.frameCount(), 1);
    QCOMPARE(knob.size(), QSize(10, 20));
    // With one frame, even full value has to choose index 0. Nothing is compared here; the paint
    // just has to run through.
    v.setValue(1.0);
    knob.grab();
}

void tst_QGuiKnob::knobListFollowsLifetime()
{
    // The list is shared by all knobs, so the test compares with the size found at the start
    // instead of assuming it is empty.
    const int before = QGuiKnob::knobs().size();
    {
        QGuiKnob knob(nullptr, nullptr, knobStrip(), 27, false, true);
        QCOMPARE(QGuiKnob::knobs().size(), before + 1);
        QVERIFY(QGuiKnob::knobs().contains(&knob));
    }
    // Leaving the block ran the destructor, which must take the knob off the list, or a dangling
    // pointer would stay there.
    QCOMPARE(QGuiKnob::knobs().size(), before);
}

void tst_QGuiKnob::valueGoneFirst()
{
    // Created on the heap so that it can be deleted while the knob still lives.
    auto *v = new QGuiValue(1);
    QGuiKnob knob(nullptr, v, knobStrip(), 27, false, true);
    knob.show();
    delete v;
    // The knob has to notice the deletion and give null. The paint, the reset and the drag that
    // follow then run without a value, and the test passes if they get through.
    QVERIFY(!knob.boundValue());
    knob.grab();
    QTest::mousePress(&knob, Qt::LeftButton, Qt::ControlModifier, QPoint(19, 2));
    QTest::mousePress(&knob, Qt::LeftButton, {}, QPoint(19, 2));
    sendMove(&knob, QPoint(2, 19));
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, QPoint(2, 19));
}

QTEST_MAIN(tst_QGuiKnob)
#include "tst_qguiknob.moc"
