/*
 * Checks how HxAudioBuffer turns bus type codes into channel counts, how copyFrom and addFrom
 * route samples between layouts, and which type is chosen for a given channel count. The core is a
 * hand-written table of routes between differing types; mixPairs fills two buffers with
 * recognisable values, works out each expected sample from that table and compares it with the
 * mixed result. The other tests cover what the table leaves out: unequal frame counts, channel
 * counts that disagree with the type code, single-channel mixing and absent buffers.
 */
#include "audio/graph/hxaudiobuffer.h"

#include <QTest>

#include <vector>

namespace {

using B = HxAudioBuffer;
using Channels = std::vector<int>;

// What one (destination, source) pair of different bus types does: destination channel i
// receives the sum of the source channels listed in feeds[i], times gain. Channels beyond
// feeds keep their samples.
struct ExpectedRoute
{
    int dest;
    int source;
    // When true the route exists for copyFrom only, and addFrom must leave the destination as it
    // was.
    bool copyOnly;
    // Scales the incoming sum only, not the samples an add finds in the destination.
    double gain;
    std::vector<Channels> feeds;
};

// Lists every second channel from first, with count as the exclusive upper limit and not the
// length of the list: stepped(1, 16) gives 1, 3, 5 up to 15, eight entries. Used to fold even
// channels to the left and odd ones to the right.
Channels stepped(int first, int count)
{
    Channels list;
    for (int c = first; c < count; c += 2)
        list.push_back(c);
    return list;
}

// Holds the rules for pairs of different types. A pair that is not listed must leave the
// destination unchanged, and pairs of equal type are handled in mixPairs itself. The routes are
// not symmetrical: Quadro from 5.1 drops source channels 4 and 5, while Quadro from 7.1 folds all
// eight. Stereo into a wider layout such as 7.1 sets channels 0 and 1 and leaves the others alone,
// even when copying.
const std::vector<ExpectedRoute> &expectedRoutes()
{
    static const std::vector<ExpectedRoute> routes = {
        {B::Stereo, B::Mono, false, 1, {{0}, {0}}},
        {B::Stereo, B::Quadro, false, 1, {{0, 2}, {1, 3}}},
        {B::Stereo, B::Surround51, false, 1, {{0, 2, 4}, {1, 3, 5}}},
        {B::Stereo, B::Surround71, false, 1, {{0, 2, 4, 6}, {1, 3, 5, 7}}},
        {B::Stereo, B::Channels16, false, 1, {stepped(0, 16), stepped(1, 16)}},
        {B::Stereo, B::Channels24, false, 1, {stepped(0, 24), stepped(1, 24)}},
        {B::Stereo, B::Channels32, true, 1, {stepped(0, 32), stepped(1, 32)}},
        {B::Stereo, B::Channels64, true, 1, {stepped(0, 64), stepped(1, 64)}},
        {B::Mono, B::Stereo, false, 0.5, {{0, 1}}},
        {B::Mono, B::Quadro, false, 1, {{0, 1, 2, 3}}},
        {B::Mono, B::Surround51, false, 1, {{0, 1, 2, 3, 4, 5}}},
        {B::Mono, B::Surround71, false, 1, {{0, 1, 2, 3, 4, 5, 6, 7}}},
        {B::Quadro, B::Mono, false, 1, {{0}, {0}, {0}, {0}}},
        {B::Quadro, B::Stereo, false, 1, {{0}, {1}, {0}, {1}}},
        {B::Quadro, B::Surround51, false, 1, {{0}, {1}, {2}, {3}}},
        {B::Quadro, B::Surround71, false, 1, {{0, 2}, {1, 3}, {4, 6}, {5, 7}}},
        {B::Surround51, B::Stereo, true, 1, {{0}, {1}}},
        {B::Surround71, B::Stereo, true, 1, {{0}, {1}}},
        {B::Channels16, B::Stereo, true, 1, {{0}, {1}}},
        {B::Channels24, B::Stereo, true, 1, {{0}, {1}}},
        {B::Channels32, B::Stereo, true, 1, {{0}, {1}}},
        {B::Unnamed3, B::Stereo, true, 1, {{0}, {1}}},
        {B::Unnamed5, B::Stereo, true, 1, {{0}, {1}}},
        {B::Unnamed7, B::Stereo, true, 1, {{0}, {1}}},
    };
    return routes;
}

// Upper bound of the loops over type codes. It must stay the highest code, or the types above it
// go untested.
constexpr int lastBusType = B::Channels64;
constexpr int mixFrames = 3;

// Distinct per channel so a sum shows which channels went into it (powers of two for the
// first 16), scaled per frame so frames cannot be mixed up; every sum stays exact in float.
double sourceValue(int channel, int frame)
{
    // Channel 3 in frame 1 gives 8 * 2 = 16, and channel 20 in frame 0 gives 65556.
    const double base = channel < 16 ? double(1 << channel) : 65536.0 + channel;
    return base * (frame + 1);
}

// Negative, while source values are positive, so a sample that was kept cannot pass for one that
// was copied. Channel 2 in frame 1 gives -2.5 * 2 = -5.
double destValue(int channel, int frame)
{
    return -(channel + 0.5) * (frame + 1);
}

void fill(HxAudioBuffer &buffer, double (*value)(int, int))
{
    for (int c = 0; c < buffer.channelCount(); ++c) {
        for (int f = 0; f < buffer.frameCount(); ++f)
            buffer.channel(c)[f] = float(value(c, f));
    }
}

// Needs at least one value per channel, because at() throws when the list is too short. Extra
// values are ignored.
void fillConstant(HxAudioBuffer &buffer, const std::vector<float> &perChannel)
{
    for (int c = 0; c < buffer.channelCount(); ++c)
        std::fill_n(buffer.channel(c), buffer.frameCount(), perChannel.at(size_t(c)));
}

// Codes 9 to 11 have no name, so they become "code9" and so on, which keeps the row names of
// mixPairs distinct.
QString typeLabel(int type)
{
    const QString name = HxAudioBuffer::nameOfBusType(type);
    return name.isEmpty() ? QStringLiteral("code%1").arg(type) : name;
}

} // namespace

