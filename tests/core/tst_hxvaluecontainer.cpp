/*
 * Checks how a value container creates, finds, stores and deletes its values, and how it handles
 * its editor panel. ValueNode serves as the concrete container, and its heard list records which
 * values reported a change, in order. The tests use that list to tell silent creation from
 * ordinary changes. Controls and panels are kept outside the node's scope where a test needs to
 * see what the node's destruction does to them.
 */
#include "core/qguicontrol.h"
#include "tests/shared/valuenode.h"

#include <QTest>
#include <QWidget>

class tst_HxValueContainer : public QObject
{
    Q_OBJECT

private slots:
    void addValueIsSilentThenConnected();
    void addVariants();
    void lookups();
    void saveAndLoadAttributes();
    void deletedValuesUnbindControls();
    void closeEditorLeavesNoPanel();
    void destructionDeletesEditor();
};

void tst_HxValueContainer::addValueIsSilentThenConnected()
{
    ValueNode node;
    // The last two arguments are the enabled state and the user flag, here deliberately opposite
    // so that swapping them would show.
    QGuiValue *a = node.addValue("A", 4, 0.25, false, true);
    QGuiValue *b = node.addValue("B", 9, 0.0, true, false);
    QCOMPARE(node.values(), (QList<QGuiValue *>{a, b}));
    QCOMPARE(a->value(), 0.25);
    QCOMPARE(a->defaultValue(), 0.25);
    QVERIFY(!a->isEnabled());
    QVERIFY(a->isSaved());
    QVERIFY(a->userFlag());
    QCOMPARE(a->displayLabel(), QStringLiteral("A"));
    QCOMPARE(a->id(), 4);
    QVERIFY(node.heard.isEmpty()); // creation reaches nobody

    a->setValue(0.5);
    b->setValue(1.0);
    QCOMPARE(node.heard, (QList<QGuiValue *>{a, b}));
}

void tst_HxValueContainer::addVariants()
{
    ValueNode node;
    QGuiValue *text = node.addTextValue("T", 1, "hello", 0.5, true);
    QCOMPARE(text->text(), QStringLiteral("hello"));
    QCOMPARE(text->value(), 0.5);
    QGuiValue *labelled = node.addLabelledValue("L", "Label", "Extra", 2, 0.1, true, true);
    QCOMPARE(labelled->name(), QStringLiteral("L"));
    QCOMPARE(labelled->displayLabel(), QStringLiteral("Label"));
    QCOMPARE(labelled->extraText(), QStringLiteral("Extra"));
    QVERIFY(labelled->userFlag());
    // appendValue is given no user flag, and the new value must have it clear.
    QVERIFY(!node.appendValue(99, "V", 3, 0.2, true)->userFlag());
    QCOMPARE(node.appendTextValue(99, "W", 4, "w", 0.3, true)->text(), QStringLiteral("w"));
    QCOMPARE(node.values().size(), 4);
    // Empties the record so that only the two changes below are counted.
    node.heard.clear();
    text->setValue(0.7);
    labelled->setValue(0.7);
    QCOMPARE(node.heard.size(), 2);
}

void tst_HxValueContainer::lookups()
{
    ValueNode node;
    QGuiValue *first = node.addValue("Gain", 1, 0.0, true, false);
    QGuiValue *second = node.addValue("Gain", 2, 0.0, true, false);
    QGuiValue *sameId = node.addValue("Pan", 2, 0.0, true, false);
    QCOMPARE(node.valueByName("Gain"), first);
    QCOMPARE(node.valueByName("gain"), nullptr);
    QCOMPARE(node.valueByName(QString()), nullptr);
    // Two values share id 2; the one added first wins, and the later one stays reachable by its
    // name.
    QCOMPARE(node.valueById(2), second);
    QCOMPARE(node.valueById(3), nullptr);
    QCOMPARE(sameId->id(), 2);
    // Going through the interface checks that the name lookup reaches the container's values there
    // too, and that the remaining calls answer with empty or false.
    IGuiPanelItemHandler &handler = node;
    QCOMPARE(handler.valueByName("Pan"), sameId);
    QVERIFY(handler.metersForControl("Gain", 2).isEmpty());
    QVERIFY(!handler.handleItem(QDomElement()));
    QVERIFY(!handler.isItemVisible("any"));
}

