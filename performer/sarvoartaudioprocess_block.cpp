/*
 * Mixes one audio block. process() clears the output, adds the sources to two destinations, the
 * heard output and the dry send buffers, runs the reverb, then adds talkback, metronome and studio
 * audio, applies the master gain and hands one of the two results to the media socket. The helpers
 * above it do the adding and raise one peak per source; the peaks gather locally and reach the
 * shared atomics at the end. The order counts: what is mixed after the reverb step is not part of
 * its result.
 */
#include "performer/sarvoartaudioprocess.h"

#include "audio/effects/hxfreeverb.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/mixer/hxmetronome.h"
#include "audio/transport/hxtransport.h"
#include "core/qguivalue.h"
#include "net/connection/hxsyncmediasocket.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Adds gain x source into target over frames, raising peak on the way.
inline void addScaled(float *target, const float *source, int frames, float gain, float *peak)
{
    // The peak follows the scaled source, not the sum in target, so a meter shows its own source:
    // a sample of 0.5 at gain 2.0 raises it to 1.0.
    float top = *peak;
    for (int i = 0; i < frames; ++i) {
        const float v = source[i] * gain;
        top = std::max(top, std::fabs(v));
        target[i] += v;
    }
    *peak = top;
}

} // namespace

float SarvoArtAudioProcess::gain(int id) const
{
    // Unity sits at the middle of the control: 0.5 gives a factor of 1.0, 1.0 doubles the signal
    // and 0.0 silences it.
    return float(2.0 * value(id)->value());
}

bool SarvoArtAudioProcess::isOn(int id) const
{
    return value(id)->value() > 0.0;
}

void SarvoArtAudioProcess::raisePeak(Peak which, float level)
{
    // A failed exchange reloads seen, so the loop ends as soon as the stored level is equal or
    // higher.
    std::atomic<float> &peak = m_peaks[size_t(which)];
    float seen = peak.load(std::memory_order_relaxed);
    // Relaxed: a lone level; the GUI thread's exchange takes whatever is newest.
    while (level > seen && !peak.compare_exchange_weak(seen, level, std::memory_order_relaxed)) {
    }
}

bool SarvoArtAudioProcess::isStudioConnected() const
{
    HxSyncMediaSocket *receiveSide = m_liveReceiveSide.load();
    HxMediaSocket *socket = receiveSide ? receiveSide->mediaSocket() : nullptr;
    return socket && socket->isConnected();
}

int SarvoArtAudioProcess::readStudio(float **planes, int channels, std::int64_t position,
                                     int frames, int *channelsOut)
{
    HxSyncMediaSocket *receiveSide = m_liveReceiveSide.load();
    return receiveSide
               ? receiveSide->readStudioAudio(planes, channels, position, frames, channelsOut)
               : 0;
}

void SarvoArtAudioProcess::sendBlock(float **planes, int frames, int channels,
                                     std::int64_t position)
{
    HxSyncMediaSocket *receiveSide = m_liveReceiveSide.load();
    if (HxMediaSocket *socket = receiveSide ? receiveSide->mediaSocket() : nullptr)
        socket->sendAudio(planes, frames, channels, position, -1);
}

void SarvoArtAudioProcess::mixToMonitor(float **source, float *peak, float gain, int sourceChannels)
{
    HxAudioBuffer *out = outputBuffer();
    const int frames = out->frameCount();
    for (int c = 0; c < out->channelCount(); ++c) {
        float *target = out->channel(c);
        // Channels the source lacks repeat it from the start: with two source channels and four
        // outputs, 2 copies 0 and 3 copies 1. The ascending loop has the lower channel finished by
        // then.
        if (c >= sourceChannels) {
            std::memcpy(target, out->channel(c - sourceChannels), sizeof(float) * size_t(frames));
            continue;
        }
        addScaled(target, source[c], frames, gain, peak);
    }
}

