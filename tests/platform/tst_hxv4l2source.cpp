/*
 * Tests the V4L2 capture source against a fake device layer, so no camera is needed. Streaming
 * tests build a StreamRig, attach its recorder with render() and start the flow with run(). The
 * test then plays the camera: it fills a queued buffer and polls, with a timeout, until the
 * recorder has the picture or the source has reacted. The fake's counts of queued and mapped
 * buffers and of open devices show whether everything was given back.
 */
#include "fakev4l2io.h"
#include "samplerecorder.h"

#include "platform/hxcapturedevices.h"
#include "platform/hxcapturesession.h"
#include "platform/hxv4l2source.h"

#include <QTest>

#include <memory>

namespace {

constexpr int Width = 64;
constexpr int Height = 48;
// Three bytes a pixel and no padding: 192 bytes a row, 9216 a picture.
constexpr int Stride = Width * 3;
constexpr int Picture = Stride * Height;

// A session over the fake's first camera with a recorder behind it; log lines collected.
struct StreamRig
{
    StreamRig()
    {
        io.addNode(QStringLiteral("/dev/video0"), "Fake Cam");
        auto owned = std::make_unique<HxV4l2Source>(&io, QStringLiteral("/dev/video0"),
                                                    QStringLiteral("Fake Cam"));
        // Taken before the move; the session owns the source from then on, so this pointer is good
        // only as long as the session lives.
        source = owned.get();
        session = std::make_unique<HxCaptureSession>(std::move(owned));
        session->setLogSink([this](const QString &line) {
            std::lock_guard<std::mutex> guard(logMutex);
            log << line;
        });
        // Lets the recorder ask, by data address, whether the fake device holds that buffer at the
        // moment a picture is being read.
        recorder.isQueued = [this](const uchar *data) {
            return io.isQueued(data);
        };
    }
    // Returns a copy made under the lock, so the caller can go through it while the sink goes on
    // adding lines.
    QStringList logLines()
    {
        std::lock_guard<std::mutex> guard(logMutex);
        return log;
    }

    // Declared before the session and so destroyed after it: the source inside the session keeps a
    // pointer to this object.
    FakeV4l2Io io;
    SampleRecorder recorder;
    HxV4l2Source *source = nullptr;
    std::unique_ptr<HxCaptureSession> session;
    std::mutex logMutex;
    QStringList log;
};

} // namespace

class tst_HxV4l2Source : public QObject
{
    Q_OBJECT

private slots:
    void deviceNames_data();
    void deviceNames();
    void negotiatesTopDownBlueFirstRgb();
    void buffersCycleAndAreNeverQueuedWhileRead();
    void shortBufferIsSkippedAndGivenBack();
    void vanishedDeviceEndsTheSession();
    void startFailsCleanly();
};

// Cards and caps pair up by index, and entry i becomes node /dev/video followed by i.
void tst_HxV4l2Source::deviceNames_data()
{
    QTest::addColumn<QVector<QByteArray>>("cards");
    QTest::addColumn<QVector<quint32>>("caps");
    QTest::addColumn<QStringList>("names");

    const quint32 capture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    // Without any camera the list still has one entry, and deviceNames() expects createSource(0)
    // to work for it.
    QTest::newRow("noCameraGivesTheTestPattern")
        << QVector<QByteArray>{} << QVector<quint32>{} << QStringList{"Test Pattern"};
    QTest::newRow("cardNamesInNodeOrder")
        << QVector<QByteArray>{"Cam One", "Cam Two"} << QVector<quint32>{capture, capture}
        << QStringList{"Cam One", "Cam Two"};
    QTest::newRow("metadataNodeLeftOut")
        << QVector<QByteArray>{"Cam One", "Cam One"}
        << QVector<quint32>{capture, quint32(V4L2_CAP_META_CAPTURE)} << QStringList{"Cam One"};
    // The card field of v4l2_capability has 32 bytes, so a 40-byte name leaves no room for a
    // terminator and reading has to stop at 32 characters.
    QTest::newRow("unterminatedCardName")
        << QVector<QByteArray>{QByteArray(40, 'x')} << QVector<quint32>{capture}
        << QStringList{QString(32, QLatin1Char('x'))};
    QTest::newRow("cardNameWithColon")
        << QVector<QByteArray>{"Integrated Camera: Integrated C"} << QVector<quint32>{capture}
        << QStringList{"Integrated Camera: Integrated C"};
}

void tst_HxV4l2Source::deviceNames()
{
    QFETCH(QVector<QByteArray>, cards);
    QFETCH(QVector<quint32>, caps);
    QFETCH(QStringList, names);

    FakeV4l2Io io;
    for (int i = 0; i < cards.size(); ++i)
        io.addNode(QStringLiteral("/dev/video%1").arg(i), cards.at(i), caps.at(i));
    HxCaptureDevices devices(&io);
    QCOMPARE(devices.friendlyNames(), names);
    // Listing the names must close every node it opened. Checked before createSource(), so that
    // only the listing is measured.
    QCOMPARE(io.openCount(), 0);
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(devices.createSource(i) != nullptr);
    QVERIFY(devices.createSource(names.size()) == nullptr);
    QVERIFY(devices.createSource(-1) == nullptr);
}

