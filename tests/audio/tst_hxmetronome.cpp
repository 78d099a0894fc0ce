/*
 * Drives a metronome block by block on a fake driver and checks its click tables, the sample
 * positions of its clicks, its silences and its beat length arithmetic. A rig owns the driver, the
 * transport, a clock the test can place at will and the metronome; a test sets values or the time
 * signature first, then asks for blocks at chosen positions. Clicks are found by their exact first
 * sample, which depends on the volume set in the rig. The data functions supply rows to the test
 * of the same name, which builds a new rig for each row.
 */
#include "audio/graph/hxaudiobuffer.h"
#include "audio/mixer/hxmetronome.h"
#include "audio/transport/hxclock.h"
#include "audio/transport/hxtransport.h"
#include "core/qguivalue.h"
#include "signalrig.h"
#include "tests/shared/graphrig.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A transport clock that stands wherever the test puts it.
class ScriptedClock : public HxClock
{
public:
    std::int64_t samplePosition() const override { return position; }
    std::int64_t position = 0;
};

// A playing transport at 120 bpm 4/4 and an active metronome on a fake driver; the high
// click at full scale, the low one at half, so the first sample of a click tells which.
struct MetronomeRig
{
    // The members are built in the order of their declaration, so the driver stands before the
    // transport and the metronome are made.
    explicit MetronomeRig(int frames = 1024)
        : system(makeFakeSystem(blocksOf(frames)))
        , transport(std::make_unique<HxTransport>())
        , clock(new ScriptedClock)
    {
        transport->setClock(clock);
        // The metronome gets a raw pointer, so the transport must outlive it. A click starts at
        // minus twice its volume value: 0.5 below gives -1.0 for the high click, 0.25 gives -0.5
        // for the low one.
        metronome = std::make_unique<HxMetronome>(transport.get());
        set(MetronomeValue::Active, 1.0);
        set(MetronomeValue::VolumeHi, 0.5);
        set(MetronomeValue::VolumeLo, 0.25);
        transport->start(0.0);
    }
    ~MetronomeRig()
    {
        // The metronome goes before the transport it points to; the driver, declared first among
        // the members, is destroyed after both. The clock goes with the transport, so it is not
        // deleted here.
        metronome.reset();
        transport.reset();
    }

    // The id must be one the metronome knows, since the result of valueById() is used unchecked.
    void set(MetronomeValue id, double number) { metronome->valueById(int(id))->setValue(number); }

    // One block at the position; false when the metronome reported no output.
    bool block(std::int64_t position, std::vector<float> &out)
    {
        // The position has to stand before process() runs, because the metronome places its clicks
        // by the transport clock.
        clock->position = position;
        system->nextCycle();
        const bool produced = metronome->process();
        HxAudioBuffer *buffer = metronome->outputBuffer();
        const float *left = buffer->channel(0);
        // A copy, so the caller can keep the samples while later blocks reuse the buffer. It is
        // taken even when process() returned false, which lets tests check that such a block holds
        // zeros.
        out.assign(left, left + buffer->frameCount());
        // The flag is set on a difference and not cleared again, so one look after many blocks
        // covers them together. A NaN would count as a difference, since it is unequal to itself.
        if (!std::equal(out.begin(), out.end(), buffer->channel(1)))
            channelsDiffer = true;
        return produced;
    }

    // The stream from position 0 over count blocks.
    std::vector<float> render(int count)
    {
        std::vector<float> stream, out;
        const int frames = metronome->outputBuffer()->frameCount();
        for (int b = 0; b < count; ++b) {
            // Block b starts at b x frames, so the blocks join without a gap: with 1024 frames,
            // block 2 starts at 2048. The result of block() is dropped because blocks between
            // clicks are expected here too.
            block(std::int64_t(b) * frames, out);
            stream.insert(stream.end(), out.begin(), out.end());
        }
        return stream;
    }

    std::unique_ptr<HxAudioSys> system;
    std::unique_ptr<HxTransport> transport;
    ScriptedClock *clock; // owned by the transport
    std::unique_ptr<HxMetronome> metronome;
    bool channelsDiffer = false;
};

