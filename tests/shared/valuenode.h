#pragma once

#include "core/hxnode.h"
#include "core/hxvaluecontainer.h"
#include "core/qguivalue.h"

// A node with values, wired as the audio value containers wire theirs: the node's
// attribute hooks go to the container, and valueChanged records the ids it hears.
class ValueNode : public HxNode, public HxValueContainer
{
    Q_OBJECT

public:
    explicit ValueNode(const QString &className = QStringLiteral("ValueNode"))
        : HxNode(className)
        , HxValueContainer(this)
    {}

    bool saveAttributes(QDomElement node, QDomElement properties) override
    {
        return HxValueContainer::saveAttributes(node, properties);
    }
    bool loadAttributes(QDomElement node, QDomElement properties) override
    {
        return HxValueContainer::loadAttributes(node, properties);
    }
    void valueChanged(QGuiValue *value) override { heard << value; }

    void forceNodeId(int id) { setNodeId(id); }
    using HxValueContainer::setEditorPanel;

    QList<QGuiValue *> heard;
};
