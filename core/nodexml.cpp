/*
 * Rebuilds a node tree from XML by recursion: each call reads the class name from the properties
 * child, makes one node, lets it read its element, and then goes down into the child elements. A
 * node that reports existing children has them matched by class name; otherwise isNodeElement(),
 * steered by the process-wide tag settings, picks the elements to build.
 */
#include "core/nodexml.h"

#include "core/hxconstants.h"
#include "core/hxnode.h"

namespace {
struct NodeXmlSettings
{
    bool classNameTags = false;
    QString defaultTag{QLatin1String(HxConstants::DefaultNodeTag)};
};

NodeXmlSettings &settings()
{
    // Built on first use, so callers do not depend on the order of static initialisation.
    static NodeXmlSettings s;
    return s;
}

const QString propertiesTag = QStringLiteral("properties");
} // namespace

void setClassNameTags(bool on)
{
    settings().classNameTags = on;
}

bool classNameTags()
{
    return settings().classNameTags;
}

void setDefaultNodeTag(const QString &tag)
{
    settings().defaultTag = tag;
}

QString defaultNodeTag()
{
    return settings().defaultTag;
}

bool isNodeElement(const QDomElement &element)
{
    if (element.isNull())
        return false;
    if (!classNameTags() && element.tagName() == defaultNodeTag())
        return true;
    const QDomElement properties = element.firstChildElement(propertiesTag);
    return !properties.isNull() && !properties.attribute(QStringLiteral("className")).isEmpty();
}

HxNode *createNodeOfClass(const QString &)
{
    return nullptr;
}

HxNode *createNodeFromXml(QDomElement element, HxNode *parent, HxNode *factory)
{
    const QDomElement properties = element.firstChildElement(propertiesTag);
    if (properties.isNull())
        return nullptr;
    const QString className = properties.attribute(QStringLiteral("className"));
    if (className.isEmpty())
        return nullptr;
    HxNode *node
        = factory ? factory->createChildNode(element, className) : createNodeOfClass(className);
    if (!node)
        return nullptr;
    // Adding comes before fromXml(), so the node is already under its parent while it reads. With
    // a factory, parent has no effect here.
    if (parent && !factory)
        parent->addChild(node);
    node->fromXml(element, factory);

    const QStringList existing = node->existingChildren(true);
    if (existing.isEmpty()) {
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            // A child that passes this test but has no class name yields null, and the loop goes
            // on with its siblings.
            if (isNodeElement(child))
                createNodeFromXml(child, node, factory);
        }
    } else {
        for (const QString &name : existing) {
            for (QDomElement child = element.firstChildElement(); !child.isNull();
                 child = child.nextSiblingElement()) {
                const QDomElement childProperties = child.firstChildElement(propertiesTag);
                if (childProperties.attribute(QStringLiteral("className")) == name) {
                    createNodeFromXml(child, node, nullptr);
                    break;
                }
            }
        }
    }
    // Runs after the children are built, so a descendant's changed() comes before its ancestor's.
    node->changed();
    return node;
}