class tst_HxAudioBuffer : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void busTypes_data();
    void busTypes();
    void setBusTypeKeepsOrZeroes();
    void channelAccess();

    void mixPairs_data();
    void mixPairs();
    void stereoIntoMonoHalvesTheSum();
    void frameCountMismatch_data();
    void frameCountMismatch();
    void channelCountDisagreesWithCode();
    void singleChannel_data();
    void singleChannel();

    void channelCountToBusType_data();
    void channelCountToBusType();
    void widenHoldsEveryCount();
};

void tst_HxAudioBuffer::construction()
{
    // The frame count comes first, then the channel count. Giving channels directly does not pick
    // a matching type, so the code stays NoBusType even though three channels exist.
    HxAudioBuffer buffer(16, 3);
    QCOMPARE(QString::fromStdString(buffer.className()), QStringLiteral("HxAudioBuffer"));
    QCOMPARE(buffer.busType(), int(B::NoBusType));
    QCOMPARE(buffer.busTypeName(), QStringLiteral("No Bus Type"));
    QCOMPARE(buffer.channelCount(), 3);
    QCOMPARE(buffer.frameCount(), 16);
    QVERIFY(buffer.channels());
    for (int c = 0; c < 3; ++c) {
        for (int f = 0; f < 16; ++f)
            QCOMPARE(buffer.channel(c)[f], 0.0f);
    }
    // Duration depends on frames and rate alone, so a buffer without channels still has one: 1024
    // frames at 48000 Hz last about 0.0213 seconds.
    QCOMPARE(HxAudioBuffer(1024, 0).duration(48000.0), 1024 / 48000.0);

    HxAudioBuffer empty(256, 0);
    QVERIFY(!empty.channels());
    QVERIFY(!empty.channel(0));
}

