/*
 * Checks the layout of I420 frames, the conversion between RGB and I420, and what the
 * HxVideoEncoder base does with a picture before a codec gets it. RecordingEncoder plays the
 * codec: encodeImage brings a picture to the configured size as a YuvFrame and calls encodeFrame,
 * which turns the frame back into RGB and stores it. The pictures come from quadrantPicture and
 * are compared with a tolerance of 12, because the way through I420 and back does not keep colours
 * exact.
 */
#include "net/codecs/hxvideoencoder.h"
#include "net/codecs/yuvframe.h"
#include "videofakes.h"

#include <QTest>

// Records what the base hands to the codec.
class RecordingEncoder : public HxVideoEncoder
{
public:
    // There is no codec to set up, so success is reported at once and configure leaves the encoder
    // open.
    bool open() override { return true; }
    void encodeFrame(YuvFrame *frame, IVideoEncoderPacketReceiver *) override
    {
        // The frame is converted into an image with its own memory, so the record stays valid
        // whatever becomes of the frame after the call. No packet is passed to the receiver.
        QImage image(frame->width(), frame->height(), QImage::Format_RGB888);
        const YuvPlane *p = frame->planes;
        convertI420ToRgb(image.bits(), p[0].data, p[1].data, p[2].data, frame->width(),
                         frame->height(), image.bytesPerLine(), p[0].stride, p[1].stride);
        seen.append(image);
    }
    // One entry for each frame that reached the codec, in order, so its size also tells whether
    // encodeImage dropped a picture.
    QVector<QImage> seen;
};

class tst_HxVideoEncoder : public QObject
{
    Q_OBJECT

private slots:
    void frameLayout_data();
    void frameLayout();
    void conversionRoundTrip_data();
    void conversionRoundTrip();
    void encodeImageScalesAndFilters();
    void keyFrameRequestIsTakenOnce();
};

void tst_HxVideoEncoder::frameLayout_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("chromaWidth");
    QTest::addColumn<int>("chromaHeight");
    // Chroma sides are half the picture's, rounded up: 321 gives 161, 241 gives 121, and a single
    // pixel still gets one chroma sample. The rows with an expected chroma width of 0 are sizes
    // for which no frame may be made.
    QTest::newRow("even") << 640 << 480 << 320 << 240;
    QTest::newRow("oddBoth") << 321 << 241 << 161 << 121;
    QTest::newRow("onePixel") << 1 << 1 << 1 << 1;
    QTest::newRow("zeroIsEmpty") << 0 << 10 << 0 << 0;
    QTest::newRow("negativeIsEmpty") << -4 << 10 << 0 << 0;
    QTest::newRow("hugeIsEmpty") << YuvFrame::MaxSide + 1 << 2 << 0 << 0;
}

void tst_HxVideoEncoder::frameLayout()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, chromaWidth);
    QFETCH(int, chromaHeight);
    YuvFrame frame(width, height);
    // A null frame also has to report a buffer size of 0. The test returns here, before it looks
    // at the planes.
    if (chromaWidth == 0) {
        QVERIFY(frame.isNull());
        QCOMPARE(YuvFrame::bufferSize(width, height), std::size_t(0));
        return;
    }
    QVERIFY(frame.ownsBuffer());
    const YuvPlane *p = frame.planes;
    QCOMPARE(p[YuvFrame::U].width, chromaWidth);
    QCOMPARE(p[YuvFrame::U].height, chromaHeight);
    // A stride equal to the width means rows without padding, which the sums below depend on.
    QCOMPARE(p[YuvFrame::V].stride, chromaWidth);
    // The planes lie one after the other and end exactly at the buffer's end.
    QCOMPARE(p[YuvFrame::U].data, p[YuvFrame::Y].data + width * height);
    QCOMPARE(p[YuvFrame::V].data, p[YuvFrame::U].data + chromaWidth * chromaHeight);
    // For 321 x 241 that is 77361 bytes of luma and twice 161 * 121 = 19481 of chroma, 116323 in
    // all.
    QCOMPARE(std::size_t(p[YuvFrame::V].data + chromaWidth * chromaHeight - frame.buffer()),
             YuvFrame::bufferSize(width, height));
}

