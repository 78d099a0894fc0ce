#pragma once

#include "gui/qguionoffbutton.h"

// A three-frame switch for the values 0 (disabled, inert), 1 (off) and 2 (on). GUI thread.
class QGuiDisabledOffOnButton : public QGuiOnOffButton
{
    Q_OBJECT

public:
    QGuiDisabledOffOnButton(QWidget *parent, const QString &imageFile);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
