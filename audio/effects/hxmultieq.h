#pragma once

#include "audio/graph/hxaudiovaluecontainer.h"

#include <memory>
#include <vector>

class HxBaseEq;
class HxBiquadEq;
class IBaseEqFactory;

// An equaliser of a fixed number of bands, one filter per band and channel, made by a
// factory so that the equaliser does not know the filter design. Per band b (0-based) the
// values "Gain"n, "Freq"n, "Q"n and "Type"n (n = b + 1) have the ids 4b to 4b + 3.
//
// Creating the values does not configure the filters: a new filter keeps its own settings
// for every parameter whose value has not changed since, and each change applies only its
// own parameter. Filter parameters change on the GUI thread; the filters hand each finished
// set to the audio thread, which takes it at the start of a block.
class HxMultiEq : public HxAudioValueContainer
{
public:
    enum class Parameter : int { Gain = 0, Freq = 1, Q = 2, Type = 3 };
    static constexpr int ValuesPerBand = 4;
    static constexpr double FreqScale = 20000.0; // Hz at value 1
    // Samples filtered per pass; blocks up to this size take each filter's newest set once.
    static constexpr int ChunkFrames = 1024;

    // GUI thread. Stereo, with 2 x bandCount filters and 4 x bandCount values.
    HxMultiEq(IBaseEqFactory *factory, int bandCount, HxObject *owner = nullptr);
    ~HxMultiEq() override;

    // GUI thread, inside the suspend bracket. A new channel count rebuilds the filters and
    // the values at their defaults; when the factory fails, the equaliser is left without
    // filters, bands and values, and reports no output.
    int setBusType(int type) override;
    // GUI thread. Applies one parameter to its band's filter in every channel.
    void valueChanged(QGuiValue *value) override;
    // GUI thread, inside the suspend bracket. Every filter follows the new rate.
    void sampleRateChanged() override;

    // Audio thread only; wait-free. Filters the pulled block in place; no output without
    // filters, without sources or when the channel count differs from the filters'.
    bool process() override;
    // Audio thread only; wait-free. Samples [first, end) of each channel run through that
    // channel's bands from the last to the first, in double.
    void processChannels(float **channels, int channelCount, int first, int end);

    // GUI thread.
    int bandCount() const { return m_bandCount; }
    int filterChannelCount() const { return m_channels; }
    // Null outside the array.
    HxBaseEq *filter(int band, int channel) const;
    // Any thread. The type code of a "Type" value: its integer part, or -1 (an unknown
    // type, which passes the signal) for NaN.
    static int typeCode(double value);

private:
    // Audio thread: processChannels when every filter is a biquad.
    void processCascade(float **channels, int count, int first, int end);
    void releaseFilters();
    bool createFilters();
    void createValues();

    IBaseEqFactory *m_factory;
    // Band b of channel c is entry b x channels + c.
    std::vector<std::unique_ptr<HxBaseEq>> m_filters;
    // When every filter is a biquad: channel c's bands in the order they run (the last band
    // first) at entries c x bands to c x bands + bands - 1, for the one-pass cascade.
    // Otherwise empty.
    std::vector<HxBiquadEq *> m_cascade;
    int m_bandCount;
    int m_channels = 0;
};
