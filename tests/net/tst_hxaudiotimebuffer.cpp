/*
 * Drives the audio time buffer through its whole path: a stream header and ramp blocks go in at
 * stream positions, a read with the local transport's time takes a block out, and the case checks
 * the samples, the messages logged and the transport. Cases on fill and prefill use a fixture
 * whose clock they move by hand. Cases on following the studio add a TransportRig: a read only
 * requests a start, stop or move, and the rig's tick carries it out. The last two cases run real
 * threads against one buffer to show that headers and stereo frames are never seen half written.
 */
#include "tests/shared/transportrig.h"
#include "timebufferfakes.h"

#include <QSignalSpy>
#include <QTest>

#include <random>
#include <thread>

namespace {

constexpr double Rate = 48000.0;
constexpr int Block = 256;

// What most cases start from: a buffer at 48 kHz with a message log and a clock the test
// moves, a ramp to write and a block to read.
struct Fixture
{
    // Declared ahead of the buffer, which is given its address, so the log is built first and
    // destroyed last.
    MessageLog log;
    ClockedTimeBuffer buffer{Rate, &log};
    // The ramp holds p + 1 on the left and -(p + 1) on the right at stream position p. Position 0
    // thus differs from silence, and a value read back tells where it was written.
    RampBlock ramp{4096};
    ReadBlock out{Block};
};

} // namespace

class tst_HxAudioTimeBuffer : public QObject
{
    Q_OBJECT

private slots:
    void emptyRead()
    {
        Fixture f;
        MessageLog &log = f.log;
        ClockedTimeBuffer &buffer = f.buffer;
        ReadBlock &out = f.out;
        const TransportTimeInfo info = timeAt(0, 0);
        // An empty buffer still returns the full frame count, with silence in the block, unlike
        // the mismatch and overflow cases, where read returns 0.
        QCOMPARE(out.read(buffer, &info), Block);
        QVERIFY(out.silent());
        QCOMPARE(log.count(IAudioTimeBufferMessageReceiver::Underrun), 1);
    }

    void prefillAfterReset()
    {
        Fixture f;
        MessageLog &log = f.log;
        ClockedTimeBuffer &buffer = f.buffer;
        RampBlock &ramp = f.ramp;
        ReadBlock &out = f.out;
        // 6000 frames are an eighth of a second at 48 kHz. One ramp block (4096) is short of that
        // and two (8192) are enough.
        QCOMPARE(buffer.prefillFrames(), 6000);
        const TransportTimeInfo info = timeAt(0, 0);
        QVERIFY(ramp.writeTo(buffer, 0));
        out.read(buffer, &info);
        QVERIFY(out.silent()); // 4096 of 6000
        QVERIFY(ramp.writeTo(buffer, 4096));
        out.read(buffer, &info);
        QCOMPARE(out.left[0], 1.0f); // free-running from the oldest sample
        QCOMPARE(out.right[Block - 1], -float(Block));
        // A reset brings the prefill wait back: the single block written next is 4096 of 6000
        // again, so the read is silent. Both silent reads are logged as underruns, which makes the
        // count 2.
        buffer.reset();
        QVERIFY(ramp.writeTo(buffer, 8192));
        out.read(buffer, &info);
        QVERIFY(out.silent());
        QCOMPARE(log.count(IAudioTimeBufferMessageReceiver::Underrun), 2);
    }

