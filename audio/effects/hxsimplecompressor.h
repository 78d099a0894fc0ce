#pragma once

#include "audio/effects/hxcompressorkernel.h"
#include "audio/graph/hxaudiovaluecontainer.h"

// Ids of the compressor's values.
enum class CompressorValue : int {
    Threshold = 0, // v x -96 dB
    Ratio = 1,     // 1 / (1 - v): 0 none, 0.5 is 2:1, 1 limiting
    Attack = 2,    // max(v x 100, 1) ms
    Release = 3,   // max(v x 2000, 10) ms
    Out = 4,       // make-up gain v x 4 (0.25 is unity)
};

// The first effect of the chain: a stereo-linked peak compressor in the decibel domain. The
// louder channel drives one envelope, both channels get the same gain, then the make-up
// gain; the gain reduction is kept for the performer's meter. Values change on the GUI
// thread; the audio thread takes the finished parameter set once per block.
class HxSimpleCompressor : public HxAudioValueContainer
{
public:
    // GUI thread. Stereo; the values at threshold -48 dB, no compression, 10 ms attack,
    // 1000 ms release, unity make-up.
    explicit HxSimpleCompressor(HxObject *owner = nullptr);
    ~HxSimpleCompressor() override;

    // Audio thread only; wait-free. Compresses a stereo block in place; any other width is
    // left as pulled and reports no output.
    bool process() override;
    // Audio thread only; wait-free. One step of the envelope: both samples get the gain that
    // key (the louder channel's magnitude) yields, without make-up.
    void compressSample(double &left, double &right, double key);
    // GUI thread.
    void valueChanged(QGuiValue *value) override;
    // GUI thread, inside the suspend bracket. The time constants follow the new rate.
    void sampleRateChanged() override;

    // Any thread. 1 - the gain after the last processed sample, 0..1.
    double gainReduction() const { return m_kernel.gainReduction(); }
    // GUI thread.
    const HxCompressorKernel &kernel() const { return m_kernel; }

private:
    HxCompressorKernel m_kernel;
};
