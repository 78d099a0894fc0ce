/*
 * Exercises the receiving half of a media connection, from arriving packets to played sound and
 * shown pictures. Packets are either handed straight to the socket on the test's own thread, so
 * that much can be checked at once, or sent by a fake studio over loopback and waited for. Work
 * left to the decode thread is waited for as well; several checks that something did not happen
 * first let that thread pass over its flags. Helpers build packets and frames and count log lines,
 * and a fake clock moves time where rates or ages matter. The tests build their own owner and
 * socket, so none leans on another's state.
 */
#include "core/hxlogger.h"
#include "net/codecs/hxvpxdecoder.h"
#include "net/codecs/hxvpxencoder.h"
#include "net/codecs/yuvframe.h"
#include "net/connection/hxaudiotransmit.h"
#include "net/connection/hxsyncmediasocket.h"
#include "net/connection/hxvideopacketbuilder.h"
#include "net/datagram/hxlogratelimiter.h"
#include "net/datagram/hxudpserver.h"
#include "net/pictures/hxdynamicimage.h"
#include "net/pictures/hxframereceiver.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/playout/hxvideotimebuffer.h"
#include "net/records/audiopacket.h"
#include "net/records/statusreport.h"
#include "net/records/videopacket.h"
#include "platform/hxrealtime.h"
#include "tests/shared/mediasinkfake.h"
#include "tests/shared/mediasocketfakes.h"
#include "tests/shared/transportrig.h"
#include "videofakes.h"
#include "vorbisfakes.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HAS_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang answers through __has_feature. The test is nested because a preprocessor without that
// operator could not parse it in the same condition as the defined() check.
#define HAS_HEAP_HOOKS 1
#endif
#endif

#ifdef HAS_HEAP_HOOKS
// Declared by hand; the sanitizer runtime supplies both functions, so outside such a build the
// names would not link, hence the guard. The first hook gets the block and its size after an
// allocation, the second the block about to be freed.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *,
                                                                  std::size_t),
                                                         void (*)(const volatile void *));
extern "C" void __sanitizer_print_stack_trace();
#endif