void tst_HxAudioBuffer::busTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");

    // The codes are written as plain numbers, so renumbering the enum makes these rows fail
    // instead of moving along with it.
    QTest::newRow("none") << 0 << "No Bus Type" << 0;
    QTest::newRow("mono") << 1 << "Mono" << 1;
    QTest::newRow("stereo") << 2 << "Stereo" << 2;
    QTest::newRow("quadro") << 3 << "Quadro" << 4;
    QTest::newRow("5.1") << 4 << "5.1" << 6;
    QTest::newRow("7.1") << 5 << "7.1" << 8;
    QTest::newRow("16ch") << 6 << "16 ch" << 16;
    QTest::newRow("24ch") << 7 << "24 ch" << 24;
    QTest::newRow("32ch") << 8 << "32 ch" << 32;
    // Codes 9 to 11 sit between the 32 and 64 channel types but have neither a name nor channels,
    // so the channel count does not rise steadily with the code.
    QTest::newRow("unnamed3") << 9 << "" << 0;
    QTest::newRow("unnamed5") << 10 << "" << 0;
    QTest::newRow("unnamed7") << 11 << "" << 0;
    QTest::newRow("64ch") << 12 << "64 ch" << 64;
    // Codes outside the known range are stored as given and result in no channels.
    QTest::newRow("unknownHigh") << 13 << "" << 0;
    QTest::newRow("unknownNegative") << -1 << "" << 0;
}

void tst_HxAudioBuffer::busTypes()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(int, channels);

    HxAudioBuffer buffer(32, 0);
    buffer.setBusType(type);
    QCOMPARE(buffer.busType(), type);
    QCOMPARE(buffer.busTypeName(), name);
    QCOMPARE(buffer.channelCount(), channels);
    QCOMPARE(buffer.frameCount(), 32);
    QCOMPARE(buffer.channels() != nullptr, channels > 0);
    for (int c = 0; c < channels; ++c) {
        for (int f = 0; f < 32; ++f)
            QCOMPARE(buffer.channel(c)[f], 0.0f);
    }
}

void tst_HxAudioBuffer::setBusTypeKeepsOrZeroes()
{
    HxAudioBuffer buffer(8, 0);
    buffer.setBusType(B::Stereo);
    fillConstant(buffer, {0.5f, -0.5f});

    // Setting the code the buffer already has is a no-op, so the samples survive.
    buffer.setBusType(B::Stereo);
    QCOMPARE(buffer.channel(0)[7], 0.5f);
    QCOMPARE(buffer.channel(1)[7], -0.5f);

    // Same channel count as stereo after a resize, but a different code: a real change.
    buffer.setBusType(B::Mono);
    buffer.resize(8, 2);
    fillConstant(buffer, {0.5f, -0.5f});
    buffer.setBusType(B::Stereo);
    QCOMPARE(buffer.channel(0)[0], 0.0f);
    QCOMPARE(buffer.channel(1)[0], 0.0f);

    // Changing the frame count must leave the channel count as it is.
    buffer.setFrameCount(4);
    QCOMPARE(buffer.frameCount(), 4);
    QCOMPARE(buffer.channelCount(), 2);

    // A type without channels drops the channel arrays, so channels() becomes null.
    buffer.setBusType(B::Unnamed3);
    QCOMPARE(buffer.busType(), int(B::Unnamed3));
    QCOMPARE(buffer.channelCount(), 0);
    QVERIFY(!buffer.channels());
    // Clearing with no arrays present must simply not crash.
    buffer.clear();
}

void tst_HxAudioBuffer::channelAccess()
{
    HxAudioBuffer buffer(4, 2);
    // An index outside the range yields null, which callers can test before they touch samples.
    QVERIFY(!buffer.channel(-1));
    QVERIFY(buffer.channel(0));
    QVERIFY(buffer.channel(1));
    QVERIFY(!buffer.channel(2));
    // Both accessors hand out the same arrays, so writes through one are visible through the
    // other.
    QCOMPARE(buffer.channels()[1], buffer.channel(1));

    // Channels but no frames: no arrays at all.
    HxAudioBuffer noFrames(0, 2);
    QCOMPARE(noFrames.channelCount(), 2);
    QVERIFY(!noFrames.channels());
    QVERIFY(!noFrames.channel(0));
}

