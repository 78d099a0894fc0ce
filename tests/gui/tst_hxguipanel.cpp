/*
 * Drives HxGuiPanel through load() and parse() with small skins written in the tests, then through
 * the skin compiled into the resources, and checks the child widgets that come out. Most tests
 * wrap a few items with skin(), parse them under the object name "panel" and inspect the result of
 * controls(). FakeHandler stands on the owner's side: the panel asks it for values, meters,
 * conditions and items it wants to handle itself. The load test must run first, because the file
 * cache it checks belongs to the process and not to a panel. The last test goes through ValueNode
 * instead, from opening an editor to its delayed deletion.
 */
#include "core/hxmain.h"
#include "core/iguipanelitemhandler.h"
#include "core/qguivalue.h"
#include "gui/hxeditorpanels.h"
#include "gui/hxfadermeter.h"
#include "gui/hxguipanel.h"
#include "gui/qbackgroundlabel.h"
#include "gui/qguifadermeter.h"
#include "gui/qguiknob.h"
#include "gui/qguilabel.h"
#include "gui/qguimovie.h"
#include "gui/qguionoffbutton.h"
#include "tests/shared/valuenode.h"

#include <QApplication>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// An owner that knows every value it is asked for once added, and shows the conditions it
// is told to.
class FakeHandler : public IGuiPanelItemHandler
{
public:
    // The map owns the values handed out by add(), so a test declares its handler before its
    // panel: locals are destroyed in reverse order, and the panel goes while the values it is
    // bound to still exist.
    ~FakeHandler() override { qDeleteAll(m_values); }

    // Add a name only once. insert() replaces the pointer under an existing name, and the
    // destructor deletes just what the map still holds. The constructor argument counts up from 1
    // with the size of the map.
    QGuiValue *add(const QString &name)
    {
        auto *value = new QGuiValue(m_values.size() + 1);
        value->setName(name);
        m_values.insert(name, value);
        return value;
    }
    // An unknown name gives nullptr, the default value of a pointer in QMap::value().
    QGuiValue *valueByName(const QString &name) override { return m_values.value(name); }
    // Makes meters that are missing, so the list has exactly count entries and a repeated call
    // returns the same ones. For "Volume" and 2 the names are "VolumeMeter0" and "VolumeMeter1". A
    // test may also add such a name beforehand to keep hold of the value.
    QList<QGuiValue *> metersForControl(const QString &valueName, int count) override
    {
        QList<QGuiValue *> meters;
        for (int i = 0; i < count; ++i) {
            const QString name = valueName + QStringLiteral("Meter%1").arg(i);
            meters << (m_values.contains(name) ? m_values.value(name) : add(name));
        }
        return meters;
    }
    // Returning true claims the item, and the panel then builds no control for it. The match is on
    // the item's raw type attribute.
    bool handleItem(QDomElement item) override
    {
        return consumed.contains(item.attribute(QStringLiteral("type")));
    }
    // An exact, case-sensitive lookup. With nothing put into the set, each condition that reaches
    // the handler is refused.
    bool isItemVisible(const QString &condition) override { return visible.contains(condition); }

    // Conditions to be answered with yes; filled by the test before it parses.
    QSet<QString> visible;
    // Item types that handleItem() claims for the handler.
    QSet<QString> consumed;

private:
    QMap<QString, QGuiValue *> m_values;
};

// Puts the templates beside the object and the items inside it. The attributes land in the
// object's own start tag, so they have to be written as XML, such as width2="20".
QByteArray skin(const QByteArray &templates, const QByteArray &items,
                const QByteArray &objectAttributes = {})
{
    return "<xml><HxGuiPanel>" + templates + "<object name=\"panel\" " + objectAttributes + ">"
           + items + "</object></HxGuiPanel></xml>";
}

// Looks at direct children only, so widgets that a control builds inside itself do not disturb the
// counts. The list follows the order in which the children were made, which lets tests pick a
// control by its index.
QList<QWidget *> controls(const QWidget &panel)
{
    return panel.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
}

