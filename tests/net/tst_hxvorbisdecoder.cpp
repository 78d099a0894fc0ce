/*
 * Encodes about two seconds of stereo once, then feeds the records to fresh decoders and checks
 * when a decoder becomes ready, what audio comes out and which errors reach its sink. Records 0 to
 * 2 are the codec headers and audio starts at record 3, so several slots feed the first three
 * before anything else. Others start with audio, cut records in pieces or damage the length field
 * to see how decoding recovers. The encoded records are shared, so a slot that needs different
 * bytes changes a copy.
 */
#include "net/codecs/hxvorbisdecoder.h"
#include "net/codecs/hxvorbisencoder.h"
#include "net/records/vorbispacketrecord.h"
#include "vorbisfakes.h"

#include <QTest>

#include <algorithm>
#include <limits>

// Qt Test runs initTestCase() before the other private slots; a slot whose name ends in _data
// supplies the rows for the slot of the same name without that ending.
class tst_HxVorbisDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clickLandsWhereStamped();
    void packetGapReportedOnce();
    void storedHeadersStandIn();
    void headerFallbackAfterPartialHeaders();
    void streamInfoWithBadRateBuildsNoHeaders_data();
    void streamInfoWithBadRateBuildsNoHeaders();
    void splitRecordsReassemble_data();
    void splitRecordsReassemble();
    void badRecordsAreDropped_data();
    void badRecordsAreDropped();
    void rejectedHeaderDropsPartialRecord();
    void recordHeadFieldByField();

private:
    static void feed(HxVorbisDecoder &decoder, const EncodedRecord &record, AudioSink &sink);
    static QByteArray recordWithLength(qint32 length, int bodyBytes);

    // Frame number of the click within the 96000 encoded frames; clickLandsWhereStamped() needs at
    // least 1000 decoded frames after it.
    static constexpr int ClickAt = 30011;
    QVector<EncodedRecord> m_records; // 3 headers, then about 2 s of audio
};

void tst_HxVorbisDecoder::initTestCase()
{
    RecordSink sink;
    HxVorbisEncoder encoder;
    QVERIFY(encoder.open(&sink, 2, 48000.0, 128000, true));
    encodeSignal(encoder, sink, 96000, ClickAt);
    m_records = sink.records;
    // Later slots use fixed indexes up to record 9. A failure here makes Qt Test skip them, so
    // they never index past the end.
    QVERIFY(m_records.size() > 20);
}

void tst_HxVorbisDecoder::feed(HxVorbisDecoder &decoder, const EncodedRecord &record,
                               AudioSink &sink)
{
    decoder.decode(record.bytes.constData(), record.bytes.size(), int(record.startGranule), &sink);
}

// The length in the head is independent of the bytes that follow, so a record can promise more
// than it holds: length 100 with bodyBytes 8 gives 40 bytes in all. The body is filler, not a
// codec packet.
QByteArray tst_HxVorbisDecoder::recordWithLength(qint32 length, int bodyBytes)
{
    QByteArray record(VorbisPacketRecord::HeaderSize + bodyBytes, '\x33');
    VorbisPacketRecord head;
    head.length = length;
    head.packetNumber = 0;
    head.writeHeader(reinterpret_cast<unsigned char *>(record.data()));
    return record;
}

void tst_HxVorbisDecoder::clickLandsWhereStamped()
{
    HxVorbisDecoder decoder;
    QVERIFY(decoder.open());
    AudioSink sink;
    for (const EncodedRecord &record : qAsConst(m_records))
        feed(decoder, record, sink);
    QVERIFY(decoder.isReady());
    QVERIFY(sink.errors.isEmpty());
    QCOMPARE(sink.channels, 2);
    QVERIFY(sink.samples.size() > std::size_t(ClickAt) + 1000);
    // Compares magnitudes, so a click decoded as a negative peak counts too. The index is checked
    // against a frame number, which needs one value per frame in sink.samples; interleaved stereo
    // would put the click near 60022.
    const auto loudest
        = std::max_element(sink.samples.begin(), sink.samples.end(),
                           [](float a, float b) { return std::abs(a) < std::abs(b); });
    const int at = int(loudest - sink.samples.begin());
    QVERIFY2(std::abs(at - ClickAt) <= 2, qPrintable(QString::number(at)));
}

void tst_HxVorbisDecoder::packetGapReportedOnce()
{
    HxVorbisDecoder decoder;
    decoder.open();
    AudioSink sink;
    for (int i = 0; i < 3; ++i)
        feed(decoder, m_records.at(i), sink);
    // One number is repeated and 7 is missing, yet exactly one PacketGap may come out; reporting
    // the repeat as well would make the error list too long.
    const qint64 numbers[] = {5, 6, 6, 8, 9};
    for (int i = 0; i < 5; ++i) {
        EncodedRecord record = m_records.at(3 + i);
        setPacketNumber(record.bytes, numbers[i]);
        feed(decoder, record, sink);
    }
    QCOMPARE(sink.errors, QVector<int>{IAudioDecoderPacketReceiver::PacketGap});
}

