/*
 * Checks the conversion of driver sample bytes to floats and back, and the helpers that swap bytes
 * or widen samples to 32-bit words. A type id first goes through asioSampleFormatOf, which fills
 * an AsioSampleFormat; asioToFloat and floatToAsio then work from that. Little-endian ids start at
 * 16, and the big-endian twin of each is 16 lower. Expected bytes mostly come from plain
 * arithmetic in the helpers at the top. Many outputs carry a guard element behind the last sample,
 * and floats are often compared by their bits, since NaN and signed zeros matter.
 */
#include "audio/driver/asiosampleformat.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

// Each value is cut to its low eight bits, so 0x80 to 0xFF can be written as they are although
// char may be signed.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}

// Little-endian bytes of the low 32 bits, whatever the byte order of the machine. The wide
// parameter takes negative and unsigned spellings alike: -2 becomes FE FF FF FF.
QByteArray le32(qint64 word)
{
    const auto v = quint32(word);
    return bytes({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)});
}

// 0x8000 and -32768 give the same two bytes, 00 80, because only the low 16 bits count.
QByteArray le16(int sample)
{
    const auto v = quint16(sample);
    return bytes({v & 0xFF, v >> 8});
}

// Copies the bytes in the machine's own order, so the rows for little-endian type 19 rely on a
// little-endian machine.
QByteArray floatBytes(float x)
{
    QByteArray result(4, 0);
    std::memcpy(result.data(), &x, 4);
    return result;
}

// The reference scale for reading: divide by 2^31 - 1 in double and round to float once, at the
// end. The word 2147418112, for example, gives about 0.99997.
float floatOfWord(qint64 word)
{
    return float(double(word) / 2147483647.0);
}

// Stricter than ==, which takes 0.0 and -0.0 as equal and a NaN as different from itself.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reverses the bytes of every `width`-byte sample.
QByteArray reversedSamples(const QByteArray &data, int width)
{
    QByteArray result = data;
    // Bytes left over after the last whole sample stay in place.
    for (int i = 0; i + width <= result.size(); i += width)
        std::reverse(result.begin() + i, result.begin() + i + width);
    return result;
}

// Stops the whole run on a refused type, since a conversion with an unfilled format would only
// give misleading results.
AsioSampleFormat formatOf(int type)
{
    AsioSampleFormat format;
    if (!asioSampleFormatOf(format, type))
        qFatal("type %d not accepted", type);
    return format;
}

// Accepted type ids with their twin of the other byte order.
const int bigEndianTypes[] = {0, 1, 2, 3, 8, 9, 10, 11};

} // namespace

class tst_AsioSampleFormat : public QObject
{
    Q_OBJECT

private slots:
    void acceptedTypes_data();
    void acceptedTypes();
    void otherTypesRefused();
    void toFloat_data();
    void toFloat();
    void fromFloat_data();
    void fromFloat();
    void bigEndianIsReversedLittleEndian_data();
    void bigEndianIsReversedLittleEndian();
    void roundTripWithinOneLsb_data();
    void roundTripWithinOneLsb();
    void narrowWordsMatchDoubleScale();
    void wordBlocksMatchExactConversion_data();
    void wordBlocksMatchExactConversion();
    void unfilledFormatIsHarmless();
    void floatToInt32_data();
    void floatToInt32();
    void swapBytes_data();
    void swapBytes();
    void expand16To32_data();
    void expand16To32();
    void expand24To32_data();
    void expand24To32();
};

void tst_AsioSampleFormat::acceptedTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("containerBits");
    QTest::addColumn<int>("shift");
    QTest::addColumn<bool>("isFloat");
    // The shift is the distance from the significant bits at the bottom of a 32-bit container to
    // the top of the word: 18 bits leave 32 - 18 = 14. Samples that fill their container have 0.
    const struct
    {
        const char *name;
        int type, bits, shift;
        bool isFloat;
    } rows[] = {
        {"int16", 16, 16, 0, false},       {"int24", 17, 24, 0, false},
        {"int32", 18, 32, 0, false},       {"float32", 19, 32, 0, true},
        {"int32lsb16", 24, 32, 16, false}, {"int32lsb18", 25, 32, 14, false},
        {"int32lsb20", 26, 32, 12, false}, {"int32lsb24", 27, 32, 8, false},
    };
    for (const auto &row : rows) {
        QTest::addRow("%sLittleEndian", row.name)
            << row.type << row.bits << row.shift << row.isFloat;
        // The big-endian twin differs only in its id, such as 17 and 1 for int24; container, shift
        // and float flag are the same.
        QTest::addRow("%sBigEndian", row.name)
            << row.type - 16 << row.bits << row.shift << row.isFloat;
    }
}

