/*
 * Builds GuiObjectTemplate objects from small XML elements and checks which attributes end up in
 * which fields. The type attribute decides what is read, so many cases supply an attribute that
 * the type ignores and expect the field to keep its default. Other cases tell a missing attribute
 * from one with unusable text, since the two can give different results. The last test leaves the
 * hand-written XML behind and reads the elements of the compiled-in skin, which needs the
 * resources registered first.
 */
#include "core/hxmain.h"
#include "gui/guiobjecttemplate.h"

#include <QDomDocument>
#include <QFile>
#include <QTest>

namespace {

// Parses the text and builds the template from its root element. The XML has to be well formed
// with the guiObject as root, or the test would be looking at an element without the intended
// attributes.
GuiObjectTemplate make(const QString &xml)
{
    QDomDocument document;
    document.setContent(xml);
    return GuiObjectTemplate(document.documentElement());
}

} // namespace

class tst_GuiObjectTemplate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerResources(); }

    void knobAndPanKnob_data();
    void knobAndPanKnob();
    void movieDefaults();
    void labels();
    void buttons();
    void fadersAndFaderMeters();
    void otherTypesKeepNameAndTypeOnly();
    void imagePaths();
    void compiledInTemplates();
};

// Both types go through the same test body, one row each, because they are expected to read the
// same attributes in the same way.
void tst_GuiObjectTemplate::knobAndPanKnob_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("knob") << "QGuiKnob";
    QTest::newRow("panKnob") << "HxGuiPanKnob";
}

void tst_GuiObjectTemplate::knobAndPanKnob()
{
    QFETCH(QString, type);
    const auto t = make(QStringLiteral("<guiObject name='k' type='%1' fileName='knob.png' "
                                       "useAlpha='1' numMaps='27' width='9'/>")
                            .arg(type));
    QCOMPARE(t.name, QStringLiteral("k"));
    QCOMPARE(t.type, type);
    QCOMPARE(t.fileName, QStringLiteral("knob.png"));
    QVERIFY(t.useAlpha);
    QCOMPARE(t.numMaps, 27);
    QCOMPARE(t.width, 0); // not an attribute of knobs

    // A count of 0 is raised to 1, so a knob template has at least one frame.
    const auto plain = make(QStringLiteral("<guiObject name='k' type='%1' useAlpha='true' "
                                           "numMaps='0'/>")
                                .arg(type));
    QVERIFY(!plain.useAlpha); // "true" is not an integer above 0
    QCOMPARE(plain.numMaps, 1);
}

// Both flags are true when their attributes are missing, so only an explicit '0', as in the second
// element, shows that they are read at all.
void tst_GuiObjectTemplate::movieDefaults()
{
    const auto t = make(QStringLiteral("<guiObject name='m' type='QGuiMovie'/>"));
    QCOMPARE(t.numMaps, 1);
    QVERIFY(t.horizontal);
    QVERIFY(t.mouseOpposite);
    const auto led = make(QStringLiteral("<guiObject name='led' type='QGuiMovie' "
                                         "fileName='led.png' numMaps='3' horizontal='0' "
                                         "mouseOpposite='0'/>"));
    QCOMPARE(led.numMaps, 3);
    QVERIFY(!led.horizontal);
    QVERIFY(!led.mouseOpposite);
}

