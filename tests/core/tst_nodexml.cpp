/*
 * Checks how a node is written to XML and read back: the element's tag, the attributes of its
 * "properties" child, the treatment of child nodes and the text form of numbers and dates. Most
 * tests build a node on the stack, then either inspect what xml() returns or feed a parsed fixture
 * to fromXml(). The table tests take their rows from the matching _data slot. Tag settings are
 * shared by the whole process, so the tests that change them hold a scoped guard, while the others
 * rely on the defaults being in force.
 */
#include "core/nodexml.h"
#include "tests/shared/valuenode.h"

#include <QSignalSpy>
#include <QTest>

namespace {

QDomElement parse(const QString &text)
{
    QDomDocument document;
    // A fixture that does not parse is a mistake in the test itself, so it aborts the run instead
    // of passing on an empty element that some rows might accept.
    if (!document.setContent(text))
        qFatal("bad fixture: %s", qPrintable(text));
    // QDom handles are reference counted, so the element and its subtree outlive the local
    // document.
    return document.documentElement();
}

// Restores the process-wide tag settings after each test.
struct TagSettings
{
    TagSettings(bool classTags, const QString &tag)
    {
        setClassNameTags(classTags);
        setDefaultNodeTag(tag);
    }
    // Puts back fixed defaults, not the values found at construction, so a nested guard would undo
    // the outer one. Being a destructor, it also runs when a failing QCOMPARE returns early from
    // the test.
    ~TagSettings()
    {
        setClassNameTags(false);
        setDefaultNodeTag(QStringLiteral("HxNode"));
    }
};

} // namespace

class tst_NodeXml : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test, except that a slot with the _data suffix fills the
    // table for its namesake, which then runs once per row.
    void exampleElement_data();
    void exampleElement();
    void toDocument();
    void fromXml_data();
    void fromXml();
    void roundTrip();
    void typedAttributes();
    void isNodeElement_data();
    void isNodeElement();
    void noFactoryMakesNoNodes();
};

void tst_NodeXml::exampleElement_data()
{
    QTest::addColumn<bool>("classTags");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("tag");
    QTest::newRow("defaultTag") << false << "HxAudioChannel"
                                << "HxNode";
    QTest::newRow("classNameTag") << true << "HxAudioChannel"
                                  << "HxAudioChannel";
    // With class tags on but no class name to use, the element falls back to the default tag.
    QTest::newRow("emptyClassKeepsDefault") << true << ""
                                            << "HxGenericPlugNode";
}

void tst_NodeXml::exampleElement()
{
    QFETCH(bool, classTags);
    QFETCH(QString, className);
    QFETCH(QString, tag);
    // The rows with class tags on get a different default tag, so the fallback row proves that the
    // configured default is used and not a built-in "HxNode".
    const TagSettings settings(classTags, classTags ? "HxGenericPlugNode" : "HxNode");

    ValueNode node(className);
    node.setName("In 1");
    node.setOwnerName("Mixer");
    node.setIndex(2);
    node.forceNodeId(17);
    const QDomElement element = node.xml();
    QCOMPARE(element.tagName(), tag);
    const QDomElement properties = element.firstChildElement();
    QCOMPARE(properties.tagName(), QStringLiteral("properties"));
    const QDomNamedNodeMap attributes = properties.attributes();
    // Collecting the attributes in a map makes the comparison independent of their order, and it
    // also fails on an unexpected extra attribute. No creation date was set, so none may appear.
    QMap<QString, QString> found;
    for (int i = 0; i < attributes.count(); ++i)
        found[attributes.item(i).nodeName()] = attributes.item(i).nodeValue();
    const QMap<QString, QString> expected{
        {"className", className}, {"name", "In 1"},  {"owner", "Mixer"},  {"index", "2"},
        {"nodeID", "17"},         {"selected", "0"}, {"version", "0.1.0"}};
    QCOMPARE(found, expected);
}

void tst_NodeXml::toDocument()
{
    HxNode node(QStringLiteral("N"));
    node.addChild(new HxNode(QStringLiteral("C")));
    // An empty name selects the root tag "HxDocument"; the second call below passes its own name
    // and gets that instead.
    const QDomDocument document = node.toDocument(QString());
    const QDomElement root = document.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("HxDocument"));
    QCOMPARE(root.childNodes().count(), 1);
    const QDomElement element = root.firstChildElement();
    QCOMPARE(element.tagName(), QStringLiteral("HxNode"));
    // The child's element follows "properties" and sits in the same document.
    const QDomElement child = element.firstChildElement().nextSiblingElement();
    QCOMPARE(child.firstChildElement().attribute("className"), QStringLiteral("C"));
    // QDomNode equality compares the underlying node, not its content, so this fails if the child
    // was built in a document of its own.
    QCOMPARE(child.ownerDocument(), document);
    QCOMPARE(node.toDocument("Session").documentElement().tagName(), QStringLiteral("Session"));
    node.removeChildren(QString());
}

