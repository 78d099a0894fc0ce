#pragma once

#include "core/hxobject.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class ValueXml;

// A named parameter: a double with an id, flags and texts. The owning node hears of every
// change through valueChangedSignal and dispatches on id(); bound controls show it; other
// values may follow it as listeners.
//
// Threads: the number and the flags are atomic, so setValue() may run on the GUI, socket
// or audio thread and value() is read anywhere; every signal is emitted on the changing
// thread and reaches GUI-thread receivers through queued (automatic) connections. Texts,
// names and the listener/source links change on the GUI thread; the link lists are read
// by setValue() on other threads under a mutex that is never held across a call-out.
// A value is deleted on the GUI thread while no other thread sets it.
class QGuiValue : public QObject, public HxObject
{
    Q_OBJECT

public:
    // The id of the value a control makes for itself when it is given none.
    static constexpr int FallbackId = 123456789;

    explicit QGuiValue(int id, QObject *parent = nullptr);
    ~QGuiValue() override;

    // Any thread.
    virtual double value() const;
    // Any thread. The value clamped to [0, 1].
    virtual double normalizedValue() const;
    // Sets 1.0 when the value is exactly 0, otherwise 0.0.
    virtual void toggle();
    // Any thread.
    virtual int id() const;
    virtual void setId(int id);

    // GUI thread. An unchanged text does nothing, not even for the listeners.
    virtual void setText(const QString &text);
    virtual QString text() const;

    // GUI thread. connectReceiver() and setId().
    virtual void addReceiver(QObject *receiver, int id);
    // GUI thread. Connects valueChangedSignal to the receiver's slot valueChanged(QGuiValue*),
    // directly in the receiver's thread, queued from any other. A queued notice is dropped
    // when this value is gone by the time it arrives. Calling it twice connects twice.
    virtual void connectReceiver(QObject *receiver);
    // GUI thread. This value takes the source's number now and follows it from then on.
    virtual void linkTo(QGuiValue *source);
    virtual void unlinkFrom(QGuiValue *source);

    // Mark the start and end of a user's drag; signalled every time.
    virtual void startEdit();
    virtual void endEdit();

    // GUI thread. Appends a listener (once), records this value among its sources and gives
    // it the current number. A listener that would end up following itself is refused,
    // since every setValue() is passed on.
    virtual void addListener(QGuiValue *listener);
    // GUI thread. Drops the pair on both sides.
    virtual void removeListener(QGuiValue *listener);

    // Any thread. Stores the number without a signal and without telling the listeners,
    // for owners that drop a momentary value back after acting on it.
    void setValueSilently(double value);

    // Signals and passes the flag on every time, changed or not.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled.load(); }
    // While locked, setValue() is ignored entirely.
    void setLocked(bool locked);
    bool isLocked() const { return m_locked.load(); }
    bool isEditing() const { return m_editing.load(); }
    bool isSaved() const { return m_saved.load(); }
    void setSaved(bool saved) { m_saved.store(saved); }
    bool userFlag() const { return m_userFlag.load(); }
    void setUserFlag(bool flag) { m_userFlag.store(flag); }

    // GUI thread; the name is set once, by the creating container, before any other thread
    // looks the value up.
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString displayLabel() const { return m_displayLabel; }
    void setDisplayLabel(const QString &label) { m_displayLabel = label; }
    QString extraText() const { return m_extraText; }
    void setExtraText(const QString &text) { m_extraText = text; }
    double defaultValue() const { return m_defaultValue.load(); }
    void setDefaultValue(double value) { m_defaultValue.store(value); }
    ValueXml *valueXml() const { return m_valueXml.get(); }

    // GUI thread. Copies of the link lists.
    QList<QGuiValue *> listeners() const;
    QList<QGuiValue *> sources() const;

public slots:
    // Any thread. Ignored while locked. A different number is stored and signalled; the
    // number is then passed to every listener, changed or not.
    virtual void setValue(double value);

signals:
    void valueChangedSignal(QGuiValue *value);
    void startEditSignal(QGuiValue *value);
    void endEditSignal(QGuiValue *value);
    void textChangedSignal(QGuiValue *value);
    void valueChangedEnabled(bool enabled);
    void lockedStateChanged(bool locked);

private:
    bool isFollowedBy(const QGuiValue *value) const;

    std::atomic<double> m_value{0.0};
    std::atomic<double> m_defaultValue{0.0};
    mutable std::mutex m_linkMutex; // guards m_listeners and m_sources
    QList<QGuiValue *> m_listeners;
    QList<QGuiValue *> m_sources;
    QString m_name;
    QString m_text;
    QString m_displayLabel;
    QString m_extraText;
    std::atomic<int> m_id;
    std::unique_ptr<ValueXml> m_valueXml;
    std::atomic<bool> m_editing{false};
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_saved{true};
    std::atomic<bool> m_locked{false};
    std::atomic<bool> m_userFlag{false};
};
