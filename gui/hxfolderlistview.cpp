/*
 * Passes construction and resizing straight on to the gradient frame.
 */
#include "gui/hxfolderlistview.h"

HxFolderListView::HxFolderListView(QWidget *parent)
    : HxGradientFrame(parent)
{}

void HxFolderListView::resizeEvent(QResizeEvent *event)
{
    HxGradientFrame::resizeEvent(event);
}
