#pragma once

#include "gui/qguilabel.h"

// A label over a background picture; a left click triggers the bound value (sets 1.0).
// GUI thread.
class QBackgroundLabel : public QGuiLabel
{
    Q_OBJECT

public:
    QBackgroundLabel(QWidget *parent, const QString &imageFile);

    QPixmap background() const { return m_background; }

public slots:
    void mousePressEvent(QMouseEvent *event) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void takeValueText();

    QPixmap m_background;
};
