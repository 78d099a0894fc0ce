#pragma once

#include "core/qguicontrol.h"

#include <QDial>
#include <QPixmap>
#include <QPointer>

class QGuiLabel;

// A rotary knob drawn from a filmstrip. Dragging around it sets the value; Ctrl+click
// resets it to 0.5 without opening an edit. An arrow key steps it by 0.01, a wheel notch by
// one step per scroll line (0.03 with the usual three), Page Up and Down by 0.1. GUI thread.
class QGuiKnob : public QDial, public QGuiControl
{
    Q_OBJECT

public:
    // Toolkit-wide drag style of newly built knobs.
    enum KnobMode { Circular = 0, LinearVertical = 1, LinearHorizontal = 2 };

    // The picture is read from the file directly; white becomes transparent unless
    // useAlpha. A frame count below 1 counts as one frame.
    QGuiKnob(QWidget *parent, QGuiValue *value, const QString &imageFile, int numMaps,
             bool useAlpha, bool verticalStrip);
    ~QGuiKnob() override;

    static int knobMode();
    static void setKnobMode(int mode);
    // Every knob alive, in order of construction.
    static QList<QGuiKnob *> knobs();

    // "0.50", or "Name: 0.50" with a name.
    virtual QString valueText(double value) const;

    QString valueName() const { return m_name; }
    void setValueName(const QString &name);
    // Also makes valueText() of the current value the widget's tool tip.
    void setToolTipEnabled(bool enabled);
    void showValueToolTip(double value);

    void setPointerLine(bool on);
    bool hasPointerLine() const { return m_pointerLine; }
    void setDialPaint(bool on);
    void setLinear(bool on);
    bool isLinear() const { return m_linear; }
    void setHorizontalDrag(bool on);
    bool isHorizontalDrag() const { return m_horizontalDrag; }
    void setPixelsPerRange(int pixels);
    int pixelsPerRange() const { return m_pixelsPerRange; }
    // Shown instead of the bound value while set; not owned.
    void setDisplayValue(QGuiValue *value);
    // Receives valueText() on every change; not owned.
    void attachLabel(QGuiLabel *label);
    bool isLocked() const { return m_locked; }
    int frameCount() const { return m_numMaps; }
    // The frame shown for a value.
    int frameIndex(double value) const;

    void showValue(double value) override;

public slots:
    void dialSetValue(int position);
    void value2point(QPoint &point);
    void valueChanged(QGuiValue *value);
    void setLocked(bool locked);
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    double shownValue();
    // Moves the dial to the value without a signal.
    void followValue(double value);
    void announceValue(double value);

    double m_startValue = 0.0;
    double m_defaultValue = 0.5;
    QPixmap m_picture;
    QPoint m_pressPoint;
    QString m_fileName;
    QPointer<QGuiValue> m_displayValue;
    int m_numMaps;
    int m_pixelsPerRange = 40;
    bool m_pointerLine = true;
    bool m_dialPaint = false;
    bool m_linear = false;
    bool m_horizontalDrag = false;
    bool m_useAlpha;
    bool m_verticalStrip;
    bool m_toolTip = false;
    QPointer<QGuiLabel> m_label;
    QString m_name;
    bool m_locked = false;
};
