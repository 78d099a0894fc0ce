/*
 * Keeps the document tree in two linked records, each node's child list and its weak pointer to
 * the parent, and answers counts, searches and owner-name queries by walking them. Additions pass
 * through canAdopt() and then adopt(), which sets the parent before the child enters the list.
 * Removals meet in detach(), which notifies, optionally empties the subtree, unlinks and then
 * releases. Loops that may remove children run over the list copy from childNodes(), so the live
 * list can shrink meanwhile.
 */
#include "core/hxnode.h"

HxNode::HxNode(const QString &className, HxNode *parent, HxObject *owner)
    : QObject(nullptr)
    , HxObject(owner)
    , m_parent(parent)
{
    setClassName(className.toStdString());
    setObjectName(QStringLiteral("HxNode: ") + className);
}

HxNode::~HxNode()
{
    // A node deleted directly must not stay behind in its parent's list.
    if (HxNode *parent = m_parent.data())
        parent->m_children.removeAll(this);
}

void HxNode::setSelected(bool selected)
{
    HxNodeBase::setSelected(selected);
    emit selectionChanged();
}

void HxNode::setSubtreeSelected(bool selected)
{
    // The base setter is called directly so that this node signals once, at the end, after its
    // descendants have changed and signalled.
    HxNodeBase::setSelected(selected);
    for (HxNode *child : childNodes())
        child->setSubtreeSelected(selected);
    emit selectionChanged();
}

void HxNode::setCreationDate(const QDateTime &date)
{
    m_creationDate = date;
}

void HxNode::setCreationDateRecursive(const QDateTime &date)
{
    setCreationDate(date);
    for (HxNode *child : childNodes())
        child->setCreationDateRecursive(date);
}

QDateTime HxNode::creationDate() const
{
    return m_creationDate;
}

QStringList HxNode::childOwnerNames() const
{
    QStringList names;
    for (const HxNode *child : m_children) {
        const QString name = child->ownerName();
        if (!names.contains(name))
            names << name;
    }
    return names;
}

QStringList HxNode::allOwnerNames() const
{
    // The walk is depth first: a node owned by "A" with children owned by "B" and "A" gives "A",
    // "B".
    QStringList names{ownerName()};
    for (const HxNode *child : m_children) {
        for (const QString &name : child->allOwnerNames()) {
            if (!names.contains(name))
                names << name;
        }
    }
    return names;
}

void HxNode::changed() {}

void HxNode::setAutoDelete(bool autoDelete)
{
    // The flag governs what happens to this node's children when they leave, not to the node
    // itself.
    m_autoDelete = autoDelete;
}

int HxNode::childCount() const
{
    return m_children.size();
}

int HxNode::descendantCount() const
{
    // Direct children are counted first, then each adds its own: two children, one of them with
    // three leaves, give 2 + 3 + 0 = 5.
    int count = m_children.size();
    for (const HxNode *child : m_children)
        count += child->descendantCount();
    return count;
}

int HxNode::countChildrenOfClass(const QString &className) const
{
    int count = 0;
    for (const HxNode *child : m_children) {
        if (child->isOfClass(className))
            ++count;
    }
    return count;
}

void HxNode::addChild(HxNode *child)
{
    if (!canAdopt(child))
        return;
    adopt(child);
    m_children.append(child);
}

void HxNode::insertChild(HxNode *child, HxNode *before)
{
    if (!canAdopt(child))
        return;
    adopt(child);
    // With children A and B, inserting C before B gives A, C, B; a null before gives C, A, B, and
    // a stranger gives A, B, C.
    if (!before)
        m_children.prepend(child);
    else if (const int at = m_children.indexOf(before); at >= 0)
        m_children.insert(at, child);
    else
        m_children.append(child);
}

void HxNode::removeChild(HxNode *child)
{
    detach(child, true);
}

void HxNode::takeChild(HxNode *child)
{
    detach(child, false);
}

void HxNode::childRemoved(HxNode *) {}

void HxNode::removeChildren(const QString &className)
{
    if (!className.isEmpty()) {
        for (HxNode *child : childNodes()) {
            if (child->isOfClass(className))
                removeChild(child);
        }
        return;
    }
    const QStringList existing = existingChildren(false);
    if (existing.isEmpty()) {
        for (HxNode *child : childNodes())
            removeChild(child);
        return;
    }
    // Children a node makes itself go in reverse order of their listing. A listed class with no
    // child present yields null, which detach() ignores.
    for (auto it = existing.crbegin(); it != existing.crend(); ++it)
        removeChild(childOfClass(*it));
}