void tst_HxAudioBuffer::mixPairs_data()
{
    QTest::addColumn<int>("destType");
    QTest::addColumn<int>("sourceType");
    QTest::addColumn<bool>("add");

    // Covers every ordered pair of the 13 codes, once adding and once copying: 13 * 13 * 2 = 338
    // rows. Equal, unnamed and channelless types are included on purpose, since they must be
    // handled without harm.
    for (int add = 0; add < 2; ++add) {
        for (int dest = 0; dest <= lastBusType; ++dest) {
            for (int source = 0; source <= lastBusType; ++source) {
                const QString row
                    = QStringLiteral("%1 %2 <- %3")
                          .arg(add ? "add" : "copy", typeLabel(dest), typeLabel(source));
                QTest::newRow(qPrintable(row)) << dest << source << bool(add);
            }
        }
    }
}

// Computes the expected result separately from the mixing code: it picks the feeding channels for
// the pair, mixes once, then checks each destination sample and finally that the source is intact.
void tst_HxAudioBuffer::mixPairs()
{
    QFETCH(int, destType);
    QFETCH(int, sourceType);
    QFETCH(bool, add);

    HxAudioBuffer dest(mixFrames, 0);
    dest.setBusType(destType);
    fill(dest, destValue);
    HxAudioBuffer source(mixFrames, 0);
    source.setBusType(sourceType);
    fill(source, sourceValue);

    // Which source channels feed each destination channel; empty lists keep the samples.
    std::vector<Channels> feeds(size_t(dest.channelCount()));
    double gain = 1;
    // Equal codes pair channels one to one at gain 1. For types without channels the loop does
    // nothing.
    if (destType == sourceType) {
        for (int c = 0; c < dest.channelCount(); ++c)
            feeds[size_t(c)] = {c};
    } else {
        // When no route matches, the feeds stay empty and the whole destination is expected to
        // keep its samples.
        for (const ExpectedRoute &route : expectedRoutes()) {
            if (route.dest != destType || route.source != sourceType)
                continue;
            // Leaving before the feeds are filled makes the expectation "unchanged" for an add
            // with a copy-only route.
            if (add && route.copyOnly)
                break;
            // Both limits matter. A 5.1 destination has six channels but only two feeds from
            // stereo, and Unnamed3 has no channels although its route lists two.
            for (size_t d = 0; d < route.feeds.size() && d < feeds.size(); ++d)
                feeds[d] = route.feeds[d];
            gain = route.gain;
        }
    }

    // Passing -1 for both channels asks for whole-buffer mixing by bus type; singleChannel covers
    // the other forms.
    if (add)
        dest.addFrom(&source, -1, -1);
    else
        dest.copyFrom(&source, -1, -1);

    // Mixing moves samples only and never makes the destination take over the source's type.
    QCOMPARE(dest.busType(), destType);
    for (int d = 0; d < dest.channelCount(); ++d) {
        for (int f = 0; f < mixFrames; ++f) {
            double expected = destValue(d, f);
            if (!feeds[size_t(d)].empty()) {
                double sum = 0;
                for (int s : feeds[size_t(d)])
                    sum += sourceValue(s, f);
                // For Mono from Stereo in frame 0 the sum is 1 + 2 = 3, halved to 1.5. A copy
                // expects 1.5; an add expects -0.5 + 1.5 = 1.
                expected = (add ? expected : 0.0) + sum * gain;
            }
            if (dest.channel(d)[f] != float(expected)) {
                QFAIL(qPrintable(QStringLiteral("channel %1 frame %2: got %3, expected %4")
                                     .arg(d)
                                     .arg(f)
                                     .arg(double(dest.channel(d)[f]), 0, 'f', 1)
                                     .arg(expected, 0, 'f', 1)));
            }
        }
    }
    // The source is never written.
    for (int s = 0; s < source.channelCount(); ++s)
        QCOMPARE(source.channel(s)[mixFrames - 1], float(sourceValue(s, mixFrames - 1)));
}

// Shows that the gain of one half applies to the incoming stereo sum and not to the mono sample
// already there: 0.25 + (0.5 + 0.25) * 0.5 = 0.625. Halving the total instead would give 0.5.
void tst_HxAudioBuffer::stereoIntoMonoHalvesTheSum()
{
    HxAudioBuffer mono(4, 0);
    mono.setBusType(B::Mono);
    fillConstant(mono, {0.25f});
    HxAudioBuffer stereo(4, 0);
    stereo.setBusType(B::Stereo);
    fillConstant(stereo, {0.5f, 0.25f});

    mono.addFrom(&stereo, -1, -1);
    QCOMPARE(mono.channel(0)[3], 0.625f);
}

