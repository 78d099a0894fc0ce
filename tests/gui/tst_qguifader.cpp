/*
 * Checks how a vertical fader converts between value, handle position and pointer, and when it
 * reports edits. Most tests use makeVertical(), whose pictures leave 90 pixels of travel, and the
 * expected numbers follow from that. Mouse events go in at the widget, the bound QGuiValue shows
 * the result, and EditLog keeps the order of start, values and end.
 */
#include "gui/qguifader.h"

#include "controlrig.h"

#include <QTest>

#include <cmath>

class tst_QGuiFader : public QObject
{
    Q_OBJECT

private slots:
    void handleFollowsValue_data();
    void handleFollowsValue();
    void pressJumpsToPointer_data();
    void pressJumpsToPointer();
    void taperIsInverseOfItself();
    void ctrlPressResetsWithoutEdit();
    void handleAsLongAsTravelWritesNoNaN();
    void handleOnlyIgnoresPressBeside();
    void transparentHandleIsCachedApart();

private:
    // The 100 pixel back less the 10 pixel handle leaves 90 pixels of travel, so the handle's top
    // is at (1 - value) * 90: 0.5 gives 45. Without a parent the caller owns the fader, hence the
    // scoped pointers in the tests.
    QGuiFader *makeVertical(QWidget *parent = nullptr)
    {
        return new QGuiFader(parent, m_rig.flat("back", QSize(20, 100), QColor(40, 40, 40)),
                             m_rig.flat("handle", QSize(20, 10), QColor(200, 30, 30)), false, 0, 0,
                             -1, -1, 0, 0);
    }
    PictureRig m_rig;
};

void tst_QGuiFader::handleFollowsValue_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("y");
    QTest::newRow("bottom") << 0.0 << 90;
    QTest::newRow("half") << 0.5 << 45;
    QTest::newRow("top") << 1.0 << 0;
    // Values beyond the range are clamped; unclamped, 3.0 would put the handle at y = -180.
    QTest::newRow("clampedAbove") << 3.0 << 0;
}

void tst_QGuiFader::handleFollowsValue()
{
    QFETCH(double, value);
    QFETCH(int, y);
    QScopedPointer<QGuiFader> fader(makeVertical());
    QCOMPARE(fader->size(), QSize(20, 100));
    QVERIFY(!fader->isHorizontal());
    QCOMPARE(fader->handlePosition(value), QPoint(0, y));
    QGuiValue v(1);
    fader->bind(&v);
    v.setValue(value);
    const QImage image = fader->grab().toImage();
    // Five pixels below the handle's top lies inside its 10 pixel height, so the handle's colour
    // must show there.
    QCOMPARE(image.pixelColor(10, y + 5), QColor(200, 30, 30));
}

void tst_QGuiFader::pressJumpsToPointer_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<double>("expected");
    // The pointer takes the handle by its centre, which runs from y = 95 to y = 5, so the value is
    // (95 - y) / 90. At 50 that is 45 / 90 = 0.5; 99 and 0 fall outside and are clamped to 0 and
    // 1.
    QTest::newRow("veryBottom") << 99 << 0.0;
    QTest::newRow("lowestHandleCentre") << 95 << 0.0;
    QTest::newRow("middle") << 50 << 0.5;
    QTest::newRow("top") << 0 << 1.0;
}

void tst_QGuiFader::pressJumpsToPointer()
{
    QFETCH(int, y);
    QFETCH(double, expected);
    QScopedPointer<QGuiFader> fader(makeVertical());
    QGuiValue v(1);
    v.setValue(0.3);
    EditLog log(&v);
    fader->bind(&v);
    fader->show();
    QTest::mousePress(fader.data(), Qt::LeftButton, {}, QPoint(10, y));
    QCOMPARE(v.value(), expected);
    QVERIFY(fader->isDragging());
    sendMove(fader.data(), QPoint(10, 95));
    QCOMPARE(v.value(), 0.0);
    QTest::mouseRelease(fader.data(), Qt::LeftButton, {}, QPoint(10, 95));
    QVERIFY(!fader->isDragging());
    QCOMPARE(log.events.first(), QString("start"));
    QCOMPARE(log.events.last(), QString("end"));
}

