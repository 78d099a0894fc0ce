/*
 * Forwards calls to the binding, which holds the value, so the control keeps no number of its own
 * here. The binding lives from constructor to destructor, so m_binding is used without a null
 * check.
 */
#include "core/qguicontrol.h"

#include "core/qguibasecontrol.h"
#include "core/qguivalue.h"

QGuiControl::QGuiControl(QGuiValue *value)
{
    // This runs before a derived widget is constructed, so the binding's first showValue() reaches
    // the empty one here, not an override.
    new QGuiBaseControl(this, value);
}

QGuiControl::~QGuiControl()
{
    delete m_binding;
}

void QGuiControl::bind(QGuiValue *value)
{
    m_binding->bind(value);
}

QGuiValue *QGuiControl::boundValue() const
{
    return m_binding->boundValue();
}

void QGuiControl::connectReceiver(QObject *receiver)
{
    if (QGuiValue *value = boundValue())
        value->connectReceiver(receiver);
}

void QGuiControl::setValue(double value)
{
    m_binding->setValue(value);
}

double QGuiControl::value()
{
    return m_binding->value();
}

void QGuiControl::setId(int id)
{
    m_binding->setId(id);
}

int QGuiControl::id() const
{
    return m_binding->id();
}

void QGuiControl::showValue(double) {}

void QGuiControl::startEdit()
{
    m_binding->startEdit();
}

void QGuiControl::endEdit()
{
    m_binding->endEdit();
}
