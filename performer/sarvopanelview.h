#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

// The painted panel behind every part of the performer window: either a picture drawn 1:1
// or a vertical gradient with a bevel (a light top and left edge, a right and bottom band
// that darkens outward). GUI thread.
class SarvoPanelView : public QWidget
{
    Q_OBJECT

public:
    explicit SarvoPanelView(QWidget *parent = nullptr);

    // The panel takes the picture's size as its fixed size (0 x 0 for a null picture).
    void setBackgroundImage(const QImage &image);
    QImage backgroundImage() const { return m_image; }
    void setGradient(bool on);
    bool hasGradient() const { return m_gradient; }
    // Lines in the right and bottom band of the bevel.
    void setBorderWidth(int width) { m_borderWidth = width; }
    int borderWidth() const { return m_borderWidth; }
    // For a panel that other widgets cover completely: it then paints nothing at all.
    void setPaintOff(bool off) { m_paintOff = off; }
    bool isPaintOff() const { return m_paintOff; }

public slots:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color{0x18, 0x18, 0x20};
    QImage m_image;
    int m_borderWidth = 8;
    bool m_gradient = true;
    bool m_paintOff = false;
};