// The leading colon makes this a Qt resource path; it resolves once registerResources() has run in
// initTestCase().
const QString CompiledSkin = QStringLiteral(":/images/tarnwick/skin1.xml");

} // namespace

// Qt Test runs the private slots in the order they are declared here, so moving a declaration
// changes what has already happened in the process. A slot ending in _data fills the rows for the
// slot of the same name, which then runs once per row.
class tst_HxGuiPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerResources(); }

    // First on purpose: only the first file a run reads is kept.
    void loadKeepsOnlyTheFirstFile();
    void parseResults_data();
    void parseResults();
    void templateBeatsClass();
    void unknownTemplateTypeBuildsNothing();
    void condition_data();
    void condition();
    void handledItemsAreSkipped();
    void labelWidth_data();
    void labelWidth();
    void positionsAndNesting();
    void faderMeterWithoutValueOwnsItsOwn();
    void zeroFrameCountsReadAsOne();
    void toolTipKeepsUtf8();
    void faderMeterTakesObjectSizes();
    void compiledInSkin_data();
    void compiledInSkin();
    void openEditor();
};

// Rewrites and deletes files behind the panel's back to tell a kept copy from a fresh read. Each
// load uses a new temporary panel, so what survives between two calls cannot be held by a panel.
void tst_HxGuiPanel::loadKeepsOnlyTheFirstFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The QFile closes when the lambda returns, which flushes the bytes before the next load reads
    // them. A failed QVERIFY leaves just the lambda here, not the test around it.
    const auto write = [&dir](const QString &name, const QByteArray &object) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<xml><HxGuiPanel><object name=\"" + object + "\"/></HxGuiPanel></xml>");
    };
    write(QStringLiteral("first.xml"), "one");
    write(QStringLiteral("second.xml"), "one");

    // A missing file comes before the first good one on purpose: the failed load must not take the
    // place that first.xml gets next.
    QVERIFY(!HxGuiPanel(nullptr, nullptr)
                 .load(dir.filePath(QStringLiteral("missing.xml")), QStringLiteral("one")));
    QVERIFY(HxGuiPanel(nullptr, nullptr)
                .load(dir.filePath(QStringLiteral("first.xml")), QStringLiteral("one")));
    QVERIFY(HxGuiPanel(nullptr, nullptr)
                .load(dir.filePath(QStringLiteral("second.xml")), QStringLiteral("one")));

    // From here the object's name tells which content was used: "one" can only come from the bytes
    // read earlier, "two" only from the file as it is now.
    write(QStringLiteral("first.xml"), "two");
    write(QStringLiteral("second.xml"), "two");
    // The first file's bytes are kept, whatever the file holds now; the second is read again.
    QVERIFY(HxGuiPanel(nullptr, nullptr)
                .load(dir.filePath(QStringLiteral("first.xml")), QStringLiteral("one")));
    QVERIFY(!HxGuiPanel(nullptr, nullptr)
                 .load(dir.filePath(QStringLiteral("second.xml")), QStringLiteral("one")));
    QVERIFY(HxGuiPanel(nullptr, nullptr)
                .load(dir.filePath(QStringLiteral("second.xml")), QStringLiteral("two")));
    // With the file gone, finding "one" proves that the path is not even opened again.
    QFile::remove(dir.filePath(QStringLiteral("first.xml")));
    QVERIFY(HxGuiPanel(nullptr, nullptr)
                .load(dir.filePath(QStringLiteral("first.xml")), QStringLiteral("one")));
    QVERIFY(!HxGuiPanel(nullptr, nullptr).load(QString(), QStringLiteral("one")));
}