// Sign changes across the table, ignoring exact zeros.
int signChanges(const std::vector<float> &table)
{
    int changes = 0;
    // Holds the last sample that was not zero; 0 means none has been seen yet, so the first one
    // counts no change. The table 0.5, 0, -0.5, -0.2 gives one change: the zero is passed over and
    // 0.5 is compared with -0.5.
    float last = 0.0f;
    for (float v : table) {
        if (v == 0.0f)
            continue;
        if (last != 0.0f && (v > 0.0f) != (last > 0.0f))
            ++changes;
        last = v;
    }
    return changes;
}

bool silent(const std::vector<float> &samples)
{
    // Negative zero counts as silent, NaN does not, and an empty vector is silent.
    return std::all_of(samples.begin(), samples.end(), [](float v) { return v == 0.0f; });
}

} // namespace

class tst_HxMetronome : public QObject
{
    Q_OBJECT

private slots:
    void valuesAndIdentity();
    void clickTable_data();
    void clickTable();
    void tablesFollowTheRate();
    void clicksOnTheBeatGrid_data();
    void clicksOnTheBeatGrid();
    void leadInBeforeZeroIsSilent();
    void silentUnlessPlayingAndActive_data();
    void silentUnlessPlayingAndActive();
    void beatGridNeedsFinitePositiveLengths_data();
    void beatGridNeedsFinitePositiveLengths();
};

void tst_HxMetronome::valuesAndIdentity()
{
    MetronomeRig rig;
    HxMetronome *m = rig.metronome.get();
    QCOMPARE(m->className(), std::string("HxMetronome"));
    QVERIFY(m->inherits("HxMetronome"));
    QVERIFY(m->inherits("HxAudioValueContainer"));
    QCOMPARE(m->channelCount(), 2);
    QStringList names;
    QList<int> ids;
    // Names and ids are gathered in list order, which is not id order: Active comes first but has
    // the highest id, 1006.
    for (QGuiValue *v : m->values()) {
        names << v->name();
        ids << v->id();
    }
    QCOMPARE(names, QStringList({"Active", "Volume Lo", "Volume Hi", "Freq Lo", "Freq Hi",
                                 "Length Lo", "Length Hi"}));
    QCOMPARE(ids, QList<int>({1006, 1000, 1001, 1002, 1003, 1004, 1005}));
    QCOMPARE(m->valueById(1006)->defaultValue(), 0.0);
    QCOMPARE(m->valueById(1003)->defaultValue(), 0.22);
}

void tst_HxMetronome::clickTable_data()
{
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("pitch");
    QTest::addColumn<int>("expectedLength");
    QTest::addColumn<double>("expectedHz");
    // At 48000 Hz a length value is worth 24000 samples per unit: 0.05 x 24000 = 1200 samples, or
    // 25 ms. Pitch runs at 4000 Hz per unit: 0.11 x 4000 = 440 Hz.
    QTest::newRow("defaultIs25msAt440") << 0.05 << 0.11 << 1200 << 440.0;
    QTest::newRow("oddLengthRoundsDownToEven") << 1201.5 / 24000.0 << 0.11 << 1200 << 440.0;
    // The shortest table is 80 samples, and in the next row the lowest pitch is 40 Hz; the NaN
    // rows below land on the same two floors.
    QTest::newRow("lengthZeroGives80Samples") << 0.0 << 0.11 << 80 << 440.0;
    QTest::newRow("pitchZeroGives40Hz") << 0.5 << 0.0 << 12000 << 40.0;
    QTest::newRow("topOfTheRange") << 1.0 << 1.0 << 24000 << 4000.0;
    // Guarded: the length sizes an allocation and must never be converted from NaN.
    QTest::newRow("lengthAboveOneStopsAtHalfASecond") << 1.0e9 << 0.22 << 24000 << 880.0;
    QTest::newRow("lengthNaNGives80Samples") << NaN << 0.22 << 80 << 880.0;
    QTest::newRow("pitchNaNGives40Hz") << 0.5 << NaN << 12000 << 40.0;
}

