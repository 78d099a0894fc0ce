#pragma once

#include "core/hxnodebase.h"
#include "core/hxobject.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QGuiValue;

// A node of the document model. The tree lives in the node's own parent and child fields,
// never in the QObject tree (the QObject parent is always null). Removing a child unlinks
// it and, with auto delete, releases it; deleting a node takes it out of a live parent's
// list and leaves its children alive with a null parent. GUI thread, except that
// valueChanged() is reached from values set on other threads through queued notices.
class HxNode : public QObject, public HxObject, public HxNodeBase
{
    Q_OBJECT

public:
    // The parent pointer is stored only; the parent's child list is not changed.
    explicit HxNode(const QString &className, HxNode *parent = nullptr, HxObject *owner = nullptr);
    ~HxNode() override;

    // Emits selectionChanged every time.
    void setSelected(bool selected) override;
    virtual void setSubtreeSelected(bool selected);
    virtual void setCreationDate(const QDateTime &date);
    virtual void setCreationDateRecursive(const QDateTime &date);
    virtual QDateTime creationDate() const;
    // Owner names of the children, each once, in order of first appearance.
    virtual QStringList childOwnerNames() const;
    // This node's owner name first (even when empty), then the subtree's, each once.
    virtual QStringList allOwnerNames() const;

    // XML form (the node element with its "properties" and its children's elements).
    virtual QDomElement toXml(QDomDocument document);
    virtual QDomElement xml();
    // Reads the identity and attributes from element. Without "properties" it returns
    // false and changes nothing; otherwise, without a factory, the children are removed
    // first. Child elements are not read here.
    virtual bool fromXml(QDomElement element, HxNode *factory);
    virtual void changed();
    virtual void setAutoDelete(bool autoDelete);

    // Tree changes.
    virtual int childCount() const;
    virtual int descendantCount() const;
    virtual int countChildrenOfClass(const QString &className) const;
    // Null, a node already in the list, this node or one of its ancestors are ignored.
    virtual void addChild(HxNode *child);
    // Puts child first when before is null, in front of before when that is a child, at
    // the end otherwise.
    virtual void insertChild(HxNode *child, HxNode *before);
    // Empties child's own subtree, unlinks it and, with auto delete, releases it. A node
    // that is not a child is ignored.
    virtual void removeChild(HxNode *child);
    // As removeChild(), but child keeps its subtree.
    virtual void takeChild(HxNode *child);
    // Called before a child leaves; empty here.
    virtual void childRemoved(HxNode *child);
    // Empty className: every child; otherwise the direct children of exactly that class.
    virtual void removeChildren(const QString &className);
    virtual bool equals(HxNode *other);
    virtual bool assignChildren(HxNode *other);
    virtual HxNode *clone(HxNode *parent);
    virtual HxNode *cloneSource() const;

    // Navigation.
    virtual void setParentNode(QObject *parent);
    virtual HxNode *parentNode() const;
    virtual HxNode *rootNode();
    // The nearest ancestor (never this node) that casts to className.
    virtual HxNode *findAncestor(const QString &className) const;
    virtual HxNode *childOfClass(const QString &className) const;
    virtual HxNode *childByName(const QString &name) const;
    virtual HxNode *childByOwnerName(const QString &ownerName) const;
    // The first child whose index field equals index, not the child at that position.
    virtual HxNode *childByIndex(int index) const;
    virtual QList<HxNode *> childNodes() const;
    virtual QList<HxNode *> childrenOfClass(const QString &className, bool recursive) const;
    virtual QList<HxNode *> childrenInheriting(const QString &className) const;
    virtual QString rootName();
    virtual QString rootOwnerName();
    // Class names of the children a node makes itself; empty here.
    virtual QStringList existingChildren(bool forLoading) const;
    virtual QStringList childNamesOfClass(const QString &className) const;
    // Factory hook for reading children; null here.
    virtual HxNode *createChildNode(QDomElement element, const QString &className);

    // Typed attributes of an element; the "properties" hooks do nothing here.
    bool saveAttributes(QDomElement node, QDomElement properties) override;
    void setInt64Attribute(QDomElement element, const QString &name, qint64 value) override;
    void setIntAttribute(QDomElement element, const QString &name, int value) override;
    void setDoubleAttribute(QDomElement element, const QString &name, double value,
                            int precision) override;
    void setStringAttribute(QDomElement element, const QString &name,
                            const QString &value) override;
    bool loadAttributes(QDomElement node, QDomElement properties) override;
    qint64 int64Attribute(QDomElement element, const QString &name, qint64 defaultValue) override;
    int intAttribute(QDomElement element, const QString &name, int defaultValue) override;
    double doubleAttribute(QDomElement element, const QString &name, double defaultValue) override;
    QString stringAttribute(QDomElement element, const QString &name,
                            const QString &defaultValue) override;
    // A document whose root element (rootName, "HxDocument" when empty) holds this node.
    QDomDocument toDocument(const QString &rootName) override;
    // The parent's document; a null one at a root.
    QDomDocument ownerDocument() override;

    // Exact byte comparison with the HxObject class name.
    bool isOfClass(const QString &className) const;

public slots:
    // Dispatch point for the node's values; empty here.
    virtual void valueChanged(QGuiValue *value);

signals:
    void selectionChanged();

private:
    bool isAncestorOrSelf(const HxNode *node) const;
    bool canAdopt(HxNode *child) const;
    void adopt(HxNode *child);
    void detach(HxNode *child, bool emptySubtree);

    QList<HxNode *> m_children;
    QDateTime m_creationDate;
    QPointer<HxNode> m_parent;
    QPointer<HxNode> m_cloneSource;
    bool m_autoDelete = true;
};
