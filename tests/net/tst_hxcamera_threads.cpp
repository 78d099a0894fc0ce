/*
 * Stresses opening, switching and closing a camera on the test thread while its sources deliver
 * pictures on a capture thread. The receiver checks pictures as they arrive and the test checks
 * those it fetches itself, both by the same stateless rule. At the end the camera is destroyed in
 * mid-capture, and only then are the totals read.
 */
#include "tests/shared/camerafakes.h"

#include "audio/graph/hxbus.h"
#include "audio/graph/hxmediadevices.h"
#include "net/pictures/hxcamera.h"
#include "net/pictures/hxframereceiver.h"

#include <QTest>

#include <atomic>

namespace {

// Checks every delivered picture on the capture thread: right size for one of the cameras
// and the pattern's quadrants where the moving bar is not.
class CheckingReceiver : public HxFrameReceiver
{
public:
    void imageReady(QImage *image) override
    {
        ++images;
        if (!image || !plausible(*image))
            ++broken;
    }
    static bool plausible(const QImage &image)
    {
        const QSize size = image.size();
        if (size != QSize(160, 120) && size != QSize(96, 64) && size != QSize(64, 48))
            return false;
        // For 160 by 120 the samples are (40, 59), the last row of the upper half, and (120, 119),
        // the last row of all, so a picture whose end was never written can be noticed. Black is
        // accepted at both points.
        const QRgb topLeft = image.pixel(size.width() / 4, size.height() / 2 - 1);
        const QRgb bottomRight = image.pixel(3 * size.width() / 4, size.height() - 1);
        return (topLeft == qRgb(255, 0, 0) || topLeft == qRgb(0, 0, 0))
               && (bottomRight == qRgb(255, 255, 255) || bottomRight == qRgb(0, 0, 0));
    }
    std::atomic<int> images{0};
    std::atomic<int> broken{0};
};

} // namespace

class tst_HxCameraThreads : public QObject
{
    Q_OBJECT

private slots:
    void openCloseAndSwitchWhileFramesArrive();
};

void tst_HxCameraThreads::openCloseAndSwitchWhileFramesArrive()
{
    HxMediaDevices registry;
    FakeCameras cameras;
    cameras.add(QStringLiteral("A"),
                patternConfig(160, 120, HxPixelFormat::Rgb24, false, false, 120));
    cameras.add(QStringLiteral("B"), patternConfig(96, 64, HxPixelFormat::Rgb32, true, false, 120));
    // Never stepped: its capture thread sits waiting when the camera closes it.
    cameras.add(QStringLiteral("C"), patternConfig(64, 48, HxPixelFormat::Rgb24, false, true));
    auto camera = std::make_unique<HxCamera>(nullptr, &cameras);
    CheckingReceiver receiver;
    camera->addFrameReceiver(&receiver);

    const QStringList ports{"Video: A", "Video: B", "Video: C", "Video: <no video>"};
    constexpr int Rounds = 24;
    // Three cycles overlap: round % 2 picks the camera, % 3 the way it is left and % 4 the port.
    // Case 1 meets rounds 1, 4, 7 and 10, thus ports B, A, no video and C.
    for (int round = 0; round < Rounds; ++round) {
        // Taken before opening, so a picture that arrives while openDevice() is still running
        // counts as well.
        const int before = receiver.images.load();
        QVERIFY(camera->openDevice(round % 2 ? QStringLiteral("B") : QStringLiteral("A")));
        QTRY_VERIFY_WITH_TIMEOUT(receiver.images.load() > before, 10000);
        // The GUI thread takes pictures while the capture thread keeps delivering.
        for (int i = 0; i < 20; ++i) {
            const QImage *picture = camera->currentImage();
            if (picture)
                QVERIFY(CheckingReceiver::plausible(*picture));
        }
        switch (round % 3) {
        case 0:
            QVERIFY(camera->openDevice(QString()));
            QVERIFY(camera->currentImage() == nullptr);
            break;
        case 1:
            QVERIFY(registry.inputBusForPort(3, ports.at(round % ports.size())));
            break;
        default:
            QVERIFY(camera->openDevice(QStringLiteral("C")));
            break;
        }
    }
    QVERIFY(camera->openDevice(QStringLiteral("A")));
    QTRY_VERIFY_WITH_TIMEOUT(camera->currentImage() != nullptr, 10000);
    // Destroyed while capturing.
    camera.reset();
    QCOMPARE(cameras.alive.load(), 0);
    // Read after the camera is gone, when no capture thread is left to add to the count.
    QCOMPARE(receiver.broken.load(), 0);
}

QTEST_GUILESS_MAIN(tst_HxCameraThreads)
#include "tst_hxcamera_threads.moc"