void tst_AsioSampleFormat::acceptedTypes()
{
    QFETCH(int, type);
    QFETCH(int, containerBits);
    QFETCH(int, shift);
    QFETCH(bool, isFloat);
    // Each field starts with a value that is wrong for this row, so a field the function forgets
    // to set fails the test.
    AsioSampleFormat format{99, 99, type >= 16, !isFloat};
    QVERIFY(asioSampleFormatOf(format, type));
    QCOMPARE(format.containerBits, containerBits);
    QCOMPARE(format.shift, shift);
    QCOMPARE(format.byteSwap, type < 16);
    QCOMPARE(format.isFloat, isFloat);
}

void tst_AsioSampleFormat::otherTypesRefused()
{
    QList<int> accepted;
    for (int type : bigEndianTypes)
        accepted << type << type + 16;
    // 256 + 16 and 0x10000 + 16 would turn into the accepted id 16 if the type were narrowed to 8
    // or 16 bits on the way.
    QList<int> candidates{std::numeric_limits<int>::min(), -1, 0x7FFFFFFF, 0x10000 + 16, 256 + 16};
    for (int type = 0; type < 1100; ++type)
        candidates << type;
    for (int type : candidates) {
        if (accepted.contains(type))
            continue;
        // A refused type must leave the caller's format as it was, hence the recognisable start
        // values.
        AsioSampleFormat format{7, 3, true, true};
        QVERIFY2(!asioSampleFormatOf(format, type), qPrintable(QString::number(type)));
        QCOMPARE(format.containerBits, 7);
        QCOMPARE(format.shift, 3);
        QVERIFY(format.byteSwap && format.isFloat);
    }
}

// An integer sample is moved to the top of a 32-bit word, and that word is scaled by floatOfWord.
// The rows spell out the word: 0x7FFF in 16 bits becomes 0x7FFF0000, which is 2147418112.
void tst_AsioSampleFormat::toFloat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<float>("expected");
    QTest::newRow("int32MaxIsOne") << 18 << le32(2147483647) << 1.0f;
    QTest::newRow("int32MinBelowMinusOne")
        << 18 << le32(-2147483648LL) << floatOfWord(-2147483648LL);
    QTest::newRow("int32Zero") << 18 << le32(0) << 0.0f;
    QTest::newRow("int16Max") << 16 << le16(0x7FFF) << floatOfWord(2147418112);
    QTest::newRow("int16Min") << 16 << le16(0x8000) << floatOfWord(-2147483648LL);
    QTest::newRow("int16MinusOne") << 16 << le16(-1) << floatOfWord(-65536);
    QTest::newRow("int24Min") << 17 << bytes({0x00, 0x00, 0x80}) << floatOfWord(-2147483648LL);
    QTest::newRow("int24Max") << 17 << bytes({0xFF, 0xFF, 0x7F}) << floatOfWord(0x7FFFFF00);
    // Three different bytes show the order: the last one is the most significant.
    QTest::newRow("int24Bytes") << 17 << bytes({0x01, 0x02, 0x03}) << floatOfWord(0x03020100);
    QTest::newRow("lsb16Max") << 24 << le32(0x7FFF) << floatOfWord(2147418112);
    QTest::newRow("lsb16Min") << 24 << le32(-32768) << floatOfWord(-2147483648LL);
    QTest::newRow("lsb18Max") << 25 << le32(0x1FFFF) << floatOfWord(0x1FFFFLL << 14);
    // -524288 is the lowest 20-bit value; moved up by 12 bits it is -2^31.
    QTest::newRow("lsb20Min") << 26 << le32(-524288) << floatOfWord(-2147483648LL);
    QTest::newRow("lsb24Max") << 27 << le32(0x7FFFFF) << floatOfWord(0x7FFFFF00);
    QTest::newRow("float") << 19 << floatBytes(-0.375f) << -0.375f;
    // Reading a float sample does not clip it, even beyond full scale.
    QTest::newRow("floatAboveFullScale") << 19 << floatBytes(3.5f) << 3.5f;
}

