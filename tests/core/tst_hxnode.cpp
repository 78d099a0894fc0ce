/*
 * Checks HxNode as a tree: how children are added, removed and found, who deletes them, and what
 * passes from parent to child. Most tests build the Tree fixture, act on its nodes and compare the
 * root's child list with the set of nodes still alive. The fixture tracks nodes through guarded
 * pointers, which turn null on deletion, so a test can see what a call destroyed and the fixture
 * can delete the rest. Tests that put a node on the stack instead clear its heap children
 * themselves, because a node's destructor leaves its children alive.
 */
#include "core/hxnode.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// A node class with a meta-object of its own, for casts by class name.
class GroupNode : public HxNode
{
    Q_OBJECT

public:
    // The class name is plain text, separate from the meta-object: GroupNode("SubGroup") still
    // inherits GroupNode for casts, but no longer matches it in searches by exact class name.
    explicit GroupNode(const QString &className = QStringLiteral("GroupNode"))
        : HxNode(className)
    {}
};

// Returns a heap node with no parent; the caller must delete it, attach it or put it in
// Tree::watched.
HxNode *makeNode(const QString &name, const QString &className, const QString &ownerName, int index)
{
    auto *node = new HxNode(className);
    node->setName(name);
    node->setOwnerName(ownerName);
    node->setIndex(index);
    return node;
}

// Joins the names in list order, so a comparison also checks the order of children; an empty list
// gives an empty string.
QString names(const QList<HxNode *> &nodes)
{
    QStringList out;
    for (const HxNode *node : nodes)
        out << node->name();
    return out.join(QLatin1Char(','));
}

// A root with children a (class A, owner X, index 2), b (B, Y, 0) and c (A, X, 1); a has a
// child a1 and b a child b1. Every node is watched for deletion.
struct Tree
{
    // The order of the addChild calls fixes the root's child list as a,b,c, which the expected
    // strings rely on. Index fields differ from positions on purpose of the lookup tests: a is
    // first in the list but has index 2.
    Tree()
    {
        root = makeNode("root", "Root", "R", 0);
        a = makeNode("a", "A", "X", 2);
        b = makeNode("b", "B", "Y", 0);
        c = makeNode("c", "A", "X", 1);
        a1 = makeNode("a1", "A", "Z", 0);
        b1 = makeNode("b1", "C", "Y", 0);
        root->addChild(a);
        root->addChild(b);
        root->addChild(c);
        a->addChild(a1);
        b->addChild(b1);
        for (HxNode *node : {root, a, b, c, a1, b1})
            watched[node->name()] = node;
    }
    // Deletes nodes one at a time in key order. This works because deleting a parent spares its
    // children, and a node that is already gone reads as null, which delete ignores. Nodes a test
    // adds to watched are deleted here as well.
    ~Tree()
    {
        for (const QPointer<HxNode> &node : qAsConst(watched))
            delete node.data();
    }
    // QMap iterates in key order, so the result is alphabetical whatever the shape of the tree:
    // a,a1,b,b1,c,root for a fresh one.
    QString alive() const
    {
        QStringList out;
        for (auto it = watched.cbegin(); it != watched.cend(); ++it) {
            if (it.value())
                out << it.key();
        }
        return out.join(QLatin1Char(','));
    }

    // These plain pointers dangle once their node is deleted; go through watched for a node that
    // may be gone.
    HxNode *root, *a, *b, *c, *a1, *b1;
    QMap<QString, QPointer<HxNode>> watched;
};

} // namespace

class tst_HxNode : public QObject
{
    Q_OBJECT

private slots:
    // Must stay the first slot: Qt Test runs slots in the order they are declared, and this one
    // expects the first node it makes to get id 1.
    void idsFollowConstruction();
    void identity();
    void treeChanges_data();
    void treeChanges();
    void queries();
    void ownerNames();
    void navigation();
    void deletedChildLeavesNoEntry();
    void deletedParentLeavesChildren();
    void selection();
    void creationDates();
};

void tst_HxNode::idsFollowConstruction()
{
    HxNode first(QStringLiteral("A"));
    GroupNode second;
    HxNode third(QStringLiteral("B"));
    QCOMPARE(first.nodeId(), 1); // the first node made in this run
    // A subclass draws its id from the same sequence as plain nodes.
    QCOMPARE(second.nodeId(), first.nodeId() + 1);
    QCOMPARE(third.nodeId(), second.nodeId() + 1);
}