void tst_NodeXml::fromXml_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("withFactory");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("nodeId"); // 0: the node's own id is kept
    QTest::addColumn<int>("children");
    QTest::addColumn<QString>("date"); // "" for an invalid date

    // Without a "properties" element the load fails before touching anything: name, index and the
    // existing child stay as the test set them.
    QTest::newRow("malformedChangesNothing")
        << "<HxNode><other name='x'/></HxNode>" << false << false << "before" << 5 << 0 << 1 << "";
    // With no factory, the child added by the test is deleted even though the XML lists no
    // children to replace it.
    QTest::newRow("removesChildrenFirst")
        << "<HxNode><properties name='n' index='3' nodeID='40'/></HxNode>" << false << true << "n"
        << 3 << 40 << 0 << "";
    // With a factory, a child that the XML does not mention survives the load.
    QTest::newRow("factoryKeepsChildren") << "<HxNode><properties name='n' index='3'/></HxNode>"
                                          << true << true << "n" << 3 << 0 << 1 << "";
    // A missing index is read as -1 and replaces the earlier 5, whereas a missing nodeID leaves
    // the id alone.
    QTest::newRow("missingIndexAndId")
        << "<HxNode><properties name='n'/></HxNode>" << false << true << "n" << -1 << 0 << 0 << "";
    // The digits are read in pairs as year, month, day, hour, minute and second: 13 03 12 10 15 30
    // gives 12 March 1913, 10:15:30. The missing name becomes empty.
    QTest::newRow("twoDigitYearDate")
        << "<HxNode><properties creationDate='130312101530'/></HxNode>" << false << true << "" << -1
        << 0 << 0 << "1913-03-12T10:15:30";
    // An unreadable date does not fail the load; the result is still true and the date is invalid.
    QTest::newRow("badDateInvalid") << "<HxNode><properties creationDate='tomorrow'/></HxNode>"
                                    << false << true << "" << -1 << 0 << 0 << "";
}

void tst_NodeXml::fromXml()
{
    QFETCH(QString, xml);
    QFETCH(bool, withFactory);
    QFETCH(bool, result);
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(int, nodeId);
    QFETCH(int, children);
    QFETCH(QString, date);

    HxNode node(QStringLiteral("N"));
    node.setName("before");
    node.setIndex(5);
    const int ownId = node.nodeId();
    // The QPointer turns null when the child is destroyed, which lets the test tell deletion from
    // mere removal from the list.
    QPointer<HxNode> child = new HxNode(QStringLiteral("C"));
    node.addChild(child);
    HxNode factory(QStringLiteral("F"));

    QSignalSpy selection(&node, &HxNode::selectionChanged);
    QCOMPARE(node.fromXml(parse(xml), withFactory ? &factory : nullptr), result);
    QCOMPARE(node.name(), name);
    QCOMPARE(node.index(), index);
    QCOMPARE(node.nodeId(), nodeId ? nodeId : ownId);
    QCOMPARE(node.childCount(), children);
    QCOMPARE(child.isNull(), children == 0);
    // An invalid QDateTime formats as an empty string, which matches the "" in the table.
    QCOMPARE(node.creationDate().toString(Qt::ISODate), date);
    // No row has a selected attribute, so loading must not announce a selection change.
    QCOMPARE(selection.count(), 0);
    node.removeChildren(QString());
}

void tst_NodeXml::roundTrip()
{
    ValueNode source;
    source.setName("Reverb");
    source.setSelected(true);
    source.setCreationDate(QDateTime(QDate(2021, 1, 2), QTime(3, 4, 5)));
    source.addValue("Quarter", 1, 0.25, true, false);
    // One third has no short decimal form, so it shows the rounding to six digits, while 0.25
    // passes through unchanged.
    source.addValue("Third", 2, 1.0 / 3.0, true, false);
    source.addValue("Meter", 3, 0.9, true, false)->setSaved(false);

    const QDomElement element = source.xml();
    const QDomElement properties = element.firstChildElement("properties");
    QCOMPARE(properties.attribute("Quarter"), QStringLiteral("0.25"));
    QCOMPARE(properties.attribute("Third"), QStringLiteral("0.333333"));
    QVERIFY(!properties.hasAttribute("Meter"));
    QCOMPARE(properties.attribute("creationDate"), QStringLiteral("210102030405"));

    ValueNode copy;
    // The copy needs its values in place before the load, under the same names, because those
    // names are the attributes they are read from.
    QGuiValue *quarter = copy.addValue("Quarter", 1, 0.0, true, false);
    QGuiValue *third = copy.addValue("Third", 2, 0.0, true, false);
    // Starts at 0.9 so that the reset to 0 by the load can be seen.
    QGuiValue *meter = copy.addValue("Meter", 3, 0.9, true, false);
    meter->setSaved(false);
    QVERIFY(copy.fromXml(element, nullptr));
    QCOMPARE(copy.name(), QStringLiteral("Reverb"));
    QVERIFY(copy.isSelected());
    QCOMPARE(copy.nodeId(), source.nodeId());
    // Two-digit years read back in the 1900s, as the date format defines them.
    QCOMPARE(copy.creationDate(), QDateTime(QDate(1921, 1, 2), QTime(3, 4, 5)));
    QCOMPARE(quarter->value(), 0.25);
    QCOMPARE(third->value(), 0.333333);
    QCOMPARE(meter->value(), 0.0); // not written, so read as 0

    // Undoes the two differences the trip through XML left in the values. The creation dates still
    // lie a century apart, so equals() holds without regard to them.
    meter->setValue(0.9);
    third->setValue(1.0 / 3.0);
    QVERIFY(copy.equals(&source));
    quarter->setValue(0.5);
    QVERIFY(!copy.equals(&source));
    QVERIFY(!copy.equals(nullptr));
}

