#pragma once

#include "core/qguicontrol.h"

#include <QAbstractButton>

// A value-bound button that toggles its value, or in push style drops it back to 0 on
// release. GUI thread.
class QGuiButton : public QAbstractButton, public QGuiControl
{
    Q_OBJECT

public:
    QGuiButton(QWidget *parent, bool pushStyle);

public slots:
    void toggleIt();
    void buttonReleased();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_pushStyle;
};
