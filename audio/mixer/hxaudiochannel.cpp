#include "audio/mixer/hxaudiochannel.h"

#include "audio/graph/hxaudiobuffer.h"
#include "audio/mixer/hxaudiomixer.h"
#include "audio/mixer/hxaudiosoloserver.h"
#include "core/qguivalue.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>

// Every atomic of the channel (gains, pan pairs, published peaks, the metering flag) is a
// number complete in itself that publishes nothing else, hence relaxed throughout.

namespace {

bool isDefaultKind(int kind)
{
    return kind == HxAudioChannel::DefaultInputKind || kind == HxAudioChannel::DefaultOutputKind;
}

// Raises a published peak to at least peak; relaxed, since the number carries nothing else.
void raiseTo(std::atomic<float> &published, float peak)
{
    float current = published.load(std::memory_order_relaxed);
    while (peak > current
           && !published.compare_exchange_weak(current, peak, std::memory_order_relaxed)) {
    }
}

} // namespace

HxAudioChannel::HxAudioChannel(int kind, HxObject *owner)
    : HxAudioValueContainer(nullptr, owner)
    , IAudioSoloClient(owner)
    , m_kind(kind)
{
    setClassName("HxAudioChannel");
    setBusType(HxAudioBuffer::Stereo);
    for (auto &gain : m_gain)
        // Relaxed: no other thread sees the channel before it is constructed.
        gain.store(1.0, std::memory_order_relaxed);
    for (auto &pan : m_pan)
        // Relaxed: as above.
        pan.store(packPan(PanPair{1.0f, 1.0f}), std::memory_order_relaxed);
    for (auto &published : m_published)
        // Relaxed: as above.
        published.store(0.0f, std::memory_order_relaxed);
    for (int i = 0; i < MaxChannels; ++i) {
        auto *meter = new QGuiValue(i);
        meter->setSaved(false);
        meter->setValue(0.0);
        m_meters[size_t(i)] = meter;
    }
    if (isDefaultKind(kind))
        leaveSoloServer();
    addValue(QStringLiteral("Volume"), VolumeId, 0.5, true, false);
    addValue(QStringLiteral("Pan"), PanId, 0.5, true, false);
    m_muteValue = addValue(QStringLiteral("Mute"), MuteId, 0.0, true, false);
    if (!isDefaultKind(kind)) {
        m_muteValue->setSaved(false);
        addValue(QStringLiteral("Solo"), SoloId, 0.0, true, false)->setSaved(false);
    }
    addValue(QStringLiteral("Name"), NameId, 0.0, true, false);
    addValue(QStringLiteral("Kiv"), KivId, 0.0, true, false);
    valueById(NameId)->setText(HxNodeBase::name());
}

HxAudioChannel::~HxAudioChannel()
{
    leaveSoloServer();
    // Out of the graph first: the audio thread reads the mute value until the channel is
    // locked for good, so the values may only go after that.
    detachFromGraph();
    m_muteValue = nullptr;
    for (QGuiValue *&meter : m_meters) {
        delete meter;
        meter = nullptr;
    }
    deleteValues();
}

void HxAudioChannel::setMeteringEnabled(bool on)
{
    // Relaxed: a flag that guards no other data.
    m_metering.store(on, std::memory_order_relaxed);
}

bool HxAudioChannel::meteringEnabled() const
{
    // Relaxed: a lone switch; a block that sees it late meters one block more or less.
    return m_metering.load(std::memory_order_relaxed);
}

int HxAudioChannel::meteredChannels() const
{
    return std::min(channelCount(), int(MaxChannels));
}

void HxAudioChannel::meterFallOff(float step)
{
    if (!meteringEnabled())
        return;
    if (step <= 0.0f)
        step = DefaultFallOffStep;
    const int channels = meteredChannels();
    for (int i = 0; i < channels; ++i) {
        const size_t c = size_t(i);
        // Taking the published peak and resetting it is one step, so a block's peak that
        // arrives meanwhile stays for the next tick instead of being lost.
        const float taken = m_published[c].exchange(0.0f, std::memory_order_relaxed);
        if (taken > m_peak[c]) {
            m_peak[c] = taken;
            m_meters[c]->setValue(double(taken));
        } else if (m_peak[c] > 0.0f) {
            m_peak[c] = std::max(m_peak[c] - step, 0.0f);
            m_meters[c]->setValue(double(m_peak[c]));
        }
    }
}

void HxAudioChannel::setKind(int kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    if (isDefaultKind(kind)) {
        // For good: a later change of kind does not put the channel back on the solo server.
        leaveSoloServer();
        return;
    }
    if (!HxValueContainer::valueById(SoloId)) {
        QGuiValue *solo = addValue(QStringLiteral("Solo"), SoloId, 0.0, true, false);
        solo->setSaved(false);
        if (m_muteValue)
            m_muteValue->setSaved(false);
    }
}

int HxAudioChannel::kind() const
{
    return m_kind;
}

