#pragma once

#include "core/qguicontrol.h"

#include <QPixmap>
#include <QWidget>

// A meter: the lit part of the vu picture over the back picture, growing from the left or
// from the bottom along the longer side. GUI thread.
class QGuiVuMeter : public QWidget, public QGuiControl
{
    Q_OBJECT

public:
    QGuiVuMeter(QWidget *parent, const QString &backImage, const QString &vuImage);

    // Meter values from 0 to 2, bent so that 1 lights three quarters.
    void setDisplayCurve(bool on);
    bool hasDisplayCurve() const { return m_displayCurve; }
    void setReverse(bool on);
    bool isHorizontal() const { return m_horizontal; }

    void drawMeter(double value);

    void showValue(double value) override;

public slots:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_back;
    QPixmap m_vu;
    bool m_horizontal = false;
    bool m_displayCurve = false;
    bool m_reverse = false;
};
