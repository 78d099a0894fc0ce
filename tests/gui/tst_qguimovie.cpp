/*
 * Tests a control that shows one frame of a picture strip, in both directions: the bound value
 * picks the frame, and the pointer position sets the value. The data tables hold the expected
 * mapping for vertical and horizontal strips. The other cases cover what has to stay harmless: a
 * disabled mouse, an unusable frame count, a picture that cannot be loaded and a value deleted
 * before the control.
 */
#include "gui/qguimovie.h"

#include "controlrig.h"

#include <QTest>

#include <cmath>

class tst_QGuiMovie : public QObject
{
    Q_OBJECT

private slots:
    void frameForValue_data();
    void frameForValue();
    void pointerSetsValue_data();
    void pointerSetsValue();
    void mouseDisabledStillSwallowsPress();
    void unusableFrameCountShowsOneFrame_data();
    void unusableFrameCountShowsOneFrame();
    void missingPictureIgnoresPointer();
    void valueGoneFirst();

private:
    PictureRig m_rig;
};

void tst_QGuiMovie::frameForValue_data()
{
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("frame");
    for (bool horizontal : {false, true}) {
        const char *o = horizontal ? "horizontal" : "vertical";
        QTest::addRow("%s0", o) << horizontal << 0.0 << 0;
        // With three frames each covers a third of the range, and the upper edge belongs to the
        // lower frame. So 1/3 still shows frame 0, while 0.34 x 3 = 1.02 is just past the edge and
        // shows frame 1. Values outside 0 to 1 show the first or last frame.
        QTest::addRow("%sThirdStaysFirst", o) << horizontal << 1.0 / 3 << 0;
        QTest::addRow("%sJustAboveThird", o) << horizontal << 0.34 << 1;
        QTest::addRow("%sTwoThirdsStaysSecond", o) << horizontal << 2.0 / 3 << 1;
        QTest::addRow("%sFull", o) << horizontal << 1.0 << 2;
        QTest::addRow("%sAboveFull", o) << horizontal << 1.7 << 2;
        QTest::addRow("%sNegative", o) << horizontal << -0.5 << 0;
    }
}

void tst_QGuiMovie::frameForValue()
{
    QFETCH(bool, horizontal);
    QFETCH(double, value);
    QFETCH(int, frame);
    // The last argument stacks the frames, so a vertical movie gets a vertical strip. Each layout
    // has its own picture name.
    const QString file = m_rig.strip(horizontal ? "ledH" : "ledV", 3, QSize(21, 21), !horizontal);
    QGuiValue v(1);
    QGuiMovie movie(nullptr, file, 3, horizontal, false);
    movie.bind(&v);
    // The widget is as large as one frame, not as the whole strip.
    QCOMPARE(movie.size(), QSize(21, 21));
    v.setValue(value);
    QCOMPARE(PictureRig::frameShown(&movie, 3), frame);
}

void tst_QGuiMovie::pointerSetsValue_data()
{
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<bool>("opposite");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<double>("expected");
    // A 40 x 40 frame.
    QTest::newRow("verticalBottom") << false << false << QPoint(5, 40) << 0.0;
    // Vertical movies count from the bottom: (40 - 30) / 40 = 0.25, and the opposite direction
    // gives 1 - 0.25 = 0.75. Horizontal ones count from the left, so x = 90 would give 2.25 and is
    // limited to 1.
    QTest::newRow("verticalQuarter") << false << false << QPoint(5, 30) << 0.25;
    QTest::newRow("verticalTop") << false << false << QPoint(5, 0) << 1.0;
    QTest::newRow("verticalOpposite") << false << true << QPoint(5, 30) << 0.75;
    QTest::newRow("verticalBelowClamps") << false << false << QPoint(5, 55) << 0.0;
    QTest::newRow("horizontalLeft") << true << false << QPoint(0, 5) << 0.0;
    QTest::newRow("horizontalQuarter") << true << false << QPoint(10, 5) << 0.25;
    QTest::newRow("horizontalOpposite") << true << true << QPoint(10, 5) << 0.75;
    QTest::newRow("horizontalBeyondClamps") << true << false << QPoint(90, 5) << 1.0;
}