namespace {

// An upper bound, not a delay: the waits return as soon as their condition holds, so a generous
// value costs time only when a test fails.
constexpr int WaitMs = 10000;
// Frames per audio read. The underrun counts further down follow from it at 48 kHz: 563 * 256 =
// 144128 frames, just past 3 s (144000), and 938 * 256 = 240128, just past 5 s (240000).
constexpr int Block = 256;
// The sender named for packets delivered by a direct call. Tests that go over the wire use the
// port of their FakeStudio instead.
const HxHostAddress Studio(QStringLiteral("127.0.0.2"), 5000);

// Lines the receive side wrote into its connection's log.
int logCount(HxSyncMediaSocket &sync, const QString &text)
{
    // The flush comes first so that lines still on their way are in the text. The class prefix
    // ties a match to the start of a message: a line that merely contains the text further on is
    // not counted.
    HxLogger *logger = sync.mediaSocket()->logger();
    logger->flush();
    return logger->toPlainText().count(QStringLiteral("HxSyncMediaSocket: ") + text);
}

// Texts the receive side handed to its connection for the studio.
int sentTextCount(HxSyncMediaSocket &sync, const QString &text)
{
    // Looks at the sending side's own log, so it can show that a text was not sent. The studio's
    // list of received texts cannot: a datagram may simply not have arrived yet.
    HxLogger *logger = sync.mediaSocket()->logger();
    logger->flush();
    return logger->toPlainText().count(QStringLiteral("HxMediaSocket: sendMessage ") + text);
}

// Returns once the decode thread has carried out the flags raised before the call.
bool flagsCarriedOut(HxSyncMediaSocket &sync)
{
    // Two more passes are needed, not one: a pass under way when the count is read may already
    // have looked at the flags, and its end raises the count. The second one must have begun after
    // the call. Gives false when the time runs out.
    const int seen = sync.flagPasses();
    sync.wakeUp();
    return QTest::qWaitFor([&sync, seen] { return sync.flagPasses() >= seen + 2; }, WaitMs);
}

// Calls the receive path on the caller's thread without a socket in between, so what receivePacket
// does itself is done on return. The header is read from the packet's own bytes, as receivePacket
// wants it separately.
void deliver(HxSyncMediaSocket &sync, const QByteArray &packet)
{
    const MediaPacketHeader header = MediaPacketHeader::read(packet.constData());
    sync.receivePacket(header, packet.constData(), Studio);
}

// The body is all zeros behind a valid header. The length counts the whole packet and must cover
// at least the header, which is written over the first bytes.
QByteArray packetOfType(MediaPacketType type, int length)
{
    QByteArray bytes(length, '\0');
    MediaPacketHeader header;
    header.marker = MediaPacketHeader::Marker;
    header.type = quint8(type);
    header.length = quint16(length);
    header.write(bytes.data());
    return bytes;
}

// Header number 0 marks ordinary audio, while 1 to 3 number the three Vorbis headers that open a
// stream. The length field covers head and record together, and the packet is marked last, once
// its bytes are final.
QByteArray audioPacket(const QByteArray &record, int headerNumber, quint32 granule,
                       int channels = 2)
{
    AudioPacket packet;
    packet.header.marker = MediaPacketHeader::Marker;
    packet.header.length = quint16(AudioPacket::HeadSize + record.size());
    packet.headerNumber = quint16(headerNumber);
    packet.startGranule = granule;
    packet.channels = quint16(channels);
    QByteArray bytes(AudioPacket::HeadSize, '\0');
    packet.writeHead(bytes.data());
    return markedPacket(bytes + record);
}

// The four payload bytes are no real picture. The first one has its lowest bit set, which in VP8
// means an inter frame, so it states no size of its own.
QByteArray videoPacket(int codecHeader)
{
    VideoPacket packet;
    packet.codecHeader = quint16(codecHeader);
    packet.width = 64;
    packet.height = 48;
    return markedPacket(packet.build("\x01\x02\x03\x04", 4));
}

// Heap calls made by threads that marked themselves; the sanitizers' allocator serves malloc
// and new alike and calls the hooks for both.
thread_local bool t_heapCounted = false;
// Process-wide switch beside the per-thread mark: a call counts only while both are on. Turning
// this one off stops the count on a decode thread whose mark the test cannot reach.
std::atomic<bool> s_heapCounting{false};
std::atomic<long> s_heapCalls{0};

#ifdef HAS_HEAP_HOOKS
// Runs inside the allocator, so it must not allocate on the paths it counts. The trace is printed
// only for the call that raises the count from 0, which keeps a failing run from flooding stderr.
void countHeapCall()
{
    // Relaxed: a switch read by the hook alone; the counts are taken after the threads met.
    if (!t_heapCounted || !s_heapCounting.load(std::memory_order_relaxed))
        return;
    // The first one shows where it happened; the printer allocates for itself.
    if (s_heapCalls.fetch_add(1, std::memory_order_relaxed) == 0) { // a count
        // The mark is off while the trace is printed: otherwise the printer's own allocations
        // would come back through the hooks and be added to the count.
        t_heapCounted = false;
        std::fputs("heap call on a counted thread:\n", stderr);
        __sanitizer_print_stack_trace();
        t_heapCounted = true;
    }
}
void allocationHook(const volatile void *, std::size_t)
{
    countHeapCall();
}
// Frees count as well as allocations, so a block passed in from elsewhere and released on a
// counted thread shows up too.
void freeHook(const volatile void *)
{
    countHeapCall();
}
#endif

// Counts the pictures the receive side hands on; from the first one after counting began,
// the delivering thread's heap calls are counted.
class PictureCounter : public HxFrameReceiver
{
public:
    // Runs on the thread that hands the picture on and marks that very thread, which the test
    // could not do from outside. The mark is set before the count goes up, so a test that has seen
    // the new count knows that the mark is in place.
    void imageReady(QImage *) override
    {
        t_heapCounted = counting.load();
        pictures.fetch_add(1);
    }
    std::atomic<bool> counting{false};
    std::atomic<int> pictures{0};
};

// One VP8 frame of the encoder's in a video packet that says width x height.
QByteArray framePacket(const QByteArray &frame, int width, int height, int codecHeader = 0)
{
    // The stated size is taken as given and not compared with the frame, which lets the key-frame
    // rows build packets whose two sizes disagree.
    VideoPacket packet;
    packet.width = quint16(width);
    packet.height = quint16(height);
    packet.codecHeader = quint16(codecHeader);
    return markedPacket(packet.build(frame.constData(), frame.size()));
}

// A VP8 key frame states its size at bytes 6..9 (14 bits each, little-endian).
QByteArray withStatedSize(QByteArray frame, int width, int height)
{
    // Changes a copy, so the caller's frame stays as it was; it must hold at least 10 bytes. The
    // mask 0x3f keeps the 14 size bits and clears the two scaling bits above them. A width of 2856
    // (0x0b28) becomes the bytes 0x28, 0x0b.
    frame[6] = char(width & 0xff);
    frame[7] = char((width >> 8) & 0x3f);
    frame[8] = char(height & 0xff);
    frame[9] = char((height >> 8) & 0x3f);
    return frame;
}

// Frames of a picture that changes every time, as a camera's do.
QVector<QByteArray> movingFrames(int width, int height, int count)
{
    // One more white pixel per frame, at (0, 0), (1, 3), (2, 6) and so on, wrapped at the edges,
    // keeps successive pictures different. The result holds what the encoder gave out, so callers
    // compare its size with the count they asked for.
    HxVpxEncoder encoder;
    FrameSink frames;
    encoder.configure(&frames, width, height, 18, 256000, true);
    QImage picture = smoothPicture(width, height);
    for (int i = 0; i < count; ++i) {
        picture.setPixelColor(i % width, (3 * i) % height, QColor(255, 255, 255));
        encoder.encodeImage(&picture, &frames);
    }
    return frames.frames;
}

// On its first picture, starves the audio long enough (3 s) for the audio thread to ask the
// decode thread to restart the audio decoder, which that thread does first thing after its
// next wake-up; counts the pictures handed on while the decoder was still ready.
class StarvingCounter : public PictureCounter
{
public:
    void imageReady(QImage *image) override
    {
        // The base class raises the count at the end of this method, so it is still 0 throughout
        // the first call and the starving happens exactly then.
        if (pictures.load() == 0) {
            // 563 blocks of 256 frames at 48 kHz pass 3 s.
            for (int i = 0; i < 563; ++i)
                sync->timeBufferMessage(IAudioTimeBufferMessageReceiver::Underrun);
        }
        // Asked after the underruns: the first picture still counts, because the restart they ask
        // for is not carried out within this call.
        if (sync->isAudioDecoderReady())
            picturesWhileReady.fetch_add(1);
        // Has to come last. Raising the picture count any earlier would make the test for 0 fail
        // on the first picture, and the audio would never be starved.
        PictureCounter::imageReady(image);
    }
    // Not owned. It must be set before the counter is added as a receiver, since the first picture
    // already uses it.
    HxSyncMediaSocket *sync = nullptr;
    std::atomic<int> picturesWhileReady{0};
};

// The receive side's candidate socket on 127.0.0.1 takes the port the studio holds on
// 127.0.0.2, as the datagram server's candidates do.
bool aimAtStudio(HxSyncMediaSocket &sync, const FakeStudio &studio)
{
    HxUdpServer *server = sync.mediaSocket()->udpServer();
    server->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
    return server->setPeerAddress(HxHostAddress(QStringLiteral("127.0.0.2"), studio.port()), {});
}

} // namespace

