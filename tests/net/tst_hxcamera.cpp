/*
 * Exercises a camera device against fake video sources. Frames reach it by two paths:
 * processFrame(), called directly with a hand-built buffer, finishes before it returns, while a
 * source opened by name or through a bus delivers on a capture thread, so those tests wait with
 * the QTRY macros. Results are read back from the camera's current picture, its count of rejected
 * frames and the receiver's counters, and the fakes record which sources were created and how many
 * are alive. Registry, fakes and receiver are declared ahead of the camera that uses them.
 */
#include "tests/shared/camerafakes.h"

#include "audio/graph/hxbus.h"
#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/graph/hxpinnode.h"
#include "net/codecs/yuvframe.h"
#include "net/pictures/cgrabber.h"
#include "net/pictures/hxcamera.h"
#include "net/pictures/hxframereceiver.h"

#include <QTest>

#include <atomic>

// Test data columns carry their values in a QVariant, which needs these types declared; both serve
// as columns below.
Q_DECLARE_METATYPE(HxPixelFormat)
Q_DECLARE_METATYPE(HxVideoMediaType)

namespace {

// Declared before the camera in each test: the camera's end detaches it, also when a failed
// check returned early.
class CountingReceiver : public HxFrameReceiver
{
public:
    void imageReady(QImage *) override { ++images; }
    void yuvFrameReady(YuvFrame *) override { ++yuvFrames; }
    // Atomic because an opened source leads to calls on the capture thread while the test thread
    // polls the counters.
    std::atomic<int> images{0};
    std::atomic<int> yuvFrames{0};
};

// A colour per pixel that differs along both axes, so a flip, a shifted row or a channel swap
// shows.
QRgb sourceColour(int x, int y)
{
    // The mask wraps a channel at 256: x = 40, y = 0 gives red 280 & 0xFF = 24.
    return qRgb((x * 7 + y) & 0xFF, (x + y * 3) & 0xFF, (x ^ y) & 0xFF);
}

// A device-independent bitmap of sourceColour: blue first, rows stride apart, padding bytes
// set to 0xEE so that padding read as pixels shows.
QByteArray bitmap(int width, int height, int pixelBytes, int stride, bool topDown)
{
    // The buffer starts out as padding throughout, and the loop overwrites pixel bytes only. The
    // stride must be at least width * pixelBytes, or rows overlap and the last one runs past the
    // end.
    QByteArray bytes(stride * height, char(0xEE));
    for (int stored = 0; stored < height; ++stored) {
        // Here stored counts rows in memory and y counts rows of the picture: bottom-up with
        // height 241, stored row 0 holds y = 240.
        const int y = topDown ? stored : height - 1 - stored;
        auto *row = reinterpret_cast<uchar *>(bytes.data()) + stored * stride;
        for (int x = 0; x < width; ++x) {
            const QRgb c = sourceColour(x, y);
            row[x * pixelBytes] = uchar(qBlue(c));
            row[x * pixelBytes + 1] = uchar(qGreen(c));
            row[x * pixelBytes + 2] = uchar(qRed(c));
            // The fourth byte is neither 0 nor 255, so a conversion that takes it for a colour
            // does not match the source.
            if (pixelBytes == 4)
                row[x * pixelBytes + 3] = 0x55;
        }
    }
    return bytes;
}

// Builds the expected picture straight from sourceColour, without strides or stored rows, so it
// cannot repeat a row-order mistake made in bitmap().
QImage uprightSource(int width, int height)
{
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, sourceColour(x, y));
    }
    return image;
}

// Describes the bytes without copying them: data points into the array, so the caller must keep it
// alive and unchanged until the frame is processed. Sizes, stride and format go in unchecked,
// which lets the malformed cases use this too.
CapturedFrame frameOf(const QByteArray &bytes, int width, int height, int format, int stride,
                      bool topDown)
{
    CapturedFrame frame;
    frame.data = reinterpret_cast<const uchar *>(bytes.constData());
    frame.byteCount = bytes.size();
    frame.stride = stride;
    frame.width = width;
    frame.height = height;
    frame.format = format;
    frame.topDown = topDown;
    return frame;
}

