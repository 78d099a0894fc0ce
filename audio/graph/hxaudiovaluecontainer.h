#pragma once

#include "audio/graph/hxaudioprocess.h"
#include "core/hxvaluecontainer.h"

#include <QPointer>

// An audio process whose parameters are values held in a value container; the base of
// every process with user-visible parameters. It can be linked to another container and
// then answers every value query with that one's values. GUI thread, except that value
// numbers are read lock-free on the audio thread.
class HxAudioValueContainer : public HxAudioProcess, public HxValueContainer
{
    Q_OBJECT

public:
    explicit HxAudioValueContainer(HxMediaDevice *device = nullptr, HxObject *owner = nullptr);
    ~HxAudioValueContainer() override;

    // Not owned or retained; a deleted container reads as no link.
    virtual void setLinkedContainer(QObject *other);
    virtual QObject *linkedContainer() const;

    QGuiValue *valueByName(const QString &name) override;
    QGuiValue *valueById(int id) override;
    QList<QGuiValue *> values() const override;

    // The process attributes, then the values, on the same properties element; loading
    // sets the bus type before the values.
    bool saveAttributes(QDomElement node, QDomElement properties) override;
    bool loadAttributes(QDomElement node, QDomElement properties) override;

private:
    HxValueContainer *linked() const;

    QPointer<QObject> m_linked;
};