// Slots ending in _data supply the rows for the slot of the same name. In the tests the owner is
// declared ahead of the socket, so it is destroyed after it and outlives the decode thread's use
// of it.
class tst_HxSyncMediaSocket : public QObject
{
    Q_OBJECT

private slots:
    void dispatch_data();
    void dispatch();
    void packetFloodIsLoggedAtALimitedRate_data();
    void packetFloodIsLoggedAtALimitedRate();
    void starvedAudioAsksForRestartOnce();
    void remoteDelayClamps_data();
    void remoteDelayClamps();
    void newHeadersReopenTheDecoder();
    void currentImageIsACopyAndExpires();
    void clicksPlayWhereStamped();
    void vp8FramesArriveAsPictures();
    void peerDisconnectResetsTheStreams_data();
    void peerDisconnectResetsTheStreams();
    void keyFrameMustStateItsPacketSize_data();
    void keyFrameMustStateItsPacketSize();
    void steadyPicturesNeedNoHeap();
    void studioRateChange_data();
    void studioRateChange();
    void atMost25DecodesPerWakeUp();
};

// toOwner counts the packets passed on to the owner: status, value and menu packets are, audio and
// video are dealt with by the socket itself. Three channels and none at all both report error
// 4097, while a head without a record is dropped without an error.
void tst_HxSyncMediaSocket::dispatch_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("toOwner");
    QTest::addColumn<QVector<int>>("audioErrors");

    QTest::newRow("statusReport") << packetOfType(MediaPacketType::StatusReport, 32) << 1
                                  << QVector<int>();
    QTest::newRow("valueMessage") << packetOfType(MediaPacketType::ValueMessage, 20) << 1
                                  << QVector<int>();
    QTest::newRow("menuMessage") << packetOfType(MediaPacketType::MenuMessage, 40) << 1
                                 << QVector<int>();
    QTest::newRow("audioInfo") << packetOfType(MediaPacketType::AudioStreamInfo, 32) << 0
                               << QVector<int>();
    QTest::newRow("videoFrame") << videoPacket(0) << 0 << QVector<int>();
    QTest::newRow("videoHeadOnly")
        << packetOfType(MediaPacketType::Video, 24) << 0 << QVector<int>();
    QTest::newRow("audioThreeChannels")
        << audioPacket(QByteArray(40, '\0'), 0, 0, 3) << 0 << QVector<int>{4097};
    QTest::newRow("audioNoChannels")
        << audioPacket(QByteArray(40, '\0'), 0, 0, 0) << 0 << QVector<int>{4097};
    QTest::newRow("audioHeadOnly") << audioPacket(QByteArray(), 0, 0) << 0 << QVector<int>();
}

void tst_HxSyncMediaSocket::dispatch()
{
    // No wait is needed: forwarding and error reports happen within the delivering call.
    QFETCH(QByteArray, packet);
    QFETCH(int, toOwner);
    QFETCH(QVector<int>, audioErrors);
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    deliver(sync, packet);
    QCOMPARE(owner.packets().size(), toOwner);
    QCOMPARE(owner.audioErrors(), audioErrors);
}

void tst_HxSyncMediaSocket::packetFloodIsLoggedAtALimitedRate_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("line");
    QTest::newRow("audioInfo") << packetOfType(MediaPacketType::AudioStreamInfo, 32)
                               << "received audio info";
    QTest::newRow("threeChannels")
        << audioPacket(QByteArray(40, '\0'), 0, 0, 3) << "too many audio channels: 3";
    QTest::newRow("vorbisHeader") << audioPacket(QByteArray(40, '\0'), 1, 0)
                                  << "vorbis header, index: 1";
    QTest::newRow("videoHeader") << videoPacket(1) << "video header, index: 1";
}

// Every packet of these kinds would write a line: a studio that sends thousands a second
// gets a few of each kind into the log per second, and the count of the rest, which the
// decode thread writes once the second is over even when the flood has stopped.
void tst_HxSyncMediaSocket::packetFloodIsLoggedAtALimitedRate()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, line);
    RecordingOwner owner;
    FakeClock clock;
    HxSyncMediaSocket sync(&owner, HxMediaSocket::NetConnectFactory(), clock.clock());
    sync.mediaSocket()->setLogEnabled(true);
    constexpr int Flood = 300;
    // The fake clock stands still during the loop, so all 300 packets fall into one window however
    // slow the machine is, and the number of lines can be compared exactly.
    for (int i = 0; i < Flood; ++i)
        deliver(sync, packet);
    QCOMPARE(logCount(sync, line), HxLogRateWindows::LinesPerWindow);
    clock.advance(HxLogRateWindows::WindowMs);
    // Every line of the flood is accounted for: those beyond LinesPerWindow appear only as this
    // number. The wait below is needed because another thread writes the summary.
    const QString heldBack
        = HxLogRateWindows::heldBackLine(Flood - HxLogRateWindows::LinesPerWindow, line);
    QTRY_COMPARE_WITH_TIMEOUT(logCount(sync, heldBack), 1, WaitMs);
    // The first packet of the new window is written again, so the plain line appears once more,
    // while the summary of the old window must not be repeated.
    deliver(sync, packet);
    QCOMPARE(logCount(sync, line), HxLogRateWindows::LinesPerWindow + 1);
    QCOMPARE(logCount(sync, heldBack), 1);
}