void tst_QGuiMovie::pointerSetsValue()
{
    QFETCH(bool, horizontal);
    QFETCH(bool, opposite);
    QFETCH(QPoint, point);
    QFETCH(double, expected);
    const QString file = m_rig.strip(horizontal ? "dialH" : "dialV", 4, QSize(40, 40), !horizontal);
    QGuiValue v(1);
    // Attached before the movie is bound, so the log also covers the binding.
    EditLog log(&v);
    QGuiMovie movie(nullptr, file, 4, horizontal, opposite);
    movie.bind(&v);
    movie.show();
    QTest::mousePress(&movie, Qt::RightButton, {}, point);
    QCOMPARE(v.value(), expected);
    // Moves the value away from the result of the press, so that the move has to set it again.
    v.setValue(0.5);
    sendMove(&movie, point);
    QCOMPARE(v.value(), expected);
    // The pointer changes the value without marking the start or end of an edit.
    QVERIFY(!log.events.contains("start"));
    QVERIFY(!log.events.contains("end"));
}

void tst_QGuiMovie::mouseDisabledStillSwallowsPress()
{
    QWidget parent;
    QGuiValue v(1);
    v.setValue(0.3);
    // The parent owns the movie. It also gives an ignored press somewhere to go, which is why the
    // movie has to accept it.
    auto *movie
        = new QGuiMovie(&parent, m_rig.strip("off", 2, QSize(10, 10), true), 2, false, false);
    movie->bind(&v);
    movie->setMouseDisabled(true);
    parent.show();
    // The top edge would set an enabled vertical movie to 1.0, so an unchanged 0.3 shows that the
    // press had no effect.
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(5, 0), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    press.ignore();
    QApplication::sendEvent(movie, &press);
    QVERIFY(press.isAccepted());
    QCOMPARE(v.value(), 0.3);
}

void tst_QGuiMovie::unusableFrameCountShowsOneFrame_data()
{
    QTest::addColumn<int>("numMaps");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -3;
}

void tst_QGuiMovie::unusableFrameCountShowsOneFrame()
{
    QFETCH(int, numMaps);
    QGuiValue v(1);
    QGuiMovie movie(nullptr, m_rig.strip("bad", 3, QSize(8, 8), true), numMaps, false, false);
    movie.bind(&v);
    QCOMPARE(movie.frameCount(), 1);
    // A count of 0 or -3 is treated as 1, so the single frame is the whole strip: three pictures
    // of 8 pixels make 24.
    QCOMPARE(movie.size(), QSize(8, 24));
    v.setValue(1.0);
    QCOMPARE(PictureRig::frameShown(&movie, 3), 1); // the middle of the whole strip
}

void tst_QGuiMovie::missingPictureIgnoresPointer()
{
    QGuiValue v(1);
    v.setValue(0.4);
    QGuiMovie movie(nullptr, m_rig.missing(), 3, false, false);
    movie.bind(&v);
    QCOMPARE(movie.size(), QSize(0, 0));
    // In a frame of size 0 the position would be worked out as 0 / 0, which is NaN. The press has
    // to leave the value alone.
    QTest::mousePress(&movie, Qt::LeftButton, {}, QPoint(0, 0));
    QCOMPARE(v.value(), 0.4);
    QVERIFY(!std::isnan(v.value()));
}

void tst_QGuiMovie::valueGoneFirst()
{
    QGuiMovie movie(nullptr, m_rig.strip("gone", 3, QSize(8, 8), true), 3, false, false);
    {
        QGuiValue v(1);
        movie.bind(&v);
        v.setValue(1.0);
    }
    QVERIFY(!movie.boundValue());
    // With no value left the first frame is shown, although the last value had been 1.0.
    QCOMPARE(PictureRig::frameShown(&movie, 3), 0);
    QTest::mousePress(&movie, Qt::LeftButton, {}, QPoint(2, 2));
}

QTEST_MAIN(tst_QGuiMovie)
#include "tst_qguimovie.moc"