void tst_HxNode::identity()
{
    HxNode parent(QStringLiteral("P"));
    HxNode node(QStringLiteral("HxAudioChannel"), &parent);
    QCOMPARE(QString::fromStdString(node.className()), QStringLiteral("HxAudioChannel"));
    QCOMPARE(node.objectName(), QStringLiteral("HxNode: HxAudioChannel"));
    // The node parent is not the QObject parent, so Qt's own parent-child deletion does not apply
    // between nodes.
    QCOMPARE(node.QObject::parent(), nullptr);
    QCOMPARE(node.version(), QStringLiteral("0.1.0"));
    QCOMPARE(node.parentNode(), &parent); // the pointer only...
    QCOMPARE(parent.childCount(), 0);     // ...not the list
    // qt_metacast returns null unless the class or something it inherits answers to the name.
    QVERIFY(node.qt_metacast("HxNodeBase"));
    QVERIFY(node.qt_metacast("HxObject"));
}

// An op holds steps split by ';', each made of words split by spaces, which treeChanges() carries
// out on the root. The children column is the root's list in order; the alive column is
// alphabetical. Rows that never attach d leave it out of alive, because the test deletes it.
void tst_HxNode::treeChanges_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("children");
    QTest::addColumn<QString>("alive");

    const QString all = "a,a1,b,b1,c,d,root";
    QTest::newRow("addAppends") << "add d"
                                << "a,b,c,d" << all;
    QTest::newRow("addTwiceOnce") << "add d;add d"
                                  << "a,b,c,d" << all;
    QTest::newRow("addNull") << "add null"
                             << "a,b,c"
                             << "a,a1,b,b1,c,root";
    // The root is already above a1, so accepting it as a child would close a loop.
    QTest::newRow("addOwnAncestorRefused") << "a1 adds root"
                                           << "a,b,c"
                                           << "a,a1,b,b1,c,root";
    QTest::newRow("insertBeforeChild") << "insert d before b"
                                       << "a,d,b,c" << all;
    // A null position means the front, while a node that is not a direct child of the root, such
    // as a1 in the next row, means the end.
    QTest::newRow("insertBeforeNullFirst") << "insert d before null"
                                           << "d,a,b,c" << all;
    QTest::newRow("insertBeforeStrangerAppends") << "insert d before a1"
                                                 << "a,b,c,d" << all;
    QTest::newRow("removeDeletesSubtree") << "remove a"
                                          << "b,c"
                                          << "b,b1,c,root";
    // takeChild deletes a itself but not what hangs below it, so a1 stays alive. removeChild in
    // the row above deletes both.
    QTest::newRow("takeKeepsSubtree") << "take a"
                                      << "b,c"
                                      << "a1,b,b1,c,root";
    QTest::newRow("removeStrangerIgnored") << "remove a1"
                                           << "a,b,c"
                                           << "a,a1,b,b1,c,root";
    QTest::newRow("takeStrangerIgnored") << "take a1"
                                         << "a,b,c"
                                         << "a,a1,b,b1,c,root";
    // Matches the direct children a and c; a1 goes because it lies below a.
    QTest::newRow("removeByClassExact") << "removeClass A"
                                        << "b"
                                        << "b,b1,root";
    // The trailing space makes the second word empty, and an empty class name selects all the
    // children.
    QTest::newRow("removeAll") << "removeClass "
                               << ""
                               << "root";
    // The switch is set on the root alone: a is detached and survives, yet its own child a1 is
    // still deleted.
    QTest::newRow("removeWithoutAutoDelete") << "keep;remove a"
                                             << "b,c"
                                             << "a,b,b1,c,root";
}

