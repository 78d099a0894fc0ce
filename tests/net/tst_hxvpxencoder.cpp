/*
 * Runs test pictures through the encoder, and where quality matters back through the decoder, to
 * check size, colours and sharpness. configure() opens the codec and restarts the frame counter;
 * encodeImage() then hands finished frames to a sink. Other slots cover the key frame logic: a
 * request forces a key frame unless the last one is too recent, and a frame too long to send
 * raises a request itself. A settable clock makes the spacing testable without waiting.
 */
#include "net/codecs/hxvpxdecoder.h"
#include "net/codecs/hxvpxencoder.h"
#include "videofakes.h"

#include <QRandomGenerator>
#include <QTest>

class tst_HxVpxEncoder : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsPicture_data();
    void roundTripKeepsPicture();
    void smoothPatternQuality();
    void keyFrameRequestsAreSpaced();
    void presentationTimesRestartOnOpen();
    void frameTooLongForRecordIsDropped();
    void unopenedEncoderDoesNothing();

private:
    // Encodes `count` copies and decodes everything; returns the last picture.
    static QImage roundTrip(const QImage &input, int width, int height, int bitrate, int count);
};

// Any failure returns a null image of size 0 x 0, so callers compare the size before they look at
// pixels. With a count above 1 the last picture normally depends on earlier frames, so errors that
// build up between frames show as well.
QImage tst_HxVpxEncoder::roundTrip(const QImage &input, int width, int height, int bitrate,
                                   int count)
{
    HxVpxEncoder encoder;
    FrameSink frames;
    encoder.configure(&frames, width, height, 18, bitrate, true);
    if (!encoder.isOpen())
        return {};
    for (int i = 0; i < count; ++i)
        encoder.encodeImage(&input, &frames);
    HxVpxDecoder decoder;
    if (!decoder.open())
        return {};
    PictureSink pictures;
    for (const QByteArray &frame : frames.frames)
        decoder.decode(frame.constData(), frame.size(), 0, &pictures);
    if (!pictures.errors.isEmpty() || pictures.pictures.isEmpty())
        return {};
    return pictures.pictures.last();
}

void tst_HxVpxEncoder::roundTripKeepsPicture_data()
{
    QTest::addColumn<QSize>("input");
    QTest::addColumn<QSize>("configured");
    QTest::newRow("sameSize") << QSize(320, 240) << QSize(320, 240);
    QTest::newRow("scaledUpToConfiguration") << QSize(320, 240) << QSize(640, 480);
    // VP8 stores chroma at half size, so odd sides must round up: 321 x 241 needs chroma planes of
    // 161 x 121.
    QTest::newRow("oddSize") << QSize(321, 241) << QSize(321, 241);
}

void tst_HxVpxEncoder::roundTripKeepsPicture()
{
    QFETCH(QSize, input);
    QFETCH(QSize, configured);
    const QImage picture = quadrantPicture(input.width(), input.height());
    const QImage decoded = roundTrip(picture, configured.width(), configured.height(), 500000, 3);
    QCOMPARE(decoded.size(), configured);
    QVERIFY(quadrantsIntact(decoded, 40));
}

void tst_HxVpxEncoder::smoothPatternQuality()
{
    const QImage picture = smoothPicture(320, 240);
    const QImage decoded = roundTrip(picture, 320, 240, 500000, 5);
    QCOMPARE(decoded.size(), picture.size());
    const double quality = psnr(picture, decoded);
    // With a peak of 255, 30 dB means a mean squared error of about 65, or roughly 8 levels per
    // sample.
    QVERIFY2(quality >= 30.0, qPrintable(QString::number(quality)));
}

