#pragma once

#include "core/qguicontrol.h"

#include <QPixmap>
#include <QWidget>

// A fader drawn from a background picture and a handle picture that moves along a travel
// rectangle; a press jumps the value to the pointer. GUI thread.
class QGuiFader : public QWidget, public QGuiControl
{
    Q_OBJECT

public:
    // A travel rectangle with x2 < x1 or y2 < y1 becomes the background's rectangle at
    // (x1, y1). transparentHandle draws the handle at half opacity.
    QGuiFader(QWidget *parent, const QString &backImage, const QString &handleImage,
              bool transparentHandle, int x1, int y1, int x2, int y2, int handleXoffset,
              int handleYoffset);

    // Top-left corner of the handle for a value.
    QPoint handlePosition(double value) const;
    bool isHorizontal() const { return m_horizontal; }
    void setTaper(bool on);
    void setHandleOnly(bool on);
    void setActive(bool on);
    bool isDragging() const { return m_dragging; }

    void showValue(double value) override;

public slots:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    double m_defaultValue = 0.5;
    QPixmap m_background;
    QPixmap m_handle;
    int m_x1;
    int m_y1;
    int m_x2;
    int m_y2;
    int m_handleXoffset;
    int m_handleYoffset;
    bool m_horizontal = false;
    bool m_taper = false;
    bool m_handleOnly = false;
    bool m_dragging = false;
    bool m_active = true;
};
