/*
 * Checks what the picture widget paints and when it asks for a repaint, using a fake provider
 * whose picture the test swaps directly. Painting is judged by grabbing the widget into an image
 * and comparing single pixels, with solid colours telling the provider's picture, the background,
 * the idle picture and plain black apart. Repaints are counted by a spy on updateRequest. The idle
 * test puts its own clock into the widget, and the last test delivers from plain threads.
 */
#include "net/pictures/hxdynamicimage.h"
#include "net/pictures/hxframeprovider.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

namespace {

class FakeProvider : public HxFrameProvider
{
public:
    // A null picture is reported as no image, so assigning QImage() to the member plays a provider
    // with nothing to show. The pointer refers to the member itself, which the provider keeps
    // owning.
    QImage *currentImage() override { return picture.isNull() ? nullptr : &picture; }
    QImage picture;
};

QImage solid(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

QColor at(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

} // namespace

class tst_HxDynamicImage : public QObject
{
    Q_OBJECT

private slots:
    void keepsAspectWithBars_data();
    void keepsAspectWithBars();
    void equalAspectAndStretchFillWidget_data();
    void equalAspectAndStretchFillWidget();
    void idlePictureAfterSilence();
    void missingIdleFilePaintsBlack();
    void providerDestroyedFirstPaintsBlack();
    void deliveryFromAnotherThreadRepaints();
};

void tst_HxDynamicImage::keepsAspectWithBars_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("shown");
    // 640x480 in a 320x320 widget scales by 0.5 to 320x240; the 80 rows left over are split into
    // 40 above and 40 below. The portrait row is the same with the axes swapped.
    QTest::newRow("landscapeBarsAboveBelow") << QSize(640, 480) << QRect(0, 40, 320, 240);
    QTest::newRow("portraitBarsLeftRight") << QSize(480, 640) << QRect(40, 0, 240, 320);
}

void tst_HxDynamicImage::keepsAspectWithBars()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, shown);
    FakeProvider provider;
    provider.picture = solid(picture.width(), picture.height(), Qt::green);
    HxDynamicImage widget(nullptr, &provider);
    widget.resize(320, 320);
    widget.setBackgroundColor(QColor("#101820"));
    const QImage grabbed = widget.grab().toImage();
    for (int y = 0; y < 320; y += 1) {
        // Each row is read, so the bar edges at rows 40 and 280 are checked exactly. Columns go in
        // steps of 7, so the left edge at 40 is only pinned between samples 35 and 42.
        for (int x = 0; x < 320; x += 7) {
            const QColor expected = shown.contains(x, y) ? QColor(Qt::green) : QColor("#101820");
            if (at(grabbed, x, y) != expected)
                QFAIL(qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
        }
    }
}

void tst_HxDynamicImage::equalAspectAndStretchFillWidget_data()
{
    QTest::addColumn<QSize>("widgetSize");
    QTest::addColumn<bool>("keepAspect");
    QTest::addColumn<int>("format");
    // 400x300 has the picture's 4:3 shape, so even with the aspect kept no bars may appear. The
    // square widget of the next row would have 40-row bars if the aspect were not switched off.
    QTest::newRow("equalAspectScaled") << QSize(400, 300) << true << int(QImage::Format_RGB888);
    QTest::newRow("keepAspectOffStretches")
        << QSize(320, 320) << false << int(QImage::Format_RGB888);
    // The camera's pictures keep a bitmap's blue-first byte order.
    QTest::newRow("blueFirstScaled") << QSize(400, 300) << true << int(QImage::Format_BGR888);
    QTest::newRow("blueFirstUnscaled") << QSize(640, 480) << true << int(QImage::Format_BGR888);
}

void tst_HxDynamicImage::equalAspectAndStretchFillWidget()
{
    QFETCH(QSize, widgetSize);
    QFETCH(bool, keepAspect);
    QFETCH(int, format);
    FakeProvider provider;
    QImage picture = solid(640, 480, Qt::red);
    // A blue top row shows the picture reaches the widget's top edge.
    for (int x = 0; x < 640; ++x)
        picture.setPixelColor(x, 0, Qt::blue);
    picture.setPixelColor(0, 1, Qt::blue);
    // Converting keeps the colours and changes only the byte order, so a widget that read the
    // blue-first bytes as red-first would swap red and blue in the checks below.
    provider.picture = picture.convertToFormat(QImage::Format(format));
    HxDynamicImage widget(nullptr, &provider);
    widget.setKeepAspect(keepAspect);
    widget.resize(widgetSize);
    const QImage grabbed = widget.grab().toImage();
    const int w = widgetSize.width();
    const int h = widgetSize.height();
    // The blue row is one pixel high. At 300 rows each widget row covers 1.6 source rows, so
    // scaling that blended in the red below would miss the exact blue.
    QCOMPARE(at(grabbed, w / 2, 0), QColor(Qt::blue));
    QCOMPARE(at(grabbed, 0, h - 1), QColor(Qt::red));
    QCOMPARE(at(grabbed, w - 1, h - 1), QColor(Qt::red));
    QCOMPARE(at(grabbed, w / 2, h / 2), QColor(Qt::red));
}

