#pragma once

#include "gui/qguilabel.h"

class QAction;

// A label that shows the chosen action's text and passes the choice to its bound value
// (text and index among the label's actions). GUI thread.
class QLabelOptionMenu : public QGuiLabel
{
    Q_OBJECT

public:
    explicit QLabelOptionMenu(QWidget *parent);

public slots:
    void mousePressEvent(QMouseEvent *event) override;
    void menuTriggered(QAction *action);
};
