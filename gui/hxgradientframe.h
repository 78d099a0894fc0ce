#pragma once

#include <QFrame>

// A frame filled with the toolkit's gradient. GUI thread.
class HxGradientFrame : public QFrame
{
    Q_OBJECT

public:
    explicit HxGradientFrame(QWidget *parent = nullptr);

public slots:
    void paintEvent(QPaintEvent *event) override;
};