// Leaves isVideo at its default; the notVideo row switches it off afterwards. A negative height is
// passed through as it is, for the top-down case.
HxVideoMediaType mediaType(HxPixelFormat subtype, int width, int height,
                           HxVideoMediaType::Block block = HxVideoMediaType::Block::VideoInfo)
{
    HxVideoMediaType type;
    type.subtype = subtype;
    type.width = width;
    type.height = height;
    type.block = block;
    return type;
}

} // namespace

// Qt Test calls a slot once for each row of its matching _data function. The class holds no state,
// and each test builds its own fakes, so tests can run alone or in another order.
class tst_HxCamera : public QObject
{
    Q_OBJECT

private slots:
    void portsAndPins();
    void noVideoOpensNothing();
    void openDevice_data();
    void openDevice();
    void grabberTypes_data();
    void grabberTypes();
    void paddedFramesComeOutUpright_data();
    void paddedFramesComeOutUpright();
    void patternThroughTheGrabber_data();
    void patternThroughTheGrabber();
    void malformedFramesAreDropped_data();
    void malformedFramesAreDropped();
    void yuvFramesArePassedOn();
    void duplicateNamesOpenTheFirst();
    void namesWithColonsOpen();
    void frameRateEstimate();
    void handedOutPictureIsNeverRewritten();
    void openingStopsTheRunningCamera();
    void releasingTheLastHolderCloses();
};

void tst_HxCamera::portsAndPins()
{
    HxMediaDevices registry;
    FakeCameras cameras;
    cameras.add(QStringLiteral("Cam A"));
    // A source without a name gets no port, so the three sources added here yield two camera
    // ports.
    cameras.add(QString());
    cameras.add(QStringLiteral("Cam B"));
    {
        HxCamera camera(nullptr, &cameras);
        QCOMPARE(camera.deviceName(), QStringLiteral("Video"));
        QCOMPARE(camera.typeId(), 3);
        QCOMPARE(camera.className(), std::string("HxCamera"));
        QVERIFY(registry.devices().contains(&camera));
        // Port 0 stands for no camera, which puts a camera's port index one above its place among
        // the named sources.
        const QStringList names{"<no video>", "Cam A", "Cam B"};
        QCOMPARE(camera.deviceNames(), names);
        QCOMPARE(camera.inputPortNames(), names);
        QVERIFY(camera.outputPortNames().isEmpty());
        const QList<HxBusNode *> ports = camera.ports();
        for (int i = 0; i < ports.size(); ++i) {
            const QList<HxPinNode *> pins = ports.at(i)->pins();
            QCOMPARE(pins.size(), 1);
            // The label counts from 1, index and channel from 0: i = 1 gives "In 2 - Cam A" with
            // index 1 and channel 1.
            QCOMPARE(pins.first()->label(), QStringLiteral("In %1 - ").arg(i + 1) + names.at(i));
            QCOMPARE(pins.first()->index(), i);
            QCOMPARE(pins.first()->channel(), i);
            QCOMPARE(pins.first()->name(), names.at(i));
        }
        QCOMPARE(registry.allInputPortNames(3, {}).first(), QStringLiteral("Video: <no video>"));
        // Listing names and ports must not open a camera, so no source object may exist yet.
        QVERIFY(cameras.created.isEmpty());
    }
    QVERIFY(registry.devices().isEmpty());
}

// Choosing port 0 through the registry gives a real bus with a device and an index, yet creates no
// source although a usable one is there.
void tst_HxCamera::noVideoOpensNothing()
{
    HxMediaDevices registry;
    FakeCameras cameras;
    cameras.add(QStringLiteral("Cam"), patternConfig(16, 16, HxPixelFormat::Rgb24, false, false));
    HxCamera camera(nullptr, &cameras);

    HxBus *bus = registry.inputBusForPort(3, QStringLiteral("Video: <no video>"));
    QVERIFY(bus);
    QCOMPARE(bus->index(), 0);
    QCOMPARE(bus->device(), static_cast<HxMediaDevice *>(&camera));
    QCOMPARE(bus->portName(true), QStringLiteral("Video: <no video>"));
    QVERIFY(cameras.created.isEmpty());
    QVERIFY(!camera.isCapturing());
    QVERIFY(camera.currentImage() == nullptr);

    registry.releaseBus(bus);
    // Releasing the only holder also clears the port's link, so the port is not left pointing at a
    // released bus.
    QVERIFY(camera.findPort(camera.noVideoName(), HxBusNode::Input)->bus() == nullptr);
}