void tst_HxSyncMediaSocket::starvedAudioAsksForRestartOnce()
{
    HxTransport transport;
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    sync.mediaSocket()->setLogEnabled(true);
    FakeStudio studio(QStringLiteral("127.0.0.2"), 0);
    QVERIFY(studio.isBound());
    QVERIFY(aimAtStudio(sync, studio));

    // The first read sets the block size and finds nothing: one underrun.
    std::vector<float> left(Block), right(Block);
    float *planes[2] = {left.data(), right.data()};
    int channels = 0;
    // A read that finds nothing still fills the whole block and reports two channels, so the
    // caller never gets a short block.
    QCOMPARE(sync.readStudioAudio(planes, 2, 0, Block, &channels), Block);
    QCOMPARE(channels, 2);
    // Passing false leaves the count standing: this one underrun is still part of the total taken
    // at the end.
    QCOMPARE(sync.takeLostAudioPackets(false), 1);
    const auto underruns = [&sync](int count) {
        // As the audio thread sees them: on a thread under the period mark.
        const HxRealtime::PeriodScope period;
        for (int i = 0; i < count; ++i)
            sync.timeBufferMessage(IAudioTimeBufferMessageReceiver::Underrun);
    };
    // 562 blocks of 256 frames are just under 3 s.
    underruns(561);
    // An underrun report reaching the studio shows that the connection carries messages. Only
    // then, and after the decode thread has passed over its flags, does the absence of a restart
    // request mean anything.
    QTRY_VERIFY_WITH_TIMEOUT(
        studio.statusCount(ReceiveStatus::AudioCategory, ReceiveStatus::Underrun) >= 1, WaitMs);
    QVERIFY(flagsCarriedOut(sync));
    QCOMPARE(sentTextCount(sync, QStringLiteral("restart audio")), 0);

    // The 563rd block is the first to reach 3 s. The request is looked for at the studio, so it
    // has gone over the wire.
    underruns(1);
    QTRY_COMPARE_WITH_TIMEOUT(studio.texts().count(QStringLiteral("restart audio")), 1, WaitMs);
    QCOMPARE(logCount(sync, QStringLiteral("no audio!")), 0);

    // 938 blocks reach 5 s.
    underruns(938 - 563);
    QTRY_COMPARE_WITH_TIMEOUT(logCount(sync, QStringLiteral("no audio!")), 1, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        studio.statusCount(ReceiveStatus::AudioCategory, ReceiveStatus::NoAudio), 1, WaitMs);

    // Starving on and on must neither ask for a second restart nor log the silence again. The two
    // flag passes give the decode thread its chance to do so before the counts are compared.
    underruns(1000);
    QVERIFY(flagsCarriedOut(sync));
    QCOMPARE(sentTextCount(sync, QStringLiteral("restart audio")), 1);
    QCOMPARE(studio.texts().count(QStringLiteral("restart audio")), 1);
    QCOMPARE(logCount(sync, QStringLiteral("no audio!")), 1);
    // The first read gave 1, the runs up to 5 s gave 561 + 1 + 375 = 937, and the last run 1000,
    // which makes 1938 in all.
    QCOMPARE(sync.takeLostAudioPackets(true), 1 + 1000 + 937);
}

// Delays are held between 0.1 and 5 s: 8 comes back as 5 and 0 as 0.1, while 2 and 0.2 pass
// unchanged. The buffer's latency has bounds of its own, so it stays at 0.125 for both of the
// short delays.
void tst_HxSyncMediaSocket::remoteDelayClamps_data()
{
    QTest::addColumn<double>("studio");
    QTest::addColumn<double>("remote");
    QTest::addColumn<double>("latency");
    QTest::newRow("eightSeconds") << 8.0 << 5.0 << 0.75;
    QTest::newRow("twoSeconds") << 2.0 << 2.0 << 0.5;
    QTest::newRow("fifthOfASecond") << 0.2 << 0.2 << 0.125;
    QTest::newRow("belowMinimum") << 0.0 << 0.1 << 0.125;
}

void tst_HxSyncMediaSocket::remoteDelayClamps()
{
    QFETCH(double, studio);
    QFETCH(double, remote);
    QFETCH(double, latency);
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    // The way the studio's text arrives: a signal of the connection.
    const QByteArray packet = textPacket(QStringLiteral("remoteDelay:%1").arg(studio));
    sync.mediaSocket()->receiveMessage(packet.constData(), packet.size(), Studio);
    QTRY_COMPARE_WITH_TIMEOUT(sync.remoteDelay(), remote, WaitMs);
    // Compared without a wait: once the new delay can be read, the latency must have followed it.
    QCOMPARE(sync.audioTimeBuffer()->latency(), latency);
}

