/*
 * Pins down how XML skin attributes turn into numbers, switches, frame counts, alignments, picture
 * paths, colours and tool tips. Most tests are table driven: a _data function fills rows, and
 * QTest runs the function of the same name once per row, which reads its columns with QFETCH.
 * Column names and types must therefore agree between the two functions. Snippets are parsed by
 * element(), while the tool tip test writes and rereads a document of its own.
 */
#include "gui/hxskinattributes.h"

#include <QDomDocument>
#include <QTest>

namespace {

// The first element of an XML snippet.
QDomElement element(const QString &xml)
{
    QDomDocument document;
    // A snippet that does not parse gives a null element, whose attributes read as missing, so a
    // typing error in a row can look like the "missing" case.
    if (!document.setContent(xml))
        return {};
    return document.documentElement();
}

} // namespace

class tst_HxSkinAttributes : public QObject
{
    Q_OBJECT

private slots:
    void integers_data();
    void integers();
    void switches_data();
    void switches();
    void frameCountsAreNeverZero_data();
    void frameCountsAreNeverZero();
    void alignmentWords_data();
    void alignmentWords();
    void pictures();
    void coloursByName();
    void toolTipsKeepTheirCharacters_data();
    void toolTipsKeepTheirCharacters();
};

void tst_HxSkinAttributes::integers_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<int>("value");
    QTest::newRow("number") << "<i w='42'/>"
                            << "0" << 42;
    QTest::newRow("negative") << "<i w='-3'/>"
                              << "0" << -3;
    QTest::newRow("missingTakesFallback") << "<i/>"
                                          << "60" << 60;
    // The fallback stands in for a missing attribute only. One that is present but unreadable
    // gives 0, not 60, and the same holds for "12px" and for an empty value.
    QTest::newRow("notANumber") << "<i w='abc'/>"
                                << "60" << 0;
    QTest::newRow("trailingText") << "<i w='12px'/>"
                                  << "60" << 0;
    QTest::newRow("empty") << "<i w=''/>"
                           << "60" << 0;
    // Reading is in base 10: 0x10 gives 0, where a base-detecting conversion would give 16.
    QTest::newRow("hexIsNotDecimal") << "<i w='0x10'/>"
                                     << "0" << 0;
}

void tst_HxSkinAttributes::integers()
{
    QFETCH(QString, xml);
    QFETCH(QString, fallback);
    QFETCH(int, value);
    QCOMPARE(HxSkinAttributes::integer(element(xml), QStringLiteral("w"), fallback), value);
}

void tst_HxSkinAttributes::switches_data()
{
    // Three readings of one attribute: isTrue wants exactly "true", isNotFalse accepts whatever is
    // not exactly "false", and isPositive wants a number above zero. A missing attribute is thus
    // not true, yet not false either.
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("isTrue");
    QTest::addColumn<bool>("notFalse");
    QTest::addColumn<bool>("positive");
    QTest::newRow("true") << "<i s='true'/>" << true << true << false;
    QTest::newRow("TrueCapital") << "<i s='True'/>" << false << true << false;
    QTest::newRow("false") << "<i s='false'/>" << false << false << false;
    // Case matters in both directions: "FALSE" does not switch off, just as "True" does not count
    // as true.
    QTest::newRow("FALSE") << "<i s='FALSE'/>" << false << true << false;
    QTest::newRow("missing") << "<i/>" << false << true << false;
    QTest::newRow("one") << "<i s='1'/>" << false << true << true;
    QTest::newRow("zero") << "<i s='0'/>" << false << true << false;
    QTest::newRow("minusOne") << "<i s='-1'/>" << false << true << false;
}

void tst_HxSkinAttributes::switches()
{
    QFETCH(QString, xml);
    QFETCH(bool, isTrue);
    QFETCH(bool, notFalse);
    QFETCH(bool, positive);
    const QDomElement e = element(xml);
    const QString name = QStringLiteral("s");
    QCOMPARE(HxSkinAttributes::isTrue(e, name), isTrue);
    QCOMPARE(HxSkinAttributes::isNotFalse(e, name), notFalse);
    QCOMPARE(HxSkinAttributes::isPositive(e, name), positive);
}

