/*
 * Copies the owner's output buffer into its own each time beginProcess lets a run start.
 */
#include "performer/sourceprocess.h"

#include "audio/graph/hxaudiobuffer.h"
#include "performer/sarvoartaudioprocess.h"

SourceProcess::SourceProcess(SarvoArtAudioProcess *owner)
    : m_owner(owner)
{
    setClassName("SourceProcess");
}

bool SourceProcess::process()
{
    // On a refusal nothing is copied, and the caller learns whether output is already there.
    if (!beginProcess())
        return hasOutput();
    outputBuffer()->copyFrom(m_owner->outputBuffer(), -1, -1);
    endProcess(true);
    return true;
}