void tst_NodeXml::typedAttributes()
{
    HxNode node(QStringLiteral("N"));
    QDomElement element = parse("<e i='12' bad='abc' big='8589934592' d='2.5'/>");
    QCOMPARE(node.intAttribute(element, "i", 7), 12);
    // Text that is present but not a number gives 0; the default of 7 applies to a missing
    // attribute.
    QCOMPARE(node.intAttribute(element, "bad", 7), 0);
    QCOMPARE(node.intAttribute(element, "missing", 7), 7);
    // 8589934592 is 2 to the power 33, which does not fit in 32 bits.
    QCOMPARE(node.int64Attribute(element, "big", 0), Q_INT64_C(8589934592));
    QCOMPARE(node.doubleAttribute(element, "d", 0.0), 2.5);
    // The default is rounded as well: one third comes back as 0.333333, just as if it had been
    // written and read.
    QCOMPARE(node.doubleAttribute(element, "missing", 1.0 / 3.0), 0.333333);
    QCOMPARE(node.stringAttribute(element, "missing", "dflt"), QStringLiteral("dflt"));

    // A precision of 3 writes three decimals, while 0 switches to the general form with six
    // significant digits, so 1234567 becomes 1.23457e+06.
    node.setDoubleAttribute(element, "fixed", 1.0 / 3.0, 3);
    node.setDoubleAttribute(element, "general", 1234567.0, 0);
    node.setInt64Attribute(element, "i", -5);
    QCOMPARE(element.attribute("fixed"), QStringLiteral("0.333"));
    QCOMPARE(element.attribute("general"), QStringLiteral("1.23457e+06"));
    QCOMPARE(element.attribute("i"), QStringLiteral("-5"));
}

void tst_NodeXml::isNodeElement_data()
{
    QTest::addColumn<bool>("classTags");
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("expected");
    QTest::newRow("defaultTag") << false << "<HxNode/>" << true;
    // Once class tags are on, the default tag alone no longer identifies a node; a non-empty
    // className does, whatever the tag.
    QTest::newRow("defaultTagWithClassTags") << true << "<HxNode/>" << false;
    QTest::newRow("otherTagWithClass") << true << "<X><properties className='X'/></X>" << true;
    QTest::newRow("emptyClass") << false << "<X><properties className=''/></X>" << false;
    QTest::newRow("noProperties") << false << "<X/>" << false;
}

void tst_NodeXml::isNodeElement()
{
    QFETCH(bool, classTags);
    QFETCH(QString, xml);
    QFETCH(bool, expected);
    const TagSettings settings(classTags, "HxNode");
    // The leading :: is needed because the test slot of the same name hides the free function.
    QCOMPARE(::isNodeElement(parse(xml)), expected);
    QVERIFY(!::isNodeElement(QDomElement()));
}

void tst_NodeXml::noFactoryMakesNoNodes()
{
    HxNode node(QStringLiteral("N"));
    HxNode *child = new HxNode(QStringLiteral("C"));
    node.addChild(child);
    QCOMPARE(node.clone(nullptr), nullptr);
    // Passing a parent must not attach anything when creation fails, which the child count below
    // confirms.
    QCOMPARE(createNodeFromXml(node.xml(), &node, nullptr), nullptr);
    QCOMPARE(node.childCount(), 1);

    HxNode other(QStringLiteral("O"));
    QVERIFY(node.assignChildren(&other));            // nothing to add
    other.addChild(new HxNode(QStringLiteral("C"))); // index 0, which child already has
    // Children are matched by class and index, so nothing has to be created and the call succeeds
    // without a factory.
    QVERIFY(node.assignChildren(&other));
    HxNode *extra = new HxNode(QStringLiteral("C"));
    extra->setIndex(4);
    other.addChild(extra);
    // Index 4 has no counterpart in the node, so a child would have to be created, which fails
    // without a factory.
    QVERIFY(!node.assignChildren(&other));
    QVERIFY(!node.assignChildren(nullptr));
    node.removeChildren(QString());
    other.removeChildren(QString());
}

QTEST_GUILESS_MAIN(tst_NodeXml)
#include "tst_nodexml.moc"