void tst_AsioSampleFormat::toFloat()
{
    QFETCH(int, type);
    QFETCH(QByteArray, sample);
    QFETCH(float, expected);
    const AsioSampleFormat format = formatOf(type);
    // Three frames at different positions catch a wrong stride.
    const QByteArray zero(sample.size(), 0);
    const QByteArray source = zero + sample + sample;
    const QByteArray before = source;
    // Exactly sized, so the sanitizer sees a read past the last sample.
    const std::vector<char> exact(source.cbegin(), source.cend());
    // The fourth element is a guard: only three frames are converted, so it must keep its 9.
    float out[4] = {9.0f, 9.0f, 9.0f, 9.0f};
    asioToFloat(format, exact.data(), out, 3);
    // QCOMPARE allows floats a small tolerance, so the bits are compared here instead.
    QVERIFY2(sameBits(out[1], expected), qPrintable(QString::number(double(out[1]), 'g', 10)));
    QVERIFY(sameBits(out[2], expected));
    QCOMPARE(out[0], 0.0f);
    QCOMPARE(out[3], 9.0f);
    QVERIFY(std::equal(exact.cbegin(), exact.cend(), before.cbegin()));
}

// Integer samples are written in two ways. The 32-bit containers clip to -1..1, scale by
// 2147483392 (2^31 - 256), truncate toward zero and shift right; the 16-bit type scales by 32767
// and rounds to nearest. NaN becomes zero in all integer types, and floats pass through unclipped.
void tst_AsioSampleFormat::fromFloat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("int32AboveOneClips") << 18 << 1.5f << le32(2147483392);
    QTest::newRow("int32BelowMinusOneClips") << 18 << -1.5f << le32(-2147483392);
    QTest::newRow("int32Half") << 18 << 0.5f << le32(2147483392 / 2);
    // -1.0e-9 times 2147483392 is about -2.15, which truncates to -2 where rounding down would
    // give -3.
    QTest::newRow("int32TruncatesTowardZero") << 18 << -1.0e-9f << le32(-2);
    QTest::newRow("int32Nan") << 18 << notANumber << le32(0);
    QTest::newRow("int32Inf") << 18 << infinity << le32(2147483392);
    QTest::newRow("int32MinusInf") << 18 << -infinity << le32(-2147483392);
    QTest::newRow("int16One") << 16 << 1.0f << le16(32767);
    QTest::newRow("int16MinusOne") << 16 << -1.0f << le16(-32767);
    // 0.00001 * 32767 is about 0.33 and goes to 0; the next row, 0.00002, gives about 0.66 and
    // goes to 1.
    QTest::newRow("int16RoundsDown") << 16 << 0.00001f << le16(0);
    QTest::newRow("int16RoundsUp") << 16 << 0.00002f << le16(1);
    QTest::newRow("int16NegativeRoundsAway") << 16 << -0.00002f << le16(-1);
    QTest::newRow("int16AboveOneClips") << 16 << 2.0f << le16(32767);
    QTest::newRow("int16Nan") << 16 << notANumber << le16(0);
    QTest::newRow("int16Inf") << 16 << infinity << le16(32767);
    QTest::newRow("int16MinusInf") << 16 << -infinity << le16(-32767);
    QTest::newRow("lsb16One") << 24 << 1.0f << le32(32767);
    // The shift rounds down: -2147483392 / 65536 is just above -32768 and becomes -32768, while
    // the 16-bit type gives -32767 for the same input.
    QTest::newRow("lsb16MinusOneKeepsSign") << 24 << -1.0f << le32(-32768);
    QTest::newRow("lsb16Nan") << 24 << notANumber << le32(0);
    QTest::newRow("lsb24One") << 27 << 1.0f << le32(0x7FFFFF);
    QTest::newRow("lsb18MinusInf") << 25 << -infinity << le32(-2147483392 >> 14);
    QTest::newRow("int24One") << 17 << 1.0f << bytes({0xFF, 0xFF, 0x7F});
    // These bytes are 0x800001, or -8388607, the mirror image of the positive end and not the
    // lowest 24-bit value.
    QTest::newRow("int24MinusOne") << 17 << -1.0f << bytes({0x01, 0x00, 0x80});
    QTest::newRow("int24Nan") << 17 << notANumber << bytes({0, 0, 0});
    QTest::newRow("int24Inf") << 17 << infinity << bytes({0xFF, 0xFF, 0x7F});
    QTest::newRow("floatPassesUnclipped") << 19 << 1.5f << floatBytes(1.5f);
    QTest::newRow("floatNegative") << 19 << -0.25f << floatBytes(-0.25f);
}

