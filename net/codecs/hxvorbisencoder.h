#pragma once

#include "net/codecs/hxaudiostreamencoder.h"
#include "net/records/vorbispacketrecord.h"

#include <vorbis/codec.h>

#include <array>
#include <cstdint>

// Vorbis encoder with a managed, constant bit rate (minimum = nominal = maximum). Emits each
// packet as a record: the three codec headers from open(), audio from encode(). One thread
// at a time.
class HxVorbisEncoder : public HxAudioStreamEncoder
{
public:
    HxVorbisEncoder() = default;
    ~HxVorbisEncoder() override;
    Q_DISABLE_COPY_MOVE(HxVorbisEncoder)

    // Rounds up to the next managed rate the codec offers: 48, 64, 96, 128, 192, 256, 320,
    // else 384 kbit/s.
    static int roundBitrate(int bitrate);

    // False when the codec accepts no managed rate for this channel count and sample rate
    // (stereo at 88.2 or 96 kHz, for one); lastError() then holds the codec's code.
    bool open(IAudioEncoderPacketReceiver *receiver, int channels, double sampleRate, int bitrate,
              bool streamFlag) override;
    // Clamped to minBitrate..maxBitrate; reopens when the rounded rate changes.
    void setBitrate(int bitrate) override;
    void encode(float **planes, int frames, IAudioEncoderPacketReceiver *receiver) override;
    void close() override;

    bool isOpen() const { return m_open; }
    // The rounded rate in use, bit/s.
    int bitrate() const { return m_bitrate; }
    int channels() const { return m_channels; }
    double sampleRate() const { return m_sampleRate; }
    // The codec's code of the last failed open, 0 after a successful one.
    int lastError() const { return m_lastError; }
    // Packets too long for a record, dropped.
    int droppedPackets() const { return m_droppedPackets; }

protected:
    // Wraps one codec packet into a record for the receiver; a packet too long for a record
    // is dropped and counted.
    void emitPacket(const ogg_packet &packet, int kind, IAudioEncoderPacketReceiver *receiver);

private:
    IAudioEncoderPacketReceiver *m_receiver = nullptr;
    double m_sampleRate = 48000.0;
    int m_channels = 2;
    int m_bitrate = 48000;
    std::int64_t m_previousGranule = 0;
    bool m_open = false;
    int m_lastError = 0;
    int m_droppedPackets = 0;
    vorbis_info m_info{};
    vorbis_comment m_comment{};
    vorbis_dsp_state m_dsp{};
    vorbis_block m_block{};
    std::array<unsigned char, VorbisPacketRecord::MaxRecordBytes> m_record{};
};
