#pragma once

#include "gui/qguivumeter.h"

// A progress bar drawn as a meter. GUI thread.
class QGuiProgress : public QGuiVuMeter
{
    Q_OBJECT

public:
    QGuiProgress(QWidget *parent, const QString &backImage, const QString &vuImage);

public slots:
    void paintEvent(QPaintEvent *event) override;
};
