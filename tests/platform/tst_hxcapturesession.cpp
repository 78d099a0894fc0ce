/*
 * Checks that a capture session agrees on a format, delivers pictures and stops, with the test
 * pattern source as its camera. Most tests build a PatternRig, render into its recorder, run the
 * session and then count or inspect the copies it kept. Stepped sources deliver just the pictures
 * asked for, which makes counts and contents exact. The last test reads the source directly and
 * compares it with a second, plain drawing of the same pictures.
 */
#include "samplerecorder.h"

#include "platform/hxcapturesession.h"
#include "platform/hxtestpatternsource.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <memory>

// Lets the pixel format be a column type for QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(HxPixelFormat)

namespace {

bool isRgb(const HxVideoMediaType &type)
{
    return type.subtype == HxPixelFormat::Rgb24 || type.subtype == HxPixelFormat::Rgb32;
}

// The session owns the source, and source is a plain pointer into it that dangles once the session
// is reset. Members are destroyed in reverse order, so the session goes before the recorder it
// delivers to.
struct PatternRig
{
    explicit PatternRig(const HxTestPatternSource::Config &config)
    {
        auto owned = std::make_unique<HxTestPatternSource>(config);
        // Taken before the move, which leaves owned empty.
        source = owned.get();
        session = std::make_unique<HxCaptureSession>(std::move(owned));
    }
    SampleRecorder recorder;
    HxTestPatternSource *source = nullptr;
    std::unique_ptr<HxCaptureSession> session;
};

// With stepped set, pictures come only as step() asks for them.
HxTestPatternSource::Config stepped(HxPixelFormat format, int width, int height, bool topDown)
{
    HxTestPatternSource::Config config;
    config.format = format;
    config.width = width;
    config.height = height;
    config.topDown = topDown;
    config.stepped = true;
    return config;
}

uchar clampByte(int value)
{
    return uchar(std::clamp(value, 0, 255));
}

// The stored picture, built pixel by pixel from HxTestPatternSource::pixel in each format's
// layout (BT.601 studio range for the YUV formats, chroma from the even pixel).
QByteArray drawnPixelByPixel(const HxTestPatternSource::Config &config, std::int64_t frame)
{
    const int w = config.width;
    const int h = config.height;
    const int stride = HxVideoMediaType::bitmapStride(config.format, w);
    // Starts as zeros, so the comparison also requires the row padding to be zero.
    QByteArray bytes(int(HxVideoMediaType::pictureBytes(config.format, w, h, stride)), '\0');
    auto *base = reinterpret_cast<uchar *>(bytes.data());
    // Halves round up so that an odd last column or row has chroma too: 321 x 241 gives planes of
    // 161 x 121.
    const int chromaStride = (stride + 1) / 2;
    uchar *uPlane = base + std::size_t(stride) * h;
    uchar *vPlane = uPlane + std::size_t(chromaStride) * ((h + 1) / 2);
    const auto colour = [&](int x, int y) {
        const std::uint32_t c = HxTestPatternSource::pixel(x, y, frame, w, h);
        // Splits 0xRRGGBB into red, green and blue, in that order.
        return std::array<int, 3>{int(c >> 16) & 0xFF, int(c >> 8) & 0xFF, int(c) & 0xFF};
    };
    const auto luma = [](const std::array<int, 3> &c) {
        // White gives (220 * 255 + 128) >> 8 = 219, plus 16 = 235; black gives 16.
        return clampByte(((66 * c[0] + 129 * c[1] + 25 * c[2] + 128) >> 8) + 16);
    };
    const auto blueDiff = [](const std::array<int, 3> &c) {
        // The weights add up to zero, so any grey gives 128; pure blue gives 112 + 128 = 240.
        return clampByte(((-38 * c[0] - 74 * c[1] + 112 * c[2] + 128) >> 8) + 128);
    };
    const auto redDiff = [](const std::array<int, 3> &c) {
        return clampByte(((112 * c[0] - 94 * c[1] - 18 * c[2] + 128) >> 8) + 128);
    };
    for (int y = 0; y < h; ++y) {
        const bool planar = config.format == HxPixelFormat::I420;
        // Bottom-up pictures store the last row first: with 61 rows, row 0 goes to stored row 60.
        // I420 is stored top row first whatever topDown says.
        const int storedRow = (!config.topDown && !planar) ? h - 1 - y : y;
        uchar *out = base + std::size_t(stride) * storedRow;
        for (int x = 0; x < w; ++x) {
            const std::array<int, 3> c = colour(x, y);
            switch (config.format) {
            case HxPixelFormat::Rgb24:
            case HxPixelFormat::Rgb32: {
                const int size = config.format == HxPixelFormat::Rgb24 ? 3 : 4;
                // Bytes lie in memory as blue, green, red, the reverse of the array's order.
                out[size * x] = uchar(c[2]);
                out[size * x + 1] = uchar(c[1]);
                out[size * x + 2] = uchar(c[0]);
                if (size == 4)
                    out[size * x + 3] = 0xFF;
                break;
            }
            case HxPixelFormat::Yuy2:
                // A pair takes its chroma from its first pixel; a lone last pixel stands
                // for both, its second half in the row's padding.
                if (x % 2 == 0) {
                    // At width 97 the lone pixel 96 writes bytes 192 to 195, which just fit the
                    // padded row of 196.
                    const std::array<int, 3> b = x + 1 < w ? colour(x + 1, y) : c;
                    out[2 * x] = luma(c);
                    out[2 * x + 1] = blueDiff(c);
                    out[2 * x + 2] = luma(b);
                    out[2 * x + 3] = redDiff(c);
                }
                break;
            case HxPixelFormat::I420:
                out[x] = luma(c);
                // One chroma pair serves a block of 2 x 2 pixels and comes from its top left
                // pixel, with no averaging.
                if (x % 2 == 0 && y % 2 == 0) {
                    const std::size_t at = std::size_t(chromaStride) * (y / 2) + x / 2;
                    uPlane[at] = blueDiff(c);
                    vPlane[at] = redDiff(c);
                }
                break;
            case HxPixelFormat::None:
                break;
            }
        }
    }
    return bytes;
}

} // namespace

