#pragma once

#include "gui/qguionoffbutton.h"

class QAction;

// A picture button that opens a choice: a click sets the value to -1 and shows the pressed
// look; the chosen action's index among the button's actions becomes the value. GUI thread.
class QButtonOptionMenu : public QGuiOnOffButton
{
    Q_OBJECT

public:
    QButtonOptionMenu(QWidget *parent, const QString &imageFile);

    bool hasPressedLook() const { return m_pressedLook; }

public slots:
    void clicked();
    void mousePressEvent(QMouseEvent *event) override;
    void menuTriggered(QAction *action);

private:
    bool m_pressedLook = false;
};
