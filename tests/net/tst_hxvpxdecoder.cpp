/*
 * Feeds the decoder one valid VP8 key frame, altered copies of it and plain garbage, and checks
 * that bad input gives one error and no picture. The key frame is encoded once in initTestCase(),
 * which runs before the data rows are built from it. Live heap counts taken around the decoding
 * show whether refused sizes cost memory and whether repeated opening leaks.
 */
#include "net/codecs/hxvpxdecoder.h"
#include "net/codecs/hxvpxencoder.h"
#include "videofakes.h"

#include <QTest>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own count of live heap bytes (their quarantine hides frees from malloc).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
static std::size_t liveHeapBytes()
{
    return __sanitizer_get_current_allocated_bytes();
}
#else
#include <malloc.h>
static std::size_t liveHeapBytes()
{
    return mallinfo2().uordblks;
}
#endif

class tst_HxVpxDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedInput_data();
    void refusedInput();
    void reopeningDoesNotGrow();

private:
    QByteArray m_keyFrame; // 64 x 48
};

void tst_HxVpxDecoder::initTestCase()
{
    HxVpxEncoder encoder;
    FrameSink frames;
    encoder.configure(&frames, 64, 48, 18, 128000, true);
    const QImage picture = quadrantPicture(64, 48);
    encoder.encodeImage(&picture, &frames);
    QCOMPARE(frames.frames.size(), 1);
    m_keyFrame = frames.frames.first();
    QVERIFY(FrameSink::isKeyFrame(m_keyFrame));
}

// A VP8 key frame states its size at bytes 6..9 (14 bits each, little-endian).
static QByteArray withSize(QByteArray frame, int width, int height)
{
    // Low byte first: 4097 is 0x1001 and becomes 01 10. The mask keeps 14 bits, as the top two
    // bits of each field hold the scaling mode. The frame is passed by value, so m_keyFrame stays
    // intact.
    frame[6] = char(width & 0xff);
    frame[7] = char((width >> 8) & 0x3f);
    frame[8] = char(height & 0xff);
    frame[9] = char((height >> 8) & 0x3f);
    return frame;
}

void tst_HxVpxDecoder::refusedInput_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("pictures");
    QTest::newRow("valid") << m_keyFrame << 1;
    // Each size row breaks one limit only: 4097 x 4000 is too wide, 4000 x 16000 too high.
    QTest::newRow("widerThan4096") << withSize(m_keyFrame, 4097, 4000) << 0;
    QTest::newRow("higherThan4096") << withSize(m_keyFrame, 4000, 16000) << 0;
    QTest::newRow("garbage") << QByteArray(40, '\x55') << 0;
    // Five bytes end before the size fields at bytes 6 to 9.
    QTest::newRow("truncated") << m_keyFrame.left(5) << 0;
}

void tst_HxVpxDecoder::refusedInput()
{
    QFETCH(QByteArray, data);
    QFETCH(int, pictures);
    HxVpxDecoder decoder;
    QVERIFY(decoder.open());
    PictureSink sink;
    // Taken after open(), so the memory of opening is left out. For scale, a 4097 x 4000 picture
    // needs 16388000 bytes for luma alone, against a margin of 4 MiB.
    const std::size_t before = liveHeapBytes();
    decoder.decode(data.constData(), data.size(), 0, &sink);
    QCOMPARE(sink.pictures.size(), pictures);
    if (pictures == 0) {
        QCOMPARE(sink.errors, QVector<int>{HxVpxDecoder::DecodeError});
        QCOMPARE(decoder.width(), 0);
        // Nothing in the size of a huge picture was allocated.
        QVERIFY(liveHeapBytes() < before + 4 * 1024 * 1024);
    } else {
        QVERIFY(sink.errors.isEmpty());
        QCOMPARE(decoder.width(), 64);
        QVERIFY(quadrantsIntact(sink.pictures.first(), 40));
    }
}

void tst_HxVpxDecoder::reopeningDoesNotGrow()
{
    HxVpxDecoder decoder;
    PictureSink sink;
    // There is no close() between cycles, so open() must itself release the codec state of the
    // previous round. The pictures are cleared so that the sink's own growth is not counted.
    auto cycle = [&] {
        decoder.open();
        decoder.decode(m_keyFrame.constData(), m_keyFrame.size(), 0, &sink);
        sink.pictures.clear();
    };
    // Warm-up rounds let one-time allocations and the sink's buffers settle before the first
    // measurement.
    for (int i = 0; i < 10; ++i)
        cycle();
    const std::size_t before = liveHeapBytes();
    for (int i = 0; i < 1000; ++i)
        cycle();
    decoder.close();
    QVERIFY(sink.errors.isEmpty());
    const std::size_t after = liveHeapBytes();
    // Adding the margin to before avoids after - before, which would wrap around in unsigned
    // arithmetic if the heap had shrunk.
    QVERIFY2(after < before + 64 * 1024, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
}

QTEST_GUILESS_MAIN(tst_HxVpxDecoder)
#include "tst_hxvpxdecoder.moc"
