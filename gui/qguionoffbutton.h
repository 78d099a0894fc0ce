#pragma once

#include "core/qguicontrol.h"

#include <QAbstractButton>
#include <QPixmap>

// A two-frame picture switch (off, on) for a value of 0 or 1; in push style it is 1 only
// while held. GUI thread.
class QGuiOnOffButton : public QAbstractButton, public QGuiControl
{
    Q_OBJECT

public:
    // stackedFrames: the on frame lies below the off frame, else beside it.
    QGuiOnOffButton(QWidget *parent, const QString &imageFile, bool pushStyle, bool stackedFrames);

    // From now on the drawn frame follows on instead of the value.
    void setDisplayState(bool on);
    // Whether the on frame is drawn: the display state once set, else the value.
    virtual bool isDrawnOn();
    bool isPushStyle() const { return m_pushStyle; }
    bool isLocked() const { return m_locked; }
    QPixmap picture() const { return m_picture; }

    void showValue(double value) override;

signals:
    void buttonPressed();

public slots:
    void setLocked(bool locked);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
    bool m_pushStyle;
    bool m_forced = false;
    bool m_forcedState = false;
    bool m_stacked;
    bool m_locked = false;
};