void tst_HxCamera::openDevice_data()
{
    QTest::addColumn<HxPixelFormat>("format");
    QTest::addColumn<bool>("opened");

    QTest::newRow("rgb24") << HxPixelFormat::Rgb24 << true;
    QTest::newRow("rgb32") << HxPixelFormat::Rgb32 << true;
    // A source that offers just a YUV format fails to open, although processFrame() itself takes
    // Yuv420 frames.
    QTest::newRow("yuy2OnlyRefused") << HxPixelFormat::Yuy2 << false;
    QTest::newRow("i420OnlyRefused") << HxPixelFormat::I420 << false;
}

void tst_HxCamera::openDevice()
{
    QFETCH(HxPixelFormat, format);
    QFETCH(bool, opened);

    FakeCameras cameras;
    cameras.add(QStringLiteral("Cam"), patternConfig(40, 30, format, false, true));
    HxCamera camera(nullptr, &cameras);
    QCOMPARE(camera.openDevice(QStringLiteral("Cam")), opened);
    QCOMPARE(camera.isCapturing(), opened);
    QCOMPARE(camera.captureWidth(), opened ? 40 : 0);
    QCOMPARE(camera.captureHeight(), opened ? 30 : 0);
    // After a refusal no source object may remain, not even an idle one.
    QCOMPARE(cameras.alive.load(), opened ? 1 : 0);
    // An empty name means close. It reports success in the refused rows too, where nothing is
    // open.
    QVERIFY(camera.openDevice(QString()));
    QVERIFY(!camera.isCapturing());
    QCOMPARE(cameras.alive.load(), 0);
}

void tst_HxCamera::grabberTypes_data()
{
    using Block = HxVideoMediaType::Block;
    QTest::addColumn<HxVideoMediaType>("type");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("topDown");

    // Format 1 is 24-bit and 2 is 32-bit. Rejected rows expect 0 for format and height, so a
    // refused type must leave no geometry behind.
    QTest::newRow("rgb24") << mediaType(HxPixelFormat::Rgb24, 320, 240) << true << 1 << 240
                           << false;
    QTest::newRow("rgb32VideoInfo2") << mediaType(HxPixelFormat::Rgb32, 320, 240, Block::VideoInfo2)
                                     << true << 2 << 240 << false;
    // The sign of the height carries the row order: -240 must come out as height 240 with topDown
    // set.
    QTest::newRow("negativeHeightIsTopDown")
        << mediaType(HxPixelFormat::Rgb24, 320, -240) << true << 1 << 240 << true;
    QTest::newRow("yuy2") << mediaType(HxPixelFormat::Yuy2, 320, 240) << false << 0 << 0 << false;
    QTest::newRow("i420") << mediaType(HxPixelFormat::I420, 320, 240) << false << 0 << 0 << false;
    QTest::newRow("noFormatBlock")
        << mediaType(HxPixelFormat::Rgb24, 320, 240, Block::None) << false << 0 << 0 << false;
    // Differs from the accepted rgb24 row in isVideo alone, so nothing else can cause the refusal.
    HxVideoMediaType audio = mediaType(HxPixelFormat::Rgb24, 320, 240);
    audio.isVideo = false;
    QTest::newRow("notVideo") << audio << false << 0 << 0 << false;
}

void tst_HxCamera::grabberTypes()
{
    QFETCH(HxVideoMediaType, type);
    QFETCH(bool, accepted);
    QFETCH(int, format);
    QFETCH(int, height);
    QFETCH(bool, topDown);

    // No camera is attached, so only the grabber's own state is checked.
    CGrabber grabber(nullptr);
    QCOMPARE(QString::fromLatin1(CGrabber::FilterName), QStringLiteral("cgrabber"));
    QCOMPARE(QString::fromLatin1(CGrabber::InputPinName), QStringLiteral("Input"));
    QCOMPARE(QString::fromLatin1(CGrabber::InputPinObjectName),
             QStringLiteral("SampleGrabberInputPin"));
    QCOMPARE(grabber.checkInputType(type), accepted);
    QCOMPARE(grabber.format(), format);
    QCOMPARE(grabber.height(), height);
    QCOMPARE(grabber.isTopDown(), topDown);
    // Checking a type does not raise the change flag; setMediaType() does, and the next received
    // sample lowers it again. The same steps run for refused types, so the flag does not depend on
    // acceptance.
    QVERIFY(!grabber.mediaTypeChanged());
    grabber.setMediaType(type);
    QVERIFY(grabber.mediaTypeChanged());
    const uchar pixel[4] = {};
    HxVideoSample sample;
    sample.data = pixel;
    sample.byteCount = 4;
    grabber.receive(sample);
    QVERIFY(!grabber.mediaTypeChanged());
}

