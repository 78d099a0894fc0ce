#pragma once

#include "core/qguicontrol.h"
#include "gui/qguilabel.h"

// A label that shows a value as a fixed-point number and takes typed numbers. GUI thread.
class QGuiValueLabel : public QGuiLabel, public QGuiControl
{
    Q_OBJECT

public:
    QGuiValueLabel(QWidget *parent, QGuiValue *value);

    // Number of decimals; formats the current value again.
    void setPrecision(int digits);
    int precision() const { return m_precision; }

    void showValue(double value) override;

public slots:
    // Sets the value from the editor when it holds a finite number.
    void textChange();

private:
    QString numberText(double value) const;

    int m_precision = 5;
};
