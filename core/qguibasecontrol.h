#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QGuiControl;
class QGuiValue;

// The binding of one control to one value: user edits go to the bound value through
// setValueSignal, and every change of the value is shown through QGuiControl::showValue.
// Without a value the binding makes a fallback value of its own (id 123456789).
// GUI thread; notices from values set on other threads arrive queued.
class QGuiBaseControl : public QObject
{
    Q_OBJECT

public:
    // Registers itself as the owner's binding at once.
    QGuiBaseControl(QGuiControl *owner, QGuiValue *value);
    ~QGuiBaseControl() override;

    virtual void setValue(double value);
    // The bound value's number; 0 when there is none.
    virtual double value();
    virtual void setId(int id);
    virtual int id() const;
    virtual void startEdit();
    virtual void endEdit();
    // Drops the fallback and every connection to the previous value, then binds to value
    // (null unbinds) and shows it at once.
    virtual void bind(QGuiValue *value);

    // Null when none is bound or it is gone.
    QGuiValue *boundValue() const { return m_bound.data(); }

public slots:
    // Shows the bound value. The argument only identifies the sender: a notice queued by a
    // value that is no longer bound, or already deleted, is ignored without touching it.
    virtual void valueChanged(QGuiValue *value);
    virtual void valueDestroyed(QObject *object);

signals:
    void setValueSignal(double value);

private:
    void connectBound();
    void disconnectBound();

    QGuiControl *m_owner;
    QPointer<QGuiValue> m_bound;
    QPointer<QGuiValue> m_fallback; // owned
    QMetaObject::Connection m_connections[3];
};
