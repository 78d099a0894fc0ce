/*
 * Carries numbers both ways between a control and its value. An edit goes out as setValueSignal,
 * the value stores it and signals back, and valueChanged() then has the control show it; an edit
 * equal to the stored number therefore brings no new showValue(). The three connections are made
 * and dropped as one set, so a control hears one value at a time.
 */
#include "core/qguibasecontrol.h"

#include "core/qguicontrol.h"
#include "core/qguivalue.h"

QGuiBaseControl::QGuiBaseControl(QGuiControl *owner, QGuiValue *value)
    : m_owner(owner)
    , m_bound(value)
{
    m_owner->m_binding = this;
    if (m_bound.isNull()) {
        m_fallback = new QGuiValue(QGuiValue::FallbackId, nullptr);
        m_bound = m_fallback;
    }
    connectBound();
    m_owner->showValue(m_bound->value());
}

QGuiBaseControl::~QGuiBaseControl()
{
    // Disconnecting first keeps the fallback's destroyed() from reaching valueDestroyed() and
    // rebinding a half-destroyed object.
    disconnectBound();
    m_bound.clear();
    delete m_fallback.data();
}

void QGuiBaseControl::setValue(double value)
{
    emit setValueSignal(value);
}

double QGuiBaseControl::value()
{
    if (QGuiValue *bound = m_bound.data())
        return bound->value();
    if (QGuiValue *fallback = m_fallback.data()) {
        m_bound = fallback;
        return fallback->value();
    }
    return 0.0;
}

void QGuiBaseControl::setId(int id)
{
    if (QGuiValue *bound = m_bound.data())
        bound->setId(id);
}

int QGuiBaseControl::id() const
{
    const QGuiValue *bound = m_bound.data();
    return bound ? bound->id() : 0;
}

void QGuiBaseControl::startEdit()
{
    if (QGuiValue *bound = m_bound.data())
        bound->startEdit();
}

void QGuiBaseControl::endEdit()
{
    if (QGuiValue *bound = m_bound.data())
        bound->endEdit();
}

void QGuiBaseControl::bind(QGuiValue *value)
{
    // Disconnect first: deleting a bound fallback would otherwise call back into
    // valueDestroyed() halfway through the rebinding.
    disconnectBound();
    if (QGuiValue *fallback = m_fallback.data()) {
        m_fallback.clear();
        if (m_bound == fallback)
            m_bound.clear();
        delete fallback;
    }
    m_bound = value;
    // Unbinding makes no new fallback: value() then gives 0 and edits reach no value.
    if (!value)
        return;
    connectBound();
    valueChanged(value);
}

void QGuiBaseControl::valueChanged(QGuiValue *value)
{
    QGuiValue *bound = m_bound.data();
    if (!value || value != bound)
        return;
    // The current number is read, not one carried by the notice: if 0.2 and then 0.7 are set
    // before two queued notices arrive, both show 0.7.
    m_owner->showValue(bound->value());
}

void QGuiBaseControl::valueDestroyed(QObject *object)
{
    // The guarded pointer is already null when destroyed() is emitted.
    if (m_bound.isNull() || object == m_bound.data())
        bind(nullptr);
}

// m_bound must not be null here: the constructor fills it first and bind() returns early on null.
void QGuiBaseControl::connectBound()
{
    QGuiValue *bound = m_bound.data();
    m_connections[0] = connect(this, &QGuiBaseControl::setValueSignal, bound, &QGuiValue::setValue);
    m_connections[1]
        = connect(bound, &QGuiValue::valueChangedSignal, this, &QGuiBaseControl::valueChanged);
    m_connections[2] = connect(bound, &QObject::destroyed, this, &QGuiBaseControl::valueDestroyed);
}

void QGuiBaseControl::disconnectBound()
{
    for (QMetaObject::Connection &connection : m_connections) {
        disconnect(connection);
        // A cleared handle makes a repeated call harmless.
        connection = {};
    }
}
