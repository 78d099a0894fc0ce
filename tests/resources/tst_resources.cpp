/*
 * Compares the pictures, the skin and the style sheet compiled into the program with fixed
 * expectations. Picture tests load images straight from resource paths and look at sizes, frames
 * and pixels. Text tests read the plain bytes through readResource(), then split the sheet with
 * styleRules() or parse the skin as XML and compare attribute maps. The resources have to be
 * registered by initTestCase() before anything else runs. Since sizes, lengths, names and order
 * are all spelled out, a deliberate change to a resource needs the matching change here.
 */
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QResource>
#include <QSet>
#include <QTest>
#include <QtEndian>

namespace {

// Ends in a slash, so a bare file name can be appended directly.
const QString Folder = QStringLiteral(":/images/tarnwick/");

// A file that can't be opened gives an empty array rather than an error; callers notice because an
// empty text fails their next check.
QByteArray readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The rules of a style sheet as (selector, body) pairs, comments removed.
QList<QPair<QString, QString>> styleRules(const QByteArray &sheet)
{
    QString text = QString::fromLatin1(sheet);
    // The lazy match stops at the first closing mark; a greedy one would swallow every rule
    // between the first comment and the last. The dot has to match line breaks for comments that
    // span several lines.
    text.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"),
                                   QRegularExpression::DotMatchesEverythingOption));
    QList<QPair<QString, QString>> rules;
    // A selector is whatever stands between the previous closing brace and the next opening one,
    // and the body runs to the first closing brace, so nested blocks are not supported. For
    // example, "QLabel { color: red; }" gives the pair "QLabel" and "color: red;".
    const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    auto it = rule.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        // simplified() trims the ends and turns each run of white space into one space, so line
        // breaks and indentation in the sheet don't affect the comparisons.
        rules.append({match.captured(1).simplified(), match.captured(2).simplified()});
    }
    return rules;
}

// The map is sorted by name, so two elements compare equal whatever order their attributes are
// written in, while a missing, extra or changed attribute still makes them differ.
QMap<QString, QString> attributes(const QDomElement &element)
{
    QMap<QString, QString> map;
    const QDomNamedNodeMap all = element.attributes();
    for (int i = 0; i < all.count(); ++i)
        map.insert(all.item(i).nodeName(), all.item(i).nodeValue());
    return map;
}

// Builds the expected side in the same form as attributes(). A key given twice keeps its last
// value.
QMap<QString, QString> attrs(std::initializer_list<std::pair<const char *, const char *>> list)
{
    QMap<QString, QString> map;
    for (const auto &[key, value] : list)
        map.insert(QLatin1String(key), QLatin1String(value));
    return map;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and calls each slot ending in _data
// first to fill the table for its namesake, which then runs once per row.
class tst_Resources : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. Resources linked in from a static library may not register
    // themselves, and then every path below would look absent. The macro can't be used inside a
    // namespace, so this class stays outside the anonymous one.
    void initTestCase() { Q_INIT_RESOURCE(resources); }

    void pictureSizes_data();
    void pictureSizes();
    void stackedFramesDiffer_data();
    void stackedFramesDiffer();
    void knobStripKeysOutWhiteOnly();
    void folderHoldsExactlyTheListedFiles();
    void absentFilesStayAbsent_data();
    void absentFilesStayAbsent();
    void textsAreZlibCompressedWithTheirLength_data();
    void textsAreZlibCompressedWithTheirLength();
    void styleSheetHasItsRulesInOrder();
    void styleSheetCarriesTheScheme();
    void skinTemplates();
    void skinObjects();
};