void tst_HxMetronome::clickTable()
{
    QFETCH(double, length);
    QFETCH(double, pitch);
    QFETCH(int, expectedLength);
    QFETCH(double, expectedHz);
    MetronomeRig rig;
    rig.set(MetronomeValue::LengthLo, length);
    rig.set(MetronomeValue::FreqLo, pitch);
    // A reference into the metronome, read after both values are set and valid only while the rig
    // lives.
    const std::vector<float> &table = rig.metronome->lowClick();
    QCOMPARE(int(table.size()), expectedLength);
    // The table itself is at full scale: the low volume is 0.25 in the rig, yet the first sample
    // is -1.0, so the volume is applied when the click is played.
    QCOMPARE(table.front(), -1.0f);
    // Linear decay to 0 across the table.
    QVERIFY(std::abs(table.back()) <= 1.5f / expectedLength);
    // Halfway through, the decay stands at 0.5. The tolerance is one and a half decay steps; for
    // 1200 samples that is 0.00125, against a step of about 0.00083.
    QVERIFY(std::abs(std::abs(table[table.size() / 2]) - 0.5f) <= 1.5f / expectedLength);
    // Flips every half period (rate / f / 2 samples, the fraction carried over).
    const double halfPeriod = 48000.0 / expectedHz / 2.0;
    // The first flip cannot come before one half period has passed, and N samples span N - 1
    // steps. For 1200 samples at 440 Hz the half period is 54.55 samples, and 1199 / 54.55 = 21.98
    // gives 21 flips.
    QCOMPARE(signChanges(table), int(std::floor((expectedLength - 1) / halfPeriod)));
    // The other table is untouched.
    QCOMPARE(rig.metronome->highClick().size(), std::size_t(1200));
}

void tst_HxMetronome::tablesFollowTheRate()
{
    MetronomeRig rig;
    // No value is touched afterwards, so the new sizes must come from the change of rate alone.
    QVERIFY(rig.system->setSampleRate(44100.0));
    // 0.05 x 44100 x 0.5 = 1102.5, rounded down to even.
    QCOMPARE(rig.metronome->lowClick().size(), std::size_t(1102));
    QCOMPARE(rig.metronome->highClick().size(), std::size_t(1102));
}

void tst_HxMetronome::clicksOnTheBeatGrid_data()
{
    QTest::addColumn<double>("numerator");
    QTest::addColumn<double>("denominator");
    QTest::addColumn<QList<int>>("high");
    QTest::addColumn<QList<int>>("low");
    // At 120 bpm a quarter lasts 0.5 s, 24000 samples, and a 4/4 bar 96000. The second bar
    // therefore still starts inside the 102400 samples rendered.
    QTest::newRow("fourFourAt120")
        << 4.0 << 4.0 << QList<int>{0, 96000} << QList<int>{24000, 48000, 72000};
    // The beat is now an eighth, 12000 samples, and six of them make a bar of 72000. That puts the
    // high click at 72000, while 96000 is an ordinary beat here.
    QTest::newRow("sixEightAt120") << 6.0 << 8.0 << QList<int>{0, 72000}
                                   << QList<int>{12000, 24000, 36000, 48000, 60000, 84000, 96000};
}

void tst_HxMetronome::clicksOnTheBeatGrid()
{
    QFETCH(double, numerator);
    QFETCH(double, denominator);
    QFETCH(QList<int>, high);
    QFETCH(QList<int>, low);
    MetronomeRig rig;
    rig.transport->applyTimeSignature(numerator, denominator);
    const std::vector<float> stream = rig.render(100); // 102400 samples
    QList<int> highOnsets, lowOnsets;
    for (int i = 0; i < int(stream.size()); ++i) {
        // An onset is a sample that is not zero at the start of the stream or right after a zero.
        // This relies on a click having no zero inside it, or one click would be counted twice.
        if (stream[std::size_t(i)] == 0.0f || (i > 0 && stream[std::size_t(i) - 1] != 0.0f))
            continue;
        // Every click plays its whole table and then stops.
        int end = i;
        while (end < int(stream.size()) && stream[std::size_t(end)] != 0.0f)
            ++end;
        // A click cut off by the end of the stream has no full length to compare. The last one
        // expected starts at 96000 and ends at 97200, so it is measured.
        if (end < int(stream.size()))
            QCOMPARE(end - i, 1200);
        // Exact comparison works because the first table sample is -1.0 and the volumes scale it
        // by 1 and by 0.5.
        if (stream[std::size_t(i)] == -1.0f)
            highOnsets << i;
        else if (stream[std::size_t(i)] == -0.5f)
            lowOnsets << i;
        else
            QFAIL(qPrintable(QStringLiteral("odd click start at %1").arg(i)));
    }
    QCOMPARE(highOnsets, high);
    QCOMPARE(lowOnsets, low);
    QVERIFY(!rig.channelsDiffer);
}

