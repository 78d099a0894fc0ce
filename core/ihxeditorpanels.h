#pragma once

#include <QString>

class IGuiPanelItemHandler;
class QWidget;

// Skin panels as the core sees them. The toolkit that builds panels sits above the core, so
// it installs an implementation with HxValueContainer::setEditorPanels; without one no
// container can open an editor. GUI thread only.
class IHxEditorPanels
{
public:
    // A new, hidden skin panel without parent or window flags that asks handler for its items;
    // the caller owns it.
    virtual QWidget *createPanel(IGuiPanelItemHandler *handler) = 0;
    // Builds the object named objectName from the skin file into panel; false when the file
    // cannot be read or holds no such object.
    virtual bool loadPanel(QWidget *panel, const QString &fileName, const QString &objectName) = 0;

protected:
    ~IHxEditorPanels() = default;
};
