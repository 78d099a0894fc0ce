#pragma once

#include "audio/graph/hxaudiovaluecontainer.h"
#include "audio/mixer/iaudiosoloclient.h"

#include <array>
#include <atomic>
#include <cstdint>

class QGuiValue;

// A mixer channel: mixes its sources and applies volume, pan and mute per stereo pair,
// measures peaks for its meters and takes part in the solo arbitration. Holds at most 16
// channels (Stereo or "16 ch").
//
// Threads: process() and applyGain() run on the audio thread, wait-free. Values, solo and
// the meter fall-off run on the GUI thread. The GUI thread computes gains and pan factors
// and publishes each finished number (a pan pair as one word); the audio thread publishes
// each block's peaks and the GUI thread takes them.
class HxAudioChannel : public HxAudioValueContainer, public IAudioSoloClient
{
    Q_OBJECT

public:
    enum Kind : int { OrdinaryKind = 0, DefaultInputKind = 1, DefaultOutputKind = 2 };
    enum ValueId : int {
        VolumeId = 1,
        PanId = 2,
        MuteId = 3,
        SoloId = 4,
        NameId = 5,
        KivId = 6,
        FirstPairVolumeId = 8,
        FirstPairPanId = 16,
        FirstPairMuteId = 24,
    };
    static constexpr int MaxChannels = 16;
    static constexpr int MaxPairs = MaxChannels / 2;
    static constexpr float DefaultFallOffStep = 0.04f;

    explicit HxAudioChannel(int kind = OrdinaryKind, HxObject *owner = nullptr);
    ~HxAudioChannel() override;

    // GUI thread.
    virtual void setMeteringEnabled(bool on);
    // Any thread.
    virtual bool meteringEnabled() const;
    // GUI thread. One meter step: a newly taken peak above the shown one is shown as it
    // is; otherwise the shown peak falls by step (0 or less: 0.04) down to 0.
    virtual void meterFallOff(float step);
    // GUI thread. Kinds 1 and 2 leave the solo arbitration for good; any other kind gets a
    // "Solo" value when it has none.
    virtual void setKind(int kind);
    virtual int kind() const;
    // GUI thread. Volume, pan, mute (and solo when both have one) follow the other's.
    virtual void linkChannel(HxAudioChannel *other);
    virtual void unlinkChannel(HxAudioChannel *other);
    // GUI thread. Feeds the mixer's default output channel, unless this is an input
    // channel or that channel itself.
    virtual void connectToDefaultOutput();

    // Audio thread only; wait-free.
    bool process() override;
    // Audio thread only; wait-free. Scales the output by gain x pan per channel and
    // publishes the block's peaks while metering; false (output untouched) while muted.
    bool applyGain();

    // GUI thread, inside the suspend bracket. With 6 ("16 ch") the pair values are added
    // once.
    int setBusType(int type) override;
    void setName(const QString &name) override;
    // Ordinary channels write their saved mute; the process attributes are not written.
    bool saveAttributes(QDomElement node, QDomElement properties) override;
    // The first min(count, channel count) meter values.
    QList<QGuiValue *> metersForControl(const QString &valueName, int count) override;

    // IAudioSoloClient, GUI thread.
    void applyMute(bool on) override;
    void applySolo(bool on) override;

    // Any thread. The factors the audio thread applies.
    double gain(int channel) const;
    double panFactor(int channel) const;
    // Any thread. The highest peak published since the GUI thread last took it.
    float publishedPeak(int channel) const;
    // GUI thread. The falling peak the meter shows.
    float peak(int channel) const;
    QGuiValue *meterValue(int channel) const;
    bool pairMuted(int channel) const;

public slots:
    void valueChanged(QGuiValue *value) override;
    void editorClosed();

private:
    // Links or unlinks the linkable values of this channel with those of other.
    void forEachLinkedPair(HxAudioChannel *other, void (QGuiValue::*step)(QGuiValue *));
    struct PanPair
    {
        float left;
        float right;
    };
    // The pair travels as one 64-bit word: an atomic of a struct becomes a library call under
    // some compilers, while an integer word is always a plain load and store.
    static std::uint64_t packPan(PanPair pan);
    static PanPair unpackPan(std::uint64_t word);
    PanPair panPair(int pair) const;
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "pan pairs must be wait-free");

    void setPan(int pair, double x);
    void setPairGain(int pair, double gain);
    void clearPeaks();
    void addPairValues();
    int meteredChannels() const;

    std::array<std::atomic<double>, MaxChannels> m_gain;
    std::array<std::atomic<std::uint64_t>, MaxPairs> m_pan;
    // Written by the audio thread (raised to the block's peak), taken and reset by the GUI.
    std::array<std::atomic<float>, MaxChannels> m_published;
    std::array<float, MaxChannels> m_peak{}; // GUI thread only
    std::array<QGuiValue *, MaxChannels> m_meters{};
    std::array<bool, MaxChannels> m_pairMute{};
    QGuiValue *m_muteValue = nullptr;
    int m_kind = OrdinaryKind;
    std::atomic<bool> m_metering{false};
};