void tst_HxCamera::paddedFramesComeOutUpright_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<int>("stride");

    // 321 pixels: 963 or 1284 bytes of pixels; bitmap rows are padded to 964 and 1284.
    QTest::newRow("rgb24BottomUp") << 1 << false << 964;
    QTest::newRow("rgb24TopDown") << 1 << true << 964;
    QTest::newRow("rgb32BottomUp") << 2 << false << 1284;
    QTest::newRow("rgb32TopDown") << 2 << true << 1284;
    // Stride 0 asks for the bitmap rule, which rounds rows up to a multiple of 4: (963 + 3) & ~3 =
    // 964.
    QTest::newRow("rgb24StrideFromBitmapRule") << 1 << false << 0;
    // A stride given by the source wins over the rule; 1000 leaves 37 padding bytes after 963
    // bytes of pixels.
    QTest::newRow("rgb24WiderRowsOfTheSource") << 1 << false << 1000;
}

void tst_HxCamera::paddedFramesComeOutUpright()
{
    QFETCH(int, format);
    QFETCH(bool, topDown);
    QFETCH(int, stride);

    constexpr int W = 321;
    constexpr int H = 241;
    const int pixelBytes = format == 1 ? 3 : 4;
    const int rowBytes = stride > 0 ? stride : (W * pixelBytes + 3) & ~3;
    const QByteArray bytes = bitmap(W, H, pixelBytes, rowBytes, topDown);

    FakeCameras cameras;
    CountingReceiver receiver;
    HxCamera camera(nullptr, &cameras);
    camera.addFrameReceiver(&receiver);
    // Runs on this thread and tells the receivers before it returns, so the counter can be
    // compared without waiting.
    camera.processFrame(frameOf(bytes, W, H, format, stride, topDown));
    QCOMPARE(receiver.images.load(), 1);
    QCOMPARE(camera.rejectedFrames(), std::int64_t(0));
    const QImage *picture = camera.currentImage();
    QVERIFY(picture);
    QCOMPARE(picture->format(), QImage::Format_BGR888);
    QCOMPARE(picture->size(), QSize(W, H));
    // All six rows expect this same upright picture, so row order, padding and the fourth byte
    // must have no effect on it.
    QVERIFY(*picture == uprightSource(W, H));
}

void tst_HxCamera::patternThroughTheGrabber_data()
{
    QTest::addColumn<HxPixelFormat>("format");
    QTest::addColumn<bool>("topDown");

    QTest::newRow("rgb24BottomUp") << HxPixelFormat::Rgb24 << false;
    QTest::newRow("rgb24TopDown") << HxPixelFormat::Rgb24 << true;
    QTest::newRow("rgb32BottomUp") << HxPixelFormat::Rgb32 << false;
    QTest::newRow("rgb32TopDown") << HxPixelFormat::Rgb32 << true;
}

void tst_HxCamera::patternThroughTheGrabber()
{
    QFETCH(HxPixelFormat, format);
    QFETCH(bool, topDown);

    constexpr int W = 321;
    constexpr int H = 241;
    FakeCameras cameras;
    cameras.add(QStringLiteral("Pattern"), patternConfig(W, H, format, topDown, true));
    CountingReceiver receiver;
    HxCamera camera(nullptr, &cameras);
    camera.addFrameReceiver(&receiver);
    QVERIFY(camera.openDevice(QStringLiteral("Pattern")));
    for (int frame = 0; frame < 2; ++frame) {
        // One step releases one frame. Waiting for the counter before reading ties currentImage()
        // to this frame and not to the one before.
        cameras.last->step();
        QTRY_COMPARE_WITH_TIMEOUT(receiver.images.load(), frame + 1, 10000);
        const QImage *picture = camera.currentImage();
        QVERIFY(picture);
        // The expected picture depends on size and frame number alone, so all formats and row
        // orders must end in the same pixels.
        QVERIFY(*picture == expectedPattern(W, H, frame));
    }
    QVERIFY(camera.openDevice(QString()));
    // Closing also drops the last picture, so a stopped camera does not go on offering an old one.
    QVERIFY(camera.currentImage() == nullptr);
}