void HxAudioChannel::linkChannel(HxAudioChannel *other)
{
    forEachLinkedPair(other, &QGuiValue::linkTo);
}

void HxAudioChannel::unlinkChannel(HxAudioChannel *other)
{
    forEachLinkedPair(other, &QGuiValue::unlinkFrom);
}

void HxAudioChannel::forEachLinkedPair(HxAudioChannel *other, void (QGuiValue::*step)(QGuiValue *))
{
    if (!other || other == this)
        return;
    for (int id : {int(VolumeId), int(PanId), int(MuteId), int(SoloId)}) {
        QGuiValue *mine = HxValueContainer::valueById(id);
        QGuiValue *theirs = other->HxValueContainer::valueById(id);
        if (mine && theirs)
            (mine->*step)(theirs);
    }
}

void HxAudioChannel::connectToDefaultOutput()
{
    HxAudioMixer *mixer = HxAudioMixer::instance();
    if (!mixer || m_kind == DefaultInputKind)
        return;
    HxAudioChannel *output = mixer->defaultOutputChannel();
    if (output && output != this && !output->hasSource(this))
        output->addSource(this, false, 0);
}

bool HxAudioChannel::process()
{
    if (!beginProcess())
        return hasOutput();
    pullSources();
    // A channel that is not muted has output even when none of its sources had any.
    const bool out = applyGain();
    endProcess(out);
    return out;
}

bool HxAudioChannel::applyGain()
{
    if (m_muteValue && m_muteValue->value() > 0.0)
        return false;
    HxAudioBuffer *buffer = outputBuffer();
    if (!buffer)
        return true;
    const int channels = std::min(buffer->channelCount(), int(MaxChannels));
    const int frames = buffer->frameCount();
    const bool metering = meteringEnabled();
    for (int i = 0; i < channels; ++i) {
        float *samples = buffer->channel(i);
        if (!samples)
            continue;
        // One load per pair: the two factors always come from the same update.
        const PanPair pan = panPair(i / 2);
        const double panFactor = double(i % 2 == 0 ? pan.left : pan.right);
        // Relaxed: each gain stands alone; a new one may take effect a block late.
        const float factor = float(m_gain[size_t(i)].load(std::memory_order_relaxed) * panFactor);
        if (factor == 0.0f) {
            std::memset(samples, 0, sizeof(float) * size_t(std::max(frames, 0)));
        } else if (metering) {
            float peak = 0.0f;
            for (int n = 0; n < frames; ++n) {
                samples[n] *= factor;
                peak = std::max(peak, std::fabs(samples[n]));
            }
            raiseTo(m_published[size_t(i)], peak);
        } else if (factor != 1.0f) {
            for (int n = 0; n < frames; ++n)
                samples[n] *= factor;
        }
    }
    return true;
}

int HxAudioChannel::setBusType(int type)
{
    const int result = HxAudioValueContainer::setBusType(type);
    if (type == HxAudioBuffer::Channels16)
        addPairValues();
    return result;
}

void HxAudioChannel::addPairValues()
{
    // Once only: a second "16 ch" must not give every pair a second set of values, whose
    // twins would shadow them in lookups and saved files.
    if (HxValueContainer::valueById(FirstPairVolumeId))
        return;
    for (int k = 0; k < MaxPairs; ++k) {
        addValue(QStringLiteral("Volume%1").arg(2 * k + 1), FirstPairVolumeId + k, 0.5, true,
                 false);
    }
    for (int k = 0; k < MaxPairs; ++k)
        addValue(QStringLiteral("Pan%1").arg(2 * k + 1), FirstPairPanId + k, 0.5, true, false);
    for (int k = 0; k < MaxPairs; ++k)
        addValue(QStringLiteral("Mute%1").arg(2 * k + 1), FirstPairMuteId + k, 0.0, true, false);
}

void HxAudioChannel::setName(const QString &name)
{
    HxAudioValueContainer::setName(name);
    QGuiValue *value = HxValueContainer::valueById(NameId);
    if (!value)
        return;
    value->setText(HxNodeBase::name());
    value->setValue(1.0);
    value->setValueSilently(0.0);
}

bool HxAudioChannel::saveAttributes(QDomElement node, QDomElement properties)
{
    if (!isDefaultKind(m_kind))
        setDoubleAttribute(properties, QStringLiteral("Mute"), savedMute() ? 1.0 : 0.0, 0);
    return HxValueContainer::saveAttributes(node, properties);
}

QList<QGuiValue *> HxAudioChannel::metersForControl(const QString &, int count)
{
    QList<QGuiValue *> meters;
    const int n = std::min(count, meteredChannels());
    for (int i = 0; i < n; ++i)
        meters << m_meters[size_t(i)];
    return meters;
}

void HxAudioChannel::applyMute(bool on)
{
    if (m_muteValue)
        m_muteValue->setValue(on ? 1.0 : 0.0);
}

void HxAudioChannel::applySolo(bool on)
{
    if (QGuiValue *solo = HxValueContainer::valueById(SoloId))
        solo->setValue(on ? 1.0 : 0.0);
}

