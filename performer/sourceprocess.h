#pragma once

#include "audio/graph/hxaudioprocess.h"

class SarvoArtAudioProcess;

// The head of the performer's effects chain: hands the chain whatever the performer process
// has mixed into its own output buffer by the time the chain is pulled.
class SourceProcess : public HxAudioProcess
{
    Q_OBJECT

public:
    // GUI thread. owner is not owned and outlives this process.
    explicit SourceProcess(SarvoArtAudioProcess *owner);

    // Audio thread only; wait-free.
    bool process() override;

private:
    SarvoArtAudioProcess *const m_owner;
};