// The two flags differ on purpose. Input without a usable skin element fails and leaves the panel
// hidden, while a skin that merely lacks the object fails too but still shows an empty panel.
void tst_HxGuiPanel::parseResults_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("shown");

    QTest::newRow("empty") << QByteArray() << false << false;
    QTest::newRow("malformed") << QByteArray("<xml><HxGuiPanel><object name=\"panel\">") << false
                               << false;
    QTest::newRow("noSkinElement")
        << QByteArray("<xml><object name=\"panel\"/></xml>") << false << false;
    // The skin element has to be a direct child of the root; one level deeper it is not found.
    QTest::newRow("skinElementTooDeep")
        << QByteArray("<xml><a><HxGuiPanel><object name=\"panel\"/></HxGuiPanel></a></xml>")
        << false << false;
    // The other object carries an item so that the empty panel also proves that items of an object
    // that was not asked for are not built.
    QTest::newRow("notFound") << QByteArray("<xml><HxGuiPanel><object name=\"other\">"
                                            "<item type=\"QGuiLabel\" x=\"10\" y=\"10\"/>"
                                            "</object></HxGuiPanel></xml>")
                              << false << true;
    QTest::newRow("wrongCase") << QByteArray("<xml><HxGuiPanel><object name=\"Panel\"/>"
                                             "</HxGuiPanel></xml>")
                               << false << true;
    QTest::newRow("emptyObject") << skin({}, {}) << true << true;
    // The root may have another name, and the object may sit at a deeper level below the skin
    // element, here inside a group.
    QTest::newRow("anyRootName") << QByteArray("<skin><HxGuiPanel><group><object name=\"panel\"/>"
                                               "</group></HxGuiPanel></skin>")
                                 << true << true;
}

void tst_HxGuiPanel::parseResults()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, result);
    QFETCH(bool, shown);

    // The window is shown before the panel is made. Qt leaves a child added to a visible window
    // hidden until it is shown itself, so a panel that becomes visible here was shown by parse()
    // and not along with its window.
    QWidget window;
    window.show();
    HxGuiPanel panel(nullptr, &window);
    QVERIFY(panel.isHidden());
    QCOMPARE(panel.parse(xml, QStringLiteral("panel")), result);
    QCOMPARE(!panel.isHidden(), shown);
    QVERIFY(controls(panel).isEmpty());
    if (shown) {
        // Minimum and maximum are equal, so the size is fixed. Without controls the bounding
        // rectangle is empty and only the 4 pixels added to each dimension remain.
        QCOMPARE(panel.minimumSize(), QSize(4, 4));
        QCOMPARE(panel.maximumSize(), QSize(4, 4));
    }
}

// The template is named like a real class but has another type. An item's type is looked up among
// the templates before it is taken as a class name, so the button item becomes a knob.
void tst_HxGuiPanel::templateBeatsClass()
{
    FakeHandler handler;
    QGuiValue *value = handler.add(QStringLiteral("Gain"));
    HxGuiPanel panel(&handler, nullptr);
    QVERIFY(
        panel.parse(skin("<guiObject name=\"QGuiOnOffButton\" type=\"QGuiKnob\" numMaps=\"5\"/>",
                         "<item type=\"QGuiOnOffButton\" x=\"3\" y=\"4\" value=\"Gain\"/>"),
                    QStringLiteral("panel")));
    const QList<QWidget *> built = controls(panel);
    QCOMPARE(built.size(), 1);
    auto *knob = qobject_cast<QGuiKnob *>(built.first());
    QVERIFY(knob);
    // The count comes from the template while position and value come from the item, so the two
    // sets of attributes are merged for one control.
    QCOMPARE(knob->frameCount(), 5);
    QCOMPARE(knob->pos(), QPoint(3, 4));
    QVERIFY(!knob->hasPointerLine());
    QCOMPARE(knob->boundValue(), value);
}