// For strips the height covers all frames stacked together: knobfilm.png is 27 frames of 38 rows,
// 1026 in all, and led.png is 3 frames of 21 rows, 63 in all. A new frame count therefore changes
// both this table and stackedFramesDiffer_data().
void tst_Resources::pictureSizes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    const struct
    {
        const char *name;
        int width;
        int height;
    } rows[] = {
        {"mixerBack.png", 345, 199},
        {"fxBack.png", 345, 250},
        {"meterBack.png", 23, 142},
        {"meter.png", 23, 142},
        {"faderhandle.png", 21, 40},
        {"knobfilm.png", 38, 1026},
        {"roundMeter.png", 32, 1024},
        {"buttonLED.png", 61, 50},
        {"playInfo.png", 51, 44},
        {"recInfo.png", 51, 44},
        {"led.png", 21, 63},
        {"loginBack.png", 345, 84},
        {"connectBack.png", 345, 84},
        {"artistConnect.png", 643, 85},
        {"infoline.png", 644, 21},
        {"switch.png", 37, 47},
        {"videoLogo.png", 640, 480},
        {"logo.png", 345, 51},
        {"prefs.png", 25, 50},
        {"manual.png", 25, 50},
        {"infoBack.png", 345, 84},
        {"artistConfBack.png", 345, 250},
        {"artistConfInstr.png", 333, 28},
    };
    // The file name doubles as the row name, so a failure says which picture is wrong.
    for (const auto &row : rows)
        QTest::newRow(row.name) << Folder + QLatin1String(row.name) << QSize(row.width, row.height);
    // Lies one level above the folder, so it gets its own row with a full path.
    QTest::newRow("menuarrow.png") << QStringLiteral(":/images/menuarrow.png") << QSize(7, 5);
}

void tst_Resources::pictureSizes()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QImage image;
    QVERIFY2(image.load(path, "PNG"), qPrintable(path));
    QCOMPARE(image.size(), size);
    // Pictures are stored as they are: PNG already packs them.
    QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
}

void tst_Resources::stackedFramesDiffer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("frames");
    QTest::newRow("knob") << "knobfilm.png" << 27;
    QTest::newRow("roundMeter") << "roundMeter.png" << 32;
    QTest::newRow("buttonLED") << "buttonLED.png" << 2;
    QTest::newRow("playInfo") << "playInfo.png" << 2;
    QTest::newRow("recInfo") << "recInfo.png" << 2;
    QTest::newRow("led") << "led.png" << 3;
    QTest::newRow("prefs") << "prefs.png" << 2;
    QTest::newRow("manual") << "manual.png" << 2;
    // 47 rows: two frames of 23 one above the other, the last row unused.
    QTest::newRow("switch") << "switch.png" << 2;
}

// Each frame of a strip is its own picture: neither empty nor a copy of its neighbour.
void tst_Resources::stackedFramesDiffer()
{
    QFETCH(QString, name);
    QFETCH(int, frames);
    // Converting a null image gives a null image, so a missing file is still caught by the next
    // check. The fixed format lets frames be compared pixel by pixel with their alpha.
    const QImage strip = QImage(Folder + name).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!strip.isNull());
    // Integer division drops leftover rows: 1026 / 27 is 38 exactly, while 47 / 2 is 23, which
    // puts the frames of switch.png at rows 0 and 23 and leaves row 46 out.
    const int height = strip.height() / frames;
    QImage previous;
    for (int f = 0; f < frames; ++f) {
        const QImage frame = strip.copy(0, f * height, strip.width(), height);
        // One pixel that is neither fully transparent nor pure white is enough. The mask drops the
        // alpha byte, so opaque white, 0xffffffff, counts as empty and opaque black, 0xff000000,
        // as drawn. Both loops stop at the first such pixel.
        bool drawn = false;
        for (int y = 0; y < frame.height() && !drawn; ++y)
            for (int x = 0; x < frame.width() && !drawn; ++x)
                drawn = qAlpha(frame.pixel(x, y)) > 0 && (frame.pixel(x, y) & 0xffffff) != 0xffffff;
        QVERIFY2(drawn, qPrintable(QStringLiteral("frame %1 is empty").arg(f)));
        // Frame 0 has nothing before it. Only direct neighbours are compared, so two frames
        // further apart may be equal.
        if (f > 0)
            QVERIFY2(frame != previous, qPrintable(QStringLiteral("frame %1 repeats").arg(f)));
        previous = frame;
    }
}