void tst_AsioSampleFormat::fromFloat()
{
    QFETCH(int, type);
    QFETCH(float, input);
    QFETCH(QByteArray, expected);
    const AsioSampleFormat format = formatOf(type);
    // Three frames at different positions catch a wrong stride; the guard byte an overrun.
    const float source[3] = {0.0f, input, input};
    float before[3];
    std::memcpy(before, source, sizeof source);
    // The expected bytes of the row also tell the sample width, so the output is sized without
    // asking the format under test.
    const int width = expected.size();
    QByteArray out(3 * width + 1, char(0x5A));
    floatToAsio(format, source, out.data(), 3);
    QCOMPARE(out.mid(0, width), QByteArray(width, 0));
    QCOMPARE(out.mid(width, width), expected);
    QCOMPARE(out.mid(2 * width, width), expected);
    QCOMPARE(out.at(3 * width), char(0x5A));
    QVERIFY(std::memcmp(before, source, sizeof source) == 0);
}

void tst_AsioSampleFormat::bigEndianIsReversedLittleEndian_data()
{
    QTest::addColumn<int>("bigEndianType");
    for (int type : bigEndianTypes)
        QTest::addRow("type%d", type) << type;
}

// Ties the two byte orders together in both directions: the same floats must give mirrored bytes,
// and mirrored bytes the same floats. What the values themselves should be is left to the row
// tests above.
void tst_AsioSampleFormat::bigEndianIsReversedLittleEndian()
{
    QFETCH(int, bigEndianType);
    const AsioSampleFormat big = formatOf(bigEndianType);
    const AsioSampleFormat little = formatOf(bigEndianType + 16);
    const int width = big.containerBits / 8;
    // Odd length so a vectorised body and its scalar tail are both covered.
    constexpr int frames = 37;

    std::vector<float> floats(frames);
    // Seeded with the type id, so a failing run can be repeated with the same data.
    std::mt19937 random(bigEndianType);
    std::uniform_real_distribution<float> spread(-1.2f, 1.2f);
    for (float &x : floats)
        x = spread(random);
    // The special values replace the first five random ones, after the fill, so they end up in the
    // part a wide conversion would handle first.
    floats[0] = notANumber;
    floats[1] = infinity;
    floats[2] = -infinity;
    floats[3] = 1.0f;
    floats[4] = -1.0f;
    const std::vector<float> floatsBefore = floats;

    QByteArray littleOut(frames * width, 0);
    QByteArray bigOut(frames * width, 0);
    floatToAsio(little, floats.data(), littleOut.data(), frames);
    floatToAsio(big, floats.data(), bigOut.data(), frames);
    QCOMPARE(bigOut, reversedSamples(littleOut, width));
    // The source holds a NaN, which is unequal to itself, so only a comparison of the bytes can
    // show it unchanged.
    QVERIFY(std::memcmp(floats.data(), floatsBefore.data(), frames * sizeof(float)) == 0);

    QByteArray littleIn(frames * width, 0);
    // Random bytes cover bit patterns no float source would produce. For the float type they may
    // form NaNs, which is why the results below are compared as bytes.
    for (char &c : littleIn)
        c = char(random());
    const QByteArray bigIn = reversedSamples(littleIn, width);
    const QByteArray bigInBefore = bigIn;
    std::vector<float> fromLittle(frames), fromBig(frames);
    asioToFloat(little, littleIn.constData(), fromLittle.data(), frames);
    asioToFloat(big, bigIn.constData(), fromBig.data(), frames);
    QVERIFY(std::memcmp(fromLittle.data(), fromBig.data(), frames * sizeof(float)) == 0);
    // The driver's buffer is read, never swapped in place.
    QCOMPARE(bigIn, bigInBefore);
}