void tst_HxMetronome::leadInBeforeZeroIsSilent()
{
    MetronomeRig rig(256);
    std::vector<float> out;
    // The block covers positions -100 to 155, so position 0 falls on index 100. One click in it is
    // enough for the block to count as output.
    QVERIFY(rig.block(-100, out));
    QVERIFY(silent(std::vector<float>(out.begin(), out.begin() + 100)));
    QCOMPARE(out[100], -1.0f); // the high click of bar 1
    QVERIFY(out[101] != 0.0f);
    // A block wholly before the start.
    QVERIFY(!rig.block(-300, out));
    QVERIFY(silent(out));
}

void tst_HxMetronome::silentUnlessPlayingAndActive_data()
{
    QTest::addColumn<QString>("condition");
    QTest::newRow("transportStopped") << "stopped";
    QTest::newRow("activeZero") << "inactive";
    // A rate of 0 or NaN from the driver must not reach a table size or the beat grid.
    QTest::newRow("rateZero") << "rate0";
    QTest::newRow("rateNaN") << "rateNaN";
}

void tst_HxMetronome::silentUnlessPlayingAndActive()
{
    QFETCH(QString, condition);
    MetronomeRig rig;
    std::vector<float> out;
    // A block with a click in it, first, so silence is not left over.
    QVERIFY(rig.block(0, out));
    QVERIFY(!silent(out));
    if (condition == "stopped")
        rig.transport->stop();
    else if (condition == "inactive")
        rig.set(MetronomeValue::Active, 0.0);
    else
        rig.system->setSampleRate(condition == "rate0" ? 0.0 : NaN);
    // Position 0 again, where the block above had its click, so the silence must come from the
    // changed condition and not from an empty stretch of the grid.
    QVERIFY(!rig.block(0, out));
    QVERIFY(silent(out));
}

void tst_HxMetronome::beatGridNeedsFinitePositiveLengths_data()
{
    QTest::addColumn<double>("secondsPerBeat");
    QTest::addColumn<double>("quartersPerBar");
    QTest::addColumn<double>("tempo");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("usable");
    const double inf = std::numeric_limits<double>::infinity();
    // The one usable row: 0.5 s x 48000 = 24000 samples per beat, and four quarters of 0.5 s at
    // 120 bpm give 96000 per bar.
    QTest::newRow("fourFourAt120") << 0.5 << 4.0 << 120.0 << 48000.0 << true;
    QTest::newRow("tempoZero") << 0.5 << 4.0 << 0.0 << 48000.0 << false;
    QTest::newRow("tempoNaN") << 0.5 << 4.0 << NaN << 48000.0 << false;
    QTest::newRow("beatZero") << 0.0 << 4.0 << 120.0 << 48000.0 << false;
    QTest::newRow("beatNaN") << NaN << 4.0 << 120.0 << 48000.0 << false;
    QTest::newRow("beatInfinite") << inf << 4.0 << 120.0 << 48000.0 << false;
    QTest::newRow("barZero") << 0.5 << 0.0 << 120.0 << 48000.0 << false;
    QTest::newRow("barNegative") << 0.5 << -3.0 << 120.0 << 48000.0 << false;
    QTest::newRow("rateNaN") << 0.5 << 4.0 << 120.0 << NaN << false;
}

void tst_HxMetronome::beatGridNeedsFinitePositiveLengths()
{
    QFETCH(double, secondsPerBeat);
    QFETCH(double, quartersPerBar);
    QFETCH(double, tempo);
    QFETCH(double, rate);
    QFETCH(bool, usable);
    // Neither result can be -1, so the comparisons below also show that beatGrid() wrote both.
    // After a refusal the two are not looked at.
    double beat = -1.0, bar = -1.0;
    QCOMPARE(HxMetronome::beatGrid(secondsPerBeat, quartersPerBar, tempo, rate, beat, bar), usable);
    if (usable) {
        QCOMPARE(beat, 24000.0);
        QCOMPARE(bar, 96000.0);
    }
}

QTEST_GUILESS_MAIN(tst_HxMetronome)
#include "tst_hxmetronome.moc"