void tst_HxSyncMediaSocket::newHeadersReopenTheDecoder()
{
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    sync.mediaSocket()->setLogEnabled(true);
    HxVorbisEncoder encoder;
    RecordSink records;
    QVERIFY(encoder.open(&records, 2, 48000.0, 128000, true));
    encodeSignal(encoder, records, 48000, -1);
    QVERIFY(records.records.size() > 10);

    const auto sendStream = [&] {
        int header = 0;
        for (const EncodedRecord &record : records.records) {
            // The first three records of kind 2 are numbered 1, 2 and 3, and all others go out as
            // 0. The counter is local to the call, so sending the stream again starts at header 1
            // again.
            const bool isHeader = record.kind == 2 && header < 3;
            deliver(sync, audioPacket(record.bytes, isHeader ? ++header : 0,
                                      quint32(record.startGranule)));
        }
    };
    sendStream();
    QVERIFY(sync.isAudioDecoderReady());
    QVERIFY(sync.audioTimeBuffer()->bufferedFrames() > 0);
    // The headers of the first stream open the decoder; only a first header that meets a decoder
    // already open is a re-open.
    QCOMPARE(logCount(sync, QStringLiteral("vorbis re-open")), 0);

    // A new stream: its first header restarts the decoder and empties the buffer.
    const EncodedRecord &first = records.records.first();
    deliver(sync, audioPacket(first.bytes, 1, 0));
    QCOMPARE(logCount(sync, QStringLiteral("vorbis re-open")), 1);
    QCOMPARE(sync.audioTimeBuffer()->bufferedFrames(), 0);
    // One header of three is not enough, so the decoder stays unready until the others arrive.
    QVERIFY(!sync.isAudioDecoderReady());
    QCOMPARE(owner.audioErrors(), QVector<int>());
}

void tst_HxSyncMediaSocket::currentImageIsACopyAndExpires()
{
    FakeClock clock;
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner, HxMediaSocket::NetConnectFactory(), clock.clock());
    QVERIFY(!sync.currentImage());

    std::vector<uchar> rgb(4 * 2 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uchar(i * 10);
    // Rows are packed without padding, 12 bytes each. Pixel (1, 1) begins at byte (1 * 4 + 1) * 3
    // = 15, which gives the values 150, 160 and 170 expected below.
    sync.rgbFrameDecoded(rgb.data(), 4, 2);
    QImage *image = sync.currentImage();
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(4, 2));
    QCOMPARE(image->format(), QImage::Format_RGB888);
    QCOMPARE(image->pixel(1, 1), qRgb(150, 160, 170));
    // The caller's bytes may change after the call: the picture was copied.
    rgb.assign(rgb.size(), 0);
    QCOMPARE(sync.currentImage()->pixel(1, 1), qRgb(150, 160, 170));

    // Sizes beyond the cap and frames with unequal chroma strides are dropped.
    std::vector<uchar> wide(std::size_t(SyncMediaLimits::MaxPictureSide + 1) * 3);
    // The buffer really holds a row of that width, so the refusal is down to the size alone and
    // not to bytes that are absent.
    sync.rgbFrameDecoded(wide.data(), SyncMediaLimits::MaxPictureSide + 1, 1);
    YuvFrame frame(8, 8);
    frame.planes[YuvFrame::V].stride += 2;
    sync.yuvFrameDecoded(&frame, 8, 8);
    // A dropped frame leaves the last good picture in place rather than clearing it.
    QCOMPARE(sync.currentImage()->size(), QSize(4, 2));

    // One millisecond past the greatest age. Only the fake clock moves, so no real waiting is
    // involved.
    clock.advance(SyncMediaLimits::PictureMaxAgeMs + 1);
    QVERIFY(!sync.currentImage());
}

void tst_HxSyncMediaSocket::clicksPlayWhereStamped()
{
    // Frames is the stretch that is compared; Flush adds silence behind it, so that the encoder
    // gives out the packets holding its last part. Neither click lies on a block edge: 9000 is 35
    // * 256 + 40 and 30017 is 117 * 256 + 65.
    constexpr double Rate = 48000.0;
    constexpr std::int64_t Start = 100000;
    constexpr int Frames = 48000;
    constexpr int Flush = 24576;
    const int clicks[] = {9000, 30017};
    TransportRig rig;
    rig.transport->requestStartAt(1.0);
    rig.tick();

    // The studio's side: encoded, stamped packets sent over loopback.
    MediaSinkFake sink;
    HxAudioTransmit transmit(&sink);
    transmit.setAudioFormat(Block, Rate);
    transmit.setActive(true);
    std::vector<float> left(Block), right(Block);
    float *planes[2] = {left.data(), right.data()};
    for (int start = 0; start < Frames + Flush; start += Block) {
        for (int i = 0; i < Block; ++i) {
            const int n = start + i;
            const bool click
                = std::find(std::begin(clicks), std::end(clicks), n) != std::end(clicks);
            left[std::size_t(i)] = n >= Frames ? 0.0f
                                   : click     ? 0.9f
                                           : 0.05f * float(std::sin(2.0 * M_PI * 440.0 * n / Rate));
            right[std::size_t(i)] = left[std::size_t(i)];
        }
        // Each block is stamped with its place on the timeline. The offset Start makes sure that
        // positions come from the stamps and not from a count that begins at 0.
        QVERIFY(pushUntilTaken(transmit, planes, Block, Start + start));
    }
    // Waits until the encoded stream reaches 4096 frames past the compared stretch, so its end is
    // complete before transmission is switched off.
    QTRY_VERIFY_WITH_TIMEOUT(sink.lastAudioGranule() >= quint32(Frames + 4096), WaitMs);
    transmit.setActive(false);

    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    FakeStudio studio(QStringLiteral("127.0.0.2"), 0);
    QVERIFY(studio.isBound());
    QVERIFY(aimAtStudio(sync, studio));
    studio.setTarget(QStringLiteral("127.0.0.1"), studio.port());
    studio.sendPaced(sink.packetsOfType(MediaPacketType::Audio));
    // Reading begins only once the whole stretch up to position 148000 is buffered, so a late
    // packet cannot leave a gap in what is compared.
    QTRY_VERIFY_WITH_TIMEOUT(sync.audioTimeBuffer()->newestPosition() >= double(Start + Frames),
                             WaitMs);
    QVERIFY(sync.isAudioDecoderReady());

    std::vector<float> played;
    std::vector<float> outLeft(Block), outRight(Block);
    float *out[2] = {outLeft.data(), outRight.data()};
    // Reads the same positions that were stamped, so index n in the collected samples is frame n
    // of the source.
    for (int start = 0; start < Frames; start += Block) {
        int channels = 0;
        QCOMPARE(sync.readStudioAudio(out, 2, Start + start, Block, &channels), Block);
        played.insert(played.end(), outLeft.begin(), outLeft.end());
    }
    for (int click : clicks) {
        // The search starts at the edge of the window and moves only to louder samples. Were
        // nothing played, the peak would stay 64 frames off and fail the limit of 2 below.
        int peak = click - 64;
        for (int n = click - 64; n <= click + 64; ++n) {
            if (std::fabs(played[std::size_t(n)]) > std::fabs(played[std::size_t(peak)]))
                peak = n;
        }
        QVERIFY2(std::abs(peak - click) <= 2,
                 qPrintable(QStringLiteral("click %1 heard at %2").arg(click).arg(peak)));
    }
}

