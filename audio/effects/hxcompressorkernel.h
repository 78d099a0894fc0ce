#pragma once

#include "audio/effects/envelopedetector.h"
#include "audio/graph/hxtriplebuffer.h"

#include <atomic>

// Stereo-linked peak compressor in the decibel domain: the louder channel drives one
// attack/release envelope of the level over the threshold, both channels get the same gain,
// then the make-up gain.
//
// The setters take the 0..1 control values, run on the GUI thread and publish a complete
// parameter set; the audio thread takes the newest set once per block. Control values are
// clamped to 0..1 and NaN is ignored, so no setting can make the gain grow without bound.
class HxCompressorKernel
{
public:
    struct Parameters
    {
        double threshold = 0.0;   // dB
        double ratioFactor = 1.0; // 1 - "Ratio": 1 is no compression, 0 limiting
        double attackCoef = 0.0;  // one-pole coefficients
        double releaseCoef = 0.0;
        double makeUp = 1.0; // linear
    };

    // Threshold 0 dB, no compression, attack and release 1 ms at 48000 Hz, make-up 1; the
    // owner's control values take it to their defaults.
    HxCompressorKernel();
    HxCompressorKernel(const HxCompressorKernel &) = delete;
    HxCompressorKernel &operator=(const HxCompressorKernel &) = delete;

    // GUI thread. threshold := v x -96 dB, v of 0 or less counting as 0.00001.
    void setThreshold(double v);
    // GUI thread. Ratio 1 / (1 - v): 0 none, 0.5 is 2:1, 1 limiting.
    void setRatio(double v);
    // GUI thread. Attack time constant max(v x 100, 1) ms.
    void setAttack(double v);
    // GUI thread. Release time constant max(v x 2000, 10) ms.
    void setRelease(double v);
    // GUI thread. Make-up gain v x 4 (0.25 is unity).
    void setOut(double v);
    // GUI thread. Recomputes both time constants for the rate.
    void setSampleRate(double rate);

    // GUI thread. The set published last.
    const Parameters &parameters() const { return m_parameters; }
    const EnvelopeDetector &attackDetector() const { return m_attack; }
    const EnvelopeDetector &releaseDetector() const { return m_release; }

    // Audio thread only; wait-free. Takes the newest parameter set, if one was published.
    void beginBlock();
    // Audio thread only; wait-free. Takes the newest set once, then compresses frames of the
    // two channels in place and applies the make-up gain. A non-finite sample keys the
    // envelope as silence, so it cannot stick the gain at NaN.
    void process(float *left, float *right, int frames);
    // Audio thread only; wait-free. One step with the set taken last: both samples get the
    // gain that key (the louder channel's magnitude) yields; no make-up.
    void compressSample(double &left, double &right, double key);

    // Any thread. 1 - the gain after the last processed sample, 0..1.
    double gainReduction() const { return m_gainReduction.load(std::memory_order_relaxed); }

private:
    void publish();

    // GUI thread's side.
    EnvelopeDetector m_attack;
    EnvelopeDetector m_release;
    Parameters m_parameters;
    HxTripleBuffer<Parameters> m_exchange;

    // Audio thread's side.
    double m_envelope = 1e-25; // dB over the threshold
    // relaxed: a meter reading that stands alone.
    std::atomic<double> m_gainReduction{0.0};
};