double HxAudioChannel::gain(int channel) const
{
    if (channel < 0 || channel >= MaxChannels)
        return 0.0;
    // Relaxed: each gain stands alone.
    return m_gain[size_t(channel)].load(std::memory_order_relaxed);
}

double HxAudioChannel::panFactor(int channel) const
{
    if (channel < 0 || channel >= MaxChannels)
        return 0.0;
    const PanPair pan = panPair(channel / 2);
    return double(channel % 2 == 0 ? pan.left : pan.right);
}

float HxAudioChannel::publishedPeak(int channel) const
{
    if (channel < 0 || channel >= MaxChannels)
        return 0.0f;
    // Relaxed: the peak is a lone value that the GUI polls.
    return m_published[size_t(channel)].load(std::memory_order_relaxed);
}

float HxAudioChannel::peak(int channel) const
{
    return channel >= 0 && channel < MaxChannels ? m_peak[size_t(channel)] : 0.0f;
}

QGuiValue *HxAudioChannel::meterValue(int channel) const
{
    return channel >= 0 && channel < MaxChannels ? m_meters[size_t(channel)] : nullptr;
}

bool HxAudioChannel::pairMuted(int channel) const
{
    return channel >= 0 && channel < MaxChannels && m_pairMute[size_t(channel)];
}

std::uint64_t HxAudioChannel::packPan(PanPair pan)
{
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::memcpy(&left, &pan.left, sizeof left);
    std::memcpy(&right, &pan.right, sizeof right);
    return std::uint64_t(left) | (std::uint64_t(right) << 32);
}

HxAudioChannel::PanPair HxAudioChannel::unpackPan(std::uint64_t word)
{
    const auto left = std::uint32_t(word);
    const auto right = std::uint32_t(word >> 32);
    PanPair pan{};
    std::memcpy(&pan.left, &left, sizeof left);
    std::memcpy(&pan.right, &right, sizeof right);
    return pan;
}

HxAudioChannel::PanPair HxAudioChannel::panPair(int pair) const
{
    // Relaxed: the word is the whole message, and both factors come from the same update.
    return unpackPan(m_pan[size_t(pair)].load(std::memory_order_relaxed));
}

void HxAudioChannel::setPan(int pair, double x)
{
    // Both factors are worked out first and published together: a block never sees the
    // pair half old and half new, nor the interim unity of both sides.
    PanPair pan{1.0f, 1.0f};
    if (x < 0.5)
        pan.right = float(4.0 * x * x);
    else
        pan.left = float(4.0 * (1.0 - x) * (1.0 - x));
    // Relaxed: the pair is the whole message.
    m_pan[size_t(pair)].store(packPan(pan), std::memory_order_relaxed);
}

void HxAudioChannel::setPairGain(int pair, double gain)
{
    // Relaxed: each gain stands alone.
    m_gain[size_t(2 * pair)].store(gain, std::memory_order_relaxed);
    m_gain[size_t(2 * pair + 1)].store(gain, std::memory_order_relaxed);
}

void HxAudioChannel::clearPeaks()
{
    for (int i = 0; i < MaxChannels; ++i) {
        // Relaxed: the peak is a lone value; a period raising it meanwhile only adds its block.
        m_published[size_t(i)].store(0.0f, std::memory_order_relaxed);
        m_peak[size_t(i)] = 0.0f;
        m_meters[size_t(i)]->setValue(0.0);
    }
}

void HxAudioChannel::valueChanged(QGuiValue *value)
{
    if (!value)
        return;
    const int id = value->id();
    const double v = value->value();
    if (id == VolumeId || id == FirstPairVolumeId) {
        setPairGain(0, 2.0 * v);
    } else if (id > FirstPairVolumeId && id < FirstPairVolumeId + MaxPairs) {
        setPairGain(id - FirstPairVolumeId, 2.0 * v);
    } else if (id == PanId) {
        setPan(0, v);
    } else if (id >= FirstPairPanId && id < FirstPairPanId + MaxPairs) {
        setPan(id - FirstPairPanId, v);
    } else if (id == MuteId) {
        if (v != 0.0)
            clearPeaks();
        requestMute(v != 0.0);
    } else if (id == SoloId) {
        if (m_kind == DefaultOutputKind) {
            value->setValueSilently(0.0);
            leaveSoloServer();
        } else {
            requestSolo(v != 0.0);
        }
    } else if (id == NameId) {
        if (v > 0.0) {
            setName(value->text());
            value->setValueSilently(0.0);
        }
    } else if (id >= FirstPairMuteId && id < FirstPairMuteId + MaxPairs) {
        const size_t pair = size_t(id - FirstPairMuteId);
        m_pairMute[2 * pair] = v != 0.0;
        m_pairMute[2 * pair + 1] = v != 0.0;
    }
}

void HxAudioChannel::editorClosed()
{
    if (QGuiValue *kiv = HxValueContainer::valueById(KivId))
        kiv->setValue(0.0);
}
