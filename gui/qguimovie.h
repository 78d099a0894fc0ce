#pragma once

#include "core/qguicontrol.h"

#include <QPixmap>
#include <QWidget>

// Shows one frame of a filmstrip chosen by the value (LEDs, circular meters, strip
// meters); the pointer position sets the value. GUI thread.
class QGuiMovie : public QWidget, public QGuiControl
{
    Q_OBJECT

public:
    // numMaps frames side by side (horizontal) or one above the other; a count below 1
    // counts as one frame.
    QGuiMovie(QWidget *parent, const QString &imageFile, int numMaps, bool horizontal,
              bool mouseOpposite);

    void setMouseDisabled(bool disabled);
    bool isMouseDisabled() const { return m_mouseDisabled; }
    int frameCount() const { return m_numMaps; }
    // The frame shown for a value.
    int frameIndex(double value) const;

    void showValue(double value) override;

public slots:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QPixmap m_picture;
    int m_numMaps;
    int m_frameHeight;
    int m_frameWidth;
    bool m_horizontal;
    bool m_mouseDisabled = false;
    bool m_mouseOpposite;
};
