#pragma once

#include "core/hxnode.h"

#include <QList>

#include <memory>

class HxAudioBuffer;
class HxAudioProcess;

// An input port of a process: the processes feeding it (not owned) and a buffer of its own.
// The lists are changed on the GUI thread under the owning process's lock and read on the
// audio thread while that process runs.
class HxAudioPort : public HxNode
{
    Q_OBJECT

public:
    // The buffer gets the audio system's block size (0 without one) and no channels.
    HxAudioPort(int kind, int portIndex, HxObject *owner = nullptr);
    ~HxAudioPort() override;

    virtual void setKind(int kind);
    virtual int kind() const;
    virtual void setPortIndex(int index);
    virtual int portIndex() const;
    // Appends without a duplicate check.
    virtual void addSource(HxAudioProcess *source);
    // Removes every occurrence.
    virtual void removeSource(HxAudioProcess *source);
    virtual void removeAllSources();
    virtual int sourceCount() const;
    virtual const QList<HxAudioProcess *> &sources() const;
    // Audio thread. Runs every source and mixes those with output into the port's own
    // buffer (the first copied, later ones added); true when any had output.
    virtual bool mixSources();
    virtual HxAudioBuffer *buffer() const;

private:
    QList<HxAudioProcess *> m_sources;
    std::unique_ptr<HxAudioBuffer> m_buffer;
    int m_kind = 0;
    int m_portIndex = 0;
};
