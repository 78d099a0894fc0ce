#pragma once

#include "audio/effects/hxbaseeq.h"
#include "audio/graph/hxtriplebuffer.h"

// Second-order equaliser filter (Audio EQ Cookbook formulas), direct form I in double.
//
// Every parameter change computes a complete coefficient set on the GUI thread; the audio
// thread takes it whole at its next block and restarts the filter from silence with it.
// Out-of-range parameters are clamped so that no setting yields NaN or an unstable filter.
class HxBiquadEq : public HxBaseEq
{
public:
    enum class Type {
        LowPass = 0,
        HighPass = 1,
        BandPass = 2, // 0 dB at the centre
        Notch = 3,
        Peaking = 4,
        LowShelf = 5,
        HighShelf = 6,
    };

    // Normalised by a0.
    struct Coefficients
    {
        double b0 = 1.0;
        double b1 = 0.0;
        double b2 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;
    };

    // 48000 Hz, gain 0.5 (0 dB), 1000 Hz, 0.5 octave, peaking; coefficients computed.
    HxBiquadEq();
    ~HxBiquadEq() override;

    // GUI thread. Each setter recomputes only when its number really changes; a non-finite
    // number (or a rate that is not positive) is ignored.
    void setSampleRate(double rate) override;
    // 0..1, mapped linearly to -18..+18 dB (0.5 is 0 dB).
    void setGain(double gain) override;
    void setFreq(double freq) override;
    // The filter keeps twice the number, in octaves.
    void setBandwidth(double bandwidth) override;
    // A code outside the seven types passes the signal through.
    void setType(int type) override;

    // GUI thread.
    double gain() const { return m_gain; }
    double freq() const { return m_freq; }
    double bandwidth() const { return m_bandwidth; } // octaves
    int type() const { return m_type; }
    // The set published last.
    const Coefficients &coefficients() const { return m_published; }

    // Audio thread only; wait-free.
    double processSample(double x) override
    {
        const Coefficients &c = m_active;
        const double y = c.b0 * x + c.b1 * m_x1 + c.b2 * m_x2 - c.a1 * m_y1 - c.a2 * m_y2;
        m_x2 = m_x1;
        m_x1 = x;
        m_y2 = m_y1;
        m_y1 = y;
        return y;
    }
    // Audio thread only; wait-free. Takes the newest set and clears the state with it.
    void beginBlock() override;
    // Audio thread only; wait-free. A block that leaves the state non-finite (NaN or infinite
    // input) clears it, so a bad sample spoils at most its own block; so does a state that has
    // decayed below 1e-30, so a dying tail never computes with denormals for long.
    void processBlock(double *samples, int count) override;

    // Audio thread only; wait-free. Runs count float samples in place through bands[0], then
    // bands[1] and so on, in one pass, in double between the bands: each band takes its newest
    // set and ends with the state checks of processBlock, so the numbers are those of
    // processBlock band by band over a double copy of the samples.
    static void processCascade(HxBiquadEq *const *bands, int bandCount, float *samples, int count);
    // Audio thread only; wait-free. processCascade for two channels at once, each with its
    // own bands; the numbers of each channel are exactly those of processCascade.
    static void processCascadePair(HxBiquadEq *const *left, HxBiquadEq *const *right, int bandCount,
                                   float *l, float *r, int count);

    // Any thread. The coefficient set for these parameters, after clamping: frequency to
    // [10 Hz, 0.45 x rate], bandwidth to [0.01, 4] octaves.
    static Coefficients computeCoefficients(int type, double gain, double freq,
                                            double bandwidthOctaves, double rate);

private:
    template<int Bands>
    static void processCascadeOf(HxBiquadEq *const *bands, float *samples, int count);
    template<int Bands>
    static void processPairOf(HxBiquadEq *const *left, HxBiquadEq *const *right, float *l, float *r,
                              int count);
    // Audio thread: the checks at the end of a block on the state it leaves.
    void keepState(double x1, double x2, double y1, double y2);

    // GUI thread: recomputes and publishes.
    void updateCoefficients();

    // GUI thread's parameters.
    double m_gain = 0.5;
    double m_freq = 1000.0;
    double m_bandwidth = 0.5;
    int m_type = int(Type::Peaking);
    Coefficients m_published;

    HxTripleBuffer<Coefficients> m_exchange;

    // Audio thread's set and state.
    Coefficients m_active;
    double m_x1 = 0.0;
    double m_x2 = 0.0;
    double m_y1 = 0.0;
    double m_y2 = 0.0;
};
