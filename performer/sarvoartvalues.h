#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// The performer process's values, their ranges and the pace of its timer, shared by the
// process, its windows and the tests.

namespace ArtistTimer {
inline constexpr int IntervalMs = 56;
// The requests, meters and warnings run at most this often.
inline constexpr std::int64_t SlowStepMs = 100;
// How far a meter falls per slow step without a new peak.
inline constexpr float MeterFall = 0.2f;
inline constexpr float MeterTop = 2.0f;
// More warnings than this waiting at one slow step collapse into the newest.
inline constexpr int MaxWarningBoxes = 10;
} // namespace ArtistTimer

// The performer's values: their ids, the table they are made from, their ranges.
namespace ArtistValue {
inline constexpr int Volume = 0;
inline constexpr int ArtistVolume = 1;
inline constexpr int InstrumentVolume = 2;
inline constexpr int KiviVolume = 3;
inline constexpr int StudioVolume = 4;
inline constexpr int MetronomeVolume = 5;
inline constexpr int EqBass = 6;
inline constexpr int EqMid = 7;
inline constexpr int EqMidFreq = 8;
inline constexpr int EqHigh = 9;
inline constexpr int ReverbAmount = 10;
inline constexpr int ReverbSize = 11;
inline constexpr int ReverbDamp = 12;
inline constexpr int ReverbWidth = 13;
inline constexpr int Threshold = 14;
inline constexpr int CompressorOut = 18;
inline constexpr int AudioDevice = 19;
inline constexpr int MicInput = 20;
inline constexpr int InstrInput = 21;
inline constexpr int KiviMenu = 22;
inline constexpr int AudioOutputs = 23;
inline constexpr int AudioUpstream = 24;
inline constexpr int VideoUpstream = 25;
inline constexpr int VideoDevice = 26;
inline constexpr int ArtistMeter = 27;
inline constexpr int InstrumentMeter = 28;
inline constexpr int KiviMeter = 29;
inline constexpr int MetronomeMeter = 30;
inline constexpr int StudioMeter = 31;
inline constexpr int MasterMeter = 32;
inline constexpr int GainReduction = 33;
inline constexpr int ArtistMeterTimeBuffer = 34;
inline constexpr int Instrument = 35;
inline constexpr int Kivi = 36;
inline constexpr int FxToNet = 37;
inline constexpr int HideView = 38;
inline constexpr int ConfigView = 39;
inline constexpr int ChannelMode = 43;
inline constexpr int IdCount = 44;

struct Spec
{
    const char *name;
    int id;
    double defaultValue;
};

// Every value the process creates, by the name the skin and the studio know it under.
inline constexpr Spec Table[] = {
    {"Volume", 0, 0.5},
    {"ArtistVolume", 1, 0.0},
    {"InstrumentVolume", 2, 0.5},
    {"KiviVolume", 3, 0.5},
    {"MetronomeVolume", 5, 0.0},
    {"StudioVolume", 4, 0.5},
    {"EqBass", 6, 0.5},
    {"EqMid", 7, 0.5},
    {"EqMidFreq", 8, 0.5},
    {"EqHigh", 9, 0.5},
    {"ReverbAmount", 10, 0.0},
    {"ReverbSize", 11, 0.5},
    {"ReverbDamp", 12, 0.5},
    {"ReverbWidth", 13, 1.0},
    {"Threshold", 14, 0.0},
    {"Ratio", 15, 0.0},
    {"Attack", 16, 0.01},
    {"Release", 17, 0.5},
    {"Out", 18, 0.25},
    {"AudioDevice", 19, 0.0},
    {"MicInput", 20, 0.0},
    {"InstrInput", 21, 0.0},
    {"KiviMenu", 22, 0.0},
    {"AudioOutputs", 23, 0.0},
    {"ChannelMode", 43, 0.0},
    {"ArtistAudioUpstream", 24, 0.0},
    {"ArtistVideoUpstream", 25, 0.0},
    {"ArtistVideoDevice", 26, 0.0},
    {"Instrument", 35, 0.0},
    {"Kivi", 36, 0.0},
    {"FxToNet", 37, 0.0},
    {"HideView", 38, 0.0},
    {"ConfigView", 39, 0.0},
    {"ArtistMeter", 27, 0.0},
    {"InstrumentMeter", 28, 0.0},
    {"KiviMeter", 29, 0.0},
    {"MetronomeMeter", 30, 0.0},
    {"StudioMeter", 31, 0.0},
    {"MasterMeter", 32, 0.0},
    {"GainReduction", 33, 0.0},
    {"ArtistMeterTimeBuffer", 34, 0.0},
};

// The top of a value's range, which starts at 0: the meters reach past full scale.
constexpr double topOf(int id)
{
    return id >= ArtistMeter && id <= ArtistMeterTimeBuffer ? double(ArtistTimer::MeterTop) : 1.0;
}

// Any thread. A number from outside (the studio, the settings file) for the value with this
// id: false for a NaN or an infinity, otherwise *v held to the value's range.
inline bool boundToRange(int id, double *v)
{
    if (!std::isfinite(*v))
        return false;
    *v = std::clamp(*v, 0.0, topOf(id));
    return true;
}

} // namespace ArtistValue