void tst_HxAudioBuffer::frameCountMismatch_data()
{
    QTest::addColumn<int>("destFrames");
    QTest::addColumn<int>("sourceFrames");
    QTest::addColumn<int>("destType");
    QTest::addColumn<int>("sourceType");
    QTest::addColumn<bool>("add");

    // One pair for each kind of rule: equal types, one channel spread to two, a sum with gain, and
    // a copy-only fold.
    const struct
    {
        const char *name;
        int destType;
        int sourceType;
    } pairs[] = {
        {"stereo<-stereo", B::Stereo, B::Stereo},
        {"stereo<-mono", B::Stereo, B::Mono},
        {"mono<-stereo", B::Mono, B::Stereo},
        {"stereo<-32ch", B::Stereo, B::Channels32},
    };
    const struct
    {
        const char *name;
        int dest;
        int source;
    } sizes[] = {
        {"sourceShorter", 64, 24},
        {"sourceLonger", 24, 64},
        {"sourceWithoutFrames", 16, 0},
    };
    // Three size cases, four pairs and two operations make 24 rows.
    for (const auto &size : sizes) {
        for (const auto &pair : pairs) {
            for (int add = 0; add < 2; ++add) {
                const QString row
                    = QStringLiteral("%1 %2 %3").arg(size.name, add ? "add" : "copy", pair.name);
                QTest::newRow(qPrintable(row))
                    << size.dest << size.source << pair.destType << pair.sourceType << bool(add);
            }
        }
    }
}

// Mixing must stop at the shorter of the two buffers, and destination frames past that point must
// keep their samples.
void tst_HxAudioBuffer::frameCountMismatch()
{
    QFETCH(int, destFrames);
    QFETCH(int, sourceFrames);
    QFETCH(int, destType);
    QFETCH(int, sourceType);
    QFETCH(bool, add);

    HxAudioBuffer dest(destFrames, 0);
    dest.setBusType(destType);
    fillConstant(dest, std::vector<float>(size_t(dest.channelCount()), -1.0f));
    HxAudioBuffer source(sourceFrames, 0);
    source.setBusType(sourceType);
    // A source with channels but no frames has no arrays to fill.
    if (source.channels())
        fillConstant(source, std::vector<float>(size_t(source.channelCount()), 1.0f));

    // Separate channel arrays let the address sanitizer catch any access past the
    // shorter of the two.
    if (add)
        dest.addFrom(&source, -1, -1);
    else
        dest.copyFrom(&source, -1, -1);

    const int overlap = std::min(destFrames, sourceFrames);
    for (int c = 0; c < dest.channelCount(); ++c) {
        // With 64 destination and 24 source frames, frames 0 to 23 must all equal the first one
        // and frames 24 to 63 must still be -1. Comparing with the first frame avoids working out
        // the mixed value for each pair.
        for (int f = 0; f < destFrames; ++f)
            QCOMPARE(dest.channel(c)[f], f < overlap ? dest.channel(c)[0] : -1.0f);
    }
    // Adding 32 channels into stereo has no rule; everything else changes the overlap.
    const bool changes = overlap > 0 && !(add && sourceType == B::Channels32);
    // The fill values are chosen so that a mix always shows. Adding gives -1 + 1 = 0, also for
    // mono from stereo, where (1 + 1) * 0.5 = 1 is added. Copying gives 1, or 16 when 32 channels
    // fold into stereo.
    QCOMPARE(dest.channel(0)[0] != -1.0f, changes);
}