void tst_HxDynamicImage::idlePictureAfterSilence()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("idle.png");
    QVERIFY(solid(64, 48, Qt::blue).save(file));

    FakeProvider provider;
    provider.picture = solid(64, 48, Qt::green);
    HxDynamicImage widget(nullptr, &provider);
    std::int64_t now = 100000;
    int clockReads = 0;
    // The lambda refers to both locals: the test moves time by writing to now, and sees through
    // clockReads that the widget has looked.
    widget.setClock([&now, &clockReads] {
        ++clockReads;
        return now;
    });
    widget.resize(64, 48);
    widget.setIdlePicture(file, QString());
    QVERIFY(widget.hasIdlePicture());
    QCOMPARE(at(widget.grab().toImage(), 10, 10), QColor(Qt::green)); // shown at `now`

    QSignalSpy repaints(&widget, &HxDynamicImage::updateRequest);
    provider.picture = QImage(); // the provider has nothing new
    now += HxDynamicImage::IdleAfterMs - 500;
    // Two idle checks look at the clock and find the picture not yet stale.
    const int readsBefore = clockReads;
    // The clock is faked but the widget's checks still come in real time, so the wait is given in
    // multiples of their interval. Without it, a count of zero repaints could just mean that no
    // check had run yet.
    QTRY_VERIFY_WITH_TIMEOUT(clockReads >= readsBefore + 2, 20 * HxDynamicImage::IdleCheckMs);
    QCOMPARE(repaints.count(), 0);
    // Together with the step above, the picture is now IdleAfterMs - 500 + 501 = IdleAfterMs + 1
    // old, just past the limit.
    now += 501;
    QTRY_COMPARE_WITH_TIMEOUT(repaints.count(), 1, 10 * HxDynamicImage::IdleCheckMs);
    QCOMPARE(at(widget.grab().toImage(), 10, 10), QColor(Qt::blue));

    widget.setIdlePicture(QString(), QString());
    QVERIFY(!widget.hasIdlePicture());
    // The stale green picture must not come back once the idle picture is taken away.
    QCOMPARE(at(widget.grab().toImage(), 10, 10), QColor(Qt::black));
}

void tst_HxDynamicImage::missingIdleFilePaintsBlack()
{
    FakeProvider provider;
    HxDynamicImage widget(nullptr, &provider);
    widget.resize(50, 50);
    widget.setIdlePicture(QStringLiteral("/nonexistent/idle.png"), QStringLiteral("No video"));
    QCOMPARE(at(widget.grab().toImage(), 25, 25), QColor(Qt::black));
}

// Both widgets outlive the provider, one still attached and the other removed by hand, so neither
// painting nor destruction may reach for the provider after the reset.
void tst_HxDynamicImage::providerDestroyedFirstPaintsBlack()
{
    auto provider = std::make_unique<FakeProvider>();
    provider->picture = solid(50, 50, Qt::green);
    HxDynamicImage widget(nullptr, provider.get());
    HxDynamicImage other(nullptr, provider.get());
    widget.resize(50, 50);
    QCOMPARE(at(widget.grab().toImage(), 25, 25), QColor(Qt::green));
    provider->removeFrameReceiver(&other);
    provider->removeFrameReceiver(&other); // a second removal is harmless
    provider.reset();
    QCOMPARE(at(widget.grab().toImage(), 25, 25), QColor(Qt::black));
}

void tst_HxDynamicImage::deliveryFromAnotherThreadRepaints()
{
    FakeProvider provider;
    HxDynamicImage widget(nullptr, &provider);
    QSignalSpy repaints(&widget, &HxDynamicImage::updateRequest);
    // Two pictures before the GUI thread looks: it wakes once and repaints once.
    std::thread decoder([&provider] {
        provider.deliverImage(nullptr);
        provider.deliverImage(nullptr);
    });
    // Joining before the event loop runs guarantees that both deliveries are made before the GUI
    // thread can handle the first.
    decoder.join();
    QTRY_COMPARE_WITH_TIMEOUT(repaints.count(), 1, 10000);
    // Once it has looked, the next picture wakes it again.
    std::thread next([&provider] { provider.deliverImage(nullptr); });
    next.join();
    QTRY_COMPARE_WITH_TIMEOUT(repaints.count(), 2, 10000);
    QCOMPARE(repaints.count(), 2);
}

// Widgets need a full application object, which this main creates.
QTEST_MAIN(tst_HxDynamicImage)
#include "tst_hxdynamicimage.moc"