class tst_HxCaptureSession : public QObject
{
    Q_OBJECT

private slots:
    void negotiation_data();
    void negotiation();
    void patternLayout_data();
    void patternLayout();
    void stepModeDeliversExactly();
    void freeRunningStopsPromptly();
    void counterShowsThePictureNumber();
    void picturesMatchThePixelDefinition_data();
    void picturesMatchThePixelDefinition();
};

void tst_HxCaptureSession::negotiation_data()
{
    QTest::addColumn<HxPixelFormat>("format");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<bool>("rendered");

    QTest::newRow("rgb24") << HxPixelFormat::Rgb24 << false << true;
    QTest::newRow("rgb32TopDown") << HxPixelFormat::Rgb32 << true << true;
    // The recorder takes RGB only, so the YUV rows have to fail in render().
    QTest::newRow("yuy2Refused") << HxPixelFormat::Yuy2 << false << false;
    QTest::newRow("i420Refused") << HxPixelFormat::I420 << false << false;
}

void tst_HxCaptureSession::negotiation()
{
    QFETCH(HxPixelFormat, format);
    QFETCH(bool, topDown);
    QFETCH(bool, rendered);

    PatternRig rig(stepped(format, 32, 24, topDown));
    rig.recorder.accept = isRgb;
    QCOMPARE(rig.session->render(&rig.recorder), rendered);
    // One offer even when it is refused: the source has a single format and the session does not
    // ask again.
    QCOMPARE(rig.recorder.offered.size(), 1);
    // A negative height marks a picture stored top row first.
    QCOMPARE(rig.recorder.offered.first().height, topDown ? -24 : 24);
    // After a refused render, run() has to fail as well, and the session has to say why.
    QCOMPARE(rig.session->run(), rendered);
    QVERIFY(rendered || !rig.session->errorText().isEmpty());
}