// A type code promises a channel count, but resize() can change the count and leave the code
// behind. Mixing has to go by the channels that are really there.
void tst_HxAudioBuffer::channelCountDisagreesWithCode()
{
    // Equal codes, unequal counts: only the channels both hold are paired.
    HxAudioBuffer wide(4, 4);
    // Both buffers were built with explicit counts, so they share the code NoBusType and count as
    // equal types.
    fillConstant(wide, {-1, -2, -3, -4});
    HxAudioBuffer narrow(4, 2);
    fillConstant(narrow, {1, 2});
    wide.copyFrom(&narrow, -1, -1);
    QCOMPARE(wide.channel(0)[3], 1.0f);
    QCOMPARE(wide.channel(1)[3], 2.0f);
    QCOMPARE(wide.channel(2)[3], -3.0f);
    QCOMPARE(wide.channel(3)[3], -4.0f);
    // The first two wide channels now hold 1 and 2 from the copy, so the add doubles narrow to 2
    // and 4. The wide channels 2 and 3 have no partner and are ignored.
    narrow.addFrom(&wide, -1, -1);
    QCOMPARE(narrow.channel(0)[0], 2.0f);
    QCOMPARE(narrow.channel(1)[0], 4.0f);

    // A Quadro-coded source cut down to two channels must not be read as four.
    HxAudioBuffer quadro(4, 0);
    quadro.setBusType(B::Quadro);
    quadro.resize(4, 2);
    fillConstant(quadro, {1, 2});
    HxAudioBuffer stereo(4, 0);
    stereo.setBusType(B::Stereo);
    fillConstant(stereo, {-1, -1});
    // Neither call may apply part of the route: the destination stays at -1 although two of the
    // four source channels exist.
    stereo.addFrom(&quadro, -1, -1);
    stereo.copyFrom(&quadro, -1, -1);
    QCOMPARE(stereo.channel(0)[0], -1.0f);
    QCOMPARE(stereo.channel(1)[0], -1.0f);

    // And a Quadro-coded destination cut down to two channels is not written as four.
    quadro.setBusType(B::Mono);
    // Going through Mono makes this a real change of type, which builds four channels again;
    // setting Quadro on a buffer already coded Quadro would do nothing.
    quadro.setBusType(B::Quadro);
    quadro.resize(4, 2);
    fillConstant(quadro, {-1, -1});
    quadro.copyFrom(&stereo, -1, -1);
    QCOMPARE(quadro.channel(0)[0], -1.0f);

    HxAudioBuffer empty(4, 0);
    // A null source, a source without channels and a destination without channels are all accepted
    // and change nothing.
    stereo.copyFrom(nullptr, -1, -1);
    stereo.copyFrom(&empty, -1, -1);
    empty.copyFrom(&stereo, -1, -1);
    QCOMPARE(stereo.channel(0)[0], -1.0f);
}

void tst_HxAudioBuffer::singleChannel_data()
{
    QTest::addColumn<int>("sourceChannel");
    QTest::addColumn<int>("destChannel");
    QTest::addColumn<bool>("add");
    QTest::addColumn<QVector<float>>("expected");

    // Destination starts at {10, 20, 30}; the source holds {1, 2}.
    QTest::newRow("add oneIntoOne") << 1 << 2 << true << QVector<float>{10, 20, 32};
    // Only destination channel 2 is replaced, by the 2 from source channel 1; the others keep
    // their samples.
    QTest::newRow("copy oneIntoOne") << 1 << 2 << false << QVector<float>{10, 20, 2};
    // A destination of -1 means each channel, so source channel 0 adds its 1 to all three.
    QTest::newRow("add oneIntoAll") << 0 << -1 << true << QVector<float>{11, 21, 31};
    QTest::newRow("copy oneIntoAll") << 1 << -1 << false << QVector<float>{2, 2, 2};
    // A source of -1 with a given destination sums all source channels at full gain: 10 + (1 + 2)
    // = 13. The halving used for stereo into mono does not apply here.
    QTest::newRow("add allIntoOne") << -1 << 0 << true << QVector<float>{13, 20, 30};
    QTest::newRow("copy allIntoOne") << -1 << 1 << false << QVector<float>{10, 3, 30};
    // The source has channels 0 and 1, so 2 is out of range and the call changes nothing, even
    // when the destination is "all".
    QTest::newRow("add sourceChannelOutOfRange") << 2 << 0 << true << QVector<float>{10, 20, 30};
    QTest::newRow("copy sourceChannelOutOfRange") << 2 << -1 << false << QVector<float>{10, 20, 30};
    QTest::newRow("add destChannelOutOfRange") << 0 << 3 << true << QVector<float>{10, 20, 30};
    QTest::newRow("copy destChannelOutOfRange") << -1 << 3 << false << QVector<float>{10, 20, 30};
}