void tst_HxVorbisDecoder::storedHeadersStandIn()
{
    HxVorbisDecoder decoder;
    decoder.open();
    // Same settings as in initTestCase(): Vorbis audio packets decode only with the codebooks of
    // matching setup headers.
    decoder.makeHeaders(2, 48000.0, 128000, true);
    QCOMPARE(decoder.storedHeaderCount(), 3);
    AudioSink sink;
    feed(decoder, m_records.at(3), sink); // data before any header
    QVERIFY(decoder.isReady());
    QCOMPARE(sink.totalFrames, 0); // that packet's own audio is lost
    for (int i = 4; i < m_records.size(); ++i)
        feed(decoder, m_records.at(i), sink);
    QVERIFY(sink.totalFrames > 48000);
    QVERIFY(sink.errors.isEmpty());
}

void tst_HxVorbisDecoder::headerFallbackAfterPartialHeaders()
{
    // One in-band header was taken, then the stream broke off: the stored headers must go
    // into a fresh codec state, not onto the half-filled one.
    HxVorbisDecoder decoder;
    decoder.open();
    decoder.makeHeaders(2, 48000.0, 128000, true);
    AudioSink sink;
    feed(decoder, m_records.at(0), sink);
    QVERIFY(!decoder.isReady());
    feed(decoder, m_records.at(5), sink);
    QVERIFY(decoder.isReady());
    // Vorbis blocks overlap, so the first audio packet only primes the decoder and samples need a
    // further one.
    feed(decoder, m_records.at(6), sink);
    feed(decoder, m_records.at(7), sink);
    QVERIFY(sink.totalFrames > 0);
}

void tst_HxVorbisDecoder::streamInfoWithBadRateBuildsNoHeaders_data()
{
    QTest::addColumn<double>("rate");
    // NaN compares false with every bound, so a plain range test can let it through; 1e19 exceeds
    // the largest signed 64-bit integer, about 9.22e18.
    QTest::newRow("notANumber") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    QTest::newRow("negative") << -48000.0;
    QTest::newRow("huge") << 1e19;
}

// The rate of a peer's stream info reaches the encoder that builds the local headers.
void tst_HxVorbisDecoder::streamInfoWithBadRateBuildsNoHeaders()
{
    QFETCH(double, rate);
    HxVorbisDecoder decoder;
    decoder.open();
    // Good headers are stored first, so the count of 0 below shows that a failed makeHeaders()
    // also discards the earlier set.
    decoder.makeHeaders(2, 48000.0, 128000, true);
    decoder.makeHeaders(2, rate, 128000, true);
    QCOMPARE(decoder.storedHeaderCount(), 0);
    AudioSink sink;
    feed(decoder, m_records.at(3), sink);
    QVERIFY(!decoder.isReady());
}

void tst_HxVorbisDecoder::splitRecordsReassemble_data()
{
    // The cut is the number of bytes in the first call. 1 and 3 split the four-byte length, 20
    // splits the rest of the 32-byte head, 4 and 32 fall on borders, and 40 leaves eight packet
    // bytes in the first piece.
    QTest::addColumn<int>("cut");
    QTest::newRow("insideLengthAfter1") << 1;
    QTest::newRow("insideLengthAfter3") << 3;
    QTest::newRow("afterLength") << 4;
    QTest::newRow("insideHead") << 20;
    QTest::newRow("afterHead") << 32;
    QTest::newRow("insidePacket") << 40;
}

void tst_HxVorbisDecoder::splitRecordsReassemble()
{
    QFETCH(int, cut);
    HxVorbisDecoder whole;
    HxVorbisDecoder split;
    whole.open();
    split.open();
    AudioSink wholeSink;
    AudioSink splitSink;
    for (const EncodedRecord &record : qAsConst(m_records)) {
        feed(whole, record, wholeSink);
        // Every record in two pieces; the second piece also carries a copy of nothing else.
        const int at = std::min(cut, int(record.bytes.size()) - 1);
        // The clamp keeps at least one byte for the second call: with cut 40, a 36-byte record is
        // cut at 35.
        split.decode(record.bytes.constData(), at, int(record.startGranule), &splitSink);
        split.decode(record.bytes.constData() + at, record.bytes.size() - at,
                     int(record.startGranule), &splitSink);
    }
    QVERIFY(split.isReady());
    QVERIFY(splitSink.errors.isEmpty());
    QCOMPARE(splitSink.totalFrames, wholeSink.totalFrames);
    // Exact equality is right here, without a tolerance: the codec must see the same packets
    // either way.
    QVERIFY(splitSink.samples == wholeSink.samples);

    // Two records in one call decode like two calls.
    HxVorbisDecoder joined;
    joined.open();
    AudioSink joinedSink;
    // The second pair joins the last header (record 2) to the first audio record (3), so one call
    // crosses that border. An odd last record is left out.
    for (int i = 0; i + 1 < m_records.size(); i += 2) {
        const QByteArray both = m_records.at(i).bytes + m_records.at(i + 1).bytes;
        joined.decode(both.constData(), both.size(), int(m_records.at(i).startGranule),
                      &joinedSink);
    }
    QVERIFY(joined.isReady());
    QVERIFY(joinedSink.totalFrames > 0);
}