void tst_HxCamera::malformedFramesAreDropped_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("stride");
    QTest::addColumn<int>("byteCount");

    // The last row must have its padding too: 964 * 240 + 963 = 232323 bytes would cover all the
    // pixels, and that is exactly the count given here, yet the frame is dropped.
    QTest::newRow("oneByteShort") << 321 << 241 << 1 << 964 << 964 * 241 - 1;
    // Stride 0 means rows of 964 bytes, so 963 * 241 bytes fall 241 short.
    QTest::newRow("unpaddedRowsUnderTheBitmapRule") << 321 << 241 << 1 << 0 << 963 * 241;
    // The byte count is doubled so that it cannot be the reason; 962 is one byte less than the 963
    // a row needs.
    QTest::newRow("strideShorterThanARow") << 321 << 241 << 1 << 962 << 962 * 241 * 2;
    QTest::newRow("rgb32Short") << 321 << 241 << 2 << 1284 << 1284 * 240;
    // Odd sides round up when halved: 5 by 3 needs 15 bytes plus two planes of 3 * 2, 27 in all,
    // and gets 26.
    QTest::newRow("yuvShort") << 5 << 3 << 3 << 0 << 5 * 3 + 2 * 3 * 2 - 1;
    QTest::newRow("zeroWidth") << 0 << 241 << 1 << 964 << 964 * 241;
    // A negative height means top-down only in a media type; in a captured frame it is an error.
    QTest::newRow("negativeHeight") << 321 << -241 << 1 << 964 << 964 * 241;
    // The needed 300000 * 100000 = 30000000000 bytes do not fit in 32 bits. Wrapped to a signed
    // int they become -64771072, which 30 bytes would seem to satisfy, so the size check needs
    // wider arithmetic.
    QTest::newRow("hugeSides") << 100000 << 100000 << 1 << 300000 << 30;
    QTest::newRow("unknownFormat") << 321 << 241 << 7 << 964 << 964 * 241;
}

void tst_HxCamera::malformedFramesAreDropped()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, format);
    QFETCH(int, stride);
    QFETCH(int, byteCount);

    // The buffer is no larger than the count claims, so in the short rows a reader going by the
    // geometry would run past its end.
    const QByteArray bytes(qMax(byteCount, 1), char(0x40));
    FakeCameras cameras;
    CountingReceiver receiver;
    HxCamera camera(nullptr, &cameras);
    camera.addFrameReceiver(&receiver);
    CapturedFrame frame = frameOf(bytes, width, height, format, stride, false);
    frame.byteCount = byteCount;
    camera.processFrame(frame);
    QCOMPARE(camera.rejectedFrames(), std::int64_t(1));
    QCOMPARE(receiver.images.load() + receiver.yuvFrames.load(), 0);
    QVERIFY(camera.currentImage() == nullptr);
    QVERIFY(camera.currentYuvFrame() == nullptr);
}

void tst_HxCamera::yuvFramesArePassedOn()
{
    constexpr int W = 5;
    constexpr int H = 3;
    QByteArray bytes(int(YuvFrame::bufferSize(W, H)), '\0');
    // The bytes count up from 1, so a missing, shifted or swapped plane changes the comparison
    // below.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i + 1);
    FakeCameras cameras;
    CountingReceiver receiver;
    HxCamera camera(nullptr, &cameras);
    camera.addFrameReceiver(&receiver);
    camera.processFrame(frameOf(bytes, W, H, CapturedFrame::Yuv420, 0, true));
    // A YUV frame takes its own route: only the YUV counter moves, and no picture is converted
    // from it.
    QCOMPARE(receiver.yuvFrames.load(), 1);
    QCOMPARE(receiver.images.load(), 0);
    const YuvFrame *frame = camera.currentYuvFrame();
    QVERIFY(frame);
    QCOMPARE(frame->width(), W);
    QCOMPARE(frame->height(), H);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(frame->buffer()), bytes.size()), bytes);
    QVERIFY(camera.currentImage() == nullptr);
}