// The knob shows its strip with pure white keyed out: the corners are that white, and the
// knob itself never is.
void tst_Resources::knobStripKeysOutWhiteOnly()
{
    const QImage strip = QImage(Folder + QStringLiteral("knobfilm.png"));
    // Frames are 38 pixels square. Frame 2 starts at row 76, so its corners are read at (0, 76)
    // and (37, 113) and its middle at (19, 95).
    for (int f = 0; f < 27; ++f) {
        const int top = f * 38;
        QCOMPARE(strip.pixel(0, top) & 0xffffff, 0xffffffu);
        QCOMPARE(strip.pixel(37, top + 37) & 0xffffff, 0xffffffu);
        QVERIFY((strip.pixel(19, top + 19) & 0xffffff) != 0xffffffu);
        // The middle has to be opaque as well: a transparent pixel could pass the colour check
        // above without showing any knob.
        QCOMPARE(qAlpha(strip.pixel(19, top + 19)), 255);
    }
}

// Compares whole sets, so an extra file fails as surely as a missing one, and the listing order
// plays no part. A picture added to the folder has to be added here too.
void tst_Resources::folderHoldsExactlyTheListedFiles()
{
    const QSet<QString> expected = {"skin1.xml",
                                    "stylesheet.txt",
                                    "mixerBack.png",
                                    "fxBack.png",
                                    "meterBack.png",
                                    "meter.png",
                                    "faderhandle.png",
                                    "knobfilm.png",
                                    "roundMeter.png",
                                    "buttonLED.png",
                                    "playInfo.png",
                                    "recInfo.png",
                                    "led.png",
                                    "loginBack.png",
                                    "connectBack.png",
                                    "artistConnect.png",
                                    "infoline.png",
                                    "switch.png",
                                    "videoLogo.png",
                                    "logo.png",
                                    "prefs.png",
                                    "manual.png",
                                    "infoBack.png",
                                    "artistConfBack.png",
                                    "artistConfInstr.png"};
    const QStringList listed = QDir(Folder).entryList(QDir::Files);
    QCOMPARE(QSet<QString>(listed.begin(), listed.end()), expected);
    // Directories are included here so that the folder itself shows up beside the one loose
    // picture; a second folder or a stray file at this level fails.
    const QStringList top = QDir(QStringLiteral(":/images")).entryList(QDir::Files | QDir::Dirs);
    QCOMPARE(QSet<QString>(top.begin(), top.end()),
             QSet<QString>({QStringLiteral("menuarrow.png"), QStringLiteral("tarnwick")}));
}

void tst_Resources::absentFilesStayAbsent_data()
{
    QTest::addColumn<QString>("path");
    // Named by the skin and the style sheet, but not part of the program.
    for (const char *path : {":/images/tarnwick/metalHide.png", ":/images/sizegrip.png",
                             ":/images/left.png", ":/images/right.png", ":/images/uparrow.png",
                             ":/images/downarrow.png", ":/images/faderhandle.png"})
        QTest::newRow(path) << QString::fromLatin1(path);
}

// Keeps these names unresolved on purpose. skinObjects() still expects metalHide.png as a
// fileName, and styleSheetCarriesTheScheme() expects style rules whose pictures don't exist, so
// adding one of these files means looking at those tests as well.
void tst_Resources::absentFilesStayAbsent()
{
    QFETCH(QString, path);
    QVERIFY(!QFile::exists(path));
    QVERIFY(QImage(path).isNull());
}

// Lengths are in bytes of the plain text, so any edit that changes the length, even by one space
// or line ending, needs a new number here.
void tst_Resources::textsAreZlibCompressedWithTheirLength_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("length");
    QTest::newRow("skin") << Folder + QStringLiteral("skin1.xml") << 4434;
    QTest::newRow("style sheet") << Folder + QStringLiteral("stylesheet.txt") << 9136;
}