    void rateMismatch()
    {
        Fixture f;
        MessageLog &log = f.log;
        ClockedTimeBuffer &buffer = f.buffer;
        RampBlock &ramp = f.ramp;
        ReadBlock &out = f.out;
        buffer.takeStreamHeader(streamHeader(0, 0, 0, 44100));
        buffer.setPrefill(0.0);
        QVERIFY(ramp.writeTo(buffer, 0));
        const TransportTimeInfo info = timeAt(0, 0, 48000.0);
        // Read twice because the mismatch is reported on each read, not just the first. The
        // prefill is off, so waiting for it cannot be the cause of the silence.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(out.read(buffer, &info), 0);
            QVERIFY(out.silent());
        }
        QCOMPARE(log.count(IAudioTimeBufferMessageReceiver::SampleRateMismatch), 2);
        QCOMPARE(log.localRate, 48000.0);
        QCOMPARE(log.streamRate, 44100.0);
    }

    // The fill limit is maxFill times the rate, at first 0.5 * 48000 = 24000 frames. Each overflow
    // empties the buffer and raises maxFill by 0.05; quiet time on the clock lowers it again by
    // the same step, but not below 0.5.
    void overflowAndDecay()
    {
        Fixture f;
        MessageLog &log = f.log;
        ClockedTimeBuffer &buffer = f.buffer;
        RampBlock &ramp = f.ramp;
        ReadBlock &out = f.out;
        const TransportTimeInfo info = timeAt(0, 0);
        const auto fill = [&](int blocks) {
            for (int i = 0; i < blocks; ++i)
                QVERIFY(ramp.writeTo(buffer, std::uint32_t(i * 4096)));
        };
        fill(6); // 24576 > 24000 frames
        // The writes were all accepted; it is this read that returns 0 and leaves the buffer
        // empty.
        QCOMPARE(out.read(buffer, &info), 0);
        QVERIFY(out.silent());
        QCOMPARE(log.count(IAudioTimeBufferMessageReceiver::Overflow), 1);
        QCOMPARE(buffer.bufferedFrames(), 0);
        QVERIFY(qFuzzyCompare(buffer.maxFill(), 0.55));
        // 5000 is too short for a decay step, so the limit is still 0.55 * 48000 = 26400 and the
        // next overflow raises it to 0.60. With a decay in between it would end at 0.55.
        buffer.now += 5000;
        fill(7); // 28672 > 26400
        QCOMPARE(out.read(buffer, &info), 0);
        QVERIFY(qFuzzyCompare(buffer.maxFill(), 0.60));
        // Long enough for one step down, from 0.60 to 0.55. Two blocks (8192 frames) stay below
        // the limit and cover the prefill.
        buffer.now += 21000;
        fill(2);
        QCOMPARE(out.read(buffer, &info), Block);
        QVERIFY(qFuzzyCompare(buffer.maxFill(), 0.55));
        buffer.now += 21000;
        out.read(buffer, &info);
        QVERIFY(qFuzzyCompare(buffer.maxFill(), 0.5));
        // Already at the lower bound, so another wait must change nothing.
        buffer.now += 21000;
        out.read(buffer, &info);
        QVERIFY(qFuzzyCompare(buffer.maxFill(), 0.5));
        QCOMPARE(log.count(IAudioTimeBufferMessageReceiver::Overflow), 2);
    }

    // Synced to a playing studio (stream position = 100000 + item position): a local
    // position past the item's start skips its late part; one before it leads in with silence.
    void syncSkipsLatePartOrLeadsIn_data()
    {
        QTest::addColumn<double>("local");
        QTest::addColumn<int>("firstSound");
        QTest::addColumn<float>("firstValue");
        // Local 101000 is item position 1000, whose ramp value is 1001. Local 99700 lies 300
        // samples before the item, so its first sample, 1, comes at index 300.
        QTest::newRow("late") << 101000.0 << 0 << 1001.0f;
        QTest::newRow("leadIn") << 99700.0 << 300 << 1.0f;
    }

    void syncSkipsLatePartOrLeadsIn()
    {
        QFETCH(double, local);
        QFETCH(int, firstSound);
        QFETCH(float, firstValue);
        Fixture f;
        f.buffer.takeStreamHeader(streamHeader(100000, 0, TransportFlags::Playing));
        f.buffer.setPrefill(0.0);
        QVERIFY(f.ramp.writeTo(f.buffer, 0));
        const TransportTimeInfo info = timeAt(local, TransportFlags::Playing);
        // The lead-in of 300 samples is longer than the fixture's block of 256, so a wider block
        // is needed to reach the sound.
        ReadBlock wide(512);
        QCOMPARE(wide.read(f.buffer, &info), 512);
        for (int i = 0; i < firstSound; ++i)
            QCOMPARE(wide.left[std::size_t(i)], 0.0f);
        QCOMPARE(wide.left[std::size_t(firstSound)], firstValue);
        // The last frame proves the ramp runs on without a gap: -(1001 + 511) = -1512 when late,
        // -(1 + 211) = -212 after the lead-in.
        QCOMPARE(wide.right[511], -(firstValue + float(511 - firstSound)));
        // Lead-in silence is intended and must not be counted as an underrun.
        QCOMPARE(f.log.count(IAudioTimeBufferMessageReceiver::Underrun), 0);
    }

    void studioStartsLocalStopped()
    {
        Fixture f;
        ClockedTimeBuffer &buffer = f.buffer;
        RampBlock &ramp = f.ramp;
        ReadBlock &out = f.out;
        // The buffer is never handed the rig, yet its reads raise requests on the rig's transport,
        // so the rig has to exist before the first read.
        TransportRig rig;
        buffer.setSyncMode(true, true);
        buffer.setPrefill(0.0);
        buffer.takeStreamHeader(streamHeader(200000, 0, TransportFlags::Playing));
        QVERIFY(ramp.writeTo(buffer, 0));
        const TransportTimeInfo stopped = timeAt(rig.transport->samplePosition(), 0);
        out.read(buffer, &stopped);
        QVERIFY(out.silent());
        QVERIFY(rig.transport->isStartPending());
        QVERIFY(buffer.isFollowing());
        // The read leaves the start pending; the transport plays only after this tick.
        rig.tick();
        QVERIFY(rig.transport->isPlaying());
        // Started at the studio's position less the latency (6000 samples).
        QVERIFY(qAbs(rig.transport->samplePosition() - 194000) <= 1);
        // Following now: more studio audio asks for nothing more.
        buffer.takeStreamHeader(streamHeader(200000, 0, TransportFlags::Playing));
        QVERIFY(ramp.writeTo(buffer, 0));
        // The local position trails the studio's 200000 by exactly the latency of 6000. That
        // counts as in step, so the read must not request another start.
        const TransportTimeInfo playing = timeAt(194000, TransportFlags::Playing);
        out.read(buffer, &playing);
        QVERIFY(!rig.transport->isStartPending());
        rig.tick();
        QVERIFY(qAbs(rig.transport->samplePosition() - 194000) <= 1);
    }

    void studioTwoSecondsApart()
    {
        Fixture f;
        ClockedTimeBuffer &buffer = f.buffer;
        RampBlock &ramp = f.ramp;
        ReadBlock &out = f.out;
        TransportRig rig;
        // Puts the local transport into play first, so the buffer has to move a running transport
        // instead of starting a stopped one.
        rig.transport->requestStartAt(1.0);
        rig.tick();
        QVERIFY(rig.transport->isPlaying());
        buffer.setSyncMode(true, true);
        buffer.setPrefill(0.0);
        const std::int64_t local = rig.transport->samplePosition();
        buffer.takeStreamHeader(
            streamHeader(local + 2 * std::int64_t(Rate), 0, TransportFlags::Playing));
        QVERIFY(ramp.writeTo(buffer, 0));
        const TransportTimeInfo info = timeAt(double(local), TransportFlags::Playing);
        out.read(buffer, &info);
        rig.tick();
        // The move covers the whole distance, 2 * 48000 = 96000 samples. No latency is taken off
        // here, unlike the start from a stopped transport.
        QVERIFY(qAbs(rig.transport->samplePosition() - (local + 96000)) <= 1);
    }

    void studioStopsLocalPlaying()
    {
        Fixture f;
        ClockedTimeBuffer &buffer = f.buffer;
        RampBlock &ramp = f.ramp;
        ReadBlock &out = f.out;
        TransportRig rig;
        rig.transport->requestStartAt(1.0);
        rig.tick();
        buffer.setSyncMode(true, true);
        buffer.setPrefill(0.0);
        // Flags of 0 describe a stopped studio, at the same position the local transport plays
        // from, so only the play state differs.
        buffer.takeStreamHeader(streamHeader(48000, 0, 0));
        QVERIFY(ramp.writeTo(buffer, 0));
        const TransportTimeInfo info = timeAt(48000, TransportFlags::Playing);
        QCOMPARE(out.read(buffer, &info), Block);
        QVERIFY(out.silent());
        // The block just written is dropped, not kept for later, while the read still returns a
        // full silent block.
        QCOMPARE(buffer.bufferedFrames(), 0);
        rig.tick();
        QVERIFY(!rig.transport->isPlaying());
    }

    void restartWindowPlaysSilence()
    {
        Fixture f;
        ClockedTimeBuffer &buffer = f.buffer;
        RampBlock &ramp = f.ramp;
        ReadBlock &out = f.out;
        // A restarted stream is silent for its first half second (24000 samples).
        buffer.setPrefill(0.0);
        buffer.takeStreamHeader(streamHeader(0, 0, 0x40));
        const TransportTimeInfo info = timeAt(0, 0);
        // A block is silenced as a whole by its start position. The one at 24000 is still inside
        // the window, the one at 24001 is the first outside it.
        QVERIFY(ramp.writeTo(buffer, 0));
        QVERIFY(ramp.writeTo(buffer, 24000));
        QVERIFY(ramp.writeTo(buffer, 24001));
        // 2 * 4096 / 256 = 32 reads use up the two silenced blocks, so the next read starts with
        // the third, whose first value is 24001 + 1.
        for (int i = 0; i < 2 * 4096 / Block; ++i) {
            QCOMPARE(out.read(buffer, &info), Block);
            QVERIFY(out.silent());
        }
        out.read(buffer, &info);
        QCOMPARE(out.left[0], 24002.0f);
    }

    void recordFollowSetsRecordOnlyOnChange()
    {
        TransportRig rig;
        rig.transport->setRecordOffOnStop(false);
        MessageLog log;
        HxAudioTimeBuffer buffer(Rate, &log);
        buffer.setRecordFollow(true);
        buffer.setPrefill(0.0);
        QGuiValue *record = rig.transport->value(TransportValue::Record);
        // Counts changes of the value, so that setting it again with every read would show up.
        QSignalSpy changes(record, &QGuiValue::valueChangedSignal);
        RampBlock ramp(Block);
        ReadBlock out(Block);
        const TransportTimeInfo info = timeAt(0, 0);
        // Four reads with the same flags make up one run, and each run may change the value once
        // at most.
        const auto readRun = [&](quint16 flags) {
            buffer.takeStreamHeader(streamHeader(0, 0, flags));
            for (int i = 0; i < 4; ++i) {
                QVERIFY(ramp.writeTo(buffer, std::uint32_t(i * Block)));
                QCOMPARE(out.read(buffer, &info), Block);
            }
        };
        // The reads only note the studio's state; the owner's timer sets the value.
        readRun(TransportFlags::Record);
        // The waiting macro runs the event loop; without it the timer could not fire and the value
        // would stay as it was.
        QTRY_COMPARE_WITH_TIMEOUT(record->value(), 1.0, 5000);
        QCOMPARE(changes.count(), 1);
        readRun(0);
        QTRY_COMPARE_WITH_TIMEOUT(record->value(), 0.0, 5000);
        QCOMPARE(changes.count(), 2);
    }

    // Two headers with the same position offset (reference position - reference counter):
    // a reader that mixed the fields of both would see another offset.
    void streamHeaderReadWhole()
    {
        HxAudioTimeBuffer buffer(Rate, nullptr);
        RampBlock ramp(Block);
        QVERIFY(ramp.writeTo(buffer, 10));
        // Taken before the writer starts, so the reader has a valid header from its first look.
        // The offset is 1000 - 0, which puts the block written at 10 at 1010.
        buffer.takeStreamHeader(streamHeader(1000, 0, 0));
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (quint32 i = 0; !stop.load(); ++i) {
                // The headers are (1000, 0) and (4001000, 4000000), both with offset 1000. Mixed
                // fields would give 4001010 or -3998990 in place of 1010.
                const quint32 counter = (i % 2) ? 4000000u : 0u;
                buffer.takeStreamHeader(streamHeader(1000 + qint64(counter), counter, 0));
            }
        });
        int mixed = 0;
        for (int i = 0; i < 200000; ++i)
            mixed += buffer.newestPosition() != 1010.0;
        stop.store(true);
        writer.join();
        QCOMPARE(mixed, 0);
    }

    // One writer (the socket thread), one reader (the audio thread) and resets from both and
    // from a third thread. Every sample read must be silence or a whole stereo frame that
    // was written: left = -right. The run ends after a number of blocks each way (and once
    // something was heard), however slowly the machine runs them.
    void writerReaderStressWithResets()
    {
        constexpr long Writes = 20000;
        constexpr long Reads = 20000;
        // Only a reader that never hears a written sample gets this far.
        constexpr long MaxReads = 4000000;
        MessageLog log;
        HxAudioTimeBuffer buffer(Rate, &log);
        buffer.setPrefill(0.01);
        // The threads only count into these atomics. The checks wait until all have been joined,
        // since a failing test macro returns from the function it stands in.
        std::atomic<bool> stop{false};
        std::atomic<long> written{0};
        std::atomic<long> torn{0};
        std::atomic<long> heard{0};

        std::thread writer([&] {
            // Fixed seeds, different for each thread, repeat the same choices in every run; only
            // the interleaving varies.
            std::mt19937 random(1);
            RampBlock ramp(512);
            std::uint32_t position = 0;
            // Runs on past its share until the reader sets stop, so the reader does not run dry
            // while it still needs to hear something.
            while (written.load() < Writes || !stop.load()) {
                // Gives 64 to 512 frames, at most the size of the ramp block.
                const int frames = 64 + int(random() % 449);
                buffer.write(ramp.at(position), 2, frames, position);
                written.fetch_add(1);
                position += std::uint32_t(frames);
                if (random() % 200 == 0)
                    buffer.reset();
                if (random() % 300 == 0)
                    buffer.takeStreamHeader(streamHeader(0, 0, quint16(random() % 2 ? 2 : 0)));
                if (random() % 4 == 0)
                    std::this_thread::yield();
            }
        });
        std::thread resetter([&] {
            std::mt19937 random(2);
            while (!stop.load()) {
                // Pauses of 200 to 999 microseconds spread the resets over the run without keeping
                // the buffer empty throughout.
                std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 800));
                if (random() % 2)
                    buffer.reset();
                else
                    buffer.setPrefill(0.005);
                (void)buffer.newestPosition();
            }
        });
        std::thread reader([&] {
            ReadBlock out(Block);
            std::mt19937 random(3);
            double position = 0;
            // Ends once both shares are done and a written sample was heard. MaxReads bounds the
            // loop, so a buffer that stays silent fails the last check instead of hanging.
            for (long reads = 0; reads < MaxReads
                                 && (reads < Reads || written.load() < Writes || heard.load() == 0);
                 ++reads) {
                // Random play flags make the reads switch between a playing and a stopped local
                // transport while the position moves on.
                const TransportTimeInfo info
                    = timeAt(position, random() % 2 ? TransportFlags::Playing : 0);
                out.read(buffer, &info);
                for (int i = 0; i < Block; ++i) {
                    // Silence passes, because 0 equals -0. A frame joined from two different
                    // writes does not, as its sides no longer cancel.
                    if (out.left[std::size_t(i)] != -out.right[std::size_t(i)])
                        torn.fetch_add(1);
                    else if (out.left[std::size_t(i)] != 0.0f)
                        heard.fetch_add(1);
                }
                position += Block;
                std::this_thread::yield();
            }
            stop.store(true);
        });
        reader.join();
        writer.join();
        resetter.join();
        QCOMPARE(torn.load(), 0L);
        QVERIFY(heard.load() > 0);
    }
};

QTEST_GUILESS_MAIN(tst_HxAudioTimeBuffer)
#include "tst_hxaudiotimebuffer.moc"
