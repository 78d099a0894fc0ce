#pragma once

#include "gui/qguiknob.h"

// A pan knob: its texts run from "L" through "C" to "R". GUI thread.
class HxGuiPanKnob : public QGuiKnob
{
    Q_OBJECT

public:
    HxGuiPanKnob(QWidget *parent, QGuiValue *value, const QString &imageFile, int numMaps,
                 bool useAlpha, bool verticalStrip);

    QString valueText(double value) const override;
};