void tst_HxValueContainer::saveAndLoadAttributes()
{
    ValueNode node;
    QGuiValue *kept = node.addValue("Kept", 1, 0.25, true, false);
    QGuiValue *meter = node.addValue("Meter", 2, 0.75, true, false);
    meter->setSaved(false);
    QGuiValue *absent = node.addValue("Absent", 3, 0.5, true, false);

    QDomDocument document;
    QDomElement element = document.createElement("n");
    QDomElement properties = document.createElement("properties");
    // The qualified name runs the container's own implementation, without virtual dispatch to an
    // override.
    QVERIFY(node.HxValueContainer::saveAttributes(element, properties));
    QCOMPARE(properties.attribute("Kept"), QStringLiteral("0.25"));
    QVERIFY(!properties.hasAttribute("Meter"));
    // Kept and Absent are written; Meter is left out because it is marked as not saved.
    QCOMPARE(properties.attributes().count(), 2);

    // Prepares three cases for loading: a missing attribute, a changed one, and one for a value
    // that is never saved.
    properties.removeAttribute("Absent");
    properties.setAttribute("Kept", "0.125");
    properties.setAttribute("Meter", "0.5");
    node.heard.clear();
    QVERIFY(node.HxValueContainer::loadAttributes(element, properties));
    QCOMPARE(kept->value(), 0.125);
    QCOMPARE(meter->value(), 0.5);  // read even when not saved
    QCOMPARE(absent->value(), 0.0); // missing reads as 0
    // All three values differ from before (0.25 to 0.125, 0.75 to 0.5, 0.5 to 0), so the one reset
    // by a missing attribute is heard as well.
    QCOMPARE(node.heard.size(), 3); // loading is an ordinary change
}

void tst_HxValueContainer::deletedValuesUnbindControls()
{
    // Both controls outlive the node, so a binding left behind would point at a deleted value.
    QGuiControl control;
    QGuiControl other;
    {
        ValueNode node;
        control.bind(node.addValue("A", 1, 0.5, true, false));
        other.bind(node.addValue("B", 2, 0.5, true, false));
        node.deleteValues();
        QVERIFY(node.values().isEmpty());
        QCOMPARE(control.boundValue(), nullptr);
        // The container accepts new values after deleteValues, and this binding is left for the
        // node's destructor to undo.
        other.bind(node.addValue("C", 3, 0.5, true, false));
    }
    QCOMPARE(other.boundValue(), nullptr);
    // An unbound control reads 0, not the 0.5 of the value it last showed.
    QCOMPARE(other.value(), 0.0);
}

void tst_HxValueContainer::closeEditorLeavesNoPanel()
{
    ValueNode node;
    // QPointer becomes null when the widget is destroyed, which lets the test observe the
    // deletion.
    QPointer<QWidget> panel = new QWidget;
    node.setEditorPanel(panel);
    panel->show();
    QCOMPARE(node.editorPanel(), panel.data());
    node.closeEditor();
    QCOMPARE(node.editorPanel(), nullptr);
    // closeEditor hides and forgets the panel at once but defers its deletion, so the widget can
    // still be queried here.
    QVERIFY(panel);
    QVERIFY(!panel->isVisible());
    QTRY_VERIFY(panel.isNull()); // deleted once control is back in the event loop
    node.closeEditor();          // nothing left to close
}

void tst_HxValueContainer::destructionDeletesEditor()
{
    QPointer<QWidget> panel = new QWidget;
    {
        ValueNode node;
        node.setEditorPanel(panel);
        node.setUseOwnEditorFile(true);
        QVERIFY(node.usesOwnEditorFile());
    }
    // No event loop runs in between, so the node's destructor has to delete the panel immediately,
    // unlike closeEditor.
    QVERIFY(panel.isNull());
}

// Widgets need a full QApplication, which the guiless variant of this macro does not create.
QTEST_MAIN(tst_HxValueContainer)
#include "tst_hxvaluecontainer.moc"
