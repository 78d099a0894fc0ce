/*
 * Gives the core one static factory whose panels start without a parent and are filled by a
 * separate load, which returns false for any other widget type.
 */
#include "gui/hxeditorpanels.h"

#include "core/hxvaluecontainer.h"
#include "gui/hxguipanel.h"

void HxEditorPanels::install()
{
    static HxEditorPanels panels;
    HxValueContainer::setEditorPanels(&panels);
}

QWidget *HxEditorPanels::createPanel(IGuiPanelItemHandler *handler)
{
    return new HxGuiPanel(handler, nullptr);
}

bool HxEditorPanels::loadPanel(QWidget *panel, const QString &fileName, const QString &objectName)
{
    auto *skinPanel = qobject_cast<HxGuiPanel *>(panel);
    return skinPanel && skinPanel->load(fileName, objectName);
}