HxNode *HxNode::cloneSource() const
{
    return m_cloneSource.data();
}

void HxNode::setParentNode(QObject *parent)
{
    // The cast turns null or an object that is not an HxNode into a null parent, which makes this
    // node a root.
    m_parent = qobject_cast<HxNode *>(parent);
}

HxNode *HxNode::parentNode() const
{
    return m_parent.data();
}

HxNode *HxNode::rootNode()
{
    HxNode *node = this;
    while (HxNode *parent = node->parentNode())
        node = parent;
    return node;
}

HxNode *HxNode::findAncestor(const QString &className) const
{
    const QByteArray name = className.toLatin1();
    for (HxNode *node = parentNode(); node; node = node->parentNode()) {
        // The cast goes by C++ class and also accepts base classes, unlike isOfClass(), which
        // compares the stored class name text.
        if (node->qt_metacast(name.constData()))
            return node;
    }
    return nullptr;
}

HxNode *HxNode::childOfClass(const QString &className) const
{
    for (HxNode *child : m_children) {
        if (child->isOfClass(className))
            return child;
    }
    return nullptr;
}

HxNode *HxNode::childByName(const QString &name) const
{
    for (HxNode *child : m_children) {
        if (child->name() == name)
            return child;
    }
    return nullptr;
}

HxNode *HxNode::childByOwnerName(const QString &ownerName) const
{
    for (HxNode *child : m_children) {
        if (child->ownerName() == ownerName)
            return child;
    }
    return nullptr;
}

HxNode *HxNode::childByIndex(int index) const
{
    for (HxNode *child : m_children) {
        if (child->index() == index)
            return child;
    }
    return nullptr;
}

QList<HxNode *> HxNode::childNodes() const
{
    return m_children;
}

QList<HxNode *> HxNode::childrenOfClass(const QString &className, bool recursive) const
{
    QList<HxNode *> found;
    for (HxNode *child : m_children) {
        if (child->isOfClass(className))
            found << child;
        // The search descends into children that do not match too, and a match comes before the
        // matches beneath it.
        if (recursive)
            found << child->childrenOfClass(className, true);
    }
    return found;
}

QList<HxNode *> HxNode::childrenInheriting(const QString &className) const
{
    const QByteArray name = className.toLatin1();
    QList<HxNode *> found;
    for (HxNode *child : m_children) {
        if (child->qt_metacast(name.constData()))
            found << child;
    }
    return found;
}

QString HxNode::rootName()
{
    return rootNode()->name();
}

QString HxNode::rootOwnerName()
{
    return rootNode()->ownerName();
}

QStringList HxNode::existingChildren(bool) const
{
    return {};
}

QStringList HxNode::childNamesOfClass(const QString &className) const
{
    QStringList names;
    for (const HxNode *child : m_children) {
        if (className.isEmpty() || child->isOfClass(className))
            names << child->name();
    }
    return names;
}

HxNode *HxNode::createChildNode(QDomElement, const QString &)
{
    return nullptr;
}

void HxNode::valueChanged(QGuiValue *) {}

bool HxNode::isOfClass(const QString &className) const
{
    return this->className() == className.toLatin1().toStdString();
}

bool HxNode::isAncestorOrSelf(const HxNode *node) const
{
    // The walk goes upwards from this node, so it finds node above or at this one, never below it.
    for (const HxNode *n = this; n; n = n->parentNode()) {
        if (n == node)
            return true;
    }
    return false;
}

bool HxNode::canAdopt(HxNode *child) const
{
    // Adopting this node or an ancestor would close a loop that every walk of the tree
    // (counts, removal, owner names) would follow without end.
    return child && !m_children.contains(child) && !isAncestorOrSelf(child);
}

void HxNode::adopt(HxNode *child)
{
    child->setParentNode(this);
    // Only the child takes this node's date, even an invalid one; nodes already beneath the child
    // keep theirs.
    child->setCreationDate(creationDate());
}

void HxNode::detach(HxNode *child, bool emptySubtree)
{
    // Releasing a node that is not ours would delete someone else's.
    if (!child || !m_children.contains(child))
        return;
    // The hook runs while the child is still linked, so an override can still look up its parent
    // and its place in the list.
    childRemoved(child);
    if (emptySubtree)
        child->removeChildren(QString());
    // Both links are cut before the release: a child destroyed by it finds no parent and leaves
    // this list alone.
    child->setParentNode(nullptr);
    m_children.removeAll(child);
    if (m_autoDelete)
        child->release();
}