// Two templates share one name, and the first has a type that does not exist. The item stops at
// that first match: it goes on neither to the second template nor to the class QGuiKnob. An item
// that cannot be built is no error, so parse() still returns true.
void tst_HxGuiPanel::unknownTemplateTypeBuildsNothing()
{
    HxGuiPanel panel(nullptr, nullptr);
    QVERIFY(panel.parse(skin("<guiObject name=\"QGuiKnob\" type=\"Dial\"/>"
                             "<guiObject name=\"QGuiKnob\" type=\"QGuiKnob\"/>",
                             "<item type=\"QGuiKnob\" x=\"3\" y=\"4\"/>"
                             "<item type=\"NoSuchClass\" x=\"3\" y=\"4\"/>"),
                        QStringLiteral("panel")));
    // Templates with the same name are both kept; the second does not replace the first.
    QCOMPARE(panel.templates().size(), 2);
    QVERIFY(controls(panel).isEmpty());
    QCOMPARE(panel.size(), QSize(4, 4));
}

void tst_HxGuiPanel::condition_data()
{
    QTest::addColumn<bool>("withHandler");
    QTest::addColumn<QString>("visible");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("built");

    // The word "any" needs no handler, whereas a real condition without a handler to ask counts as
    // not met.
    QTest::newRow("anyWithoutHandler") << false << QString() << "any" << true;
    QTest::newRow("conditionWithoutHandler") << false << QString() << "instrument" << false;
    QTest::newRow("handlerSaysNo") << true << QString() << "instrument" << false;
    QTest::newRow("handlerSaysYes") << true << "instrument"
                                    << "instrument" << true;
    QTest::newRow("caseMatters") << true << "instrument"
                                 << "Instrument" << false;
    // The handler's set is empty, so it would refuse "any" if asked. The control is built all the
    // same, which shows that the question was not put to it.
    QTest::newRow("anyNeverAsked") << true << QString() << "any" << true;
}

void tst_HxGuiPanel::condition()
{
    QFETCH(bool, withHandler);
    QFETCH(QString, visible);
    QFETCH(QString, condition);
    QFETCH(bool, built);

    FakeHandler handler;
    if (!visible.isEmpty())
        handler.visible << visible;
    HxGuiPanel panel(withHandler ? &handler : nullptr, nullptr);
    QVERIFY(panel.parse(skin({}, "<item type=\"QGuiLabel\" x=\"0\" y=\"0\" condition=\""
                                     + condition.toUtf8() + "\"/>"),
                        QStringLiteral("panel")));
    QCOMPARE(controls(panel).size(), built ? 1 : 0);
}

// The handler claims the label, so the button is the single control left and the items after a
// claimed one are still read.
void tst_HxGuiPanel::handledItemsAreSkipped()
{
    FakeHandler handler;
    handler.consumed << QStringLiteral("QGuiLabel");
    HxGuiPanel panel(&handler, nullptr);
    QVERIFY(panel.parse(skin({}, "<item type=\"QGuiLabel\"/><item type=\"QGuiOnOffButton\"/>"),
                        QStringLiteral("panel")));
    const QList<QWidget *> built = controls(panel);
    QCOMPARE(built.size(), 1);
    QVERIFY(qobject_cast<QGuiOnOffButton *>(built.first()));
}

void tst_HxGuiPanel::labelWidth_data()
{
    QTest::addColumn<QByteArray>("width");
    QTest::addColumn<int>("expected");

    // The rows 3 and 4 mark the limit: a width below 4 falls back to the default of 60, while 4 is
    // taken as it stands. Text that is no number ends at the default as well.
    QTest::newRow("three") << QByteArray("3") << 60;
    QTest::newRow("four") << QByteArray("4") << 4;
    QTest::newRow("notANumber") << QByteArray("abc") << 60;
    QTest::newRow("wide") << QByteArray("200") << 200;
}

