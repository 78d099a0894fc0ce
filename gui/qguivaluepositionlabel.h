#pragma once

#include "core/hxobject.h"
#include "core/qguicontrol.h"
#include "gui/qguilabel.h"

// A label that shows a time value as a transport position, as time code or as bars.
// Typed text changes only the label. GUI thread.
class QGuiValuePositionLabel : public QGuiLabel, public QGuiControl, public HxObject
{
    Q_OBJECT

public:
    QGuiValuePositionLabel(QWidget *parent, bool barsFormat, HxObject *owner);

    bool isBarsFormat() const { return m_barsFormat; }
    // Left alone while the label has the keyboard focus, so typing is not overwritten.
    void showValue(double value) override;

private:
    bool m_barsFormat;
};
