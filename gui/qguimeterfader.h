#pragma once

#include <QWidget>

class QGuiValue;

// A meter fader that collects value changes into one repaint. GUI thread.
class QGuiMeterFader : public QWidget
{
    Q_OBJECT

public:
    explicit QGuiMeterFader(QWidget *parent = nullptr);

    bool isRepaintPending() const { return m_repaintPending; }

public slots:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    // Asks for one repaint; changes before it arrives ask for nothing more.
    void valueChanged(QGuiValue *value);

private:
    bool m_repaintPending = false;
};