// Colour, alignment and editing come from the template, the rest from the item. The label stands
// at (1, 2), so a width of 60 gives a panel of 64 by 24; measuring to the far corner would give 65
// by 26. The odd position is there to tell these two apart.
void tst_HxGuiPanel::labelWidth()
{
    QFETCH(QByteArray, width);
    QFETCH(int, expected);

    FakeHandler handler;
    // The item has a text of its own as well; the text of the bound value wins over it.
    handler.add(QStringLiteral("Name"))->setText(QStringLiteral("from value"));
    HxGuiPanel panel(&handler, nullptr);
    QVERIFY(panel.parse(skin("<guiObject name=\"caption\" type=\"QGuiLabel\" textColor=\"#102030\" "
                             "align=\"left\" textEditEnabled=\"false\"/>",
                             "<item type=\"caption\" x=\"1\" y=\"2\" text=\"skin\" value=\"Name\" "
                             "width=\""
                                 + width + "\"/>"),
                        QStringLiteral("panel")));
    auto *label = qobject_cast<QGuiLabel *>(controls(panel).value(0));
    QVERIFY(label);
    QCOMPARE(label->size(), QSize(expected, 20));
    QCOMPARE(label->textColor(), QColor(0x10, 0x20, 0x30));
    QCOMPARE(label->alignment(), Qt::AlignLeft);
    QVERIFY(!label->isTextEditEnabled());
    QCOMPARE(label->text(), QStringLiteral("from value"));
    // The size of the controls' bounding rectangle, not its far corner.
    QCOMPARE(panel.size(), QSize(expected + 4, 20 + 4));
}

// A coordinate that is no number reads as 0 and spoils neither the other coordinate nor the item.
// The nested item becomes a direct child of the panel, placed in the panel's coordinates: (30,
// 40), not moved by the 7 of the label around it.
void tst_HxGuiPanel::positionsAndNesting()
{
    HxGuiPanel panel(nullptr, nullptr);
    QVERIFY(panel.parse(skin({}, "<item type=\"QGuiLabel\" x=\"abc\" y=\"7\">"
                                 "<item type=\"QGuiLabel\" x=\"30\" y=\"40\" width=\"10\"/>"
                                 "</item>"),
                        QStringLiteral("panel")));
    const QList<QWidget *> built = controls(panel);
    QCOMPARE(built.size(), 2);
    QCOMPARE(built.at(0)->pos(), QPoint(0, 7));
    QCOMPARE(built.at(1)->pos(), QPoint(30, 40));
    QCOMPARE(built.at(1)->size(), QSize(10, 20));
}

void tst_HxGuiPanel::faderMeterWithoutValueOwnsItsOwn()
{
    // Under ASan, a value made for the fader meter and left without an owner shows as a leak.
    auto panel = std::make_unique<HxGuiPanel>(nullptr, nullptr);
    QVERIFY(panel->parse(skin({}, "<item type=\"QGuiFaderMeter\" value=\"Unknown\"/>"),
                         QStringLiteral("panel")));
    auto *faderMeter = qobject_cast<QGuiFaderMeter *>(controls(*panel).value(0));
    QVERIFY(faderMeter);
    // QPointer turns null when the value is deleted, so the value's end can be checked after the
    // panel is gone without touching freed memory.
    QPointer<QGuiValue> own = faderMeter->faderValue();
    QVERIFY(own);
    own->setValue(0.3);
    QCOMPARE(own->value(), 0.3);
    // Deleting the panel deletes its fader meter, and the value the meter made for itself has to
    // go with it.
    panel.reset();
    QVERIFY(own.isNull());

    FakeHandler handler;
    QGuiValue *volume = handler.add(QStringLiteral("Volume"));
    HxGuiPanel bound(&handler, nullptr);
    QVERIFY(bound.parse(skin({}, "<item type=\"QGuiFaderMeter\" value=\"Volume\" "
                                 "numMeterValues=\"2\" useGuiMeter=\"true\"/>"),
                        QStringLiteral("panel")));
    faderMeter = qobject_cast<QGuiFaderMeter *>(controls(bound).value(0));
    QVERIFY(faderMeter);
    // With a handler that knows the name, the meter uses the handler's value itself and makes
    // none.
    QCOMPARE(faderMeter->faderValue(), volume);
    QCOMPARE(faderMeter->meters().size(), 2);
}