void tst_HxCaptureSession::patternLayout_data()
{
    QTest::addColumn<HxPixelFormat>("format");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<int>("stride");
    QTest::addColumn<int>("bytes");

    // 321 x 241: every packed row needs padding to four bytes.
    QTest::newRow("rgb24BottomUp") << HxPixelFormat::Rgb24 << false << 964 << 964 * 241;
    // 321 * 3 = 963 bytes, rounded up to 964.
    QTest::newRow("rgb24TopDown") << HxPixelFormat::Rgb24 << true << 964 << 964 * 241;
    // 321 * 4 = 1284 is a multiple of four already, so this format has no padding.
    QTest::newRow("rgb32BottomUp") << HxPixelFormat::Rgb32 << false << 1284 << 1284 * 241;
    // 321 * 2 = 642 bytes, rounded up to 644.
    QTest::newRow("yuy2") << HxPixelFormat::Yuy2 << false << 644 << 644 * 241;
    // Planes are not padded: the luma rows are 321 bytes, followed by two chroma planes of 161 *
    // 121.
    QTest::newRow("i420") << HxPixelFormat::I420 << false << 321 << 321 * 241 + 2 * 161 * 121;
}

void tst_HxCaptureSession::patternLayout()
{
    QFETCH(HxPixelFormat, format);
    QFETCH(bool, topDown);
    QFETCH(int, stride);
    QFETCH(int, bytes);

    constexpr int W = 321;
    constexpr int H = 241;
    PatternRig rig(stepped(format, W, H, topDown));
    QVERIFY(rig.session->render(&rig.recorder));
    QVERIFY(rig.session->run());
    rig.source->step();
    // Delivery happens on the capture thread, so the count is polled.
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.count(), 1, 10000);
    const SampleRecorder::Seen seen = rig.recorder.samples().first();
    QCOMPARE(seen.stride, stride);
    QCOMPARE(seen.bytes.size(), bytes);
    // For YUV only the sizes are checked here; picturesMatchThePixelDefinition() compares their
    // contents.
    if (format != HxPixelFormat::Rgb24 && format != HxPixelFormat::Rgb32)
        return;

    // The first stored row is the bottom of the picture unless the source is top-down.
    const int pixelBytes = format == HxPixelFormat::Rgb24 ? 3 : 4;
    const auto *row = reinterpret_cast<const uchar *>(seen.bytes.constData());
    // Column 80, which is byte 240 of the row in Rgb24 and 320 in Rgb32.
    const uchar *atQuarter = row + (W / 4) * pixelBytes;
    const std::uint32_t expected = HxTestPatternSource::pixel(W / 4, topDown ? 0 : H - 1, 0, W, H);
    QCOMPARE(int(atQuarter[0]), int(expected & 0xFF));
    QCOMPARE(int(atQuarter[1]), int((expected >> 8) & 0xFF));
    QCOMPARE(int(atQuarter[2]), int((expected >> 16) & 0xFF));
    // Pins the pattern itself, red at the top and blue at the bottom. Without it, a swap of rows
    // in both pixel() and the stored picture would go unnoticed.
    QCOMPARE(expected, topDown ? 0xFF0000u : 0x0000FFu);
    // One byte, number 963, for Rgb24; the loop is empty for Rgb32.
    for (int i = W * pixelBytes; i < stride; ++i)
        QCOMPARE(int(row[i]), 0);
}

void tst_HxCaptureSession::stepModeDeliversExactly()
{
    PatternRig rig(stepped(HxPixelFormat::Rgb24, 16, 16, false));
    QVERIFY(rig.session->render(&rig.recorder));
    QVERIFY(rig.session->run());
    rig.source->step(3);
    QTRY_COMPARE_WITH_TIMEOUT(rig.source->delivered(), std::int64_t(3), 10000);
    rig.session->stop();
    QVERIFY(!rig.session->isRunning());
    // Counted after stop(), when nothing more can arrive, so a fourth picture would show.
    QCOMPARE(rig.recorder.count(), 3);
    // Stopping a session that is already stopped has to be harmless.
    rig.session->stop();
}

void tst_HxCaptureSession::freeRunningStopsPromptly()
{
    HxTestPatternSource::Config config;
    config.width = 32;
    config.height = 24;
    // At this rate three pictures take about 25 ms.
    config.framesPerSecond = 120;
    PatternRig rig(config);
    QVERIFY(rig.session->render(&rig.recorder));
    QVERIFY(rig.session->run());
    QTRY_VERIFY_WITH_TIMEOUT(rig.recorder.count() >= 3, 10000);
    QVERIFY(rig.session->isRunning());
    // Destroys the session while it is still delivering, with no stop() before it. A destructor
    // that failed to end the thread would hang or crash here; rig.source is not to be used
    // afterwards.
    rig.session.reset();
}