// The defaults 60 and 20 apply only to missing attributes. A width that is present but not a
// number, such as 'abc', becomes 0 instead of falling back to 60.
void tst_GuiObjectTemplate::labels()
{
    const auto defaults = make(QStringLiteral("<guiObject name='l' type='QGuiLabel'/>"));
    QCOMPARE(defaults.width, 60);
    QCOMPARE(defaults.height, 20);
    QVERIFY(!defaults.frame);
    QVERIFY(defaults.textEditEnabled);

    const auto label = make(QStringLiteral(
        "<guiObject name='l' type='QGuiLabel' width='abc' height='16' textColor='#c9cbd0' "
        "shadowColor='#000000' backgroundColor='red' frame='1' align='left' "
        "textEditEnabled='False' fileName='x.png'/>"));
    QCOMPARE(label.width, 0);
    QCOMPARE(label.height, 16);
    QCOMPARE(label.textColor, QStringLiteral("#c9cbd0"));
    QCOMPARE(label.shadowColor, QStringLiteral("#000000"));
    QCOMPARE(label.backgroundColor, QStringLiteral("red"));
    QVERIFY(label.frame);
    QCOMPARE(label.align, QStringLiteral("left"));
    QVERIFY(label.textEditEnabled); // only exactly "false" turns it off
    QCOMPARE(label.fileName, QStringLiteral("x.png"));

    // Width and height default separately: the given 164 is taken while the missing height still
    // becomes 20.
    const auto background = make(QStringLiteral(
        "<guiObject name='b' type='QBackgroundLabel' width='164' textEditEnabled='false'/>"));
    QCOMPARE(background.width, 164);
    QCOMPARE(background.height, 20);
    QVERIFY(background.textEditEnabled); // not read for background labels
}

// Each button type reads its own selection of flags. pushStyle counts for the on/off button but
// not for the three-state one, informStyle counts for the flip button but not for the on/off one,
// and the drag button ignores mouseDisabled. A flag set to 'true' that still reads false therefore
// shows that the type skips it.
void tst_GuiObjectTemplate::buttons()
{
    const auto onOff = make(QStringLiteral("<guiObject name='b' type='QGuiOnOffButton' "
                                           "fileName='b.png' pushStyle='true' "
                                           "mouseDisabled='1' informStyle='true'/>"));
    QVERIFY(onOff.pushStyle);
    QVERIFY(!onOff.mouseDisabled); // exactly "true" only
    QVERIFY(!onOff.informStyle);
    QCOMPARE(onOff.fileName, QStringLiteral("b.png"));

    const auto threeState = make(QStringLiteral("<guiObject name='b' "
                                                "type='QGuiDisabledOffOnButton' fileName='c.png' "
                                                "pushStyle='true' mouseDisabled='true'/>"));
    QVERIFY(!threeState.pushStyle);
    QVERIFY(threeState.mouseDisabled);

    const auto flip = make(QStringLiteral("<guiObject name='f' type='QFlipButton' "
                                          "informStyle='true' mouseDisabled='true'/>"));
    QVERIFY(flip.informStyle);
    QVERIFY(flip.mouseDisabled);

    const auto drag = make(QStringLiteral("<guiObject name='d' type='QDragButton' "
                                          "fileName='d.png' mouseDisabled='true'/>"));
    QCOMPARE(drag.fileName, QStringLiteral("d.png"));
    QVERIFY(!drag.mouseDisabled);
}

// The same attribute can land in different fields. faderHandle is the second picture of a
// QGuiFader, whose first is faderBack, but it is the first picture of an HxFaderMeter, whose
// second is activeMeter.
void tst_GuiObjectTemplate::fadersAndFaderMeters()
{
    const auto fader = make(QStringLiteral("<guiObject name='f' type='QGuiFader' "
                                           "faderBack='back.png' faderHandle='handle.png'/>"));
    QCOMPARE(fader.fileName, QStringLiteral("back.png"));
    QCOMPARE(fader.secondFileName, QStringLiteral("handle.png"));

    const auto meter = make(QStringLiteral(
        "<guiObject name='m' type='HxFaderMeter' faderHandle='h.png' activeMeter='a.png' "
        "width2='23' height2='x' handleXoffset='-2' handleYoffset='5'/>"));
    QCOMPARE(meter.fileName, QStringLiteral("h.png"));
    QCOMPARE(meter.secondFileName, QStringLiteral("a.png"));
    QCOMPARE(meter.width2, 23);
    // Text that is not a number gives 0, while the offsets below may be negative.
    QCOMPARE(meter.height2, 0);
    QCOMPARE(meter.handleXoffset, -2);
    QCOMPARE(meter.handleYoffset, 5);
}

