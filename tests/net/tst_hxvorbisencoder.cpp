/*
 * Checks how the encoder picks its bitrate, which sample rates it opens at, and how it wraps codec
 * packets into numbered records for a sink. A successful open() delivers three header records at
 * once, so record counts reveal whether the encoder opened or reopened. Audio records then
 * continue the same packet numbers and granule positions. Oversized and empty packets go straight
 * to emitPacket(), without opening the codec.
 */
#include "net/codecs/hxvorbisencoder.h"
#include "net/records/vorbispacketrecord.h"
#include "vorbisfakes.h"

#include <QTest>

#include <limits>

// Reaches the record wrapping with packets the codec would rarely make.
class PacketEmitter : public HxVorbisEncoder
{
public:
    using HxVorbisEncoder::emitPacket;
};

class tst_HxVorbisEncoder : public QObject
{
    Q_OBJECT

private slots:
    void roundsToManagedRate_data();
    void roundsToManagedRate();
    void openAtSampleRate_data();
    void openAtSampleRate();
    void setBitrateClampsAndReopens();
    void headersThenAudio();
    void packetTooLongForRecordIsDropped_data();
    void packetTooLongForRecordIsDropped();
};

void tst_HxVorbisEncoder::roundsToManagedRate_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("rounded");
    // Requests round up to the next supported rate, so 48001 already gives 64000. Above the top
    // rate there is nothing to round up to, and 1536000 falls back to 384000.
    QTest::newRow("20kUpTo48k") << 20000 << 48000;
    QTest::newRow("exact48k") << 48000 << 48000;
    QTest::newRow("justAbove48k") << 48001 << 64000;
    QTest::newRow("80kTo96k") << 80000 << 96000;
    QTest::newRow("100kTo128k") << 100000 << 128000;
    QTest::newRow("150kTo192k") << 150000 << 192000;
    QTest::newRow("200kTo256k") << 200000 << 256000;
    QTest::newRow("exact320k") << 320000 << 320000;
    QTest::newRow("330kTo384k") << 330000 << 384000;
    QTest::newRow("1536kTo384k") << 1536000 << 384000;
}

void tst_HxVorbisEncoder::roundsToManagedRate()
{
    QFETCH(int, requested);
    QFETCH(int, rounded);
    QCOMPARE(HxVorbisEncoder::roundBitrate(requested), rounded);
    RecordSink sink;
    HxVorbisEncoder encoder;
    // Opens with the unrounded request to prove that open() applies the same rounding as the
    // static function.
    QVERIFY(encoder.open(&sink, 2, 48000.0, requested, true));
    QCOMPARE(encoder.bitrate(), rounded);
}

void tst_HxVorbisEncoder::openAtSampleRate_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("opens");
    QTest::newRow("44.1k") << 44100.0 << true;
    QTest::newRow("48k") << 48000.0 << true;
    // Common sample rates can be refused too: the codec needs a managed mode for this mix of
    // channels, rate and bitrate.
    QTest::newRow("88.2kHasNoManagedRate") << 88200.0 << false;
    QTest::newRow("96kHasNoManagedRate") << 96000.0 << false;
    QTest::newRow("notANumber") << std::numeric_limits<double>::quiet_NaN() << false;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << false;
    QTest::newRow("minusInfinite") << -std::numeric_limits<double>::infinity() << false;
    QTest::newRow("zero") << 0.0 << false;
    // Finite, but far beyond what any integer type can hold, so a check for infinity alone would
    // not stop it.
    QTest::newRow("beyondAnyLong") << 1e300 << false;
}

void tst_HxVorbisEncoder::openAtSampleRate()
{
    QFETCH(double, rate);
    QFETCH(bool, opens);
    RecordSink sink;
    HxVorbisEncoder encoder;
    QCOMPARE(encoder.open(&sink, 2, rate, 128000, true), opens);
    QCOMPARE(encoder.isOpen(), opens);
    QCOMPARE(encoder.lastError() != 0, !opens);
    // The headers come from open() itself, before any audio; a failed open must not leave some of
    // them in the sink.
    QCOMPARE(sink.records.size(), opens ? 3 : 0);
    // A failed encoder stays usable: encoding does nothing, closing twice is harmless.
    encodeSignal(encoder, sink, 4096, -1);
    if (!opens)
        QVERIFY(sink.records.isEmpty());
    encoder.close();
    encoder.close();
}