void tst_AsioSampleFormat::roundTripWithinOneLsb_data()
{
    QTest::addColumn<int>("type");
    for (int type : bigEndianTypes) {
        // The continue drops both float ids, 3 and its twin 19, as the second row is added further
        // down in the same pass.
        if (type == 3)
            continue; // floats pass bit for bit, covered above
        QTest::addRow("type%d", type) << type;
        QTest::addRow("type%d", type + 16) << type + 16;
    }
}

// A driver sample read into the graph and written back unchanged comes out within one step
// of its significant bits. A full 32-bit word keeps only the 24 bits a float holds, and is
// written back at 2^31 - 256 after being read at 2^31 - 1: up to 255 words more.
void tst_AsioSampleFormat::roundTripWithinOneLsb()
{
    QFETCH(int, type);
    const AsioSampleFormat format = formatOf(type);
    const int width = format.containerBits / 8;
    // In a 32-bit container the shift tells how many low-order bits are in use: a shift of 12
    // leaves 20. The 16- and 24-bit containers are filled completely.
    const int significantBits
        = format.containerBits == 32 ? 32 - format.shift : format.containerBits;
    // With all 32 bits in use the allowed difference is 256 + 255 = 511; with 24 bits or fewer it
    // is 1.
    const qint64 lsb = significantBits > 24 ? (qint64(1) << (significantBits - 24)) + 255 : 1;

    // Every 16-bit value, and as many spread samples for the wider types.
    constexpr int frames = 65536;
    std::vector<qint64> samples(frames);
    std::mt19937 random(type);
    for (int i = 0; i < frames; ++i) {
        const qint64 raw = significantBits == 16 ? i - 32768 : qint64(qint32(random()));
        samples[i] = raw >> (32 - std::min(significantBits, 32));
    }
    // The two ends of the range are set by hand, as a random fill might miss them: for 18 bits
    // these are -131072 and 131071.
    samples[0] = -(qint64(1) << (significantBits - 1));
    samples[1] = (qint64(1) << (significantBits - 1)) - 1;

    // Keeps the low bytes of the value, which is enough for a negative number too: -2 in three
    // bytes is FE FF FF. Big-endian types get the bytes mirrored afterwards.
    auto encode = [&](qint64 value) {
        QByteArray le = le32(value).left(width);
        return format.byteSwap ? reversedSamples(le, width) : le;
    };
    // The reverse of encode. It reads the whole container, so for the types with unused high bits
    // a wrongly written sign extension changes the value and shows up as an error.
    auto decode = [&](const char *p) {
        QByteArray le(p, width);
        if (format.byteSwap)
            le = reversedSamples(le, width);
        qint64 value = 0;
        for (int b = width - 1; b >= 0; --b)
            value = value << 8 | quint8(le.at(b));
        // Moves the sample's top bit to the top of the 64-bit value and back down, which copies
        // the sign: three bytes use a distance of 40, and 0xFFFFFE comes out as -2.
        const int unused = 64 - 8 * width;
        return value << unused >> unused;
    };
    QByteArray driver;
    for (qint64 s : samples)
        driver += encode(s);

    std::vector<float> floats(frames);
    asioToFloat(format, driver.constData(), floats.data(), frames);
    QByteArray back(driver.size(), 0);
    floatToAsio(format, floats.data(), back.data(), frames);
    for (int i = 0; i < frames; ++i) {
        const qint64 got = decode(back.constData() + i * width);
        if (std::llabs(got - samples[i]) > lsb)
            QFAIL(qPrintable(QStringLiteral("sample %1 came back as %2").arg(samples[i]).arg(got)));
    }
}

// Samples of up to 24 bits are scaled in float; they must give the bits of the double
// division by 2^31 - 1.
void tst_AsioSampleFormat::narrowWordsMatchDoubleScale()
{
    // Every 24-bit sample, in steps of a prime to keep the run short.
    constexpr int step = 7;
    // 2^24 / 7 gives 2396745 samples, the last of them 16777208, still within 24 bits.
    constexpr int frames = (1 << 24) / step;
    QByteArray driver(3 * frames, 0);
    for (int i = 0; i < frames; ++i) {
        const int sample = i * step;
        // Written lowest byte first, as type 17 expects; the casts keep just the low eight bits.
        driver[3 * i] = char(sample);
        driver[3 * i + 1] = char(sample >> 8);
        driver[3 * i + 2] = char(sample >> 16);
    }
    std::vector<float> floats(frames);
    asioToFloat(formatOf(17), driver.constData(), floats.data(), frames);
    for (int i = 0; i < frames; ++i) {
        // The shift in quint32 puts the sample's sign bit at the top of the word, so samples from
        // 0x800000 upwards turn negative in the cast to qint32.
        const float expected = floatOfWord(qint32(quint32(i * step) << 8));
        if (!sameBits(floats[i], expected))
            QFAIL(qPrintable(QStringLiteral("sample %1").arg(i)));
    }
}

