#pragma once

#include "gui/qguionoffbutton.h"

class QAction;

// A picture button that opens a choice: a click sets the value to -1 and shows the pressed
// look until the choice is made; the chosen action's index among the button's actions becomes
// the value, which the button then follows again. GUI thread.
class QButtonOptionMenu : public QGuiOnOffButton
{
    Q_OBJECT

public:
    QButtonOptionMenu(QWidget *parent, const QString &imageFile);

    bool hasPressedLook() const { return m_pressedLook; }
    bool isDrawnOn() override;

public slots:
    void clicked();
    void mousePressEvent(QMouseEvent *event) override;
    void menuTriggered(QAction *action);

private:
    bool m_pressedLook = false;
};