void tst_HxVpxEncoder::keyFrameRequestsAreSpaced()
{
    HxVpxEncoder encoder;
    std::int64_t now = 10000;
    // The clock reads now by reference, so raising the variable moves the encoder's time.
    encoder.setClock([&now] { return now; });
    FrameSink frames;
    encoder.configure(&frames, 160, 120, 18, 128000, true);
    const QImage picture = quadrantPicture(160, 120);
    for (int i = 0; i < 3; ++i)
        encoder.encodeImage(&picture, &frames);

    // The clock has not moved since frame 0, yet this request is granted: the key frame that opens
    // a stream does not count towards the spacing.
    encoder.requestKeyFrame();
    encoder.encodeImage(&picture, &frames);
    // Only 300 after the forced key frame, so the request is refused. Frames 4 and 5 both stay
    // ordinary, which shows that it is discarded and not held back until the time has passed.
    now += 300;
    encoder.requestKeyFrame();
    encoder.encodeImage(&picture, &frames);
    encoder.encodeImage(&picture, &frames);

    QCOMPARE(frames.frames.size(), 6);
    QVERIFY(FrameSink::isKeyFrame(frames.frames.at(0)));
    QVERIFY(FrameSink::isKeyFrame(frames.frames.at(3)));
    QVERIFY(!FrameSink::isKeyFrame(frames.frames.at(4)));
    QVERIFY(!FrameSink::isKeyFrame(frames.frames.at(5)));
    QCOMPARE(encoder.forcedKeyFrames(), 1);
    QVERIFY(!encoder.takeKeyFrameRequest()); // the second request was consumed

    // Now at 10900, 900 after the forced key frame and 600 after the refused request, a new
    // request is granted again.
    now += 600;
    encoder.requestKeyFrame();
    encoder.encodeImage(&picture, &frames);
    QVERIFY(FrameSink::isKeyFrame(frames.frames.last()));
    QVERIFY(frames.kinds.count(IVideoEncoderPacketReceiver::Frame) == frames.kinds.size());
}

void tst_HxVpxEncoder::presentationTimesRestartOnOpen()
{
    HxVpxEncoder encoder;
    FrameSink frames;
    encoder.configure(&frames, 64, 48, 12, 128000, true);
    QCOMPARE(encoder.framePeriod(), 1.0 / 12);
    const QImage picture = quadrantPicture(64, 48);
    encoder.encodeImage(&picture, &frames);
    encoder.encodeImage(&picture, &frames);
    QCOMPARE(encoder.frameCounter(), 2);
    // The settings are identical to the first call, and the codec still starts afresh; an
    // unchanged configuration is no reason to keep the counter.
    encoder.configure(&frames, 64, 48, 12, 128000, true);
    QCOMPARE(encoder.frameCounter(), 0);
}

void tst_HxVpxEncoder::frameTooLongForRecordIsDropped()
{
    // Noise at a huge rate: the key frame cannot fit a media record's 16-bit length.
    QImage noise(1280, 720, QImage::Format_RGB888);
    QRandomGenerator random(7);
    // A line is 1280 x 3 = 3840 bytes, exactly 960 words of 32 bits, so no byte is left unfilled.
    // The fixed seed gives the same noise in each run.
    for (int y = 0; y < noise.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.bytesPerLine() / 4);
    HxVpxEncoder encoder;
    FrameSink frames;
    encoder.configure(&frames, 1280, 720, 18, 200000000, true);
    QVERIFY(encoder.isOpen());
    encoder.encodeImage(&noise, &frames);
    // A dropped frame is only counted; the sink gets neither the frame nor a part of it.
    QCOMPARE(encoder.droppedFrames(), 1);
    QVERIFY(frames.frames.isEmpty());
    // The next frames cannot be decoded without the lost one: a key frame is asked for.
    QVERIFY(encoder.takeKeyFrameRequest());
}

void tst_HxVpxEncoder::unopenedEncoderDoesNothing()
{
    HxVpxEncoder encoder;
    FrameSink frames;
    // A width of 0 keeps the encoder closed, and encodeImage() must then return without output.
    encoder.configure(&frames, 0, 480, 18, 128000, true);
    QVERIFY(!encoder.isOpen());
    const QImage picture = quadrantPicture(64, 48);
    encoder.encodeImage(&picture, &frames);
    QVERIFY(frames.frames.isEmpty());
}

// QImage works without a GUI application object, so the guiless main is enough.
QTEST_GUILESS_MAIN(tst_HxVpxEncoder)
#include "tst_hxvpxencoder.moc"