void SarvoArtAudioProcess::mixToSend(float **source, float *peak, float gain, int sourceChannels,
                                     int index)
{
    const int frames = outputBuffer()->frameCount();
    // Channels beyond the prepared ones have no buffer and are left out.
    const int channels = std::min(outputBuffer()->channelCount(), m_preparedChannels);
    // The send buffers are prepared for m_preparedFrames, so a longer block must not be written
    // into them.
    if (channels <= 0 || sourceChannels <= 0 || frames > m_preparedFrames)
        return;
    switch (ChannelMode(m_channelMode.load(std::memory_order_relaxed))) {
    case ChannelMode::Stereo:
        for (int c = 0; c < channels; ++c) {
            if (c >= sourceChannels)
                std::memcpy(m_send[size_t(c)], m_send[size_t(c - sourceChannels)],
                            sizeof(float) * size_t(frames));
            else
                addScaled(m_send[size_t(c)], source[c], frames, gain, peak);
        }
        break;
    case ChannelMode::Mono:
        // The source channels add up in channel 0 without being divided by their number: two equal
        // samples of 0.4 give 0.8. The other channels then copy the finished sum.
        for (int s = 0; s < sourceChannels; ++s)
            addScaled(m_send[0], source[s], frames, gain, peak);
        for (int c = 1; c < channels; ++c)
            std::memcpy(m_send[size_t(c)], m_send[0], sizeof(float) * size_t(frames));
        break;
    case ChannelMode::DualMono: {
        // process() passes index 1 for the mic and 2 for the other sources. With two channels the
        // mic lands in channel 1 and index 2 falls back to 0; with one channel both share it.
        float *target = m_send[size_t(index < channels ? index : 0)];
        for (int s = 0; s < sourceChannels; ++s)
            addScaled(target, source[s], frames, gain, peak);
        break;
    }
    }
}

void SarvoArtAudioProcess::mixSource(float **source, float *peak, float gain, int sourceChannels,
                                     bool drySend, int index)
{
    // The send gets the source at full level whatever the monitor gain, so turning a source down
    // locally does not change the dry signal. The peak keeps the louder of the two.
    if (drySend)
        mixToSend(source, peak, 1.0f, sourceChannels, index);
    if (gain != 0.0f)
        mixToMonitor(source, peak, gain, sourceChannels);
}