void tst_Resources::textsAreZlibCompressedWithTheirLength()
{
    QFETCH(QString, path);
    QFETCH(int, length);
    const QResource resource(path);
    // Comes first because the checks below read the raw data, which an unknown path doesn't have.
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::ZlibCompression);
    // Qt's compressed form: the plain length as 4 bytes big-endian, then the zlib stream.
    QVERIFY(resource.size() > 4);
    // Reads four bytes, which the size check above guarantees are there. For the skin, 4434 is
    // 0x1152, stored as 00 00 11 52.
    QCOMPARE(qFromBigEndian<quint32>(resource.data()), quint32(length));
    // QResource hands out the stored, compressed bytes, and qUncompress() expects exactly this
    // layout with the length in front. readResource() goes through QFile, which unpacks by itself,
    // so the two lines check both ways to the same text.
    QCOMPARE(qUncompress(resource.data(), int(resource.size())).size(), length);
    QCOMPARE(readResource(path).size(), length);
}

void tst_Resources::styleSheetHasItsRulesInOrder()
{
    const QByteArray sheet = readResource(Folder + QStringLiteral("stylesheet.txt"));
    QVERIFY(!sheet.isEmpty());
    QVERIFY(!sheet.contains('\0'));
    // With ASCII only, the Latin-1 decoding in styleRules() gives the same text as UTF-8 would.
    // The cast matters where char is signed: there a byte such as 0xe9 is negative and would pass
    // the comparison.
    for (const char c : sheet)
        QVERIFY2(uchar(c) < 0x80, "the style sheet is plain ASCII");
    // Counts braces in the raw sheet, comments included, and matches the 62 selectors listed
    // below. A brace inside a comment would therefore fail here even though styleRules() ignores
    // it.
    QCOMPARE(sheet.count('{'), 62);
    QCOMPARE(sheet.count('}'), 62);

    // Order is part of the expectation because, between rules of equal weight, the later one wins
    // in a style sheet. A selector list such as "QTextEdit, QListView" is one rule and so one
    // entry.
    const QStringList expected = {"QWidget",
                                  "QLabel",
                                  "QPushButton",
                                  "QPushButton:pressed",
                                  "QPushButton:disabled",
                                  "QFlipButton",
                                  "QFlipButton:pressed",
                                  "QGuiLabel",
                                  "QGuiValueLabel#transportLabel",
                                  "QGuiLabel#transportSeconds",
                                  "QGuiLabel#transportBMP",
                                  "QLabel#transportTempo",
                                  "QToolTip",
                                  "QSizeGrip",
                                  "QSplitter::handle",
                                  "QProgressBar",
                                  "QProgressBar::chunk",
                                  "QMenuBar",
                                  "QMenuBar::item",
                                  "QMenu",
                                  "QMenu::item",
                                  "QMenu::item:selected",
                                  "QMenu::item:disabled",
                                  "QMenu::separator",
                                  "QListWidget",
                                  "QComboBox QAbstractItemView",
                                  "QCheckBox::indicator",
                                  "QCheckBox::indicator:unchecked",
                                  "QCheckBox::indicator:checked",
                                  "QGroupBox",
                                  "QTextEdit, QListView",
                                  "QGuiDisabledOffOnButton",
                                  "QGuiDisabledOffOnButton:pressed",
                                  "QBackgroundLabel",
                                  "QLineEdit",
                                  "HxHtmlView",
                                  "QScrollBar:horizontal",
                                  "QScrollBar::handle:horizontal",
                                  "QScrollBar::add-line:horizontal",
                                  "QScrollBar::sub-line:horizontal",
                                  "QScrollBar::left-arrow:horizontal",
                                  "QScrollBar::right-arrow:horizontal",
                                  "QScrollBar:vertical",
                                  "QScrollBar::handle:vertical",
                                  "QScrollBar::add-line:vertical",
                                  "QScrollBar::sub-line:vertical",
                                  "QScrollBar::up-arrow:vertical",
                                  "QScrollBar::down-arrow:vertical",
                                  "HxZoomScrollBar:horizontal",
                                  "HxZoomScrollBar:vertical",
                                  "QTabWidget::pane",
                                  "QTabWidget::tab-bar",
                                  "QTabBar::tab",
                                  "QTabBar::tab:selected, QTabBar::tab:hover",
                                  "QTabBar::tab:selected",
                                  "QTabBar::tab:!selected",
                                  "QTabBar::tab:first:selected",
                                  "QTabBar::tab:last:selected",
                                  "QTabBar::tab:only-one",
                                  "QSlider::groove:horizontal",
                                  "QSlider::handle:horizontal",
                                  "QHeaderView::section"};
    QStringList selectors;
    for (const auto &rule : styleRules(sheet))
        selectors.append(rule.first);
    QCOMPARE(selectors, expected);
}

