#pragma once

// One filter of one equaliser band and channel, behind a design-neutral interface.
//
// Threads: the setters run on the GUI thread and prepare a complete new parameter set; the
// audio thread takes the newest set at the start of each block (beginBlock or processBlock),
// so it never sees half of a change and never waits.
class HxBaseEq
{
public:
    HxBaseEq() = default;
    virtual ~HxBaseEq();
    HxBaseEq(const HxBaseEq &) = delete;
    HxBaseEq &operator=(const HxBaseEq &) = delete;

    // GUI thread. Stores the rate.
    virtual void setSampleRate(double rate);
    // GUI thread. Gain as a 0..1 control value.
    virtual void setGain(double gain) = 0;
    // GUI thread. Centre or corner frequency in Hz.
    virtual void setFreq(double freq) = 0;
    // GUI thread. Bandwidth control value; its unit is the design's.
    virtual void setBandwidth(double bandwidth) = 0;
    // GUI thread. Design-specific filter type code.
    virtual void setType(int type) = 0;
    // Audio thread only; wait-free. Filters one sample with the set taken last.
    virtual double processSample(double x) = 0;

    // Audio thread only; wait-free. Takes the newest parameter set, if one was published.
    virtual void beginBlock();
    // Audio thread only; wait-free. Takes the newest set once, then filters count samples in
    // place. Cascading bands block by block gives the same numbers as chaining them sample by
    // sample, since each band depends only on its own input and state.
    virtual void processBlock(double *samples, int count);

    // GUI thread.
    double sampleRate() const { return m_sampleRate; }

protected:
    double m_sampleRate = 48000.0;
};
