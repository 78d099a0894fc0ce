#pragma once

#include "gui/hxgradientframe.h"

// A gradient frame that lists folders. GUI thread.
class HxFolderListView : public HxGradientFrame
{
    Q_OBJECT

public:
    explicit HxFolderListView(QWidget *parent = nullptr);

public slots:
    void resizeEvent(QResizeEvent *event) override;
};
