#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

// Deferred deletion of objects handed to it. GUI thread.
class HxGarbageCollector : public QObject
{
    Q_OBJECT

public:
    explicit HxGarbageCollector(QObject *parent = nullptr);
    // Deletes whatever is still queued.
    ~HxGarbageCollector() override;

    // Takes ownership of object until it is deleted.
    void enqueue(QObject *object);
    int queuedCount() const { return m_queue.size(); }

public slots:
    // Deletes every queued object once, however often it was queued.
    void timerShot();

private:
    QList<QObject *> m_queue;
    QTimer m_timer;
};
