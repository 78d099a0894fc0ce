/*
 * Fallback block filtering: one beginBlock, then a virtual processSample per sample.
 */
#include "audio/effects/hxbaseeq.h"

HxBaseEq::~HxBaseEq() = default;

void HxBaseEq::setSampleRate(double rate)
{
    // Stored unchecked; HxBiquadEq validates the rate before calling this.
    m_sampleRate = rate;
}

void HxBaseEq::beginBlock() {}

void HxBaseEq::processBlock(double *samples, int count)
{
    beginBlock();
    for (int i = 0; i < count; ++i)
        samples[i] = processSample(samples[i]);
}
