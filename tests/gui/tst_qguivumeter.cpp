/*
 * Exercises two kinds of volume fader with level meters by sampling painted pixels, reading handle
 * positions and logging edits of the bound values. Pictures come from the rig as plain colour
 * blocks of known size, so each expected row, column or pointer position can be worked out by
 * hand. A value set in code must show in the widget at once, and a mouse move must come back as a
 * value. Several tests delete the values before the widgets, and others leave the handle no room
 * to travel.
 */
#include "gui/hxfadermeter.h"
#include "gui/qguifadermeter.h"
#include "gui/qguimovie.h"
#include "gui/qguivumeter.h"

#include "controlrig.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {
// Lit pixels are found by exact colour comparison, so these two must stay opaque and different
// from each other.
const QColor Dark(30, 30, 30);
const QColor Lit(40, 220, 60);
} // namespace

class tst_QGuiVuMeter : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the function ending in _data first, then runs the test of the same name once
    // for each row it added.
    void verticalLightsFromBottom_data();
    void verticalLightsFromBottom();
    void horizontalLightsFromLeft_data();
    void horizontalLightsFromLeft();
    void faderMeterHandle_data();
    void faderMeterHandle();
    void faderMeterPointer_data();
    void faderMeterPointer();
    void faderMeterCtrlPressStillEdits();
    void volumeToolTips_data();
    void volumeToolTips();
    void faderMeterReleaseOfAnyButton();
    void faderMeterBuildsMeters();
    void faderMeterWithoutValueOwnsOne();
    void faderMeterZeroSpanAndSegments();
    void faderMeterValueGoneFirst();
    void hxFaderMeterPointerAndReset();
    void hxFaderMeterPaintsMeterAndHandle();
    void hxFaderMeterValuesGoneFirst();

private:
    // The back is 110 high and the handle 10, which leaves 100 pixels of travel, so handle
    // positions read like percentages. The widget has no parent, so the caller owns it and has to
    // delete it. The length of the meters list is also passed as the meter count, and the two must
    // agree.
    QGuiFaderMeter *makeFaderMeter(QGuiValue *fader, QList<QGuiValue *> meters,
                                   bool useGuiMeter = true)
    {
        return new QGuiFaderMeter(nullptr, m_rig.flat("fmBack", QSize(30, 110), Dark),
                                  m_rig.flat("fmHandle", QSize(30, 10), Qt::white),
                                  m_rig.flat("fmMeter", QSize(4, 100), Lit), 1, fader, meters,
                                  meters.size(), false, 2, 0, 5, useGuiMeter);
    }
    PictureRig m_rig;
};

// Which rows (vertical) or columns (horizontal) of a meter are lit.
static QList<int> litLines(QWidget *meter, bool horizontal)
{
    // Grabbing renders the widget even when it was never shown, so the meter tests need no visible
    // window.
    const QImage image = meter->grab().toImage();
    QList<int> lit;
    const int count = horizontal ? image.width() : image.height();
    for (int i = 0; i < count; ++i) {
        // One pixel per line is enough because the pictures are flat; sampling along the middle
        // stays clear of the edges.
        const QPoint p = horizontal ? QPoint(i, image.height() / 2) : QPoint(image.width() / 2, i);
        if (image.pixelColor(p) == Lit)
            lit << i;
    }
    return lit;
}

// Both ends are included: range(6, 9) gives 6, 7, 8 and 9. A last below first gives an empty list.
static QList<int> range(int first, int last)
{
    QList<int> r;
    for (int i = first; i <= last; ++i)
        r << i;
    return r;
}

void tst_QGuiVuMeter::verticalLightsFromBottom_data()
{
    QTest::addColumn<bool>("curve");
    QTest::addColumn<double>("value");
    QTest::addColumn<QList<int>>("rows");
    QTest::newRow("zero") << false << 0.0 << QList<int>();
    // Half of 10 rows would be rows 5 to 9, but the back picture covers the boundary row 5, which
    // leaves 6 to 9. Full scale loses row 0 in the same way.
    QTest::newRow("half") << false << 0.5 << range(6, 9);
    QTest::newRow("full") << false << 1.0 << range(1, 9);
    QTest::newRow("negative") << false << -0.3 << QList<int>();
    // NaN fails every ordered comparison, so a plain range clamp may let it through; the meter is
    // expected to stay dark.
    QTest::newRow("nan") << false << std::nan("") << QList<int>();
    // With the curve, 1.0 reaches three quarters of the height: 7.5 of 10 rows, cut to 7, starts
    // at row 3. That row is covered, so 4 to 9 are lit. It takes 2.0 to fill the meter.
    QTest::newRow("curveOneIsThreeQuarters") << true << 1.0 << range(4, 9);
    QTest::newRow("curveTwoIsFull") << true << 2.0 << range(1, 9);
}