void tst_HxVorbisDecoder::badRecordsAreDropped_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<bool>("waitsForRest");
    QTest::newRow("lengthZero") << recordWithLength(0, 8) << false;
    QTest::newRow("lengthNegative") << recordWithLength(-5, 8) << false;
    QTest::newRow("lengthAboveLimit") << recordWithLength(30001, 8) << false;
    QTest::newRow("lengthHuge") << recordWithLength(0x7fffffff, 8) << false;
    // 40 bytes arrive of the 132 promised, so this is an unfinished record and not a refused one.
    QTest::newRow("lengthLargerThanRecord") << recordWithLength(100, 8) << true;
}

void tst_HxVorbisDecoder::badRecordsAreDropped()
{
    QFETCH(QByteArray, bad);
    QFETCH(bool, waitsForRest);
    HxVorbisDecoder decoder;
    decoder.open();
    AudioSink sink;
    for (int i = 0; i < 3; ++i)
        feed(decoder, m_records.at(i), sink);
    QVERIFY(decoder.isReady());
    decoder.decode(bad.constData(), bad.size(), 0, &sink);
    if (waitsForRest) {
        // A short record waits for its rest; a new stream starts with a reopen, as the
        // receive side does on a new header.
        decoder.close();
        // Without the reopen, the 92 missing bytes would be taken out of the next records and
        // their framing lost.
        decoder.open();
        for (int i = 0; i < 3; ++i)
            feed(decoder, m_records.at(i), sink);
    }
    // A refused length costs only its own call: the stream goes on.
    for (int i = 3; i < 10; ++i)
        feed(decoder, m_records.at(i), sink);
    QVERIFY(decoder.isReady());
    QVERIFY(sink.totalFrames > 0);
    // A refused length is dropped silently; the sink hears nothing of it.
    QVERIFY(sink.errors.isEmpty());
}

void tst_HxVorbisDecoder::rejectedHeaderDropsPartialRecord()
{
    HxVorbisDecoder decoder;
    decoder.open();
    AudioSink sink;
    // A well-framed record that is no header, followed by half of another record.
    const QByteArray junk = recordWithLength(8, 8) + m_records.at(4).bytes.left(20);
    // Bytes 40 to 59 are the unfinished record. If they outlived the rejected header, the first
    // real header would be read as their continuation.
    decoder.decode(junk.constData(), junk.size(), 0, &sink);
    for (const EncodedRecord &record : qAsConst(m_records))
        feed(decoder, record, sink);
    QVERIFY(decoder.isReady());
    QVERIFY(sink.totalFrames > 48000);
}

void tst_HxVorbisDecoder::recordHeadFieldByField()
{
    VorbisPacketRecord head;
    head.length = 0x1234;
    head.beginOfStream = 1;
    head.endOfStream = 0;
    head.granulePosition = 0x0102030405060708LL;
    head.packetNumber = -2;
    unsigned char bytes[VorbisPacketRecord::HeaderSize];
    // The fill value exposes any byte that writeHeader() leaves untouched, such as the four zero
    // bytes at offset 12.
    std::memset(bytes, 0xEE, sizeof bytes);
    head.writeHeader(bytes);
    // Little-endian layout: length at 0, begin flag at 4, end flag at 8, zeros at 12, granule
    // position at 16, packet number at 24. The -2 becomes FE followed by seven FF.
    const unsigned char expected[]
        = {0x34, 0x12, 0, 0, 1, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0,
           8,    7,    6, 5, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    QCOMPARE(QByteArray(reinterpret_cast<char *>(bytes), 32),
             QByteArray(reinterpret_cast<const char *>(expected), 32));
    VorbisPacketRecord read;
    // 3 bytes cannot even hold the length; 31 is one short of the whole head.
    QCOMPARE(VorbisPacketRecord::readHeader(bytes, 3, &read),
             VorbisPacketRecord::ReadStatus::TooShort);
    QCOMPARE(VorbisPacketRecord::readHeader(bytes, 31, &read),
             VorbisPacketRecord::ReadStatus::TooShort);
    QCOMPARE(VorbisPacketRecord::readHeader(bytes, 32, &read), VorbisPacketRecord::ReadStatus::Ok);
    QCOMPARE(read.granulePosition, head.granulePosition);
    QCOMPARE(read.packetNumber, qint64(-2));
}

// Runs the slots under QCoreApplication, without a GUI. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_HxVorbisDecoder)
#include "tst_hxvorbisdecoder.moc"