// Zero, negative and unreadable counts go in through templates and through items, and each has to
// come out as 1.
void tst_HxGuiPanel::zeroFrameCountsReadAsOne()
{
    HxGuiPanel panel(nullptr, nullptr);
    QVERIFY(panel.parse(skin("<guiObject name=\"knob\" type=\"QGuiKnob\" numMaps=\"0\"/>"
                             "<guiObject name=\"movie\" type=\"QGuiMovie\" numMaps=\"-2\"/>",
                             "<item type=\"knob\"/><item type=\"movie\"/>"
                             "<item type=\"QGuiKnob\" numMaps=\"0\"/>"
                             "<item type=\"QGuiMovie\" numMaps=\"zero\"/>"
                             "<item type=\"HxGuiPanKnob\" numMaps=\"0\"/>"
                             "<item type=\"QGuiFaderMeter\" numMeterSegments=\"0\"/>"),
                        QStringLiteral("panel")));
    const QList<QWidget *> built = controls(panel);
    QCOMPARE(built.size(), 6);
    // The fader meter matches neither cast, so its segment count is exercised only by the painting
    // below.
    for (QWidget *control : built) {
        if (auto *knob = qobject_cast<QGuiKnob *>(control))
            QCOMPARE(knob->frameCount(), 1);
        else if (auto *movie = qobject_cast<QGuiMovie *>(control))
            QCOMPARE(movie->frameCount(), 1);
    }
    // grab() paints the panel with its children. A count of 0 left in a control would be used
    // here, for instance as a divisor when picking a frame.
    QPixmap shot = panel.grab();
    QVERIFY(!shot.isNull());
}

// The tip goes into the skin as UTF-8 bytes, the encoding XML assumes without a declaration. The
// a-umlaut takes two bytes there, so reading the bytes one by one as Latin-1 would give two wrong
// characters and fail the comparison.
void tst_HxGuiPanel::toolTipKeepsUtf8()
{
    HxGuiPanel panel(nullptr, nullptr);
    const QString tip = QStringLiteral("Lautst\u00e4rke \u2013 \u97f3\u91cf");
    QVERIFY(panel.parse(skin({}, "<item type=\"QGuiOnOffButton\" toolTip=\"" + tip.toUtf8()
                                     + "\"/><item type=\"QGuiLabel\" toolTip=\"\"/>"),
                        QStringLiteral("panel")));
    const QList<QWidget *> built = controls(panel);
    QCOMPARE(built.size(), 2);
    QCOMPARE(built.at(0)->toolTip(), tip);
    QVERIFY(built.at(1)->toolTip().isEmpty());
}

void tst_HxGuiPanel::faderMeterTakesObjectSizes()
{
    FakeHandler handler;
    QGuiValue *fader = handler.add(QStringLiteral("Fader"));
    handler.add(QStringLiteral("Meter"));
    // isVisible() is true only if the ancestors are visible too, so the window must be on screen
    // for the checks further down.
    QWidget window;
    window.show();
    HxGuiPanel panel(&handler, &window);
    // Sizes stand in both the template and the object. The second item names no meter value and
    // yet is built, so that attribute may be left out.
    QVERIFY(panel.parse(skin("<guiObject name=\"fm\" type=\"HxFaderMeter\" width2=\"9\" "
                             "height2=\"9\"/>",
                             "<item type=\"fm\" x=\"5\" y=\"6\" faderValue=\"Fader\" "
                             "meterValue=\"Meter\"/>"
                             "<item type=\"HxFaderMeter\" faderValue=\"Fader\"/>",
                             "width2=\"20\" height2=\"0\""),
                        QStringLiteral("panel")));
    const QList<HxFaderMeter *> built = panel.findChildren<HxFaderMeter *>();
    QCOMPARE(built.size(), 2);
    QCOMPARE(built.at(0)->pos(), QPoint(5, 6));
    // Shown with the panel, not one by one.
    QVERIFY(built.at(0)->isVisible());
    QCOMPARE(panel.templates().size(), 1);

    // A second parse replaces the templates and keeps the controls; on the panel already shown
    // its fader meter stays hidden.
    QVERIFY(panel.parse(skin({}, "<item type=\"HxFaderMeter\" faderValue=\"Fader\"/>"),
                        QStringLiteral("panel")));
    QVERIFY(panel.templates().isEmpty());
    // The children come in the order they were made: index 0 is from the first parse, index 2 is
    // the one just added. Qt does not show a child added to a visible parent by itself, hence the
    // difference in visibility.
    const QList<HxFaderMeter *> after = panel.findChildren<HxFaderMeter *>();
    QCOMPARE(after.size(), 3);
    QVERIFY(after.at(0)->isVisible());
    QVERIFY(after.at(2)->isHidden());

    // The fader value is watched, not owned.
    fader->setValue(0.25);
    QCOMPARE(fader->value(), 0.25);
}

