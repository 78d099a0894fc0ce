#pragma once

#include "audio/graph/hxaudiovaluecontainer.h"

#include <vector>

class HxTransport;

// Ids of the metronome's values (all 0..1).
enum class MetronomeValue : int {
    VolumeLo = 1000, // low click amplitude = 2 x value
    VolumeHi = 1001,
    FreqLo = 1002, // pitch = max(value x 4000, 40) Hz
    FreqHi = 1003,
    LengthLo = 1004, // length = value x rate x 0.5 samples, at least 80
    LengthHi = 1005,
    Active = 1006, // clicks only while above 0
};

// Clicks on every beat while the transport plays: a high click on the first beat of each
// bar, a low one on the others, read from two tables that are built on the GUI thread
// whenever the rate or a click's pitch or length changes. The beat grid is computed from
// absolute sample positions, so the first bar starts at position 0 and a relocation moves
// the grid with it; a block that begins before 0 stays silent up to 0.
class HxMetronome : public HxAudioValueContainer
{
    Q_OBJECT

public:
    static constexpr int MinClickLength = 80; // samples
    static constexpr double MinClickPitch = 40.0;
    static constexpr double ClickPitchScale = 4000.0;
    // Rates above this make no clicks: a table would not fit in memory.
    static constexpr double MaxSampleRate = 1.0e6;

    // GUI thread. The transport is also the metronome's owner; it must outlive it.
    explicit HxMetronome(HxTransport *transport);
    ~HxMetronome() override;

    // Audio thread only; no allocation. Wait-free except for the transport's brief position
    // lock. Writes clicks into a cleared stereo block; answers false (silence) while the
    // transport stops, "Active" is 0, the block lies wholly before position 0, or the rate,
    // tempo or time signature give no usable beat grid.
    bool process() override;
    // GUI thread, inside the suspend bracket. Rebuilds both tables for the new rate.
    void sampleRateChanged() override;
    // GUI thread. Pitch and length changes rebuild the tables; volumes and "Active" are read
    // on every block.
    void valueChanged(QGuiValue *value) override;

    // GUI thread. The click tables: empty without an audio system or a usable rate.
    const std::vector<float> &lowClick() const { return m_low; }
    const std::vector<float> &highClick() const { return m_high; }

    // Any thread. Samples per beat and per bar for these transport readings; false, for no
    // clicks at all, unless both are finite and positive (a tempo or time signature of 0 or
    // NaN must not reach the modulo or an integer conversion).
    static bool beatGrid(double secondsPerBeat, double quartersPerBar, double tempo, double rate,
                         double &beat, double &bar);
    // Any thread. One click: a square wave of the pitch that starts with its negative half and
    // decays linearly to 0 across the table. Length and pitch are the 0..1 values.
    static void buildClick(std::vector<float> &table, double lengthValue, double pitchValue,
                           double rate);

private:
    void rebuildTables();
    void add(const char *name, MetronomeValue id, double defaultValue);
    double number(MetronomeValue id) const;

    HxTransport *m_transport;
    QGuiValue *m_values[7] = {};
    std::vector<float> m_low;
    std::vector<float> m_high;
    bool m_building = true;
};
