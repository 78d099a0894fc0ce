/*
 * Checks the Blowfish cipher by encrypting single eight-byte blocks, first against known results
 * and then for how the key is read. The helper turns a block into the two 32-bit words the cipher
 * works on and back again, so the tests can compare plain byte arrays. Decryption is not exercised
 * here.
 */
#include "core/hxblowfish.h"

#include <QTest>

class tst_HxBlowfish : public QObject
{
    Q_OBJECT

private slots:
    void knownAnswers_data();
    void knownAnswers();
    void textKeyStopsAtNul();
    void emptyKeyIsUsable();
};

namespace {
// The block must hold at least eight bytes; anything past them is ignored.
QByteArray encrypt(const HxBlowfish &cipher, const QByteArray &block)
{
    // Takes the high byte first: 01 23 45 67 becomes 0x01234567. The cast to uint8_t comes before
    // widening because char may be signed, and a byte like AB would otherwise fill the higher bits
    // with ones.
    auto word = [&](int at) {
        return std::uint32_t(std::uint8_t(block[at])) << 24
               | std::uint32_t(std::uint8_t(block[at + 1])) << 16
               | std::uint32_t(std::uint8_t(block[at + 2])) << 8 | std::uint8_t(block[at + 3]);
    };
    std::uint32_t left = word(0);
    std::uint32_t right = word(4);
    cipher.encryptBlock(&left, &right);
    QByteArray out(8, '\0');
    for (int i = 0; i < 4; ++i) {
        // Shifts by 24, 16, 8 and 0; the cast to char keeps the lowest byte.
        out[i] = char(left >> (24 - 8 * i));
        out[4 + i] = char(right >> (24 - 8 * i));
    }
    return out;
}
} // namespace

void tst_HxBlowfish::knownAnswers_data()
{
    // The published eight-byte-key vectors of the cipher.
    QTest::addColumn<QByteArray>("key");
    // The columns hold hex text, 16 digits for eight bytes.
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");
    QTest::newRow("descendingKey")
        << QByteArray("FEDCBA9876543210") << QByteArray("0123456789ABCDEF")
        << QByteArray("0ACEAB0FC6A0A28D");
    QTest::newRow("allOnes") << QByteArray("FFFFFFFFFFFFFFFF") << QByteArray("FFFFFFFFFFFFFFFF")
                             << QByteArray("51866FD5B85ECB8A");
    QTest::newRow("ascendingKey") << QByteArray("0123456789ABCDEF")
                                  << QByteArray("1111111111111111")
                                  << QByteArray("61F9C3802281B096");
    QTest::newRow("repeatedKey") << QByteArray("1111111111111111") << QByteArray("0123456789ABCDEF")
                                 << QByteArray("7D0CC630AFDA1EC7");
    QTest::newRow("zeroKey") << QByteArray("0000000000000000") << QByteArray("0000000000000000")
                             << QByteArray("4EF997456198DD78");
    // Zero bytes inside a QByteArray key count as key bytes and don't end it.
    QTest::newRow("keyWithZeroBytes")
        << QByteArray("3000000000000000") << QByteArray("1000000000000001")
        << QByteArray("7D856F9A613063F2");
    QTest::newRow("mixedKey") << QByteArray("7CA110454A1A6E57") << QByteArray("01A1D6D039776742")
                              << QByteArray("59C68245EB05282B");
}

void tst_HxBlowfish::knownAnswers()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);
    const HxBlowfish blowfish(QByteArray::fromHex(key));
    // toHex writes lower-case digits, while the table is in upper case.
    QCOMPARE(encrypt(blowfish, QByteArray::fromHex(plain)).toHex().toUpper(), cipher);
}

void tst_HxBlowfish::textKeyStopsAtNul()
{
    // The array goes on after the NUL, but only the three bytes of "Key" may count.
    const char text[] = "Key\0Ignored";
    const HxBlowfish fromText(text);
    const HxBlowfish explicitKey(QByteArray("Key"));
    const QByteArray block = QByteArray::fromHex("0011223344556677");
    QCOMPARE(encrypt(fromText, block), encrypt(explicitKey, block));
}

void tst_HxBlowfish::emptyKeyIsUsable()
{
    // Nothing to cycle through: construction must end and give a working cipher.
    const HxBlowfish a{QByteArray()};
    // A null and an empty array must give the same cipher.
    const HxBlowfish b{QByteArray("")};
    const QByteArray block = QByteArray::fromHex("0123456789ABCDEF");
    QCOMPARE(encrypt(a, block), encrypt(b, block));
    // Equality alone would also hold for a cipher that changes nothing.
    QVERIFY(encrypt(a, block) != block);
}

QTEST_GUILESS_MAIN(tst_HxBlowfish)
#include "tst_hxblowfish.moc"