void tst_AsioSampleFormat::wordBlocksMatchExactConversion_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("offset");
    // These are the integer types in 32-bit containers, little-endian first and then their twins,
    // the ones that can be compared with asioFloatToWord word by word.
    for (int type : {18, 24, 25, 26, 27, 2, 8, 9, 10, 11}) {
        // The source starts on and off a vector boundary; the odd counts leave a scalar tail.
        for (int offset : {0, 1, 3})
            QTest::addRow("type%d/offset%d", type, offset) << type << offset;
    }
}

// Whole blocks take the wide path where the processor has one: every word must carry the
// bits of the one-sample conversion, including clipping, NaN, infinities, signed zeros,
// subnormals and the values just beyond full scale.
void tst_AsioSampleFormat::wordBlocksMatchExactConversion()
{
    QFETCH(int, type);
    QFETCH(int, offset);
    const AsioSampleFormat format = formatOf(type);
    std::vector<float> values = {notANumber,
                                 -notANumber,
                                 infinity,
                                 -infinity,
                                 1.0f,
                                 -1.0f,
                                 std::nextafter(1.0f, 2.0f),
                                 std::nextafter(-1.0f, -2.0f),
                                 std::nextafter(1.0f, 0.0f),
                                 std::nextafter(-1.0f, 0.0f),
                                 0.0f,
                                 -0.0f,
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(),
                                 1.5f,
                                 -1.5f,
                                 0.5f,
                                 -1.0e-9f,
                                 1.0e-9f,
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::lowest()};
    // Every exponent with a few mantissas, both signs, then random samples of the audio range.
    for (quint32 bits = 0; bits < 0x80000000u; bits += 0x00123457u) {
        float x;
        std::memcpy(&x, &bits, 4);
        values.push_back(x);
        values.push_back(-x);
    }
    std::mt19937 random(12);
    std::uniform_real_distribution<float> audio(-1.2f, 1.2f);
    for (int i = 0; i < 4001; ++i)
        values.push_back(audio(random));

    std::vector<float> source(std::size_t(offset) + values.size());
    // The values start offset floats into the allocation, which moves the source address by 4
    // bytes per step.
    std::copy(values.cbegin(), values.cend(), source.begin() + offset);
    const int frames = int(values.size());
    QByteArray out(4 * frames + 1, char(0x5A));
    floatToAsio(format, source.data() + offset, out.data(), frames);
    QCOMPARE(out.at(4 * frames), char(0x5A));
    for (int i = 0; i < frames; ++i) {
        // asioFloatToWord gives the word at full scale; shifting it down by the format's shift
        // puts the significant bits at the bottom, with the sign copied above them.
        const auto word = quint32(asioFloatToWord(values[std::size_t(i)]) >> format.shift);
        QByteArray expected = le32(word);
        if (format.byteSwap)
            std::reverse(expected.begin(), expected.end());
        if (out.mid(4 * i, 4) != expected)
            QFAIL(qPrintable(
                QStringLiteral("sample %1 (%2)").arg(i).arg(double(values[std::size_t(i)]))));
    }
}