void tst_HxAudioBuffer::singleChannel()
{
    QFETCH(int, sourceChannel);
    QFETCH(int, destChannel);
    QFETCH(bool, add);
    QFETCH(QVector<float>, expected);

    // Single-channel mixing ignores bus types: give the two buffers unrelated ones.
    HxAudioBuffer dest(5, 3);
    // This buffer has the code NoBusType and the source is Stereo, a pair for which whole-buffer
    // mixing has no route.
    fillConstant(dest, {10, 20, 30});
    HxAudioBuffer source(5, 0);
    source.setBusType(B::Stereo);
    fillConstant(source, {1, 2});

    if (add)
        dest.addFrom(&source, sourceChannel, destChannel);
    else
        dest.copyFrom(&source, sourceChannel, destChannel);

    for (int c = 0; c < 3; ++c) {
        // The first and last frames are both checked, so a mix that stops early is noticed.
        QCOMPARE(dest.channel(c)[0], expected.at(c));
        QCOMPARE(dest.channel(c)[4], expected.at(c));
    }
}

// Lists the answers of two functions for the same count. They part where the matching type is
// unnamed or too small: 3 is classified as code 9, which has no channels, but widened to Quadro
// (3) with four. From 33 to 56 the classification stays at 32 channels (8), while widening goes to
// 64 (12). Counts above 64 get the 64 channel type from both, although it cannot hold them all.
void tst_HxAudioBuffer::channelCountToBusType_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("classified");
    QTest::addColumn<int>("widened");

    // Classification names the layout a count matches; widening must hold every channel.
    const int table[][3] = {
        {-1, 0, 0},   {0, 0, 0},    {1, 1, 1},    {2, 2, 2},     {3, 9, 3},   {4, 3, 3},
        {5, 10, 4},   {6, 4, 4},    {7, 11, 5},   {8, 5, 5},     {9, 6, 6},   {16, 6, 6},
        {17, 7, 7},   {24, 7, 7},   {25, 8, 8},   {32, 8, 8},    {33, 8, 12}, {56, 8, 12},
        {57, 12, 12}, {64, 12, 12}, {65, 12, 12}, {200, 12, 12},
    };
    // The count doubles as the row name, so each count should appear once in the table.
    for (const auto &row : table)
        QTest::addRow("%d", row[0]) << row[0] << row[1] << row[2];
}

void tst_HxAudioBuffer::channelCountToBusType()
{
    QFETCH(int, channels);
    QFETCH(int, classified);
    QFETCH(int, widened);
    QCOMPARE(busTypeForChannelCount(channels), classified);
    QCOMPARE(busTypeToHold(channels), widened);
}

void tst_HxAudioBuffer::widenHoldsEveryCount()
{
    // Widening a buffer to the chosen type gives room for every source channel, and no
    // named type narrower than the choice would.
    for (int n = 1; n <= 64; ++n) {
        // One frame is enough, since only the channel count matters here.
        HxAudioBuffer buffer(1, 0);
        buffer.setBusType(busTypeToHold(n));
        QVERIFY2(buffer.channelCount() >= n, qPrintable(QString::number(n)));
        QVERIFY(!buffer.busTypeName().isEmpty());
        // Starts at 1 to pass over NoBusType. The unnamed codes hold no channels, so the test for
        // held >= n skips them as well.
        for (int type = 1; type <= lastBusType; ++type) {
            const int held = HxAudioBuffer::channelCountOfBusType(type);
            // For n = 5 the choice is 5.1 with six channels. Quadro holds too few and is skipped,
            // while 7.1 holds eight, which is not narrower, so the choice stands.
            if (held >= n)
                QVERIFY(held >= buffer.channelCount());
        }
    }
}

// The tests need no GUI, so a core application is enough. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_HxAudioBuffer)
#include "tst_hxaudiobuffer.moc"