void tst_HxSyncMediaSocket::vp8FramesArriveAsPictures()
{
    HxTransport transport;
    MediaSinkFake sink;
    HxVideoPacketBuilder builder(&sink);
    builder.setPicture(160, 120, 18);
    HxVpxEncoder encoder;
    encoder.configure(&builder, 160, 120, 18, 256000, false);
    QVERIFY(encoder.isOpen());
    QImage picture(160, 120, QImage::Format_RGB888);
    for (int i = 0; i < 3; ++i) {
        picture.fill(QColor(200, 40 * i, 30));
        encoder.encodeImage(&picture, &builder);
    }
    const QVector<QByteArray> packets = sink.packetsOfType(MediaPacketType::Video);
    QVERIFY(!packets.isEmpty());

    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    FakeStudio studio(QStringLiteral("127.0.0.2"), 0);
    QVERIFY(studio.isBound());
    QVERIFY(aimAtStudio(sync, studio));
    studio.setTarget(QStringLiteral("127.0.0.1"), studio.port());
    for (const QByteArray &packet : packets)
        studio.send(markedPacket(packet));
    QTRY_VERIFY_WITH_TIMEOUT(sync.currentImage() != nullptr, WaitMs);
    QCOMPARE(sync.currentImage()->size(), QSize(160, 120));
    // The coding is lossy, so the colour is compared with some slack. Red is 200 in all three
    // pictures, which makes the check independent of which one is current.
    const QColor centre = sync.currentImage()->pixelColor(80, 60);
    QVERIFY2(std::abs(centre.red() - 200) < 24, qPrintable(centre.name()));
    QCOMPARE(owner.packets().size(), 0);
}

void tst_HxSyncMediaSocket::peerDisconnectResetsTheStreams_data()
{
    QTest::addColumn<bool>("synced");
    QTest::newRow("syncedTransportStops") << true;
    QTest::newRow("freeTransportPlaysOn") << false;
}

void tst_HxSyncMediaSocket::peerDisconnectResetsTheStreams()
{
    QFETCH(bool, synced);
    TransportRig rig;
    rig.transport->start(0.0);
    QVERIFY(rig.transport->isPlaying());
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    // Only a socket that drives the transport may stop it when the studio goes away; without the
    // sync the local transport must play on.
    if (synced)
        sync.enableTransportSync(true, false);

    HxVorbisEncoder encoder;
    RecordSink records;
    QVERIFY(encoder.open(&records, 2, 48000.0, 128000, true));
    encodeSignal(encoder, records, 48000, -1);
    const auto sendStream = [&] {
        int header = 0;
        for (const EncodedRecord &record : records.records) {
            const bool isHeader = record.kind == 2 && header < 3;
            deliver(sync, audioPacket(record.bytes, isHeader ? ++header : 0,
                                      quint32(record.startGranule)));
        }
    };
    sendStream();
    QVERIFY(sync.isAudioDecoderReady());
    QVERIFY(sync.audioTimeBuffer()->bufferedFrames() > 0);

    // Called directly, so the owner's notice, the transport and both streams can be checked right
    // after it returns.
    sync.peerDisconnected();
    QCOMPARE(owner.disconnected.load(), 1);
    QCOMPARE(rig.transport->isPlaying(), !synced);
    QVERIFY(!sync.isAudioDecoderReady());
    QCOMPARE(sync.audioTimeBuffer()->bufferedFrames(), 0);

    // Both decoders are open again: the next session's sound and pictures come through.
    sendStream();
    QVERIFY(sync.isAudioDecoderReady());
    QVERIFY(sync.audioTimeBuffer()->bufferedFrames() > 0);
    MediaSinkFake sink;
    HxVideoPacketBuilder builder(&sink);
    builder.setPicture(160, 120, 18);
    HxVpxEncoder video;
    video.configure(&builder, 160, 120, 18, 256000, false);
    QImage picture(160, 120, QImage::Format_RGB888);
    picture.fill(QColor(200, 40, 30));
    video.encodeImage(&picture, &builder);
    const QVector<QByteArray> frames = sink.packetsOfType(MediaPacketType::Video);
    QCOMPARE(frames.size(), 1);
    // Marked as a codec header, the frame is decoded at once rather than queued for its time.
    QByteArray frame = markedPacket(frames.first());
    // Byte 18 lies in the codec-header field of the packet's head, which was 0 for an ordinary
    // frame.
    frame[18] = 1;
    deliver(sync, frame);
    QVERIFY(sync.currentImage() != nullptr);
    QCOMPARE(sync.currentImage()->size(), QSize(160, 120));
}