void tst_HxSkinAttributes::frameCountsAreNeverZero_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("frames");
    QTest::newRow("given") << "<i numMaps='27'/>" << 27;
    QTest::newRow("missing") << "<i/>" << 1;
    // Missing, zero, negative and unreadable counts all become 1, so a caller can divide by the
    // result.
    QTest::newRow("zero") << "<i numMaps='0'/>" << 1;
    QTest::newRow("negative") << "<i numMaps='-4'/>" << 1;
    QTest::newRow("notANumber") << "<i numMaps='many'/>" << 1;
}

void tst_HxSkinAttributes::frameCountsAreNeverZero()
{
    QFETCH(QString, xml);
    QFETCH(int, frames);
    QCOMPARE(HxSkinAttributes::frameCount(element(xml), QStringLiteral("numMaps")), frames);
}

void tst_HxSkinAttributes::alignmentWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("alignment");
    QTest::newRow("left") << "left" << 1;
    // In Qt's alignment flags 0x84 is AlignHCenter (0x04) plus AlignVCenter (0x80). Unknown words,
    // a capitalised "Left" and the empty word get the same centred result.
    QTest::newRow("center") << "center" << 0x84;
    QTest::newRow("right") << "right" << 2;
    QTest::newRow("Left") << "Left" << 0x84;
    QTest::newRow("empty") << "" << 0x84;
}

void tst_HxSkinAttributes::alignmentWords()
{
    QFETCH(QString, word);
    QFETCH(int, alignment);
    QCOMPARE(int(HxSkinAttributes::alignment(word)), alignment);
}

void tst_HxSkinAttributes::pictures()
{
    QCOMPARE(HxSkinAttributes::picture(QStringLiteral("led.png")),
             QStringLiteral(":/images/tarnwick/led.png"));
    // An empty name stays empty instead of turning into the bare folder path.
    QCOMPARE(HxSkinAttributes::picture(QString()), QString());
}

void tst_HxSkinAttributes::coloursByName()
{
    QCOMPARE(HxSkinAttributes::colour(QStringLiteral("#c9cbd0")), QColor(0xc9, 0xcb, 0xd0));
    QCOMPARE(HxSkinAttributes::colour(QStringLiteral("red")), QColor(Qt::red));
    // Two hex digits match none of the forms QColor reads, so the result is an invalid colour
    // rather than a guessed one.
    QVERIFY(!HxSkinAttributes::colour(QStringLiteral("#12")).isValid());
}

void tst_HxSkinAttributes::toolTipsKeepTheirCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << "Remote Monitor";
    QTest::newRow("latin1") << QStringLiteral("Lautst\u00e4rke f\u00fcr den Kopfh\u00f6rer");
    // These characters have no Latin-1 code, so a detour through Latin-1 would lose them even
    // where the row above survived.
    QTest::newRow("beyondLatin1") << QStringLiteral("\u266a Metronom \u2013 \u03c0");
    QTest::newRow("empty") << "";
}

// The tests run under LC_ALL=C, whose 8-bit encoding holds nothing beyond ASCII.
void tst_HxSkinAttributes::toolTipsKeepTheirCharacters()
{
    QFETCH(QString, text);
    QDomDocument document;
    QDomElement item = document.createElement(QStringLiteral("item"));
    // For the empty row the attribute is left out altogether, so that row checks that a missing
    // tool tip reads as an empty string.
    if (!text.isEmpty())
        item.setAttribute(QStringLiteral("toolTip"), text);
    document.appendChild(item);
    QDomDocument reread;
    // toByteArray() encodes as UTF-8 and setContent() decodes the bytes again, so the text takes
    // the same way as one read from a file.
    QVERIFY(reread.setContent(document.toByteArray()));
    QCOMPARE(HxSkinAttributes::toolTip(reread.documentElement()), text);
}

QTEST_GUILESS_MAIN(tst_HxSkinAttributes)
#include "tst_hxskinattributes.moc"