bool SarvoArtAudioProcess::process()
{
    // Both ways out past this point call endProcess, so a new early return needs it too.
    if (!beginProcess())
        return hasOutput();
    const bool pulled = pullSources();
    HxTransport *transport = HxTransport::instance();
    if (!m_liveReceiveSide.load() || !transport) {
        endProcess(pulled);
        return pulled;
    }
    const std::int64_t position = transport->samplePosition();
    const float master = gain(ArtistValue::Volume);
    const float micGain = gain(ArtistValue::ArtistVolume);
    const float instrumentGain = gain(ArtistValue::InstrumentVolume);
    const float kiviGain = gain(ArtistValue::KiviVolume);
    const float studioGain = gain(ArtistValue::StudioVolume);
    const float metronomeGain = gain(ArtistValue::MetronomeVolume);
    const bool instrumentOn = isOn(ArtistValue::Instrument);
    const bool kiviOn = isOn(ArtistValue::Kivi);
    const bool fxToNet = isOn(ArtistValue::FxToNet);
    const bool connected = isStudioConnected();
    const int mode = m_channelMode.load(std::memory_order_relaxed); // a lone switch

    HxAudioBuffer *out = outputBuffer();
    const int frames = out->frameCount();
    const int channels = out->channelCount();
    // The send buffers exist for the prepared shape only; a block that outgrew it (the
    // preparation follows on the GUI thread) is heard but not sent.
    const int sendChannels = std::min(channels, m_preparedChannels);
    const bool sendable = frames <= m_preparedFrames && sendChannels > 0;
    out->clear();
    // addScaled adds to what is there, so the send buffers must start each block from silence.
    if (sendable) {
        for (int c = 0; c < sendChannels; ++c)
            std::fill(m_send[size_t(c)], m_send[size_t(c)] + frames, 0.0f);
    }

    float peaks[size_t(Peak::Count)] = {};
    float *const artistPeak = &peaks[size_t(Peak::Artist)];
    HxAudioProcess *mic = m_liveMic.load();
    HxAudioProcess *instrument = m_liveInstrument.load();
    // Nothing sets the Kivi source: this branch stays idle while its values, meter and skin exist.
    HxAudioProcess *kivi = m_kiviSource;
    const bool drySend = connected && !fxToNet && sendable;
    const bool others = (instrumentOn && instrument) || (kiviOn && kivi);
    // In dual mono the mic is mixed beside the other source, before the effects; in the other
    // modes an active second source moves it to the talkback step.
    const bool dualMonoFirst = mode == int(ChannelMode::DualMono) && others && mic;

    // This condition and the talkback one exclude each other, and process() stands last in both,
    // so the mic runs at most once per block here.
    if (mic && (!others || dualMonoFirst) && mic->process()) {
        const int n = mic->channelCount();
        if (drySend)
            mixToSend(mic->outputChannels(), artistPeak, 1.0f, n, 1);
        if (micGain != 0.0f)
            mixToMonitor(mic->outputChannels(), artistPeak, micGain, n);
    }
    if (instrumentOn && instrument && instrument->process())
        mixSource(instrument->outputChannels(), &peaks[size_t(Peak::Instrument)], instrumentGain,
                  instrument->channelCount(), drySend, 2);
    if (kiviOn && kivi && kivi->process())
        mixSource(kivi->outputChannels(), &peaks[size_t(Peak::Kivi)], kiviGain,
                  kivi->channelCount(), drySend, 2);

    // The reverb's result replaces the output, so talkback, metronome and studio audio have to be
    // added afterwards to stay dry.
    if (m_reverb) {
        m_reverb->process();
        out->copyFrom(m_reverb->outputBuffer(), -1, -1);
    }

    // Talkback: dry, after the effects, and only while the transport stands.
    if (mic && others && !dualMonoFirst && !transport->isPlaying() && mic->process()) {
        const int n = mic->channelCount();
        if (sendable)
            mixToSend(mic->outputChannels(), artistPeak, 1.0f, n, 1);
        if (micGain != 0.0f)
            mixToMonitor(mic->outputChannels(), artistPeak, micGain, n);
    }

    if (m_metronome && metronomeGain > 0.0f && m_metronome->process())
        mixToMonitor(m_metronome->outputChannels(), &peaks[size_t(Peak::Metronome)], metronomeGain,
                     m_metronome->channelCount());

    if (connected && sendable) {
        int studioChannels = 0;
        const int read
            = readStudio(m_studio.data(), sendChannels, position, frames, &studioChannels);
        // A short read adds nothing rather than a partly stale block.
        if (read == frames && studioChannels > 0 && studioChannels <= sendChannels)
            mixToMonitor(m_studio.data(), &peaks[size_t(Peak::Studio)], studioGain, studioChannels);
    }

    float masterPeak = 0.0f;
    for (int c = 0; c < channels; ++c) {
        float *samples = out->channel(c);
        for (int i = 0; i < frames; ++i) {
            samples[i] *= master;
            masterPeak = std::max(masterPeak, std::fabs(samples[i]));
        }
    }
    peaks[size_t(Peak::Master)] = masterPeak;

    // The finished output goes out at the block's own position. The dry buffers are stamped
    // earlier by the latency: at position 48000 with a latency of 512 they carry 47488.
    if (connected) {
        if (fxToNet)
            sendBlock(out->channels(), frames, channels, position);
        else if (sendable)
            // Relaxed: a lone figure, set inside the suspend bracket.
            sendBlock(m_send.data(), frames, sendChannels,
                      position - m_latency.load(std::memory_order_relaxed));
    }
    // Several blocks may pass before the GUI thread takes a peak; raisePeak keeps the loudest of
    // them.
    for (int p = 0; p < int(Peak::Count); ++p)
        raisePeak(Peak(p), peaks[p]);
    endProcess(true);
    return true;
}