void tst_Resources::styleSheetCarriesTheScheme()
{
    // Keyed by selector, so a repeated selector would keep only its last body; the list in
    // styleSheetHasItsRulesInOrder() names each selector once.
    QMap<QString, QString> rules;
    for (const auto &rule : styleRules(readResource(Folder + QStringLiteral("stylesheet.txt"))))
        rules.insert(rule.first, rule.second);
    // Plain substring search in a body whose white space is already collapsed, so the property has
    // to be written with single spaces. An unknown selector yields an empty body and so false.
    const auto has = [&](const char *selector, const char *property) {
        return rules.value(QLatin1String(selector)).contains(QLatin1String(property));
    };
    QVERIFY(has("QWidget", "color: #c9cbd0;"));
    QVERIFY(has("QWidget", "background-color: #060404;"));
    QVERIFY(has("QWidget", "font-family: \"Verdana\";"));
    QVERIFY(has("QWidget", "font-size: 11px;"));
    QVERIFY(has("QLabel", "background-color: transparent;"));
    // Compared as a whole body, not searched: the colour must be the only declaration these labels
    // have, so a font or background added to one of them fails.
    for (const char *label :
         {"QGuiLabel", "QGuiValueLabel#transportLabel", "QGuiLabel#transportSeconds",
          "QGuiLabel#transportBMP", "QLabel#transportTempo"})
        QCOMPARE(rules.value(QLatin1String(label)), QStringLiteral("color: #807070;"));
    QVERIFY(has("QBackgroundLabel", "background-color: transparent;"));
    QVERIFY(has("QLineEdit", "selection-background-color: #f0f0ff;"));
    QVERIFY(has("QLineEdit", "border: 1px solid #201810;"));
    QVERIFY(has("QPushButton", "stop: 0 #504040, stop: 1 #080606"));
    QVERIFY(has("QPushButton:pressed", "background-color: #a08080;"));
    QVERIFY(has("QToolTip", "background-color: #ffffe1;"));
    QVERIFY(has("HxHtmlView", "background-color: #080810;"));
    QVERIFY(has("HxZoomScrollBar:horizontal", "34px"));
    QVERIFY(has("QScrollBar:vertical", "width: 17px;"));
    QVERIFY(has("QScrollBar:horizontal", "height: 17px;"));
    // The pictures these rules name are not in the program, so they draw nothing.
    for (const char *selector :
         {"QSizeGrip", "QScrollBar::left-arrow:horizontal", "QScrollBar::right-arrow:horizontal",
          "QScrollBar::up-arrow:vertical", "QScrollBar::down-arrow:vertical",
          "QSlider::handle:horizontal"}) {
        // Captures only the path between the brackets: "url(:/images/left.png)" gives
        // ":/images/left.png", which QFile can look up as it is.
        const QRegularExpression url(QStringLiteral("url\\((:/images/[^)]+)\\)"));
        const auto match = url.match(rules.value(QLatin1String(selector)));
        // Without this check a rule that lost its url would give an empty path, which doesn't
        // exist either, and the next line would pass for the wrong reason.
        QVERIFY2(match.hasMatch(), selector);
        QVERIFY2(!QFile::exists(match.captured(1)), selector);
    }
}

