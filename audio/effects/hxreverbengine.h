#pragma once

#include "audio/graph/hxtriplebuffer.h"

#include <array>

namespace HxReverbTuning {
constexpr int CombCount = 8;
constexpr int AllPassCount = 4;
constexpr int StereoSpread = 23; // the right side's delays are this much longer
constexpr std::array<int, CombCount> CombLengths{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
// In processing order.
constexpr std::array<int, AllPassCount> AllPassLengths{556, 441, 341, 225};
constexpr float FixedGain = 0.015f;
constexpr float AllPassFeedback = 0.5f;

constexpr int memoryLength()
{
    int total = 0;
    for (int l : CombLengths)
        total += 2 * l + StereoSpread;
    for (int l : AllPassLengths)
        total += 2 * l + StereoSpread;
    return total;
}
} // namespace HxReverbTuning

// Stereo reverberator: eight parallel low-pass-feedback combs and four series all-passes per
// side, the right side's delays 23 samples longer than the left's. All delay memory lives
// inside the object, so processing never allocates; stored samples are flushed to zero when
// they become denormal, so a dying tail costs no more than a loud one and ends in exact
// zeros. Once it has ended, blocks whose input enters as silence pass without running the
// delays: their output is bit for bit what running them would give.
//
// The reverberated signal is added to the signal already in the buffer: at "WetDry" 0 the
// buffer passes unchanged, and the level never jumps when the mix is moved.
//
// The setters take the 0..1 control values (clamped to 0..1, NaN ignored), run on the GUI
// thread and publish a complete parameter set; the audio thread takes the newest set once
// per block.
class HxReverbEngine
{
public:
    struct Parameters
    {
        float inputGain = HxReverbTuning::FixedGain; // 0 while frozen
        float feedback = 0.84f;                      // room size in use
        float damp1 = 0.2f;                          // damping in use
        float damp2 = 0.8f;
        float wet1 = 0.0f; // own side
        float wet2 = 0.0f; // other side
        float wet = 0.0f;  // mono
    };

    // Room size 0.84, damping 0.2, wet 0, width 1, no freeze; buffers cleared. Passes its
    // input unchanged until the mix is raised.
    HxReverbEngine();
    HxReverbEngine(const HxReverbEngine &) = delete;
    HxReverbEngine &operator=(const HxReverbEngine &) = delete;

    // GUI thread. Room size v x 0.28 + 0.7 (comb feedback 0.7 to 0.98).
    void setReverbTime(double v);
    // GUI thread. Wet level v x 3.
    void setWetDry(double v);
    // GUI thread. Damping v x 0.4.
    void setDamp(double v);
    // GUI thread. 1 keeps each side's reverb on its own channel, 0 gives both the same mix.
    void setWidth(double v);
    // GUI thread. 0.5 or more freezes: full feedback, no damping, no new input.
    void setMode(double mode);

    // GUI thread.
    float roomSize() const { return m_roomSize; }
    float damping() const { return m_damping; }
    float wet() const { return m_wet; }
    float width() const { return m_width; }
    bool isFrozen() const { return m_mode >= 0.5f; }
    // The set published last.
    const Parameters &parameters() const { return m_parameters; }

    // Not while the audio thread processes (GUI thread inside the suspend bracket, or before
    // the owner is in the graph). Zeroes all delay memory unless frozen.
    void clearBuffers();

    // Audio thread only; wait-free. Adds the reverberation of left + right to both channels
    // in place. A non-finite or denormal input enters the delays as silence.
    void process(float *left, float *right, int frames);
    // Audio thread only; wait-free. The left side only, added in place at the full wet level.
    void processMono(float *samples, int frames);

private:
    struct Comb
    {
        float *buffer = nullptr;
        int length = 0;
        int index = 0;
        float store = 0.0f;
    };
    struct AllPass
    {
        float *buffer = nullptr;
        int length = 0;
        int index = 0;
    };

    void updateModel();
    float reverberate(Comb *combs, AllPass *allPasses, float input, const Parameters &p);
    // Every delay sample and comb store is zero.
    bool isSilent() const;

    // GUI thread's model.
    float m_roomSize = 0.84f;
    float m_damping = 0.2f;
    float m_wet = 0.0f;
    float m_width = 1.0f;
    float m_mode = 0.0f;
    Parameters m_parameters;
    HxTripleBuffer<Parameters> m_exchange;

    // Audio thread's state.
    Comb m_combs[2][HxReverbTuning::CombCount];
    AllPass m_allPasses[2][HxReverbTuning::AllPassCount];
    std::array<float, HxReverbTuning::memoryLength()> m_memory{};
    // Audio thread's: isSilent() held after the last block; cleared by any input.
    bool m_silent = true;
};
