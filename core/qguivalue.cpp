#include "core/qguivalue.h"

#include "core/valuexml.h"

#include <QMetaMethod>
#include <QPointer>
#include <QSet>

namespace {
// The pointer crosses threads in queued notices; registered once per process.
void registerValueType()
{
    static const int type = qRegisterMetaType<QGuiValue *>("QGuiValue*");
    Q_UNUSED(type);
}

// The link lists are replaced, never changed in place: a writer thread may still be
// walking its copy of the previous list, which shares the old storage.
QList<QGuiValue *> appended(const QList<QGuiValue *> &list, QGuiValue *value)
{
    QList<QGuiValue *> updated;
    updated.reserve(list.size() + 1);
    for (QGuiValue *v : list)
        updated.append(v);
    updated.append(value);
    return updated;
}

QList<QGuiValue *> without(const QList<QGuiValue *> &list, QGuiValue *value)
{
    QList<QGuiValue *> updated;
    for (QGuiValue *v : list) {
        if (v != value)
            updated.append(v);
    }
    return updated;
}
} // namespace

QGuiValue::QGuiValue(int id, QObject *parent)
    : QObject(parent)
    , HxObject(nullptr)
    , m_id(id)
    , m_valueXml(std::make_unique<ValueXml>())
{
    registerValueType();
    setClassName("QGuiValue");
}

QGuiValue::~QGuiValue()
{
    m_valueXml.reset();
    const QList<QGuiValue *> following = listeners();
    const QList<QGuiValue *> followed = sources();
    // Keep both sides symmetric: followers stop naming this as a source, sources stop
    // passing numbers to it.
    for (QGuiValue *listener : following)
        listener->unlinkFrom(this);
    for (QGuiValue *source : followed)
        source->removeListener(this);
    const std::lock_guard<std::mutex> locker(m_linkMutex);
    m_listeners = {};
    m_sources = {};
}

double QGuiValue::value() const
{
    return m_value.load();
}

double QGuiValue::normalizedValue() const
{
    return qBound(0.0, value(), 1.0);
}

void QGuiValue::toggle()
{
    setValue(value() == 0.0 ? 1.0 : 0.0);
}

int QGuiValue::id() const
{
    return m_id.load();
}

void QGuiValue::setId(int id)
{
    m_id.store(id);
}

void QGuiValue::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChangedSignal(this);
    const QList<QGuiValue *> following = listeners();
    for (QGuiValue *listener : following)
        listener->setText(text);
}

QString QGuiValue::text() const
{
    return m_text;
}

void QGuiValue::addReceiver(QObject *receiver, int id)
{
    connectReceiver(receiver);
    setId(id);
}

void QGuiValue::connectReceiver(QObject *receiver)
{
    if (!receiver)
        return;
    const QMetaObject *meta = receiver->metaObject();
    const int index = meta->indexOfSlot("valueChanged(QGuiValue*)");
    if (index < 0) {
        qWarning("QGuiValue: %s has no slot valueChanged(QGuiValue*)", meta->className());
        return;
    }
    const QMetaMethod slot = meta->method(index);
    // The notice may be queued while this value is deleted on the GUI thread; the guard is
    // read on the receiver's thread when the notice is delivered, so the receiver never
    // gets a dangling pointer.
    QPointer<QGuiValue> guard(this);
    connect(this, &QGuiValue::valueChangedSignal, receiver, [guard, receiver, slot](QGuiValue *) {
        if (QGuiValue *value = guard.data())
            slot.invoke(receiver, Qt::DirectConnection,
                        QArgument<QGuiValue *>("QGuiValue*", value));
    });
}

void QGuiValue::linkTo(QGuiValue *source)
{
    if (!source || sources().contains(source))
        return;
    // The source records the pair on both sides (or refuses a cycle and records nothing).
    source->addListener(this);
}

void QGuiValue::unlinkFrom(QGuiValue *source)
{
    if (!source || !sources().contains(source))
        return;
    source->removeListener(this);
}

void QGuiValue::startEdit()
{
    m_editing.store(true);
    emit startEditSignal(this);
    const QList<QGuiValue *> following = listeners();
    for (QGuiValue *listener : following)
        listener->startEdit();
}

void QGuiValue::endEdit()
{
    m_editing.store(false);
    emit endEditSignal(this);
    const QList<QGuiValue *> following = listeners();
    for (QGuiValue *listener : following)
        listener->endEdit();
}

void QGuiValue::setValue(double value)
{
    if (m_locked.load())
        return;
    // exchange() so that of two threads writing at once each signals only its own change.
    if (m_value.exchange(value) != value)
        emit valueChangedSignal(this);
    const QList<QGuiValue *> following = listeners();
    for (QGuiValue *listener : following)
        listener->setValue(value);
}

void QGuiValue::addListener(QGuiValue *listener)
{
    if (!listener)
        return;
    if (listener == this || listener->isFollowedBy(this)) {
        qWarning("QGuiValue: refusing a listener that would follow itself (%s)",
                 qPrintable(listener->name()));
        return;
    }
    {
        const std::lock_guard<std::mutex> locker(m_linkMutex);
        if (m_listeners.contains(listener))
            return;
        m_listeners = appended(m_listeners, listener);
    }
    // Both sides are recorded, so whichever of the two is deleted first takes itself out
    // of the other's list and is never called afterwards.
    {
        const std::lock_guard<std::mutex> locker(listener->m_linkMutex);
        if (!listener->m_sources.contains(this))
            listener->m_sources = appended(listener->m_sources, this);
    }
    listener->setValue(value());
}

void QGuiValue::removeListener(QGuiValue *listener)
{
    {
        const std::lock_guard<std::mutex> locker(m_linkMutex);
        m_listeners = without(m_listeners, listener);
    }
    if (listener) {
        const std::lock_guard<std::mutex> locker(listener->m_linkMutex);
        listener->m_sources = without(listener->m_sources, this);
    }
}

void QGuiValue::setValueSilently(double value)
{
    m_value.store(value);
}

void QGuiValue::setEnabled(bool enabled)
{
    m_enabled.store(enabled);
    emit valueChangedEnabled(enabled);
    const QList<QGuiValue *> following = listeners();
    for (QGuiValue *listener : following)
        listener->setEnabled(enabled);
}

void QGuiValue::setLocked(bool locked)
{
    if (m_locked.exchange(locked) != locked)
        emit lockedStateChanged(locked);
}

QList<QGuiValue *> QGuiValue::listeners() const
{
    const std::lock_guard<std::mutex> locker(m_linkMutex);
    return m_listeners;
}

QList<QGuiValue *> QGuiValue::sources() const
{
    const std::lock_guard<std::mutex> locker(m_linkMutex);
    return m_sources;
}

bool QGuiValue::isFollowedBy(const QGuiValue *value) const
{
    // Walks everything that follows this value, directly or through others.
    QSet<const QGuiValue *> seen;
    QList<const QGuiValue *> pending{this};
    while (!pending.isEmpty()) {
        const QGuiValue *current = pending.takeLast();
        const QList<QGuiValue *> following = current->listeners();
        for (const QGuiValue *listener : following) {
            if (listener == value)
                return true;
            if (!seen.contains(listener)) {
                seen.insert(listener);
                pending.append(listener);
            }
        }
    }
    return false;
}
