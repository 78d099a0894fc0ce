#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QGuiValue;

// One painted widget: an active-meter picture cut to a meter value and a handle picture
// placed by a fader value. Ctrl+click resets the fader to 0.5. GUI thread.
class HxFaderMeter : public QWidget
{
    Q_OBJECT

public:
    // Neither value is owned; either may be null or go away first. A handle rectangle with
    // x2 < x1 or y2 < y1 is the handle picture's rectangle.
    HxFaderMeter(QWidget *parent, QGuiValue *faderValue, QGuiValue *meterValue,
                 const QString &handleImage, const QString &activeMeterImage, int handleXoffset,
                 int handleYoffset, int x1, int y1, int x2, int y2);

    bool isHorizontal() const;

public slots:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void valueChanged(QGuiValue *value);

private:
    int handleHalf() const;

    double m_defaultValue = 0.5;
    QPixmap m_handle;
    QPixmap m_activeMeter;
    QRect m_handleRect;
    QRect m_meterRect;
    QPointer<QGuiValue> m_faderValue;
    QPointer<QGuiValue> m_meterValue;
    int m_handleXoffset;
    int m_handleYoffset;
};
