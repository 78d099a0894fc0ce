#pragma once

class QGuiBaseControl;
class QGuiValue;
class QObject;

// Mixin of every value-bound widget: owns the binding and shows the value through
// showValue(), which each widget overrides. GUI thread.
class QGuiControl
{
public:
    // value may be null: the binding then works on a fallback value of its own.
    explicit QGuiControl(QGuiValue *value = nullptr);
    virtual ~QGuiControl();

    QGuiControl(const QGuiControl &) = delete;
    QGuiControl &operator=(const QGuiControl &) = delete;

    virtual void bind(QGuiValue *value);
    // Null when none is bound or it is gone.
    virtual QGuiValue *boundValue() const;
    // Connects the bound value to the receiver's slot valueChanged(QGuiValue*).
    virtual void connectReceiver(QObject *receiver);
    // Sends a user edit to the bound value; the change comes back through showValue().
    virtual void setValue(double value);
    virtual double value();
    virtual void setId(int id);
    virtual int id() const;
    // Shows the number; empty here.
    virtual void showValue(double value);
    virtual void startEdit();
    virtual void endEdit();

private:
    friend class QGuiBaseControl;
    QGuiBaseControl *m_binding = nullptr; // owned; set by the binding's constructor
};