// Checks the frame of the skin document and its reusable templates: a root element holding a
// comment and then a single panel, whose guiObject elements must match the list in number, order
// and every attribute.
void tst_Resources::skinTemplates()
{
    QDomDocument document(QStringLiteral("panel"));
    // The false turns namespace processing off, so tag and attribute names are compared just as
    // they are written. Malformed or empty XML makes setContent() return false.
    QVERIFY(document.setContent(readResource(Folder + QStringLiteral("skin1.xml")), false));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("xml"));
    QVERIFY(root.firstChild().isComment());
    // Skips the comment node checked above and goes to the first real element.
    const QDomElement panel = root.firstChildElement();
    QCOMPARE(panel.tagName(), QStringLiteral("HxGuiPanel"));
    QVERIFY(panel.nextSiblingElement().isNull());

    // In document order. Picture templates repeat the frame counts used by
    // stackedFramesDiffer_data(), 27 for the knob and 3 for the led, so the strips and the skin
    // have to change together.
    const QList<QMap<QString, QString>> expected = {
        attrs({{"name", "label"},
               {"type", "QGuiLabel"},
               {"width", "120"},
               {"height", "16"},
               {"textColor", "#c9cbd0"},
               {"shadowColor", "#000000"},
               {"frame", "1"},
               {"align", "left"},
               {"textEditEnabled", "false"}}),
        attrs({{"name", "sarvoKnob"},
               {"type", "QGuiKnob"},
               {"fileName", "knobfilm.png"},
               {"numMaps", "27"}}),
        attrs({{"name", "sarvoMenu"},
               {"type", "QBackgroundLabel"},
               {"width", "164"},
               {"height", "19"},
               {"textColor", "#c9cbd0"},
               {"shadowColor", "#100808"},
               {"align", "center"}}),
        attrs({{"name", "led"},
               {"type", "QGuiMovie"},
               {"fileName", "led.png"},
               {"numMaps", "3"},
               {"horizontal", "0"}}),
        attrs({{"name", "labelEdit"},
               {"type", "QGuiLabel"},
               {"width", "120"},
               {"height", "16"},
               {"textColor", "#e9f5ff"},
               {"shadowColor", "#101418"},
               {"frame", "1"},
               {"align", "left"},
               {"textEditEnabled", "true"}}),
    };
    const QDomNodeList templates = panel.elementsByTagName(QStringLiteral("guiObject"));
    // Must precede the loop: a failed QCOMPARE leaves the function, which keeps expected.at(i)
    // within range.
    QCOMPARE(templates.count(), expected.size());
    for (int i = 0; i < templates.count(); ++i)
        QCOMPARE(attributes(templates.at(i).toElement()), expected.at(i));
}

