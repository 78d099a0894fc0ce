#pragma once

#include "audio/effects/hxreverbengine.h"
#include "audio/graph/hxaudiovaluecontainer.h"

// Ids of the reverb's values.
enum class FreeverbValue : int {
    ReverbTime = 0, // room size v x 0.28 + 0.7
    WetDry = 1,     // wet level v x 3
    Damp = 2,       // damping v x 0.4
    Width = 3,      // 1: each side on its own channel; 0: both sides mixed on both
};

// The reverb of the effects chain: eight combs and four all-passes per side, all memory
// inside the object. It works in place on its pulled input and adds the reverberation to
// it, so a new reverb, and one whose "WetDry" is back at 0, passes its input unchanged.
// Values change on the GUI thread; the audio thread takes the finished parameter set once
// per block.
class HxFreeverb : public HxAudioValueContainer
{
    Q_OBJECT

public:
    // GUI thread. Stereo; the model starts at room size 0.84, damping 0.2, wet 0, width 1.
    explicit HxFreeverb(HxObject *owner = nullptr);
    ~HxFreeverb() override;

    // Audio thread only; wait-free. A stereo block gets both sides' reverberation, a mono
    // one the left side's; other widths are left as pulled and report no output.
    bool process() override;
    // GUI thread. Zeroes the delay memory unless frozen; the reverb sits out the cycles meanwhile.
    void clearBuffers();
    // GUI thread. For a caller that wants to freeze the tail (0.5 or more); nothing in the
    // program sets it.
    void setMode(double mode);

    // GUI thread.
    const HxReverbEngine &engine() const { return m_engine; }

public slots:
    // GUI thread.
    void valueChanged(QGuiValue *value) override;

private:
    HxReverbEngine m_engine;
};