void tst_HxVorbisEncoder::setBitrateClampsAndReopens()
{
    // setBitrate() takes no sink, yet its new headers arrive here, so the encoder keeps the
    // pointer given to open(). The sink is declared first and so outlives the encoder.
    RecordSink sink;
    HxVorbisEncoder encoder;
    encoder.setBitrate(256000); // closed: ignored
    QVERIFY(encoder.open(&sink, 2, 48000.0, 128000, true));
    encoder.setBitrate(100000); // rounds to the rate in use: no reopen
    QCOMPARE(sink.records.size(), 3);
    encoder.setBitrate(1600000);
    QCOMPARE(encoder.bitrate(), 384000);
    QCOMPARE(sink.records.size(), 6); // reopened, headers again
    // Below the lowest rate the request is raised to 48000, the counterpart of the 384000 ceiling.
    encoder.setBitrate(1000);
    QCOMPARE(encoder.bitrate(), 48000);
}

void tst_HxVorbisEncoder::headersThenAudio()
{
    RecordSink sink;
    HxVorbisEncoder encoder;
    QVERIFY(encoder.open(&sink, 2, 48000.0, 128000, true));
    encodeSignal(encoder, sink, 48000, 1000);
    QVERIFY(sink.records.size() > 10);
    qint64 previousGranule = 0;
    for (int i = 0; i < sink.records.size(); ++i) {
        const EncodedRecord &record = sink.records.at(i);
        VorbisPacketRecord head;
        QCOMPARE(VorbisPacketRecord::readHeader(
                     reinterpret_cast<const unsigned char *>(record.bytes.constData()),
                     record.bytes.size(), &head),
                 VorbisPacketRecord::ReadStatus::Ok);
        QCOMPARE(record.bytes.size(), VorbisPacketRecord::HeaderSize + head.length);
        // Headers and audio share one count from 0, so the first audio record is number 3. A
        // receiver can then spot a lost packet from the number alone.
        QCOMPARE(head.packetNumber, qint64(i));
        QCOMPARE(head.beginOfStream != 0, i == 0);
        QCOMPARE(record.kind, i < 3 ? int(IAudioEncoderPacketReceiver::CodecHeader)
                                    : int(IAudioEncoderPacketReceiver::Audio));
        // Each packet starts where the previous one ended.
        QCOMPARE(record.startGranule, previousGranule);
        // A granule position marks the end of a packet, so its length is the difference to the
        // previous one: ends at 1024 and 2048 make the second record start at 1024 with 1024
        // samples. Headers end at 0 and hold none.
        QCOMPARE(qint64(record.samples), head.granulePosition - record.startGranule);
        previousGranule = head.granulePosition;
    }
}

void tst_HxVorbisEncoder::packetTooLongForRecordIsDropped_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("delivered");
    // The limit itself is still allowed. An empty packet is dropped and counted just like one that
    // is too long.
    QTest::newRow("atLimit") << VorbisPacketRecord::MaxPacketBytes << true;
    QTest::newRow("oneOver") << VorbisPacketRecord::MaxPacketBytes + 1 << false;
    QTest::newRow("farOver") << 200000 << false;
    QTest::newRow("empty") << 0 << false;
}

void tst_HxVorbisEncoder::packetTooLongForRecordIsDropped()
{
    QFETCH(int, bytes);
    QFETCH(bool, delivered);
    // The extra byte keeps data() from being null in the empty row, so that row tests the size and
    // not the pointer.
    std::vector<unsigned char> payload(std::size_t(bytes) + 1, 0x5A);
    ogg_packet packet{};
    packet.packet = payload.data();
    packet.bytes = bytes;
    packet.granulepos = 4096;
    packet.packetno = 9;
    PacketEmitter encoder;
    RecordSink sink;
    encoder.emitPacket(packet, IAudioEncoderPacketReceiver::Audio, &sink);
    QCOMPARE(sink.records.size(), delivered ? 1 : 0);
    QCOMPARE(encoder.droppedPackets(), delivered ? 0 : 1);
    if (delivered) {
        QCOMPARE(sink.records.at(0).bytes.size(), VorbisPacketRecord::HeaderSize + bytes);
        // This encoder has emitted nothing before, so the packet starts at 0 and its granule
        // position of 4096 is also its sample count.
        QCOMPARE(sink.records.at(0).samples, 4096);
    }
}

QTEST_GUILESS_MAIN(tst_HxVorbisEncoder)
#include "tst_hxvorbisencoder.moc"