void tst_HxNode::treeChanges()
{
    QFETCH(QString, op);
    QFETCH(QString, children);
    QFETCH(QString, alive);

    Tree tree;
    HxNode *d = makeNode("d", "D", "W", 3);
    // Puts d under the fixture's care, so it is deleted at the end if it was attached.
    tree.watched["d"] = d;
    bool dAdded = false;
    QSignalSpy removed(tree.root, &QObject::destroyed); // the root must survive every row

    for (const QString &step : op.split(';')) {
        const QStringList w = step.split(' ');
        // Looked up afresh for each step. A word that names no watched node, such as "null" or a
        // class name, gives a null pointer.
        HxNode *target = tree.watched.value(w.value(1)).data();
        if (w[0] == "add") {
            tree.root->addChild(w[1] == "null" ? nullptr : d);
            dAdded = dAdded || w[1] == "d";
        } else if (w[0] == "insert") {
            // Word 3 is the name after "before": in "insert d before b" it is b.
            tree.root->insertChild(d, tree.watched.value(w[3]).data());
            dAdded = true;
        } else if (w[0] == "remove") {
            tree.root->removeChild(target);
        } else if (w[0] == "take") {
            tree.root->takeChild(target);
        } else if (w[0] == "removeClass") {
            tree.root->removeChildren(w.value(1));
        } else if (w[0] == "keep") {
            tree.root->setAutoDelete(false);
        } else if (w[1] == "adds") {
            tree.a1->addChild(tree.root);
        }
    }
    // Has to come before alive() is read, since the rows expect an unattached d to be missing. Its
    // guarded pointer turns null, so the fixture does not delete it again.
    if (!dAdded)
        delete d;
    QCOMPARE(names(tree.root->childNodes()), children);
    QCOMPARE(tree.alive(), alive);
    QCOMPARE(removed.count(), 0);
    for (HxNode *child : tree.root->childNodes())
        QCOMPARE(child->parentNode(), tree.root);
    // Applies when a was detached but kept alive, as in the removeWithoutAutoDelete row.
    if (HxNode *a = tree.watched["a"].data(); a && !tree.root->childNodes().contains(a))
        QCOMPARE(a->parentNode(), nullptr);
}

void tst_HxNode::queries()
{
    Tree tree;
    QCOMPARE(tree.root->childCount(), 3);
    QCOMPARE(tree.root->descendantCount(), 5);
    QCOMPARE(tree.root->countChildrenOfClass("A"), 2);
    // Both a and c have class A; the first in list order is returned. The next check shows that
    // case matters.
    QCOMPARE(tree.root->childOfClass("A"), tree.a);
    QCOMPARE(tree.root->childOfClass("a"), nullptr);
    QCOMPARE(tree.root->childByName("c"), tree.c);
    QCOMPARE(tree.root->childByOwnerName("Y"), tree.b);
    QCOMPARE(tree.root->childByIndex(2), tree.a); // by index field, not position
    QCOMPARE(tree.root->childByIndex(7), nullptr);
    QCOMPARE(names(tree.root->childrenOfClass("A", false)), QStringLiteral("a,c"));
    // The recursive search lists a node's matching descendants before its next sibling, hence a1
    // between a and c.
    QCOMPARE(names(tree.root->childrenOfClass("A", true)), QStringLiteral("a,a1,c"));
    // b does not match, but the search still goes down through it to reach b1.
    QCOMPARE(names(tree.root->childrenOfClass("C", true)), QStringLiteral("b1"));
    QCOMPARE(tree.root->childNamesOfClass("A"), (QStringList{"a", "c"}));
    QCOMPARE(tree.root->childNamesOfClass(QString()), (QStringList{"a", "b", "c"}));

    auto *group = new GroupNode;
    auto *sub = new GroupNode(QStringLiteral("SubGroup"));
    tree.root->addChild(group);
    tree.root->addChild(sub);
    // Without these entries nothing would delete the two extra nodes.
    tree.watched["g"] = group;
    tree.watched["s"] = sub;
    QCOMPARE(tree.root->childrenInheriting("GroupNode"), (QList<HxNode *>{group, sub}));
    // Direct children only: a, b, c, group and sub make 5, while a1 and b1 are not counted.
    QCOMPARE(tree.root->childrenInheriting("HxNode").size(), 5);
    QCOMPARE(tree.root->countChildrenOfClass("GroupNode"), 1); // class names are exact
}

void tst_HxNode::ownerNames()
{
    HxNode root(QStringLiteral("R"));
    root.setOwnerName("A");
    QList<HxNode *> made;
    for (const char *owner : {"B", "A", "B"}) {
        HxNode *child = makeNode("x", "X", owner, 0);
        root.addChild(child);
        made << child;
    }
    made[0]->addChild(makeNode("y", "Y", "C", 0));
    // The children carry B, A, B: each name is listed once, in order of first appearance, and the
    // root's own name is left out. allOwnerNames() below takes in the root and also the
    // grandchild's C.
    QCOMPARE(root.childOwnerNames(), (QStringList{"B", "A"}));
    QCOMPARE(root.allOwnerNames(), (QStringList{"A", "B", "C"}));
    HxNode empty(QStringLiteral("E"));
    // A node without an owner name still contributes one empty entry, so the list is not empty.
    QCOMPARE(empty.allOwnerNames(), QStringList{QString()});
    // The root is on the stack and its destructor would leave the children alive, so they are
    // deleted here, grandchild included.
    root.removeChildren(QString());
}