void tst_AsioSampleFormat::unfilledFormatIsHarmless()
{
    // Default-constructed and never passed to asioSampleFormatOf. Reading with it gives silence,
    // so the graph gets no stale floats, while writing leaves the output bytes as they were.
    const AsioSampleFormat unfilled;
    const QByteArray source(64, char(0x55));
    float floats[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    asioToFloat(unfilled, source.constData(), floats, 4);
    for (float x : floats)
        QCOMPARE(x, 0.0f);
    QByteArray out(16, char(0x5A));
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    floatToAsio(unfilled, ones, out.data(), 4);
    QCOMPARE(out, QByteArray(16, char(0x5A)));
}

// The words are qint64 so both signs are written and compared without a cast to unsigned. Full
// scale is 2147483392 on both sides, and half of it is 1073741696.
void tst_AsioSampleFormat::floatToInt32_data()
{
    QTest::addColumn<float>("x");
    QTest::addColumn<qint64>("word");
    QTest::newRow("one") << 1.0f << qint64(2147483392);
    QTest::newRow("minusOne") << -1.0f << qint64(-2147483392);
    QTest::newRow("aboveOneClips") << 1.5f << qint64(2147483392);
    QTest::newRow("belowMinusOneClips") << -1.5f << qint64(-2147483392);
    QTest::newRow("infinityClips") << infinity << qint64(2147483392);
    QTest::newRow("half") << 0.5f << qint64(1073741696);
    QTest::newRow("truncatesTowardZero") << -1e-9f << qint64(-2);
    QTest::newRow("zero") << 0.0f << qint64(0);
    QTest::newRow("nanIsSilence") << notANumber << qint64(0);
}

void tst_AsioSampleFormat::floatToInt32()
{
    QFETCH(float, x);
    QFETCH(qint64, word);
    // 19 samples: a wide block and a scalar tail, both into a destination and in place.
    constexpr int Count = 19;
    std::vector<float> source(Count, x);
    // One element more than is converted, as a guard against writing past the end.
    std::vector<std::int32_t> out(Count + 1, 0x5A5A5A5A);
    asioFloatToInt32(source.data(), out.data(), Count);
    QCOMPARE(out[Count], 0x5A5A5A5A);
    for (int i = 0; i < Count; ++i)
        QCOMPARE(qint64(out[std::size_t(i)]), word);
    // Works in place because a float and an int32 both take four bytes. It comes last, since it
    // overwrites the source that the first call needs.
    asioFloatToInt32(source.data(), reinterpret_cast<std::int32_t *>(source.data()), Count);
    QVERIFY(std::memcmp(source.data(), out.data(), sizeof(float) * Count) == 0);
}

void tst_AsioSampleFormat::swapBytes_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("expected");
    // Six bytes make three samples of two or two samples of three, so one input serves both
    // widths.
    const QByteArray six = bytes({1, 2, 3, 4, 5, 6});
    QTest::newRow("two") << 2 << six << bytes({2, 1, 4, 3, 6, 5});
    QTest::newRow("three") << 3 << six << bytes({3, 2, 1, 6, 5, 4});
    QTest::newRow("four") << 4 << bytes({1, 2, 3, 4, 5, 6, 7, 8})
                          << bytes({4, 3, 2, 1, 8, 7, 6, 5});
    // An empty expected value marks a width that has no swap; swapBytes turns it into "output
    // untouched".
    QTest::newRow("oneLeavesAlone") << 1 << six << QByteArray();
    QTest::newRow("eightLeavesAlone") << 8 << bytes({1, 2, 3, 4, 5, 6, 7, 8}) << QByteArray();
    QTest::newRow("zeroLeavesAlone") << 0 << six << QByteArray();
}

void tst_AsioSampleFormat::swapBytes()
{
    QFETCH(int, width);
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, expected);
    // A width of 0 would divide by zero, so a count of 3 is passed, which would still let a stray
    // write show.
    const int count = width > 0 ? in.size() / width : 3;
    // A width without a swap writes nothing at all.
    const QByteArray untouched(in.size() + 1, char(0x5A));
    // The expected bytes plus the guard behind them, so one comparison covers the content and the
    // overrun.
    const QByteArray want = expected.isEmpty() ? untouched : expected + char(0x5A);
    QByteArray out = untouched;
    asioSwapBytes(in.constData(), out.data(), width, count);
    QCOMPARE(out, want);
    // A buffer of its own, and one pointer for both ends: a copy of the shared row data
    // would detach between the two arguments, and then the swap would not run in place.
    QByteArray inPlace(in.constData(), in.size());
    char *samples = inPlace.data();
    asioSwapBytes(samples, samples, width, count);
    // Without a swap the buffer must keep its input. In place that is the original bytes, not the
    // 0x5A filling used above.
    QCOMPARE(inPlace, expected.isEmpty() ? in : expected);
}

