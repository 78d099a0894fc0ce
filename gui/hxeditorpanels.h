#pragma once

#include "core/ihxeditorpanels.h"

// Builds value containers' editors as skin panels. install() hands the one instance to the
// core, which never deletes it through its interface: final, so no derived class is deleted
// through one either. GUI thread only.
class HxEditorPanels final : public IHxEditorPanels
{
public:
    static void install();

    QWidget *createPanel(IGuiPanelItemHandler *handler) override;
    bool loadPanel(QWidget *panel, const QString &fileName, const QString &objectName) override;
};