// Rows that are not taken must be refused before decoding, since a few bytes of key frame can ask
// for a very large picture. An inter frame carries no size, so there is nothing to compare and it
// is let through.
void tst_HxSyncMediaSocket::keyFrameMustStateItsPacketSize_data()
{
    const QVector<QByteArray> frames = movingFrames(64, 48, 2);
    QVERIFY(frames.size() == 2 && FrameSink::isKeyFrame(frames[0]));
    const QByteArray key = frames[0];
    QVERIFY(!FrameSink::isKeyFrame(frames[1]));
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("taken");

    QTest::newRow("sizesAgree") << framePacket(key, 64, 48) << true;
    QTest::newRow("interFrameStatesNoSize") << framePacket(frames[1], 64, 48) << true;
    // 186 bytes that would decode to 11.6 megapixels.
    QTest::newRow("megapixelsInASmallPacket")
        << framePacket(withStatedSize(key, 2856, 4080), 64, 48) << false;
    // Smaller is refused as well: the sizes must be equal, not merely within what the packet says.
    QTest::newRow("smallerThanPacketSays")
        << framePacket(withStatedSize(key, 32, 24), 64, 48) << false;
    QTest::newRow("packetSaysNoSize") << framePacket(key, 0, 0) << false;
    // Frame and packet agree here, so only the cap on the side can refuse it.
    QTest::newRow("widerThanTheCap") << framePacket(
        withStatedSize(key, HxVpxDecoder::MaxSide + 1, 48), HxVpxDecoder::MaxSide + 1, 48)
                                     << false;
    // The size field runs to byte 9, so nine bytes end one short of it.
    QTest::newRow("keyHeadCutShort") << framePacket(key.left(9), 64, 48) << false;
    QByteArray noStartCode = key;
    // Byte 3 is the first of the three start code bytes that follow a VP8 key frame's 3-byte tag.
    noStartCode[3] = '\0';
    QTest::newRow("keyWithoutStartCode") << framePacket(noStartCode, 64, 48) << false;
}

void tst_HxSyncMediaSocket::keyFrameMustStateItsPacketSize()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, taken);
    RecordingOwner owner;
    // No transport: the decode thread leaves what was queued alone.
    HxSyncMediaSocket sync(&owner);
    deliver(sync, packet);
    // An ordinary frame is queued for its time, so being taken shows as one entry in the buffer.
    QCOMPARE(sync.videoTimeBuffer()->count(), taken ? 1 : 0);

    // A codec-header packet is decoded at once: the same check comes first.
    VideoPacket head;
    QVERIFY(VideoPacket::read(packet.constData(), packet.size(), &head));
    packet[18] = 1;
    deliver(sync, packet);
    // The lowest bit of the first payload byte is 0 for a key frame. The inter frame passes the
    // check but has no key frame before it to build on, so it yields no picture, and the
    // comparison below asks for both conditions.
    const bool key = !(uchar(packet.at(VideoPacket::HeadSize)) & 1);
    QImage *picture = sync.currentImage();
    QCOMPARE(picture != nullptr, taken && key);
    if (picture)
        QCOMPARE(picture->size(), QSize(head.width, head.height));
    QCOMPARE(owner.packets().size(), 0);
}

void tst_HxSyncMediaSocket::steadyPicturesNeedNoHeap()
{
#ifndef HAS_HEAP_HOOKS
    QSKIP("counts heap calls through the sanitizers' hooks");
#else
    // Static because hooks stay installed for the life of the process; a second run of the test
    // must not add another pair.
    static const bool hooked
        = __sanitizer_install_malloc_and_free_hooks(allocationHook, freeHook) != 0;
    QVERIFY(hooked);
    // The first 20 pictures let buffers grow to their lasting size, and only the steady state
    // after them has to do without the heap.
    constexpr int WarmUp = 20;
    constexpr int Counted = 40;
    QVector<QByteArray> packets;
    // Everything is encoded beforehand, so the encoder's own allocations fall outside the counted
    // part.
    for (const QByteArray &frame : movingFrames(160, 120, WarmUp + Counted))
        packets.append(framePacket(frame, 160, 120));
    QCOMPARE(packets.size(), WarmUp + Counted);

    HxTransport transport;
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    // The real hand-over: the studio's picture widget and a counter hear of every picture.
    HxDynamicImage widget(nullptr, &sync);
    widget.resize(160, 120);
    widget.show();
    QSignalSpy repaints(&widget, &HxDynamicImage::updateRequest);
    PictureCounter counter;
    sync.addFrameReceiver(&counter);
    for (int i = 0; i < packets.size(); ++i) {
        // The total is cleared before the switch goes on. The decode thread marks itself when it
        // hands on this picture, so its share counts from there, while this thread's share counts
        // from this very delivery.
        if (i == WarmUp) {
            counter.counting = true;
            s_heapCalls = 0;
            s_heapCounting = true;
        }
        // The socket thread's share: the packet's checks and its place in the buffer.
        t_heapCounted = i >= WarmUp;
        deliver(sync, packets[i]);
        // Unmarked before the waits, whose event handling and repainting may use the heap as they
        // like.
        t_heapCounted = false;
        // Sends one picture at a time: the next packet goes out only when this one has been handed
        // on, so the buffer never holds a backlog.
        QTRY_COMPARE_WITH_TIMEOUT(counter.pictures.load(), i + 1, WaitMs);
        // The widget repaints on this thread in between, as it would on the GUI thread.
        QTRY_VERIFY_WITH_TIMEOUT(repaints.count() > i, WaitMs);
    }
    // Counting ends before the receiver is taken off, so that clearing up does not count. The
    // receiver has to go while it still exists, as it is destroyed before the socket.
    s_heapCounting = false;
    counter.counting = false;
    sync.removeFrameReceiver(&counter);
    QVERIFY(sync.currentImage());
    QCOMPARE(s_heapCalls.load(), 0L);
#endif
}

