#pragma once

#include "core/qguivalue.h"

// A value driven by automation; it behaves as a plain value.
class HxAutomationValue : public QGuiValue
{
    Q_OBJECT

public:
    explicit HxAutomationValue(int id, QObject *parent = nullptr);

public slots:
    void setValue(double value) override;
};