void tst_HxVideoEncoder::conversionRoundTrip_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("format");
    QTest::newRow("even") << 64 << 48 << int(QImage::Format_RGB888);
    // 24-bit rows of 321 pixels are padded to 964 bytes; odd chroma rounds up.
    QTest::newRow("oddPadded") << 321 << 241 << int(QImage::Format_RGB888);
    QTest::newRow("blueFirst") << 64 << 48 << int(QImage::Format_BGR888);
    QTest::newRow("blueFirstOddPadded") << 321 << 241 << int(QImage::Format_BGR888);
}

void tst_HxVideoEncoder::conversionRoundTrip()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, format);
    const QImage source = quadrantPicture(width, height).convertToFormat(QImage::Format(format));
    // The order has to follow the format the source was converted to, since a mismatch would swap
    // red and blue.
    const auto order = format == QImage::Format_BGR888 ? HxVideoEncoder::ByteOrder::BlueFirst
                                                       : HxVideoEncoder::ByteOrder::RedFirst;
    YuvFrame frame(width, height);
    const YuvPlane *p = frame.planes;
    QVERIFY(HxVideoEncoder::convertRgbToI420(width, height, source.constBits(),
                                             source.bytesPerLine(), p[0].data, p[0].stride,
                                             p[1].data, p[2].data, p[1].stride, order));
    // The way back is always to red-first RGB, so the same checks serve both source orders.
    QImage back(width, height, QImage::Format_RGB888);
    QVERIFY(HxVideoEncoder::convertI420ToRgb(back.bits(), p[0].data, p[1].data, p[2].data, width,
                                             height, back.bytesPerLine(), p[0].stride,
                                             p[1].stride));
    QVERIFY(quadrantsIntact(back, 12));
    // The last column and row come from the rounded-up chroma, not from outside the planes.
    QVERIFY(colourNear(back.pixelColor(width - 1, height - 1), Qt::white, 12));
}

void tst_HxVideoEncoder::encodeImageScalesAndFilters()
{
    RecordingEncoder encoder;
    FrameSink sink;
    // The encoder is set to 640 x 480, so the 320 x 240 picture below has to be scaled up before
    // it reaches the codec.
    encoder.configure(&sink, 640, 480, 18, 128000, true);
    QVERIFY(encoder.isOpen());

    const QImage small = quadrantPicture(320, 240);
    encoder.encodeImage(&small, &sink);
    QCOMPARE(encoder.seen.size(), 1);
    QCOMPARE(encoder.seen.at(0).size(), QSize(640, 480));
    QVERIFY(quadrantsIntact(encoder.seen.at(0), 12));

    // The camera's blue-first pictures, scaled and not.
    const QImage blueFirst = small.convertToFormat(QImage::Format_BGR888);
    encoder.encodeImage(&blueFirst, &sink);
    const QImage blueFirstFull = quadrantPicture(640, 480).convertToFormat(QImage::Format_BGR888);
    encoder.encodeImage(&blueFirstFull, &sink);
    QCOMPARE(encoder.seen.size(), 3);
    QVERIFY(quadrantsIntact(encoder.seen.at(1), 12));
    QVERIFY(quadrantsIntact(encoder.seen.at(2), 12));

    // This picture has the right size but 32 bits per pixel. It and the null pointer are both
    // dropped before encodeFrame, so the count stays at 3.
    const QImage rgb32 = quadrantPicture(640, 480).convertToFormat(QImage::Format_RGB32);
    encoder.encodeImage(&rgb32, &sink);
    encoder.encodeImage(nullptr, &sink);
    QCOMPARE(encoder.seen.size(), 3);
}

void tst_HxVideoEncoder::keyFrameRequestIsTakenOnce()
{
    RecordingEncoder encoder;
    QVERIFY(!encoder.takeKeyFrameRequest());
    // Two requests before a take count as one: the first take returns true and clears the request,
    // and the second returns false.
    encoder.requestKeyFrame();
    encoder.requestKeyFrame();
    QVERIFY(encoder.takeKeyFrameRequest());
    QVERIFY(!encoder.takeKeyFrameRequest());
}

// QImage works without a GUI application, so the test can run where there is no display.
QTEST_GUILESS_MAIN(tst_HxVideoEncoder)
#include "tst_hxvideoencoder.moc"