// The prefill is 0.125 s in frames: 6000 at 48000, and 5512 at 44100 (5512.5 cut down). It lags
// one change behind: going to 44100 and back leaves 5512 although the video rate is 48000 again.
// Applying the delay afterwards brings the prefill up to date.
void tst_HxSyncMediaSocket::studioRateChange_data()
{
    QTest::addColumn<QVector<int>>("rates");
    QTest::addColumn<bool>("delayAfter");
    QTest::addColumn<int>("prefill");
    QTest::addColumn<double>("videoRate");

    // The buffer still holds the old rate when the delay is applied again; the packet's
    // own header brings the new one.
    QTest::newRow("48000to44100") << QVector<int>{44100} << false << 6000 << 44100.0;
    QTest::newRow("thenBackTo48000") << QVector<int>{44100, 48000} << false << 5512 << 48000.0;
    QTest::newRow("delayChangeUsesNewRate") << QVector<int>{44100} << true << 5512 << 44100.0;
    QTest::newRow("sameRateChangesNothing") << QVector<int>{48000} << false << 6000 << 48000.0;
}

void tst_HxSyncMediaSocket::studioRateChange()
{
    QFETCH(QVector<int>, rates);
    QFETCH(bool, delayAfter);
    QFETCH(int, prefill);
    QFETCH(double, videoRate);
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    QCOMPARE(sync.audioTimeBuffer()->prefillFrames(), 6000);
    for (int rate : rates) {
        QByteArray packet = audioPacket(QByteArray(40, '\0'), 0, 0);
        AudioPacket head;
        QVERIFY(AudioPacket::read(packet.constData(), packet.size(), &head));
        // The rate is written into the finished head, so the packet is marked anew before it is
        // delivered.
        head.sampleRate = quint32(rate);
        head.writeHead(packet.data());
        deliver(sync, markedPacket(packet));
    }
    if (delayAfter)
        sync.setPlayoutDelay(SyncMediaLimits::DefaultPlayoutDelay);
    QCOMPARE(sync.audioTimeBuffer()->prefillFrames(), prefill);
    QCOMPARE(sync.videoTimeBuffer()->sampleRate(), videoRate);
}

void tst_HxSyncMediaSocket::atMost25DecodesPerWakeUp()
{
    // More frames than one wake-up may decode, so 30 takes two: 25 and then 5.
    constexpr int Queued = 30;
    constexpr quint32 Due = 48000;
    const QVector<QByteArray> frames = movingFrames(64, 48, Queued);
    QCOMPARE(frames.size(), Queued);
    TransportRig rig;
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    StarvingCounter counter;
    counter.sync = &sync;
    sync.addFrameReceiver(&counter);
    sync.enableTransportSync(true, true);

    // A ready audio decoder, which a restart would close.
    HxVorbisEncoder encoder;
    RecordSink records;
    QVERIFY(encoder.open(&records, 2, 48000.0, 128000, true));
    encodeSignal(encoder, records, 4800, -1);
    QVERIFY(records.records.size() >= 3);
    // The first three records are the stream's headers, numbered from 1; they alone make the
    // decoder ready.
    for (int i = 0; i < 3; ++i)
        deliver(sync, audioPacket(records.records[i].bytes, i + 1, 0));
    QVERIFY(sync.isAudioDecoderReady());
    // Sets the block size that the underruns count in.
    std::vector<float> left(Block), right(Block);
    float *planes[2] = {left.data(), right.data()};
    int channels = 0;
    sync.readStudioAudio(planes, 2, 0, Block, &channels);

    // The studio plays while we stand: everything is held until the local transport starts.
    for (const QByteArray &frame : frames) {
        VideoPacket packet;
        packet.width = 64;
        packet.height = 48;
        // All frames carry the same position, so they fall due together and only the limit per
        // wake-up can split them.
        packet.position = Due;
        packet.transportFlags = TransportFlags::Playing;
        deliver(sync, markedPacket(packet.build(frame.constData(), frame.size())));
    }
    QCOMPARE(sync.videoTimeBuffer()->count(), Queued);
    // Three polling periods give the decode thread several chances to release a frame too early.
    QTest::qWait(3 * SyncMediaLimits::FlagPollMs);
    QCOMPARE(counter.pictures.load(), 0);

    rig.transport->requestStartAt(1.0);
    rig.tick();
    // Starting at 1.0 s puts the transport at frame 48000, exactly where the queued frames are
    // due.
    QCOMPARE(rig.transport->fillTimeInfo().samplePosition, double(Due));
    QTRY_COMPARE_WITH_TIMEOUT(counter.pictures.load(), Queued, WaitMs);
    // The restart asked for during the first picture waited for the next wake-up, which
    // came after the first 25 pictures.
    QCOMPARE(counter.picturesWhileReady.load(), SyncMediaLimits::VideoPerWakeUp);
    sync.removeFrameReceiver(&counter);
}

// A full application rather than the guiless kind, because one test shows a widget.
QTEST_MAIN(tst_HxSyncMediaSocket)
#include "tst_hxsyncmediasocket.moc"