void tst_QGuiFader::taperIsInverseOfItself()
{
    QScopedPointer<QGuiFader> fader(makeVertical());
    fader->setTaper(true);
    QGuiValue v(1);
    fader->bind(&v);
    fader->show();
    // A pointer at three quarters of the travel (handle centre 45 + 22.5 px up from 95).
    QTest::mousePress(fader.data(), Qt::LeftButton, {}, QPoint(10, 27));
    // With the centre at y = 27 the handle is 95 - 27 = 68 pixels up, so x is about 0.756 and the
    // tapered value about 0.506.
    const double x = 68.0 / 90.0;
    QCOMPARE(v.value(), 1.0 - std::sqrt(1.0 - x));
    // Going back, 1 - (1 - v)² gives x again, so the handle's centre ends up under the pointer.
    QCOMPARE(fader->handlePosition(v.value()).y(), 90 - 68);
}

void tst_QGuiFader::ctrlPressResetsWithoutEdit()
{
    QScopedPointer<QGuiFader> fader(makeVertical());
    QGuiValue v(1);
    v.setValue(0.9);
    EditLog log(&v);
    fader->bind(&v);
    fader->show();
    QTest::mousePress(fader.data(), Qt::LeftButton, Qt::ControlModifier, QPoint(10, 90));
    // A drag to this point would give 85 / 90. The value staying at 0.5 shows that a Ctrl press
    // starts no drag, and the log holds no start or end.
    sendMove(fader.data(), QPoint(10, 10));
    QTest::mouseRelease(fader.data(), Qt::LeftButton, Qt::ControlModifier, QPoint(10, 10));
    QCOMPARE(v.value(), 0.5);
    QCOMPARE(log.events, QStringList{"0.5"});
}

void tst_QGuiFader::handleAsLongAsTravelWritesNoNaN()
{
    const QString back = m_rig.flat("shortBack", QSize(20, 10), Qt::black);
    const QString handle = m_rig.flat("longHandle", QSize(20, 10), Qt::red);
    // Back and handle are equally long, so the travel is 0 and dividing by it would give NaN or
    // infinity. The value has to stay as it was.
    QGuiFader fader(nullptr, back, handle, false, 0, 0, -1, -1, 0, 0);
    QGuiValue v(1);
    v.setValue(0.25);
    fader.bind(&v);
    fader.show();
    QTest::mousePress(&fader, Qt::LeftButton, {}, QPoint(10, 5));
    sendMove(&fader, QPoint(10, 0));
    QVERIFY(!std::isnan(v.value()));
    QCOMPARE(v.value(), 0.25);
}

void tst_QGuiFader::handleOnlyIgnoresPressBeside()
{
    QScopedPointer<QGuiFader> fader(makeVertical());
    fader->setHandleOnly(true);
    QGuiValue v(1);
    fader->bind(&v);
    fader->show();
    // At value 0 the handle covers y = 90 to 99, so 20 misses it and 93 hits it.
    QTest::mousePress(fader.data(), Qt::LeftButton, {}, QPoint(10, 20));
    QVERIFY(!fader->isDragging());
    QCOMPARE(v.value(), 0.0);
    QTest::mousePress(fader.data(), Qt::LeftButton, {}, QPoint(10, 93));
    QVERIFY(fader->isDragging());
}

void tst_QGuiFader::transparentHandleIsCachedApart()
{
    const QString back = m_rig.flat("tBack", QSize(20, 100), QColor(0, 0, 0));
    const QString handle = m_rig.flat("tHandle", QSize(20, 10), QColor(255, 0, 0));
    // Both faders use the same picture files and differ only in the transparency flag. If the
    // cache ignored that flag, they would share one handle picture.
    QGuiFader opaque(nullptr, back, handle, false, 0, 0, -1, -1, 0, 0);
    QGuiFader faint(nullptr, back, handle, true, 0, 0, -1, -1, 0, 0);
    QGuiValue v(1);
    faint.bind(&v);
    opaque.bind(&v);
    QCOMPARE(opaque.grab().toImage().pixelColor(10, 95), QColor(255, 0, 0));
    const QColor blended = faint.grab().toImage().pixelColor(10, 95);
    // Red at about half opacity over black is near 128; the wide limits leave room for rounding
    // and the exact opacity.
    QVERIFY(blended.red() > 100 && blended.red() < 160);
}

QTEST_MAIN(tst_QGuiFader)
#include "tst_qguifader.moc"