void tst_HxCaptureSession::counterShowsThePictureNumber()
{
    constexpr int W = 320;
    constexpr int H = 240;
    // Counts the pure yellow pixels in part of the top left of the picture, rows 0 to 59 and
    // columns 60 to 159, where the counter is drawn.
    const auto litPixels = [](std::int64_t frame) {
        int lit = 0;
        for (int y = 0; y < H / 4; ++y) {
            for (int x = 60; x < W / 2; ++x)
                lit += HxTestPatternSource::pixel(x, y, frame, W, H) == 0xFFFF00u;
        }
        return lit;
    };
    // "000008" lights more segments than "000001"; both light the five leading zeros.
    QVERIFY(litPixels(8) > litPixels(1));
    // Keeps the comparison above from passing on a region where picture 1 shows no digits at all.
    QVERIFY(litPixels(1) > 0);
}

void tst_HxCaptureSession::picturesMatchThePixelDefinition_data()
{
    QTest::addColumn<HxPixelFormat>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<int>("frames");

    // 97 pixels: the bar (two wide, one step) runs off the right edge at picture 96 and
    // starts again; the odd width leaves a lone last pixel in the paired formats.
    QTest::newRow("rgb24BottomUp") << HxPixelFormat::Rgb24 << 97 << 61 << false << 100;
    QTest::newRow("rgb24TopDown") << HxPixelFormat::Rgb24 << 97 << 61 << true << 100;
    QTest::newRow("rgb32BottomUp") << HxPixelFormat::Rgb32 << 97 << 61 << false << 100;
    QTest::newRow("yuy2OddWidth") << HxPixelFormat::Yuy2 << 97 << 61 << false << 100;
    QTest::newRow("i420OddSides") << HxPixelFormat::I420 << 97 << 61 << false << 100;
    // Even sides, so each chroma sample has a full block of four pixels.
    QTest::newRow("i420Even") << HxPixelFormat::I420 << 96 << 60 << false << 100;
    // The counter wider than the picture.
    QTest::newRow("rgb24Tiny") << HxPixelFormat::Rgb24 << 7 << 5 << false << 12;
    // Width 3 leaves a lone pixel in each row, and twelve pictures take the bar across several
    // times.
    QTest::newRow("yuy2Tiny") << HxPixelFormat::Yuy2 << 3 << 2 << false << 12;
    QTest::newRow("rgb24Vga") << HxPixelFormat::Rgb24 << 640 << 480 << false << 3;
}

// Every picture equals the pixel-by-pixel drawing of the same picture number, in every
// format, including those where the bar runs off the edge.
void tst_HxCaptureSession::picturesMatchThePixelDefinition()
{
    QFETCH(HxPixelFormat, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, topDown);
    QFETCH(int, frames);

    const HxTestPatternSource::Config config = stepped(format, width, height, topDown);
    // No session here: the test thread reads the source itself, so each picture can be matched to
    // its number.
    HxTestPatternSource source(config);
    QVERIFY(source.start());
    // Grants all the pictures at once; each readSample() below then takes the next one without
    // waiting.
    source.step(frames);
    for (int frame = 0; frame < frames; ++frame) {
        QByteArray seen;
        const auto deliver = [&seen](const HxVideoSample &sample) {
            seen = QByteArray(reinterpret_cast<const char *>(sample.data), sample.byteCount);
        };
        QCOMPARE(source.readSample(deliver), IHxCaptureSource::ReadResult::Delivered);
        // Compared by hand so that a failure names the picture number, which QCOMPARE on the bytes
        // would not.
        if (seen != drawnPixelByPixel(config, frame))
            QFAIL(qPrintable(QStringLiteral("picture %1 differs").arg(frame)));
    }
    source.stop();
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(tst_HxCaptureSession)
#include "tst_hxcapturesession.moc"
