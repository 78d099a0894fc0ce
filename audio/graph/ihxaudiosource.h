#pragma once

#include <QList>

class HxAudioProcess;

// How processes are wired: a process becomes a source of another by being added to one of
// its input ports. Port arguments index the port list; negative means every port where
// that is said. GUI thread.
class IHxAudioSource
{
public:
    // Ignored for a null source, a missing port or a source already in that port.
    virtual void addSource(HxAudioProcess *source, bool takeBusType = true, int port = 0) = 0;
    virtual void removeSource(HxAudioProcess *source, int port = -1) = 0;
    virtual void removeAllSources(int port = -1) = 0;
    virtual int sourceCount(int port = -1) const = 0;
    virtual QList<HxAudioProcess *> sources(int port = 0) const = 0;
    virtual bool hasSource(HxAudioProcess *source) const = 0;
    // The source is going away: no port may keep it.
    virtual void sourceDestroyed(HxAudioProcess *source) = 0;
    // A process that had this one as a source is going away.
    virtual void sinkDestroyed(HxAudioProcess *sink) = 0;
    virtual void setOwnsSources(bool owns) = 0;
    virtual void setOwnsInserts(bool owns) = 0;

protected:
    ~IHxAudioSource() = default;
};