// Checks the panel's objects and their items, again by number, order and full attribute set. The
// skin is parsed afresh, so this test doesn't depend on skinTemplates() having run.
void tst_Resources::skinObjects()
{
    QDomDocument document(QStringLiteral("panel"));
    QVERIFY(document.setContent(readResource(Folder + QStringLiteral("skin1.xml")), false));
    const QDomElement panel = document.documentElement().firstChildElement();

    // The faders differ only in position and value; everything else is shared, so a change to one
    // fader's look in the skin fails unless it is made for all of them.
    const auto faderMeter = [](const char *x, const char *y, const char *value) {
        return attrs({{"type", "QGuiFaderMeter"},
                      {"x", x},
                      {"y", y},
                      {"value", value},
                      {"faderBack", "meterBack.png"},
                      {"faderHandle", "faderhandle.png"},
                      {"meter", "meter.png"},
                      {"useGuiMeter", "true"},
                      {"numMeterValues", "1"},
                      {"orientation", "vertical"},
                      {"vuYoffset", "-3"}});
    };
    // The type is the name of a template from skinTemplates(), not a widget class, and the item
    // itself carries no picture or frame count.
    const auto knob = [](const char *x, const char *y, const char *value) {
        return attrs({{"type", "sarvoKnob"}, {"x", x}, {"y", y}, {"value", value}});
    };
    // The one fader with a condition, added to the map because the helper covers only what all
    // faders share.
    auto instrument = faderMeter("231", "28", "InstrumentVolume");
    instrument.insert(QStringLiteral("condition"), QStringLiteral("instrument"));

    const QList<QPair<QString, QList<QMap<QString, QString>>>> expected = {
        {"sarvoArtistMixer",
         {attrs({{"type", "QBackgroundLabel"},
                 {"x", "0"},
                 {"y", "0"},
                 {"fileName", "mixerBack.png"}}),
          faderMeter("32", "29", "ArtistVolume"), faderMeter("81", "28", "StudioVolume"),
          faderMeter("131", "28", "Volume"), faderMeter("181", "28", "MetronomeVolume"), instrument,
          attrs({{"type", "QGuiOnOffButton"},
                 {"x", "262"},
                 {"y", "32"},
                 {"value", "Instrument"},
                 {"fileName", "buttonLED.png"},
                 {"toolTip", "Off: Vocalist, on: add. Instrument input"}}),
          attrs({{"type", "QGuiOnOffButton"},
                 {"x", "262"},
                 {"y", "112"},
                 {"value", "FxToNet"},
                 {"fileName", "buttonLED.png"},
                 {"toolTip", "Remote Monitor"},
                 {"mouseDisabled", "true"}})}},
        {"sarvoArtistHidden",
         {attrs({{"type", "QGuiOnOffButton"},
                 {"x", "2"},
                 {"y", "6"},
                 {"value", "HideView"},
                 {"fileName", "metalHide.png"},
                 {"toolTip", "Show Performer View"}})}},
        {"sarvoArtistFx",
         {attrs({{"type", "QBackgroundLabel"}, {"x", "0"}, {"y", "0"}, {"fileName", "fxBack.png"}}),
          knob("33", "19", "EqBass"), knob("93", "19", "EqMid"), knob("153", "19", "EqMidFreq"),
          knob("213", "19", "EqHigh"),
          attrs({{"type", "QGuiMovie"},
                 {"x", "278"},
                 {"y", "21"},
                 {"value", "GainReduction"},
                 {"fileName", "roundMeter.png"},
                 {"mouseEnabled", "false"},
                 {"numMaps", "32"},
                 {"horizontal", "0"}}),
          knob("33", "99", "Threshold"), knob("93", "99", "Attack"), knob("153", "99", "Release"),
          knob("213", "99", "Ratio"), knob("273", "99", "Out"), knob("33", "179", "ReverbAmount"),
          knob("93", "179", "ReverbSize"), knob("153", "179", "ReverbDamp"),
          knob("213", "179", "ReverbWidth")}},
        {"transport",
         {attrs({{"type", "QGuiOnOffButton"},
                 {"x", "0"},
                 {"y", "0"},
                 {"value", "Play"},
                 {"fileName", "playInfo.png"},
                 {"mouseDisabled", "true"},
                 {"toolTip", "Start playback"}}),
          attrs({{"type", "QGuiOnOffButton"},
                 {"x", "60"},
                 {"y", "0"},
                 {"value", "Record"},
                 {"fileName", "recInfo.png"},
                 {"mouseDisabled", "true"},
                 {"toolTip", "Record"}})}},
    };

    // Matches the whole tag name, so the guiObject templates are not picked up here. The search
    // covers all descendants in document order, which is what lets index i pair with the expected
    // list.
    const QDomNodeList objects = panel.elementsByTagName(QStringLiteral("object"));
    QCOMPARE(objects.count(), expected.size());
    for (int i = 0; i < objects.count(); ++i) {
        const QDomElement object = objects.at(i).toElement();
        QCOMPARE(object.attribute(QStringLiteral("name")), expected.at(i).first);
        const QDomNodeList items = object.elementsByTagName(QStringLiteral("item"));
        // Guards the inner loop's index in the same way as the object count above guards the outer
        // one.
        QCOMPARE(items.count(), expected.at(i).second.size());
        for (int j = 0; j < items.count(); ++j)
            QCOMPARE(attributes(items.at(j).toElement()), expected.at(i).second.at(j));
    }
}

// Creates a QCoreApplication without any GUI, so the tests run without a display; this is why
// pictures are loaded as QImage and not as QPixmap, which needs a GUI application.
QTEST_GUILESS_MAIN(tst_Resources)
#include "tst_resources.moc"
