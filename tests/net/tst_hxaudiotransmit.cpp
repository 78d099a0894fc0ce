#include "audiostreams.h"
#include "net/connection/hxaudiotransmit.h"
#include "net/records/audiopacket.h"
#include "net/records/audiostreaminfo.h"
#include "tests/shared/mediasinkfake.h"
#include "tests/shared/transportrig.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int Block = 256;

struct StereoBlock
{
    explicit StereoBlock(int frames, float value = 0.01f)
        : left(std::size_t(frames), value)
        , right(std::size_t(frames), -value)
    {}
    std::vector<float> left, right;
    float *planes[2] = {left.data(), right.data()};
};

QVector<AudioPacket> audioHeads(const MediaSinkFake &sink)
{
    QVector<AudioPacket> heads;
    for (const QByteArray &bytes : sink.packetsOfType(MediaPacketType::Audio)) {
        AudioPacket head;
        if (AudioPacket::read(bytes.constData(), bytes.size(), &head))
            heads.append(head);
    }
    return heads;
}

} // namespace

class tst_HxAudioTransmit : public QObject
{
    Q_OBJECT

private slots:
    void wireRecordsGoldenBytes()
    {
        AudioPacket head;
        head.header.length = 40;
        head.referencePosition = 0xFFFFFFF0u;
        head.referenceCounter = 0x01020304;
        head.startGranule = 0x0A0B0C0D;
        head.sampleRate = 44100;
        head.headerNumber = 2;
        head.transportFlags = 0x7702;
        char out[AudioPacket::HeadSize];
        head.writeHead(out);
        QCOMPARE(QByteArray(out, AudioPacket::HeadSize).toHex(), QByteArray("0001280000000000"
                                                                            "f0ffffff04030201"
                                                                            "0d0c0b0a44ac0000"
                                                                            "0500020002000277"));
        QCOMPARE(AudioPacket::signedPosition(0xFFFFFFF0u), qint64(-16));
        QCOMPARE(AudioPacket::signedPosition(0xFFFF0000u), qint64(0xFFFF0000u));

        AudioStreamInfo info;
        info.sampleRate = 48000.0;
        info.bitrate = 128000;
        QCOMPARE(info.toBytes().toHex(), QByteArray("0008200000000000"
                                                    "000000000070e740"
                                                    "00f4010002000500"
                                                    "0100000000000000"));
        AudioStreamInfo back;
        QVERIFY(!AudioStreamInfo::read(info.toBytes().constData(), 31, &back));
        QVERIFY(AudioStreamInfo::read(info.toBytes().constData(), 32, &back));
        QCOMPARE(back.sampleRate, 48000.0);
        QCOMPARE(back.bitrate, 128000u);
    }

    void headersNumberedThenData()
    {
        MediaSinkFake sink;
        HxAudioTransmit transmit(&sink);
        transmit.setAudioFormat(Block, 48000.0);
        transmit.setActive(true);
        QVERIFY(transmit.isTransmitting());
        const QVector<QByteArray> infos = sink.packetsOfType(MediaPacketType::AudioStreamInfo);
        QCOMPARE(infos.size(), 1);
        QCOMPARE(sink.packets().first(), infos.first()); // the info goes first

        StereoBlock block(Block);
        for (int i = 0; i < 64; ++i)
            QVERIFY(pushUntilTaken(transmit, block.planes, Block, i * Block));
        QTRY_VERIFY_WITH_TIMEOUT(audioHeads(sink).size() > 6, 30000);
        transmit.setActive(false);

        const QVector<AudioPacket> heads = audioHeads(sink);
        QCOMPARE(heads[0].headerNumber, quint16(1));
        QCOMPARE(heads[1].headerNumber, quint16(2));
        QCOMPARE(heads[2].headerNumber, quint16(3));
        for (int i = 3; i < heads.size(); ++i) {
            QCOMPARE(heads[i].headerNumber, quint16(0));
            QCOMPARE(heads[i].codec, quint16(5));
            QCOMPARE(heads[i].channels, quint16(2));
            QCOMPARE(heads[i].sampleRate, 48000u);
            QCOMPARE(int(heads[i].transportFlags & 0xC0), 0);
        }
        QVERIFY(sink.statuses().empty());
    }

    void formatChangeRestartsOnlyForANewRate_data()
    {
        QTest::addColumn<double>("startRate");
        QTest::addColumn<bool>("transmitting");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<double>("rate");
        // The rate of each stream sent, in order.
        QTest::addColumn<QStringList>("streams");
        QTest::newRow("lowerRateWhileTransmitting")
            << 48000.0 << true << Block << 44100.0 << QStringList{"48000", "44100"};
        QTest::newRow("higherRateWhileTransmitting")
            << 44100.0 << true << Block << 48000.0 << QStringList{"44100", "48000"};
        QTest::newRow("blockSizeAloneKeepsTheStream")
            << 48000.0 << true << 2 * Block << 48000.0 << QStringList{"48000"};
        QTest::newRow("newRateBeforeTheStart")
            << 48000.0 << false << Block << 44100.0 << QStringList{"44100"};
    }