void tst_QGuiVuMeter::verticalLightsFromBottom()
{
    QFETCH(bool, curve);
    QFETCH(double, value);
    QFETCH(QList<int>, rows);
    QGuiVuMeter meter(nullptr, m_rig.flat("vBack", QSize(4, 10), Dark),
                      m_rig.flat("vLit", QSize(4, 10), Lit));
    // Declared after the meter, so it is destroyed first and the meter's destructor runs with its
    // bound value already gone.
    QGuiValue v(1);
    meter.bind(&v);
    meter.setDisplayCurve(curve);
    // No orientation is passed in; the 4 x 10 picture, taller than wide, makes the meter vertical.
    QVERIFY(!meter.isHorizontal());
    v.setValue(value);
    QCOMPARE(litLines(&meter, false), rows);
}

void tst_QGuiVuMeter::horizontalLightsFromLeft_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QList<int>>("columns");
    // Half of 10 columns is 0 to 4, all five lit: unlike the vertical case, no boundary column is
    // lost to the back.
    QTest::newRow("half") << 0.5 << range(0, 4);
    QTest::newRow("full") << 1.0 << range(0, 9);
    QTest::newRow("zero") << 0.0 << QList<int>();
}

void tst_QGuiVuMeter::horizontalLightsFromLeft()
{
    QFETCH(double, value);
    QFETCH(QList<int>, columns);
    QGuiVuMeter meter(nullptr, m_rig.flat("hBack", QSize(10, 4), Dark),
                      m_rig.flat("hLit", QSize(10, 4), Lit));
    QGuiValue v(1);
    meter.bind(&v);
    QVERIFY(meter.isHorizontal());
    v.setValue(value);
    QCOMPARE(litLines(&meter, true), columns);
}

void tst_QGuiVuMeter::faderMeterHandle_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("y");
    QTest::newRow("bottom") << 0.0 << 100;
    QTest::newRow("top") << 1.0 << 0;
    // The handle follows a curve, not a straight line: 0.5 puts it 75 of 100 pixels up, so its top
    // is at 100 - 75 = 25.
    QTest::newRow("halfSitsAtThreeQuarters") << 0.5 << 25;
}

void tst_QGuiVuMeter::faderMeterHandle()
{
    QFETCH(double, value);
    QFETCH(int, y);
    QGuiValue fader(1);
    QScopedPointer<QGuiFaderMeter> fm(makeFaderMeter(&fader, {}));
    QCOMPARE(fm->size(), QSize(30, 110));
    fader.setValue(value);
    // Read straight after setValue with no event loop in between, so the handle has to move within
    // that call.
    QCOMPARE(fm->handleLabel()->pos().y(), y);
}

void tst_QGuiVuMeter::faderMeterPointer_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<double>("expected");
    QTest::newRow("bottom") << 105 << 0.0;
    QTest::newRow("top") << 5 << 1.0;
    // The pointer holds the middle of the handle, 5 pixels below its top. At y = 30 the travel is
    // (105 - 30) / 100 = 0.75, which the curve turns back into 0.5.
    QTest::newRow("threeQuartersOfTravel") << 30 << 0.5;
}

void tst_QGuiVuMeter::faderMeterPointer()
{
    QFETCH(int, y);
    QFETCH(double, expected);
    QGuiValue fader(1);
    // Differs from every expected value, so neither a press that moves the fader nor a move that
    // does nothing can pass.
    fader.setValue(0.2);
    QScopedPointer<QGuiFaderMeter> fm(makeFaderMeter(&fader, {}));
    fm->show();
    QTest::mousePress(fm.data(), Qt::LeftButton, {}, QPoint(15, y));
    QCOMPARE(fader.value(), 0.2); // a press does not move the fader
    sendMove(fm.data(), QPoint(15, y));
    QCOMPARE(fader.value(), expected);
}

void tst_QGuiVuMeter::faderMeterCtrlPressStillEdits()
{
    QGuiValue fader(1);
    fader.setValue(0.9);
    // Attached after the starting value is set, so 0.9 does not appear among the logged events.
    EditLog log(&fader);
    QScopedPointer<QGuiFaderMeter> fm(makeFaderMeter(&fader, {}));
    fm->show();
    QTest::mousePress(fm.data(), Qt::LeftButton, Qt::ControlModifier, QPoint(15, 50));
    QTest::mouseRelease(fm.data(), Qt::LeftButton, Qt::ControlModifier, QPoint(15, 50));
    // The reset to 0.5 is logged before the edit starts, and the release still ends the edit. The
    // 0.5 does not come from the pointer: y = 50 is 0.55 of the travel, while 0.5 sits at 0.75.
    QCOMPARE(log.events, (QStringList{"0.5", "start", "end"}));
    QCOMPARE(fm->handleLabel()->pos().y(), 25);
}