// An empty QSize is invalid and means that the size is not checked for that row. The transport's
// 115 by 26 includes the 4 pixels added to each dimension, so its controls cover 111 by 22.
void tst_HxGuiPanel::compiledInSkin_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<bool>("instrument");
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("size");

    QTest::newRow("mixer") << "sarvoArtistMixer" << true << 8 << QSize();
    QTest::newRow("mixerWithoutInstrument") << "sarvoArtistMixer" << false << 7 << QSize();
    QTest::newRow("effects") << "sarvoArtistFx" << false << 15 << QSize();
    QTest::newRow("transport") << "transport" << false << 2 << QSize(115, 26);
    QTest::newRow("hidden") << "sarvoArtistHidden" << false << 1 << QSize();
}

void tst_HxGuiPanel::compiledInSkin()
{
    QFETCH(QString, object);
    QFETCH(bool, instrument);
    QFETCH(int, count);
    QFETCH(QSize, size);

    FakeHandler handler;
    if (instrument)
        handler.visible << QStringLiteral("instrument");
    // The values have to exist before load(), since controls look them up by name while they are
    // built.
    for (const char *name :
         {"ArtistVolume", "StudioVolume", "Volume",        "MetronomeVolume", "InstrumentVolume",
          "Instrument",   "FxToNet",      "HideView",      "EqBass",          "EqMid",
          "EqMidFreq",    "EqHigh",       "GainReduction", "Threshold",       "Attack",
          "Release",      "Ratio",        "Out",           "ReverbAmount",    "ReverbSize",
          "ReverbDamp",   "ReverbWidth",  "Play",          "Record"})
        handler.add(QLatin1String(name))->setValue(0.6);

    QWidget window;
    window.setStyleSheet(QStringLiteral("background: #101020"));
    HxGuiPanel panel(&handler, &window);
    QVERIFY(panel.load(CompiledSkin, object));
    QVERIFY(!panel.isHidden());
    const QList<QWidget *> built = controls(panel);
    QCOMPARE(built.size(), count);
    if (size.isValid())
        QCOMPARE(panel.size(), size);

    if (object == QLatin1String("sarvoArtistMixer")) {
        const QList<QGuiFaderMeter *> faders = panel.findChildren<QGuiFaderMeter *>();
        // The condition takes away one fader meter and nothing else: 5 of them among 8 controls
        // with the instrument, 4 among 7 without it.
        QCOMPARE(faders.size(), instrument ? 5 : 4);
        for (QGuiFaderMeter *fader : faders) {
            QCOMPARE(fader->meters().size(), 1);
            QVERIFY(fader->faderValue());
        }
        const QList<QGuiOnOffButton *> lamps = panel.findChildren<QGuiOnOffButton *>();
        QCOMPARE(lamps.size(), 2);
        QVERIFY(lamps.at(0)->isEnabled());
        QVERIFY(!lamps.at(1)->isEnabled());
        QCOMPARE(lamps.at(0)->size(), QSize(61, 25));
        QCOMPARE(lamps.at(0)->toolTip(),
                 QStringLiteral("Off: Vocalist, on: add. Instrument input"));
        QCOMPARE(built.first()->size(), QSize(345, 199));
    } else if (object == QLatin1String("sarvoArtistFx")) {
        const QList<QGuiKnob *> knobs = panel.findChildren<QGuiKnob *>();
        QCOMPARE(knobs.size(), 13);
        for (QGuiKnob *knob : knobs)
            QCOMPARE(knob->frameCount(), 27);
        const QList<QGuiMovie *> movies = panel.findChildren<QGuiMovie *>();
        QCOMPARE(movies.size(), 1);
        QCOMPARE(movies.first()->frameCount(), 32);
        QVERIFY(movies.first()->isMouseDisabled());
    } else if (object == QLatin1String("transport")) {
        for (QWidget *button : built)
            QVERIFY(!button->isEnabled());
    } else if (object == QLatin1String("sarvoArtistHidden")) {
        QCOMPARE(built.first()->size(), QSize(0, 0));
    }

    window.resize(panel.size());
    window.show();
    // The directory macro must be a string literal from the build, as the compiler joins it to
    // "/panel_". The row's tag completes the name, as in panel_mixer.png. QPixmap::save() creates
    // no directories, so the folder has to exist beforehand.
    const QString path = QStringLiteral(VO_REVIEW_DIR "/panel_") + QTest::currentDataTag()
                         + QStringLiteral(".png");
    // A panel no wider than 4 consists of the added pixels alone, as with the hidden object's
    // control of size 0 by 0, and gives no picture worth saving.
    if (panel.width() > 4)
        QVERIFY(panel.grab().save(path));
}