// Covers types without attributes of their own, an empty type and a known type in the wrong case,
// which shows that type names are compared case-sensitively. numMaps stays 0 here: the minimum of
// 1 belongs to the types that read the attribute.
void tst_GuiObjectTemplate::otherTypesKeepNameAndTypeOnly()
{
    for (const char *type : {"QGuiFaderMeter", "qguiknob", "", "QGuiVuMeter"}) {
        const auto t = make(QStringLiteral("<guiObject name='x' type='%1' fileName='f.png' "
                                           "numMaps='5' width='9' pushStyle='true'/>")
                                .arg(QLatin1String(type)));
        QCOMPARE(t.name, QStringLiteral("x"));
        QCOMPARE(t.type, QLatin1String(type));
        QVERIFY(t.fileName.isEmpty());
        QCOMPARE(t.numMaps, 0);
        QCOMPARE(t.width, 0);
        QVERIFY(!t.pushStyle);
        QVERIFY(t.textEditEnabled);
    }
}

// Walks one template through three states: no names, only the first name, and both names. With no
// names both paths are empty, not the bare folder.
void tst_GuiObjectTemplate::imagePaths()
{
    auto t = make(QStringLiteral("<guiObject name='x' type='QGuiFader'/>"));
    QCOMPARE(t.imagePath(), QString());
    QCOMPARE(t.secondImagePath(), QString());
    t.setFileName(QStringLiteral("back.png"));
    QCOMPARE(t.imagePath(), QStringLiteral(":/images/tarnwick/back.png"));
    // Without a second name the first is used as written, without the folder.
    QCOMPARE(t.secondImagePath(), QStringLiteral("back.png"));
    t.setSecondFileName(QStringLiteral("handle.png"));
    QCOMPARE(t.secondImagePath(), QStringLiteral(":/images/tarnwick/handle.png"));
}

void tst_GuiObjectTemplate::compiledInTemplates()
{
    QFile file(QStringLiteral(":/images/tarnwick/skin1.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDomDocument document(QStringLiteral("panel"));
    QVERIFY(document.setContent(file.readAll(), false));
    // Takes the first HxGuiPanel directly below the root and then the guiObject elements at any
    // depth inside it, in document order. If the panel were missing, the list would be empty and
    // the count check would fail.
    const QDomNodeList elements = document.documentElement()
                                      .firstChildElement(QStringLiteral("HxGuiPanel"))
                                      .elementsByTagName(QStringLiteral("guiObject"));
    // Has to come before the indexed checks: a failed comparison leaves the test, so at(0) to
    // at(4) are reached only when five templates exist. Adding, removing or reordering elements in
    // the skin means updating the checks below.
    QCOMPARE(elements.count(), 5);
    QList<GuiObjectTemplate> templates;
    for (int i = 0; i < elements.count(); ++i)
        templates.append(GuiObjectTemplate(elements.at(i).toElement()));

    QCOMPARE(templates.at(0).name, QStringLiteral("label"));
    QCOMPARE(templates.at(0).width, 120);
    QVERIFY(templates.at(0).frame);
    QVERIFY(!templates.at(0).textEditEnabled);
    QCOMPARE(templates.at(1).name, QStringLiteral("sarvoKnob"));
    QCOMPARE(templates.at(1).numMaps, 27);
    QVERIFY(!templates.at(1).useAlpha);
    QCOMPARE(templates.at(1).imagePath(), QStringLiteral(":/images/tarnwick/knobfilm.png"));
    // Goes beyond comparing strings: the picture named by the skin must itself be among the
    // compiled-in resources.
    QVERIFY(QFile::exists(templates.at(1).imagePath()));
    QCOMPARE(templates.at(2).height, 19);
    QCOMPARE(templates.at(2).align, QStringLiteral("center"));
    QCOMPARE(templates.at(3).numMaps, 3);
    QVERIFY(!templates.at(3).horizontal);
    QVERIFY(templates.at(3).mouseOpposite);
    QVERIFY(QFile::exists(templates.at(3).imagePath()));
    QVERIFY(templates.at(4).textEditEnabled);
    QCOMPARE(templates.at(4).textColor, QStringLiteral("#e9f5ff"));
}

// Runs without a GUI application, which is enough because the fields compared here are strings,
// numbers and flags. A test that creates widgets or pixmaps would need a different main.
QTEST_GUILESS_MAIN(tst_GuiObjectTemplate)
#include "tst_guiobjecttemplate.moc"
