#pragma once

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QGuiValue;
class QLabel;

// A volume fader (background and handle as labels) with meters beside the handle, each a
// QGuiVuMeter or a QGuiMovie bound to one meter value. Ctrl+click resets the fader to 0.5.
// GUI thread.
class QGuiFaderMeter : public QWidget
{
    Q_OBJECT

public:
    // faderValue is not owned; without one the fader meter works on a value of its own.
    // A segment count below 1 counts as one segment.
    QGuiFaderMeter(QWidget *parent, const QString &backImage, const QString &handleImage,
                   const QString &meterImage, int numMeterSegments, QGuiValue *faderValue,
                   const QList<QGuiValue *> &meterValues, int numMeterValues, bool horizontal,
                   int margin, int vuXoffset, int vuYoffset, bool useGuiMeter);

    QGuiValue *faderValue() const { return m_faderValue.data(); }
    QLabel *handleLabel() const { return m_handleLabel; }
    QList<QWidget *> meters() const { return m_meters; }
    bool isHorizontal() const { return m_horizontal; }
    int meterValueCount() const { return m_numMeterValues; }

    // "Volume: x dB" as the widget's tool tip, and shown at the cursor with popUp.
    void showVolumeToolTip(double value, bool popUp);
    static QString volumeText(double value);

signals:
    void mouseReleased();

public slots:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void valueChanged(QGuiValue *value);

private:
    double m_defaultValue = 0.5;
    QPixmap m_handle;
    QLabel *m_handleLabel = nullptr;
    QPointer<QGuiValue> m_faderValue;
    int m_numMeterValues;
    bool m_taper = true;
    bool m_horizontal;
    bool m_useGuiMeter;
    QList<QWidget *> m_meters;
};
