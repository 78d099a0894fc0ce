/*
 * Forwards each value unchanged to the base class; only the class name differs.
 */
#include "core/hxautomationvalue.h"

HxAutomationValue::HxAutomationValue(int id, QObject *parent)
    : QGuiValue(id, parent)
{
    setClassName("HxAutomationValue");
}

void HxAutomationValue::setValue(double value)
{
    QGuiValue::setValue(value);
}