// Calls render() but not run(), so the format has to be settled before streaming starts. V4L2's
// BGR24 has blue first in memory and matches the type called Rgb24 here; the negative height, -48,
// marks rows stored from the top down.
void tst_HxV4l2Source::negotiatesTopDownBlueFirstRgb()
{
    StreamRig rig;
    QVERIFY(rig.session->render(&rig.recorder));
    QCOMPARE(rig.io.requestedFormat(), quint32(V4L2_PIX_FMT_BGR24));
    QCOMPARE(rig.recorder.offered.size(), 1);
    const HxVideoMediaType type = rig.session->mediaType();
    QCOMPARE(type.subtype, HxPixelFormat::Rgb24);
    QCOMPARE(type.width, Width);
    QCOMPARE(type.height, -Height);
}

void tst_HxV4l2Source::buffersCycleAndAreNeverQueuedWhileRead()
{
    StreamRig rig;
    QVERIFY(rig.session->render(&rig.recorder));
    QVERIFY(rig.session->run());
    QVERIFY(rig.io.isStreaming());
    QCOMPARE(rig.io.mappedCount(), HxV4l2Source::BufferCount);

    // More pictures than buffers: each buffer must come back to the device.
    constexpr int Pictures = 3 * HxV4l2Source::BufferCount;
    for (int i = 0; i < Pictures; ++i) {
        // fill() needs a buffer the device holds, and the source may not have given one back yet.
        QTRY_VERIFY_WITH_TIMEOUT(rig.io.queuedCount() > 0, 10000);
        QVERIFY(rig.io.fill(Picture, 10 + i));
        // Waiting for each picture before filling the next keeps them in order, so sample i must
        // carry the value 10 + i.
        QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.count(), i + 1, 10000);
    }
    const QVector<SampleRecorder::Seen> seen = rig.recorder.samples();
    for (int i = 0; i < Pictures; ++i) {
        QCOMPARE(seen.at(i).bytes.size(), Picture);
        QCOMPARE(seen.at(i).stride, Stride);
        // Looks at the last byte, which is right only if the picture was copied to its end.
        QCOMPARE(int(uchar(seen.at(i).bytes.at(Picture - 1))), 10 + i);
        QVERIFY2(!seen.at(i).bufferQueued, "a buffer was read while the device could fill it");
    }
    // Polled, because the recorder can count the last picture before its buffer is queued again.
    QTRY_COMPARE_WITH_TIMEOUT(rig.io.queuedCount(), HxV4l2Source::BufferCount, 10000);

    // An ordinary stop has to end streaming, unmap the buffers and close the device by the time it
    // returns, without logging anything.
    rig.session->stop();
    QVERIFY(!rig.io.isStreaming());
    QCOMPARE(rig.io.mappedCount(), 0);
    QCOMPARE(rig.io.openCount(), 0);
    QVERIFY(rig.logLines().isEmpty());
}

// One byte short, 9215 instead of 9216, is enough to drop a picture. The recorder's first sample
// then carries 2, which shows that the short buffer, filled with 1, never reached it.
void tst_HxV4l2Source::shortBufferIsSkippedAndGivenBack()
{
    StreamRig rig;
    QVERIFY(rig.session->render(&rig.recorder));
    QVERIFY(rig.session->run());
    QVERIFY(rig.io.fill(Picture - 1, 1));
    QTRY_COMPARE_WITH_TIMEOUT(rig.source->shortBuffers(), std::int64_t(1), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.io.queuedCount(), HxV4l2Source::BufferCount, 10000);
    QVERIFY(rig.io.fill(Picture, 2));
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.count(), 1, 10000);
    QCOMPARE(int(uchar(rig.recorder.samples().at(0).bytes.at(0))), 2);
    QVERIFY(rig.session->isRunning());
}

void tst_HxV4l2Source::vanishedDeviceEndsTheSession()
{
    StreamRig rig;
    QVERIFY(rig.session->render(&rig.recorder));
    QVERIFY(rig.session->run());
    QVERIFY(rig.io.fill(Picture, 5));
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.count(), 1, 10000);

    rig.io.vanish();
    // Nobody calls stop() here: the session must notice the loss and end by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.session->isRunning(), 10000);
    // Read without waiting, so the line must have been logged before isRunning() turned false.
    const QStringList log = rig.logLines();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().contains(QLatin1String("/dev/video0")), qPrintable(log.first()));
    QVERIFY2(log.first().contains(QLatin1String("gone")), qPrintable(log.first()));

    // Taking the dead session apart still frees what it held.
    rig.session->stop();
    QCOMPARE(rig.io.mappedCount(), 0);
    QCOMPARE(rig.io.openCount(), 0);
    QCOMPARE(rig.recorder.count(), 1);
}

// The fake grants a single buffer, which is too few to stream. render() still succeeds; run() has
// to fail with a text that names the buffers and leave nothing mapped.
void tst_HxV4l2Source::startFailsCleanly()
{
    StreamRig rig;
    rig.io.grantedBuffers = 1;
    QVERIFY(rig.session->render(&rig.recorder));
    QVERIFY(!rig.session->run());
    QVERIFY(!rig.session->isRunning());
    QVERIFY(rig.session->errorText().contains(QLatin1String("buffers")));
    QCOMPARE(rig.io.mappedCount(), 0);
}

QTEST_GUILESS_MAIN(tst_HxV4l2Source)
#include "tst_hxv4l2source.moc"