void tst_HxGuiPanel::openEditor()
{
    HxEditorPanels::install();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("editor.xml"));
    {
        // The inner block closes the file, so its content is on disk before the node opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<xml><HxGuiPanel><object name=\"ValueNode\">"
                   "<item type=\"QGuiKnob\" value=\"Gain\"/></object></HxGuiPanel></xml>");
    }

    // The skin's object is called "ValueNode", the node's class, while the node itself is named
    // "Strip 1". That name still becomes the window title.
    ValueNode node;
    node.setName(QStringLiteral("Strip 1"));
    QGuiValue *gain = node.addValue(QStringLiteral("Gain"), 1, 0.5, true, false);

    // Found by the class name once the owner's name is not an object of the file.
    node.openEditorFile(path);
    // The node gives up its editor further down, so the test keeps a QPointer of its own to follow
    // the widget to its end.
    QPointer<QWidget> editor = node.editorPanel();
    QVERIFY(editor);
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->windowTitle(), QStringLiteral("Strip 1"));
    auto *knob = editor->findChild<QGuiKnob *>();
    QVERIFY(knob);
    QCOMPARE(knob->boundValue(), gain);

    // The product's own skin is not among the resources: no editor is left.
    node.openEditor();
    QVERIFY(!node.editorPanel());
    QVERIFY(editor->isHidden());
    // The old editor is hidden at once but deleted later from the event loop. QTRY_VERIFY runs
    // that loop while it waits; a plain QVERIFY would look too early.
    QTRY_VERIFY(editor.isNull());

    // Switching to the node's own editor file does not help openEditor() here, as no editor comes
    // of it either. Opening the file by its path works afterwards, so the failed attempts leave
    // nothing behind that blocks it.
    node.setUseOwnEditorFile(true);
    node.openEditor();
    QVERIFY(!node.editorPanel());

    node.openEditorFile(path);
    QVERIFY(node.editorPanel());
    node.closeEditor();
    QVERIFY(!node.editorPanel());
}

// QTEST_MAIN makes the QApplication that widgets need. The moc output is included below because
// the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(tst_HxGuiPanel)
#include "tst_hxguipanel.moc"
