/*
 * Encodes planar float audio with libvorbis at a managed bit rate and wraps the packets in
 * records. open checks the settings, sets up the codec and sends the three headers to the receiver
 * it was given, while encode sends audio to the receiver passed with that call. m_previousGranule
 * runs through both and gives a packet its start and sample count. setBitrate works by reopening,
 * which begins a new stream with new headers.
 */
#include "net/codecs/hxvorbisencoder.h"

#include "net/codecs/iaudioencoderpacketreceiver.h"

#include <vorbis/vorbisenc.h>

#include <QtGlobal>

#include <cmath>
#include <cstring>

namespace {
// Must stay in ascending order: roundBitrate returns the first entry that is not below the
// request.
constexpr int ManagedRates[] = {48000, 64000, 96000, 128000, 192000, 256000, 320000};
constexpr int TopRate = 384000;
constexpr int MaxChannels = 255;
constexpr double MinSampleRate = 1.0;
constexpr double MaxSampleRate = 1e6;
} // namespace

HxVorbisEncoder::~HxVorbisEncoder()
{
    close();
}

int HxVorbisEncoder::roundBitrate(int bitrate)
{
    // 40000 gives 48000, 48000 stays as it is and 100000 gives 128000; anything above 320000 falls
    // through to TopRate.
    for (int rate : ManagedRates) {
        if (bitrate <= rate)
            return rate;
    }
    return TopRate;
}

bool HxVorbisEncoder::open(IAudioEncoderPacketReceiver *receiver, int channels, double sampleRate,
                           int bitrate, bool)
{
    // Releases a running codec before its state is overwritten, and means that a failure below
    // leaves the encoder closed.
    close();
    m_receiver = receiver;
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_previousGranule = 0;
    m_lastError = 0;
    // The rate may come from the network: NaN and infinities fail every comparison and
    // have no integer value for the codec.
    if (channels < 1 || channels > MaxChannels || !std::isfinite(sampleRate)
        || sampleRate < MinSampleRate || sampleRate > MaxSampleRate) {
        m_lastError = OV_EINVAL;
        return false;
    }
    m_bitrate = roundBitrate(bitrate);

    vorbis_info_init(&m_info);
    const long rate = long(m_bitrate);
    // One value for maximum, nominal and minimum keeps the rate constant. The fraction of the
    // sample rate is cut off, and the lower bound of 1.0 keeps the result from becoming 0.
    int result = vorbis_encode_setup_managed(&m_info, channels, long(sampleRate), rate, rate, rate);
    if (result == 0)
        result = vorbis_encode_setup_init(&m_info);
    if (result != 0) {
        // No managed rate at this sample rate: report it through the result, keep nothing.
        vorbis_info_clear(&m_info);
        m_info = vorbis_info{};
        m_lastError = result;
        return false;
    }
    vorbis_comment_init(&m_comment);
    vorbis_comment_add_tag(&m_comment, "ENCODER", "Hx");
    // The DSP state keeps a pointer to m_info and the block one to m_dsp, so these members must
    // stay in place until close.
    vorbis_analysis_init(&m_dsp, &m_info);
    vorbis_block_init(&m_dsp, &m_block);
    m_open = true;

    ogg_packet identification, comment, setup;
    vorbis_analysis_headerout(&m_dsp, &m_comment, &identification, &comment, &setup);
    // The decoder needs the headers in exactly this order. The packets point into memory owned by
    // the codec, and emitPacket copies them out at once.
    emitPacket(identification, IAudioEncoderPacketReceiver::CodecHeader, m_receiver);
    emitPacket(comment, IAudioEncoderPacketReceiver::CodecHeader, m_receiver);
    emitPacket(setup, IAudioEncoderPacketReceiver::CodecHeader, m_receiver);
    return true;
}

void HxVorbisEncoder::setBitrate(int bitrate)
{
    if (!m_open)
        return;
    const int clamped = qBound(minBitrate(), bitrate, maxBitrate());
    // 100000 and 120000 both round to 128000, so a change between them does not interrupt the
    // stream.
    if (roundBitrate(clamped) == m_bitrate)
        return;
    open(m_receiver, m_channels, m_sampleRate, clamped, true);
}

void HxVorbisEncoder::close()
{
    if (!m_open)
        return;
    m_open = false;
    // Undoes the setup in reverse; the info goes last because the DSP state refers to it.
    vorbis_block_clear(&m_block);
    vorbis_dsp_clear(&m_dsp);
    vorbis_comment_clear(&m_comment);
    vorbis_info_clear(&m_info);
    m_block = vorbis_block{};
    m_dsp = vorbis_dsp_state{};
    m_comment = vorbis_comment{};
    m_info = vorbis_info{};
}

void HxVorbisEncoder::encode(float **planes, int frames, IAudioEncoderPacketReceiver *receiver)
{
    // Zero frames must not reach vorbis_analysis_wrote, which takes 0 as the end of the stream.
    if (!m_open || !receiver || !planes || frames <= 0)
        return;
    float **buffer = vorbis_analysis_buffer(&m_dsp, frames);
    for (int channel = 0; channel < m_channels; ++channel) {
        // A null plane is encoded as silence, since the codec expects data for each channel.
        if (planes[channel])
            std::memcpy(buffer[channel], planes[channel], sizeof(float) * std::size_t(frames));
        else
            std::memset(buffer[channel], 0, sizeof(float) * std::size_t(frames));
    }
    vorbis_analysis_wrote(&m_dsp, frames);
    // The codec buffers samples until a block is full, so one call may emit no packet or several.
    while (vorbis_analysis_blockout(&m_dsp, &m_block) == 1) {
        // No packet is asked for here: under rate management, packets come out of the bitrate
        // engine below.
        vorbis_analysis(&m_block, nullptr);
        vorbis_bitrate_addblock(&m_block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&m_dsp, &packet) == 1)
            emitPacket(packet, IAudioEncoderPacketReceiver::Audio, receiver);
    }
}

void HxVorbisEncoder::emitPacket(const ogg_packet &packet, int kind,
                                 IAudioEncoderPacketReceiver *receiver)
{
    const std::int64_t granule = packet.granulepos;
    const std::int64_t start = m_previousGranule;
    // Advanced before the length check, so a dropped packet's samples are not added to the next
    // one. A packet ending at 1600 after one ending at 1024 starts at 1024 and has 576 samples.
    m_previousGranule = granule;
    if (!VorbisPacketRecord::isValidLength(packet.bytes)) {
        // It does not fit a record; writing it would overrun the buffer.
        ++m_droppedPackets;
        return;
    }
    VorbisPacketRecord head;
    head.length = std::int32_t(packet.bytes);
    head.beginOfStream = std::int32_t(packet.b_o_s);
    head.endOfStream = std::int32_t(packet.e_o_s);
    head.granulePosition = granule;
    head.packetNumber = packet.packetno;
    head.writeHeader(m_record.data());
    std::memcpy(m_record.data() + VorbisPacketRecord::HeaderSize, packet.packet,
                std::size_t(packet.bytes));
    // The next packet overwrites m_record, so a receiver has to copy what it wants to keep.
    if (receiver)
        receiver->receiveEncodedAudio(m_record.data(), VorbisPacketRecord::HeaderSize + head.length,
                                      start, int(granule - start), kind, false);
}
