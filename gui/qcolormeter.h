#pragma once

#include "core/qguicontrol.h"

#include <QWidget>

// A value-bound meter widget that takes plain numbers as well. GUI thread.
class QColorMeter : public QWidget, public QGuiControl
{
    Q_OBJECT

public:
    explicit QColorMeter(QWidget *parent = nullptr);

    void showValue(double value) override;

public slots:
    void paintEvent(QPaintEvent *event) override;
    // Shows the number.
    void valueChanged(double value);
};
