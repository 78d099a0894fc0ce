// The XML form of a node: writing, reading and the typed attributes.
#include "core/hxnode.h"
#include "core/nodexml.h"

#include <QTextStream>

namespace {
// Writing and reading share this tag; fromXml() refuses an element that has no such child.
const QString propertiesTag = QStringLiteral("properties");
const QString dateFormat = QStringLiteral("yyMMddhhmmss");
} // namespace

QDomElement HxNode::toXml(QDomDocument document)
{
    // A null document gets its content on the first element made in it; the children's
    // elements are made in the same one.
    const QString cls = QString::fromLatin1(className().c_str());
    // An empty class name cannot serve as a tag, so the default is used. The class is also stored
    // as an attribute, and fromXml() takes it from there, not from the tag.
    const QString tag = classNameTags() && !cls.isEmpty() ? cls : defaultNodeTag();
    QDomElement element = document.createElement(tag);
    QDomElement properties = document.createElement(propertiesTag);
    element.appendChild(properties);

    setStringAttribute(properties, QStringLiteral("className"), cls);
    setStringAttribute(properties, QStringLiteral("name"), name());
    setStringAttribute(properties, QStringLiteral("owner"), ownerName());
    setIntAttribute(properties, QStringLiteral("index"), index());
    setIntAttribute(properties, QStringLiteral("nodeID"), nodeId());
    setIntAttribute(properties, QStringLiteral("selected"), isSelected() ? 1 : 0);
    setStringAttribute(properties, QStringLiteral("version"), version());
    // An invalid date is left out, and fromXml() then keeps the date the node already has.
    if (creationDate().isValid())
        setStringAttribute(properties, QStringLiteral("creationDate"),
                           creationDate().toString(dateFormat));
    // The hook comes after the standard attributes, so an override can add to them or replace
    // them, and before the children's elements are appended.
    saveAttributes(element, properties);

    for (HxNode *child : childNodes())
        element.appendChild(child->toXml(document));
    return element;
}

QDomElement HxNode::xml()
{
    // The element is made in the document found through the ancestors but is not inserted into it;
    // the caller decides where it goes.
    return toXml(ownerDocument());
}

bool HxNode::fromXml(QDomElement element, HxNode *factory)
{
    // Look before removing anything: a malformed element must not cost the children.
    QDomElement properties = element.firstChildElement(propertiesTag);
    if (properties.isNull())
        return false;
    // The factory is only tested for null here: passing one keeps the present children.
    if (!factory)
        removeChildren(QString());

    setClassName(stringAttribute(properties, QStringLiteral("className"), QString()).toStdString());
    setName(stringAttribute(properties, QStringLiteral("name"), QString()));
    setOwnerName(stringAttribute(properties, QStringLiteral("owner"), QString()));
    setIndex(intAttribute(properties, QStringLiteral("index"), -1));
    // The id is read here but set last, after loadAttributes(). A missing or zero id leaves the
    // node's current one in place.
    const int id = intAttribute(properties, QStringLiteral("nodeID"), 0);
    // The base setter is used so that loading does not emit selectionChanged.
    HxNodeBase::setSelected(intAttribute(properties, QStringLiteral("selected"), 0) != 0);
    setVersion(stringAttribute(properties, QStringLiteral("version"), QString()));
    const QString date = stringAttribute(properties, QStringLiteral("creationDate"), QString());
    if (!date.isEmpty())
        setCreationDate(QDateTime::fromString(date, dateFormat));
    loadAttributes(element, properties);
    if (id != 0)
        setNodeId(id);
    return true;
}

bool HxNode::equals(HxNode *other)
{
    if (!other)
        return false;
    auto text = [](const QDomElement &element) {
        QString out;
        QTextStream stream(&out);
        element.save(stream, 1);
        return out;
    };
    // The comparison covers the whole written subtree, including index, node id, selection and
    // creation date, so a difference in selection alone makes two nodes unequal.
    return text(xml()) == text(other->xml());
}

bool HxNode::assignChildren(HxNode *other)
{
    if (!other)
        return false;
    for (HxNode *source : other->childNodes()) {
        // Children are matched by index field, not position: if this node holds 0 and 1 and the
        // other 1 and 2, only 2 is added. What is already here is not updated.
        if (childByIndex(source->index()))
            continue;
        HxNode *node = createNodeOfClass(QString::fromLatin1(source->className().c_str()));
        // A class that cannot be made ends the copying; children added before it stay.
        if (!node)
            return false;
        node->fromXml(source->xml(), nullptr);
        // Adding comes after reading because adopt() then replaces the creation date just read
        // with this node's own.
        addChild(node);
    }
    return true;
}

HxNode *HxNode::clone(HxNode *parent)
{
    HxNode *copy = createNodeFromXml(xml(), parent, nullptr);
    // The link to the original is weak: cloneSource() returns null once the original is deleted.
    if (copy)
        copy->m_cloneSource = this;
    return copy;
}

bool HxNode::saveAttributes(QDomElement, QDomElement)
{
    return true;
}

bool HxNode::loadAttributes(QDomElement, QDomElement)
{
    return true;
}

void HxNode::setInt64Attribute(QDomElement element, const QString &name, qint64 value)
{
    // The number setters all end in setStringAttribute(), so an override of that one sees their
    // values as text.
    setStringAttribute(element, name, QString::number(value));
}

void HxNode::setIntAttribute(QDomElement element, const QString &name, int value)
{
    setStringAttribute(element, name, QString::number(value));
}

void HxNode::setDoubleAttribute(QDomElement element, const QString &name, double value,
                                int precision)
{
    setStringAttribute(element, name,
                       precision > 0 ? QString::number(value, 'f', precision)
                                     : QString::number(value, 'g', 6));
}

void HxNode::setStringAttribute(QDomElement element, const QString &name, const QString &value)
{
    // The element's own document makes the attribute, so a root node (whose owner document
    // is null) writes its attributes too.
    element.setAttribute(name, value);
}

qint64 HxNode::int64Attribute(QDomElement element, const QString &name, qint64 defaultValue)
{
    return element.attribute(name, QString::number(defaultValue)).toLongLong();
}

int HxNode::intAttribute(QDomElement element, const QString &name, int defaultValue)
{
    // The default stands in only for a missing attribute. Text that is present but not a number
    // reads as 0: with a default of -1, "x" gives 0.
    return element.attribute(name, QString::number(defaultValue)).toInt();
}

double HxNode::doubleAttribute(QDomElement element, const QString &name, double defaultValue)
{
    return element.attribute(name, QString::number(defaultValue, 'g', 6)).toDouble();
}

QString HxNode::stringAttribute(QDomElement element, const QString &name,
                                const QString &defaultValue)
{
    return element.attribute(name, defaultValue);
}

QDomDocument HxNode::toDocument(const QString &rootName)
{
    QDomDocument document;
    QDomElement root
        = document.createElement(rootName.isEmpty() ? QStringLiteral("HxDocument") : rootName);
    // The root element joins the document first, and the node's element, made in the same
    // document, then goes beneath it.
    document.appendChild(root);
    root.appendChild(toXml(document));
    return document;
}

QDomDocument HxNode::ownerDocument()
{
    // The request climbs parent by parent, so an override in an ancestor can supply the document
    // for its whole subtree.
    if (HxNode *parent = parentNode())
        return parent->ownerDocument();
    return QDomDocument();
}