void tst_AsioSampleFormat::expand16To32_data()
{
    QTest::addColumn<int>("sample");
    QTest::addColumn<qint64>("word");
    QTest::newRow("largest") << 0x7FFF << qint64(0x7FFF0000);
    // Written as a subtraction because 2147483648 does not fit in an int, so a minus sign in front
    // of it would not give a plain int value.
    QTest::newRow("smallest") << -32768 << qint64(-2147483647 - 1);
    QTest::newRow("one") << 1 << qint64(65536);
    QTest::newRow("minusOne") << -1 << qint64(-65536);
    QTest::newRow("zero") << 0 << qint64(0);
}

void tst_AsioSampleFormat::expand16To32()
{
    QFETCH(int, sample);
    QFETCH(qint64, word);
    // The sample between two neighbours, so a mixed-up order or offset shows.
    const int samples[3] = {0x1234, sample, -0x1234};
    // The negative neighbour is shifted first and negated afterwards, so no negative number is
    // shifted left.
    const qint64 words[3] = {qint64(0x1234) << 16, word, -(qint64(0x1234) << 16)};
    QByteArray in;
    for (int s : samples)
        in += le16(s);
    std::vector<std::int32_t> out(4, 0x5A5A5A5A);
    asioExpand16To32(in.constData(), out.data(), 3);
    QCOMPARE(out[3], 0x5A5A5A5A);
    // Three samples take 6 bytes and their words 12, so the buffer is lengthened by 6 before the
    // call.
    QByteArray inPlace = in + QByteArray(6, char(0x5A));
    auto *words32 = reinterpret_cast<std::int32_t *>(inPlace.data());
    // In place the output overtakes the input: word 0 covers bytes 0 to 3, and sample 1 sits in
    // bytes 2 and 3. Storing words from the front before reading on would destroy it.
    asioExpand16To32(inPlace.constData(), words32, 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(qint64(out[std::size_t(i)]), words[i]);
        std::int32_t w;
        std::memcpy(&w, inPlace.constData() + 4 * i, 4);
        QCOMPARE(qint64(w), words[i]);
    }
}

void tst_AsioSampleFormat::expand24To32_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<qint64>("word");
    QTest::newRow("smallest") << bytes({0x00, 0x00, 0x80}) << qint64(-2147483647 - 1);
    QTest::newRow("largest") << bytes({0xFF, 0xFF, 0x7F}) << qint64(0x7FFFFF00);
    QTest::newRow("byteOrder") << bytes({0x01, 0x02, 0x03}) << qint64(0x03020100);
    // The sample fills the upper three bytes and the lowest is zero: 0xFFFFFF00 is -256, not -1.
    QTest::newRow("minusOne") << bytes({0xFF, 0xFF, 0xFF}) << qint64(-256);
    QTest::newRow("zero") << bytes({0, 0, 0}) << qint64(0);
}

void tst_AsioSampleFormat::expand24To32()
{
    QFETCH(QByteArray, sample);
    QFETCH(qint64, word);
    // Neighbours with distinct bytes stand on both sides, so reading from a wrong offset mixes
    // their bytes into the result.
    const QByteArray in = bytes({0x10, 0x20, 0x30}) + sample + bytes({0x40, 0x50, 0x60});
    const qint64 words[3] = {qint64(0x30201000), word, qint64(0x60504000)};
    std::vector<std::int32_t> out(4, 0x5A5A5A5A);
    asioExpand24To32(in.constData(), out.data(), 3);
    QCOMPARE(out[3], 0x5A5A5A5A);
    QByteArray inPlace = in + QByteArray(3, char(0x5A));
    // Word 0 ends at byte 3, the first byte of sample 1, so here too a sample has to be read
    // before a word is stored over it.
    asioExpand24To32(inPlace.constData(), reinterpret_cast<std::int32_t *>(inPlace.data()), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(qint64(out[std::size_t(i)]), words[i]);
        std::int32_t w;
        std::memcpy(&w, inPlace.constData() + 4 * i, 4);
        QCOMPARE(qint64(w), words[i]);
    }
}

// The conversions need neither a window nor an event loop, so the runner without a GUI is enough.
QTEST_GUILESS_MAIN(tst_AsioSampleFormat)
#include "tst_asiosampleformat.moc"