void tst_QGuiVuMeter::volumeToolTips_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // The text fits 20 * log10(2 * value): 0.5 is 0 dB, 1.0 gives 20 * log10(2) = 6.02, and 0 has
    // no finite logarithm.
    QTest::newRow("unity") << 0.5 << "Volume: 0.00 dB";
    QTest::newRow("double") << 1.0 << "Volume: 6.02 dB";
    QTest::newRow("half") << 0.25 << "Volume: -6.02 dB";
    QTest::newRow("silence") << 0.0 << "Volume: -inf dB";
}

void tst_QGuiVuMeter::volumeToolTips()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QGuiFaderMeter::volumeText(value), text);
    QGuiValue fader(1);
    // None of the rows uses 0.7, so setting the row's value is a real change that the tool tip has
    // to follow.
    fader.setValue(0.7);
    QScopedPointer<QGuiFaderMeter> fm(makeFaderMeter(&fader, {}));
    fader.setValue(value);
    QCOMPARE(fm->toolTip(), text);
}

void tst_QGuiVuMeter::faderMeterReleaseOfAnyButton()
{
    QGuiValue fader(1);
    QScopedPointer<QGuiFaderMeter> fm(makeFaderMeter(&fader, {}));
    fm->show();
    QSignalSpy released(fm.data(), &QGuiFaderMeter::mouseReleased);
    // No press comes before either release, and both buttons count.
    QTest::mouseRelease(fm.data(), Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseRelease(fm.data(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(released.count(), 2);
}

void tst_QGuiVuMeter::faderMeterBuildsMeters()
{
    QGuiValue fader(1);
    QGuiValue left(2);
    QGuiValue right(3);
    QScopedPointer<QGuiFaderMeter> fm(makeFaderMeter(&fader, {&left, &right}));
    const QList<QWidget *> meters = fm->meters();
    QCOMPARE(meters.size(), 2);
    QCOMPARE(meters[0]->pos(), QPoint(2, 5));
    // The second meter follows the first one's 4 pixel width and another gap of 2, which puts it
    // at x = 8.
    QCOMPARE(meters[1]->pos(), QPoint(2 + 4 + 2, 5));
    // The list holds plain widgets because the meter type varies: a QGuiVuMeter here, a QGuiMovie
    // when the last constructor argument is false.
    auto *vu = qobject_cast<QGuiVuMeter *>(meters[0]);
    QVERIFY(vu);
    QVERIFY(vu->hasDisplayCurve());
    QCOMPARE(vu->boundValue(), &left);
    // Built meters have the display curve on, so 2.0 rather than 1.0 is full height.
    right.setValue(2.0);
    // Without a back picture nothing covers the boundary row.
    QCOMPARE(litLines(meters[1], false), range(0, 99));
}

void tst_QGuiVuMeter::faderMeterWithoutValueOwnsOne()
{
    // Leak detection reports a value that nobody owns.
    QScopedPointer<QGuiFaderMeter> fm(makeFaderMeter(nullptr, {}));
    QGuiValue *own = fm->faderValue();
    QVERIFY(own);
    // As a child of the widget, the value is deleted together with it.
    QCOMPARE(own->parent(), fm.data());
    fm->show();
    // No press is sent first; the move alone sets the value, and y = 5 is the top of the travel.
    sendMove(fm.data(), QPoint(15, 5));
    QCOMPARE(own->value(), 1.0);
    QCOMPARE(fm->handleLabel()->pos().y(), 0);
}

void tst_QGuiVuMeter::faderMeterZeroSpanAndSegments()
{
    QGuiValue fader(1);
    fader.setValue(0.3);
    QGuiValue meter(2);
    // Handle as tall as the back, and a strip meter with a segment count of 0.
    QGuiFaderMeter fm(nullptr, m_rig.flat("zBack", QSize(30, 20), Dark),
                      m_rig.flat("zHandle", QSize(30, 20), Qt::white),
                      m_rig.strip("zMeter", 3, QSize(4, 6), true), 0, &fader, {&meter}, 1, false, 0,
                      0, 0, false);
    auto *movie = qobject_cast<QGuiMovie *>(fm.meters().value(0));
    QVERIFY(movie);
    // A segment count of 0 has to end up as one frame, not none.
    QCOMPARE(movie->frameCount(), 1);
    fm.show();
    QTest::mousePress(&fm, Qt::LeftButton, {}, QPoint(15, 10));
    sendMove(&fm, QPoint(15, 2));
    QVERIFY(!std::isnan(fader.value()));
    // The travel is 20 - 20 = 0, so dividing by it would give NaN or infinity. The drag must leave
    // the value as it was.
    QCOMPARE(fader.value(), 0.3);
}

void tst_QGuiVuMeter::faderMeterValueGoneFirst()
{
    auto *fader = new QGuiValue(1);
    QScopedPointer<QGuiFaderMeter> fm(makeFaderMeter(fader, {}));
    fm->show();
    delete fader;
    // The widget must notice the deletion and return null. The press, move and release after it
    // have no checks of their own; the test only needs them to run without a value.
    QVERIFY(!fm->faderValue());
    QTest::mousePress(fm.data(), Qt::LeftButton, Qt::ControlModifier, QPoint(15, 50));
    sendMove(fm.data(), QPoint(15, 20));
    QTest::mouseRelease(fm.data(), Qt::LeftButton, {}, QPoint(15, 20));
}

void tst_QGuiVuMeter::hxFaderMeterPointerAndReset()
{
    QGuiValue fader(1);
    QGuiValue meter(2);
    fader.setValue(0.3);
    EditLog log(&fader);
    // Vertical: active meter 10 x 100, handle 10 x 10 (half 5, travel 90).
    HxFaderMeter fm(nullptr, &fader, &meter, m_rig.flat("hxHandle", QSize(10, 10), Qt::white),
                    m_rig.flat("hxMeter", QSize(10, 100), Lit), 0, 0, 0, 0, -1, -1);
    QCOMPARE(fm.size(), QSize(10, 100));
    QVERIFY(!fm.isHorizontal());
    fm.show();
    QTest::mousePress(&fm, Qt::LeftButton, {}, QPoint(5, 50));
    sendMove(&fm, QPoint(5, 95));
    QCOMPARE(fader.value(), 0.0);
    sendMove(&fm, QPoint(5, 5));
    QCOMPARE(fader.value(), 1.0);
    sendMove(&fm, QPoint(5, 50));
    // This fader is linear: (95 - 50) / 90 = 0.5, whereas QGuiFaderMeter places 0.5 at three
    // quarters of its travel.
    QCOMPARE(fader.value(), 0.5);
    QTest::mouseRelease(&fm, Qt::LeftButton, {}, QPoint(5, 50));
    QTest::mousePress(&fm, Qt::LeftButton, Qt::ControlModifier, QPoint(5, 90));
    // The Ctrl press at y = 90 adds only "start": the fader already stands at 0.5, so no new value
    // is logged, and no release has been sent to add an "end".
    QCOMPARE(log.events, (QStringList{"start", "0", "1", "0.5", "end", "start"}));

    // A handle as tall as the meter has no travel.
    HxFaderMeter flat(nullptr, &fader, nullptr, m_rig.flat("hxTall", QSize(10, 100), Qt::white),
                      m_rig.flat("hxMeter", QSize(10, 100), Lit), 0, 0, 0, 0, -1, -1);
    flat.show();
    sendMove(&flat, QPoint(5, 0));
    // With the travel at 100 - 100 = 0, a pointer at the very top must not turn into 1.0.
    QCOMPARE(fader.value(), 0.5);
}

void tst_QGuiVuMeter::hxFaderMeterPaintsMeterAndHandle()
{
    QGuiValue fader(1);
    QGuiValue meter(2);
    HxFaderMeter fm(nullptr, &fader, &meter, m_rig.flat("hxHandle2", QSize(10, 10), Qt::white),
                    m_rig.flat("hxMeter2", QSize(10, 100), Lit), 0, 0, 0, 0, -1, -1);
    meter.setValue(0.5);
    fader.setValue(1.0);
    const QImage image = fm.grab().toImage();
    QCOMPARE(image.pixelColor(5, 2), QColor(Qt::white)); // handle at the top
    QCOMPARE(image.pixelColor(5, 60), Lit);
    // Row 60 lit and row 30 unlit put the meter's edge for 0.5 between them. The handle at the top
    // covers only the first 10 rows, clear of both samples.
    QVERIFY(image.pixelColor(5, 30) != Lit);
}

void tst_QGuiVuMeter::hxFaderMeterValuesGoneFirst()
{
    auto *fader = new QGuiValue(1);
    auto *meter = new QGuiValue(2);
    HxFaderMeter fm(nullptr, fader, meter, m_rig.flat("hxHandle3", QSize(10, 10), Qt::white),
                    m_rig.flat("hxMeter3", QSize(10, 100), Lit), 0, 0, 0, 0, -1, -1);
    fm.show();
    delete fader;
    delete meter;
    // Painting must also work once both values are gone, so the repaint comes before the mouse
    // events.
    fm.grab();
    QTest::mousePress(&fm, Qt::LeftButton, Qt::ControlModifier, QPoint(5, 50));
    sendMove(&fm, QPoint(5, 20));
    QTest::mouseRelease(&fm, Qt::LeftButton, {}, QPoint(5, 20));
}

// Creates a QApplication, which widgets need before they can be built.
QTEST_MAIN(tst_QGuiVuMeter)
#include "tst_qguivumeter.moc"