    // The audio system changes its format as it does: no block comes while the driver takes
    // the new rate and the format is passed on. Every stream the studio gets begins with its
    // own info and codec headers, and all of them, and every packet, name one rate.
    void formatChangeRestartsOnlyForANewRate()
    {
        QFETCH(double, startRate);
        QFETCH(bool, transmitting);
        QFETCH(int, blockSize);
        QFETCH(double, rate);
        QFETCH(QStringList, streams);
        TransportRig rig;
        rig.driver.setRate(startRate);
        MediaSinkFake sink;
        HxAudioTransmit transmit(&sink);
        transmit.setAudioFormat(Block, startRate);
        std::int64_t position = 0;
        const auto sendBlocks = [&](int frames) {
            StereoBlock block(frames);
            const int before = sink.packetsOfType(MediaPacketType::Audio).size();
            for (int i = 0; i < 64; ++i, position += frames)
                QVERIFY(pushUntilTaken(transmit, block.planes, frames, position));
            // Sound of these blocks, not only codec headers, has left the encoder.
            QTRY_VERIFY_WITH_TIMEOUT(sink.packetsOfType(MediaPacketType::Audio).size() > before + 3,
                                     30000);
        };
        if (transmitting) {
            transmit.setActive(true);
            sendBlocks(Block);
            if (QTest::currentTestFailed())
                return;
        }
        rig.driver.setRate(rate);
        transmit.setAudioFormat(blockSize, rate);
        QCOMPARE(transmit.isTransmitting(), transmitting);
        transmit.setActive(true);
        QVERIFY(transmit.isTransmitting());
        sendBlocks(blockSize);
        if (QTest::currentTestFailed())
            return;
        transmit.setActive(false);

        const QVector<ReceivedStream> received = receivedStreams(sink.packets());
        for (const ReceivedStream &stream : received) {
            const QString fault = streamFault(stream);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        QCOMPARE(streamRates(received), streams);
        QVERIFY(sink.statuses().empty());
    }

    // The studio goes to a rate the encoder does not take and comes back: the transmission
    // fails there, once reported, and runs again at the rate it came back to.
    void transmissionResumesAfterAnUnusableRate()
    {
        TransportRig rig;
        MediaSinkFake sink;
        HxAudioTransmit transmit(&sink);
        transmit.setAudioFormat(Block, 48000.0);
        transmit.setActive(true);
        QVERIFY(transmit.isTransmitting());
        rig.driver.setRate(96000.0);
        transmit.setAudioFormat(Block, 96000.0);
        QVERIFY(!transmit.isTransmitting());
        QCOMPARE(sink.statusCount(TransmitStatus::Category, TransmitStatus::EncoderOpenFailed), 1);
        rig.driver.setRate(48000.0);
        transmit.setAudioFormat(Block, 48000.0);
        QVERIFY(transmit.isTransmitting());
        StereoBlock block(Block);
        for (int i = 0; i < 64; ++i)
            QVERIFY(pushUntilTaken(transmit, block.planes, Block, i * Block));
        QTRY_VERIFY_WITH_TIMEOUT(receivedStreams(sink.packets()).last().audio.size() > 6, 30000);
        transmit.setActive(false);
        const QVector<ReceivedStream> received = receivedStreams(sink.packets());
        QCOMPARE(streamRates(received), (QStringList{"48000", "96000", "48000"}));
        QVERIFY(received[1].audio.isEmpty());
        const QString fault = streamFault(received.last());
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // The driver may run at a new rate before the audio system passes it on, while blocks of
    // the running stream are still encoded: their packets go on naming the stream's rate.
    void packetsNameTheStreamsRate()
    {
        TransportRig rig;
        MediaSinkFake sink;
        HxAudioTransmit transmit(&sink);
        transmit.setAudioFormat(Block, 48000.0);
        transmit.setActive(true);
        rig.driver.setRate(44100.0);
        StereoBlock block(Block);
        for (int i = 0; i < 64; ++i)
            QVERIFY(pushUntilTaken(transmit, block.planes, Block, i * Block));
        QTRY_VERIFY_WITH_TIMEOUT(audioHeads(sink).size() > 6, 30000);
        transmit.setActive(false);
        const QVector<ReceivedStream> received = receivedStreams(sink.packets());
        QCOMPARE(streamRates(received), QStringList{"48000"});
        const QString fault = streamFault(received.first());
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    void encoderOpenFailureReportedOncePerSession_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("sessions");
        QTest::newRow("88200") << 88200.0 << 1;
        QTest::newRow("96000") << 96000.0 << 1;
        QTest::newRow("96000TwoSessions") << 96000.0 << 2;
    }
    // The studio hears of every start that fails; the log and the person hear of it once a
    // session, not again with every block or every restart, but again in the next session,
    // which is silent again.
    void encoderOpenFailureReportedOncePerSession()
    {
        QFETCH(double, rate);
        QFETCH(int, sessions);
        MediaSinkFake sink;
        HxAudioTransmit transmit(&sink);
        transmit.setAudioFormat(Block, rate);
        for (int session = 1; session <= sessions; ++session) {
            // As the connection starts it.
            transmit.startSession();
            QVERIFY(!transmit.isTransmitting());
            QCOMPARE(sink.statusCount(TransmitStatus::Category, TransmitStatus::EncoderOpenFailed),
                     2 * session - 1);
            QCOMPARE(sink.statuses().back().value, 5u);
            QCOMPARE(sink.log().size(), session);
            QVERIFY(sink.log().last().contains(QString::number(rate)));
            QCOMPARE(audioHeads(sink).size(), 0);
            QCOMPARE(sink.shown().size(), session);
            QVERIFY(sink.shown().last().contains(QString::number(rate)));

            StereoBlock block(Block);
            for (int i = 0; i < 3; ++i)
                QCOMPARE(transmit.pushAudio(block.planes, 2, Block, i * Block, 1), 0);
            QTRY_COMPARE_WITH_TIMEOUT(
                sink.statusCount(TransmitStatus::Category, TransmitStatus::NotTransmitting),
                session, 5000);
            // Restarted within the session, as the studio's request restarts it, and given
            // another bit rate.
            transmit.setActive(false);
            transmit.setActive(true);
            QVERIFY(transmit.setBitrate(128 + 64 * session));
            QVERIFY(!transmit.isTransmitting());
            QCOMPARE(sink.statusCount(TransmitStatus::Category, TransmitStatus::EncoderOpenFailed),
                     2 * session);
            QCOMPARE(sink.log().size(), session);
            QCOMPARE(sink.shown().size(), session);
            // The connection ends.
            transmit.setActive(false);
        }
    }

    void largerBlockRebuildsQueueOnTransmitThread()
    {
        MediaSinkFake sink;
        HxAudioTransmit transmit(&sink);
        transmit.setAudioFormat(Block, 48000.0);
        QCOMPARE(transmit.queueItems(), 562);
        transmit.setActive(true);
        StereoBlock wide(2 * Block);
        QCOMPARE(transmit.pushAudio(wide.planes, 2, 2 * Block, 0, 1), 0);
        // Noted by the audio thread, reported by the owner's thread.
        QTRY_COMPARE_WITH_TIMEOUT(
            sink.statusCount(TransmitStatus::Category, TransmitStatus::BlockTooLarge), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(transmit.blockSize(), 2 * Block, 5000);
        QCOMPARE(transmit.queueItems(), 281);
        QCOMPARE(transmit.pushAudio(wide.planes, 2, 2 * Block, 2 * Block, 1), 2);
        transmit.setActive(false);
    }

    // The report timer ends with the transmission, but only after passing on what the last
    // blocks noted: no tick can run between this push and the stop.
    void reportNotedBeforeStopPassedOn()
    {
        MediaSinkFake sink;
        HxAudioTransmit transmit(&sink);
        transmit.setAudioFormat(Block, 48000.0);
        transmit.setActive(true);
        StereoBlock wide(2 * Block);
        QCOMPARE(transmit.pushAudio(wide.planes, 2, 2 * Block, 0, 1), 0);
        transmit.setActive(false);
        QTRY_COMPARE_WITH_TIMEOUT(
            sink.statusCount(TransmitStatus::Category, TransmitStatus::BlockTooLarge), 1, 5000);
    }

    void jumpWhilePlayingLoggedOnceAndReanchored()
    {
        MediaSinkFake sink;
        HxAudioTransmit transmit(&sink);
        transmit.setAudioFormat(Block, 48000.0);
        transmit.setActive(true);
        StereoBlock block(Block);
        std::int64_t position = 10000;
        for (int i = 0; i < 40; ++i, position += Block)
            QVERIFY(pushUntilTaken(transmit, block.planes, Block, position));
        position += 48000; // one second ahead
        for (int i = 0; i < 40; ++i, position += Block)
            QVERIFY(pushUntilTaken(transmit, block.planes, Block, position));
        QTRY_VERIFY_WITH_TIMEOUT(sink.log().contains("atm: jump"), 30000);
        // The newest packets carry the new anchor: block 40 at 10000 + 40 * 256 + 48000. The
        // wait is for the encoder to reach the blocks after the jump, however slowly it runs.
        const quint32 anchor = quint32(10000 + 40 * Block + 48000);
        const auto reachedJump = [&sink] {
            const QVector<AudioPacket> heads = audioHeads(sink);
            return !heads.isEmpty() && heads.last().referencePosition == anchor;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reachedJump(), 30000);
        transmit.setActive(false);
        QCOMPARE(sink.log().count("atm: jump"), 1);
        const AudioPacket last = audioHeads(sink).last();
        QCOMPARE(last.referencePosition, anchor);
        QCOMPARE(last.referenceCounter, quint32(40 * Block));
    }

    // Three periods lost mid-stream: the block after the gap is re-anchored at once, so every
    // packet from then on places its samples three periods later than the count alone would.
    void skippedPeriodsReanchorAtOnce()
    {
        MediaSinkFake sink;
        HxAudioTransmit transmit(&sink);
        transmit.setAudioFormat(Block, 48000.0);
        transmit.setActive(true);
        StereoBlock block(Block);
        constexpr std::int64_t Start = 10000;
        constexpr int Before = 40;
        constexpr int Skipped = 3;
        std::int64_t position = Start;
        for (int i = 0; i < Before; ++i, position += Block)
            QVERIFY(pushUntilTaken(transmit, block.planes, Block, position));
        position += Skipped * Block;
        for (int i = 0; i < 40; ++i, position += Block)
            QVERIFY(pushUntilTaken(transmit, block.planes, Block, position));
        QTRY_VERIFY_WITH_TIMEOUT(sink.log().join('\n').contains("frames skipped"), 30000);
        // The skip is counted as the block is pushed; the wait is for the encoder to reach it.
        const auto reachedGap = [&sink] {
            const QVector<AudioPacket> heads = audioHeads(sink);
            return !heads.isEmpty() && heads.last().referenceCounter >= quint32(Before * Block);
        };
        QTRY_VERIFY_WITH_TIMEOUT(reachedGap(), 30000);
        transmit.setActive(false);
        QCOMPARE(transmit.skippedFrames(), std::int64_t(Skipped * Block));
        QVERIFY(!sink.log().contains("atm: jump")); // a dropout is no locate

        // Offset from running count to transport position, before and after the gap, on
        // the audio packets (the codec headers carry no position).
        QVector<AudioPacket> heads = audioHeads(sink);
        heads.erase(std::remove_if(heads.begin(), heads.end(),
                                   [](const AudioPacket &head) { return head.headerNumber != 0; }),
                    heads.end());
        QVERIFY(!heads.isEmpty());
        const qint64 first
            = qint64(heads.first().referencePosition) - qint64(heads.first().referenceCounter);
        int after = 0;
        for (const AudioPacket &head : heads) {
            const qint64 offset = qint64(head.referencePosition) - qint64(head.referenceCounter);
            if (head.referenceCounter >= quint32(Before * Block)) {
                QCOMPARE(head.referenceCounter, quint32(Before * Block)); // the first block after
                QCOMPARE(offset, first + Skipped * Block);
                ++after;
            } else {
                QCOMPARE(offset, first);
            }
        }
        QVERIFY(after > 0);
    }

    // The audio thread pushes while the GUI thread rebuilds the queue for other block sizes
    // and the transmit thread reads blocks out of it.
    void rebuildWhileTransmittingStress()
    {
        MediaSinkFake sink;
        HxAudioTransmit transmit(&sink);
        transmit.setAudioFormat(1024, 48000.0);
        transmit.setActive(true);
        std::atomic<bool> stop{false};
        std::atomic<long> pushed{0};
        std::thread audio([&] {
            StereoBlock block(Block);
            std::int64_t position = 0;
            while (!stop.load()) {
                pushed.fetch_add(transmit.pushAudio(block.planes, 2, Block, position, 1) > 0);
                position += Block;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        for (int i = 0; i < 60; ++i) {
            transmit.setAudioFormat(i % 2 ? 512 : 1024, 48000.0);
            QTest::qWait(5);
        }
        // Blocks still flow once the rebuilding stops, however few got through meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(audioHeads(sink).size() > 3, 30000);
        stop.store(true);
        audio.join();
        transmit.setActive(false);
        QVERIFY(pushed.load() > 0);
    }
};

QTEST_GUILESS_MAIN(tst_HxAudioTransmit)
#include "tst_hxaudiotransmit.moc"
