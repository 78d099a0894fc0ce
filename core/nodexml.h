#pragma once

#include <QDomElement>
#include <QString>

class HxNode;

// Process-wide settings of the node XML form, changed on the GUI thread while no node is
// written or read. Node elements are tagged with the default tag ("HxNode" at start)
// unless class-name tags are on (off at start) and the node has a class name.
void setClassNameTags(bool on);
bool classNameTags();
void setDefaultNodeTag(const QString &tag);
QString defaultNodeTag();

// False for a null element. With class-name tags off an element carrying the default tag
// is a node element; otherwise one whose "properties" child has a non-empty "className".
bool isNodeElement(const QDomElement &element);

// The process-wide factory by class name; no class registers with it, so it gives null.
HxNode *createNodeOfClass(const QString &className);

// Builds a node and its subtree from element: the factory's createChildNode() when one is
// given, otherwise createNodeOfClass() (and the node is added to parent). Null when the
// element has no "properties" with a class name, or no node can be made.
HxNode *createNodeFromXml(QDomElement element, HxNode *parent, HxNode *factory);