void tst_HxNode::navigation()
{
    Tree tree;
    auto *group = new GroupNode;
    tree.watched["g"] = group;
    tree.a1->addChild(group);
    QCOMPARE(group->rootNode(), tree.root);
    QCOMPARE(tree.root->rootNode(), tree.root);
    QCOMPARE(group->rootName(), QStringLiteral("root"));
    QCOMPARE(group->rootOwnerName(), QStringLiteral("R"));
    QCOMPARE(group->findAncestor("HxNode"), tree.a1); // nearest, never itself
    // a1, a and root are plain HxNode objects, and group itself does not count, so nothing
    // matches.
    QCOMPARE(group->findAncestor("GroupNode"), nullptr);
    QCOMPARE(tree.root->findAncestor("HxNode"), nullptr);

    auto *inner = new GroupNode;
    tree.watched["i"] = inner;
    group->addChild(inner);
    QCOMPARE(inner->findAncestor("GroupNode"), group);
    // Base class names match too, so the nearest ancestor, group, is found.
    QCOMPARE(inner->findAncestor("HxNodeBase"), group);
}

void tst_HxNode::deletedChildLeavesNoEntry()
{
    Tree tree;
    // Deletes the node directly instead of through removeChild: its destructor must take it off
    // the parent's list and clear the parent pointer of b1.
    delete tree.b;
    QCOMPARE(names(tree.root->childNodes()), QStringLiteral("a,c"));
    QVERIFY(tree.watched["b1"]);
    QCOMPARE(tree.watched["b1"]->parentNode(), nullptr);
    // What remains is a, a1 and c.
    QCOMPARE(tree.root->descendantCount(), 3);
}

void tst_HxNode::deletedParentLeavesChildren()
{
    Tree tree;
    delete tree.root;
    QCOMPARE(tree.alive(), QStringLiteral("a,a1,b,b1,c"));
    QCOMPARE(tree.a->parentNode(), nullptr);
    // With its parent gone, a becomes the root of its own subtree, and a1 stays attached to it.
    QCOMPARE(tree.a->rootNode(), tree.a);
    QCOMPARE(tree.a1->parentNode(), tree.a);
}

void tst_HxNode::selection()
{
    Tree tree;
    QSignalSpy rootSpy(tree.root, &HxNode::selectionChanged);
    QSignalSpy childSpy(tree.a, &HxNode::selectionChanged);
    tree.root->setSelected(false); // unchanged, signalled anyway
    QCOMPARE(rootSpy.count(), 1);
    tree.root->setSubtreeSelected(true);
    QCOMPARE(rootSpy.count(), 2);
    // The earlier setSelected call touched the root alone, so this single signal comes from the
    // subtree call.
    QCOMPARE(childSpy.count(), 1);
    QVERIFY(tree.a1->isSelected());
    QVERIFY(tree.c->isSelected());
}

void tst_HxNode::creationDates()
{
    HxNode parent(QStringLiteral("P"));
    HxNode *early = makeNode("e", "E", "", 0);
    parent.addChild(early);
    QVERIFY(!early->creationDate().isValid()); // inherited from an invalid date

    const QDateTime date(QDate(2024, 5, 6), QTime(7, 8, 9));
    parent.setCreationDate(date);
    HxNode *late = makeNode("l", "L", "", 0);
    // A child takes the parent's date as it is attached, through insertChild just as through
    // addChild.
    parent.insertChild(late, nullptr);
    QCOMPARE(late->creationDate(), date);
    late->addChild(makeNode("g", "G", "", 0));
    const QDateTime later = date.addDays(1);
    parent.setCreationDateRecursive(later);
    // The recursive call reaches grandchildren and replaces dates that were already set; early,
    // which had no valid date, receives it too.
    QCOMPARE(late->childNodes().first()->creationDate(), later);
    QCOMPARE(early->creationDate(), later);
    parent.removeChildren(QString());
}

// Starts a QCoreApplication without a GUI, which is enough for nodes. The moc include below is
// needed because classes with Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(tst_HxNode)
#include "tst_hxnode.moc"
