#pragma once

#include "core/qguicontrol.h"

#include <QAbstractButton>
#include <QPixmap>

// A three-frame button, active while its value is above 0, that reports a completed click
// by setting the value to 2. GUI thread.
class QFlipButton : public QAbstractButton, public QGuiControl
{
    Q_OBJECT

public:
    QFlipButton(QWidget *parent, const QString &imageFile, bool informStyle);

    bool isInformStyle() const { return m_informStyle; }
    bool hasPressedLook() const { return m_pressedLook; }

    void showValue(double value) override;

public slots:
    void toggleIt();
    void buttonReleased();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_informStyle;
    bool m_pointerInside = true;
    QPixmap m_picture;
    bool m_pressedLook = false;
};