void tst_HxCamera::duplicateNamesOpenTheFirst()
{
    FakeCameras cameras;
    cameras.add(QStringLiteral("Other"), patternConfig(16, 16, HxPixelFormat::Rgb24, false, true));
    cameras.add(QStringLiteral("Cam"), patternConfig(48, 16, HxPixelFormat::Rgb24, false, true));
    cameras.add(QStringLiteral("Cam"), patternConfig(80, 16, HxPixelFormat::Rgb24, false, true));
    HxCamera camera(nullptr, &cameras);

    HxBus *bus = camera.openInputPort(QStringLiteral("Cam"));
    QVERIFY(bus);
    // The ports are no video 0, "Other" 1, "Cam" 2 and "Cam" 3, so the first match has port index
    // 2 but source index 1. Width 48 against 80 tells the two apart.
    QCOMPARE(bus->index(), 2);
    QCOMPARE(cameras.created, QVector<int>{1});
    QCOMPARE(camera.captureWidth(), 48);
    QCOMPARE(camera.findPort(QStringLiteral("Cam"), HxBusNode::Input)->bus(), bus);

    // A name that matches no camera opens the first one.
    QVERIFY(camera.openDevice(QStringLiteral("Gone")));
    QCOMPARE(cameras.created, (QVector<int>{1, 0}));
    // Releasing the bus closes whatever is running, here the source that openDevice() put in place
    // of the bus's own.
    camera.releaseBus(bus);
    QVERIFY(!camera.isCapturing());
}

void tst_HxCamera::namesWithColonsOpen()
{
    const QString name = QStringLiteral("Integrated Camera: Integrated C");
    HxMediaDevices registry;
    FakeCameras cameras;
    cameras.add(name, patternConfig(16, 16, HxPixelFormat::Rgb24, false, true));
    HxCamera camera(nullptr, &cameras);

    // The camera's name contains ": " itself, so the registry must take "Video: " off the front
    // and not split at the last colon.
    HxBus *bus = registry.inputBusForPort(3, QStringLiteral("Video: ") + name);
    QVERIFY(bus);
    QCOMPARE(bus->portName(false), name);
    QCOMPARE(cameras.created, QVector<int>{0});
    QVERIFY(camera.isCapturing());
    registry.releaseBus(bus);
    QVERIFY(!camera.isCapturing());
}

void tst_HxCamera::frameRateEstimate()
{
    FakeCameras cameras;
    cameras.add(QStringLiteral("Cam"), patternConfig(16, 16, HxPixelFormat::Rgb24, false, true));
    HxCamera camera(nullptr, &cameras);
    // Stands in for real time, in milliseconds; atomic because frames from an opened source are
    // timed on the capture thread.
    std::atomic<std::int64_t> now{5000};
    camera.setClock([&now] { return now.load(); });
    const QByteArray bytes = bitmap(4, 4, 3, 12, false);
    const CapturedFrame frame = frameOf(bytes, 4, 4, CapturedFrame::Rgb24, 12, false);

    // The estimate is 25 while there is nothing to measure, and a single frame spans no time.
    QCOMPARE(camera.frameRate(), 25);
    camera.processFrame(frame);
    QCOMPARE(camera.frameRate(), 25);
    // A second frame with no time passed keeps the estimate.
    camera.processFrame(frame);
    QCOMPARE(camera.frameRate(), 25);
    // The clock moves from 5034 to 6000 in whole milliseconds. Together with the two frames at
    // 5000 that makes 31 frames in 1000 ms, hence 31.
    for (int i = 1; i <= 29; ++i) {
        now = 5000 + i * 1000 / 29;
        camera.processFrame(frame);
    }
    QCOMPARE(now.load(), std::int64_t(6000));
    QCOMPARE(camera.frameRate(), 31);

    // Opening starts the measurement anew.
    QVERIFY(camera.openDevice(QStringLiteral("Cam")));
    QCOMPARE(camera.frameRate(), 25);
    // The first frame must be delivered before the clock moves on, or it would be timed at 9500.
    // Six frames in 500 ms then give 6 * 1000 / 500 = 12, a value that closing keeps.
    now = 9000;
    cameras.last->step();
    QTRY_COMPARE_WITH_TIMEOUT(cameras.last->delivered(), std::int64_t(1), 10000);
    now = 9500;
    cameras.last->step(5);
    QTRY_COMPARE_WITH_TIMEOUT(cameras.last->delivered(), std::int64_t(6), 10000);
    QVERIFY(camera.openDevice(QString()));
    QCOMPARE(camera.frameRate(), 12);
}

void tst_HxCamera::handedOutPictureIsNeverRewritten()
{
    FakeCameras cameras;
    HxCamera camera(nullptr, &cameras);
    QByteArray first = bitmap(8, 8, 3, 24, false);
    QByteArray second(first.size(), char(0x11));
    camera.processFrame(frameOf(first, 8, 8, CapturedFrame::Rgb24, 24, false));
    // This is a pointer and not a copy, so the camera must leave the picture's memory alone while
    // newer frames come in.
    const QImage *held = camera.currentImage();
    QVERIFY(held);
    const QImage before = held->copy();
    // Several frames are sent, since a camera rotating a few buffers would come back to the held
    // one only after some rounds.
    for (int i = 0; i < 3; ++i) {
        camera.processFrame(frameOf(second, 8, 8, CapturedFrame::Rgb24, 24, false));
        QVERIFY(*held == before);
    }
    // Shows that the camera did not simply stop updating. The held pointer is not used after this
    // call, which hands out another picture.
    const QImage *newest = camera.currentImage();
    QCOMPARE(newest->pixel(0, 0), qRgb(0x11, 0x11, 0x11));
}

void tst_HxCamera::openingStopsTheRunningCamera()
{
    FakeCameras cameras;
    cameras.add(QStringLiteral("A"), patternConfig(16, 16, HxPixelFormat::Rgb24, false, true));
    cameras.add(QStringLiteral("B"), patternConfig(24, 16, HxPixelFormat::Rgb24, false, true));
    CountingReceiver receiver;
    HxCamera camera(nullptr, &cameras);
    camera.addFrameReceiver(&receiver);

    QVERIFY(camera.openDevice(QStringLiteral("A")));
    HxTestPatternSource *first = cameras.last;
    // Queues far more frames than the test waits for, so A can still be delivering when B opens.
    first->step(1000);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.images.load() > 0, 10000);
    QVERIFY(camera.openDevice(QStringLiteral("B")));
    // One live source means that A's is destroyed, so first must not be used from here on.
    QCOMPARE(cameras.alive.load(), 1);
    QCOMPARE(camera.captureWidth(), 24);
    QVERIFY(camera.openDevice(camera.noVideoName()));
    QCOMPARE(cameras.alive.load(), 0);
    QVERIFY(!camera.isCapturing());
}

void tst_HxCamera::releasingTheLastHolderCloses()
{
    FakeCameras cameras;
    cameras.add(QStringLiteral("A"), patternConfig(16, 16, HxPixelFormat::Rgb24, false, true));
    cameras.add(QStringLiteral("B"), patternConfig(16, 16, HxPixelFormat::Rgb24, false, true));
    // Held by pointer so that the test can destroy the camera while a bus lives on.
    auto camera = std::make_unique<HxCamera>(nullptr, &cameras);

    HxBus *a = camera->openInputPort(QStringLiteral("A"));
    QVERIFY(a);
    QPointer<HxBus> watchA(a);
    // Another holder keeps the bus; switching to B unlinks it but leaves it alive.
    a->retain();
    HxBus *b = camera->openInputPort(QStringLiteral("B"));
    QVERIFY(b);
    QVERIFY(watchA);
    QVERIFY(camera->findPort(QStringLiteral("A"), HxBusNode::Input)->bus() == nullptr);
    QCOMPARE(cameras.created, (QVector<int>{0, 1}));
    QVERIFY(camera->isCapturing());

    QPointer<HxBus> watchB(b);
    // Two holds exist now: the one from openInputPort(), which goes with the camera, and this one.
    b->retain();
    camera.reset();
    // The survivor no longer points at the dead camera.
    QVERIFY(watchB);
    QVERIFY(b->device() == nullptr);
    // Gives back the last hold, so the bus is deleted at once and the QPointer turns null. A has
    // been down to its one extra hold since the switch to B.
    b->release();
    QVERIFY(!watchB);
    a->release();
    QVERIFY(!watchA);
}

// QImage works without a window system, so a core application is enough. The moc file follows the
// class because it needs the full definition.
QTEST_GUILESS_MAIN(tst_HxCamera)
#include "tst_hxcamera.moc"
