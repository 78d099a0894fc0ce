#pragma once

#include "net/codecs/hxaudiostreamdecoder.h"
#include "net/codecs/iaudioencoderpacketreceiver.h"
#include "net/records/vorbispacketrecord.h"

#include <QMutex>

#include <vorbis/codec.h>

#include <array>
#include <cstdint>
#include <vector>

// Vorbis decoder over a stream of packet records. Takes the three codec headers in-band, or
// falls back to headers built locally from the stream info (makeHeaders); reassembles records
// split across calls; reports packet-number gaps. Its calls are serialised by its own mutex.
class HxVorbisDecoder : public HxAudioStreamDecoder, public IAudioEncoderPacketReceiver
{
public:
    static constexpr int ReassemblyBytes = 60032;

    HxVorbisDecoder() = default;
    ~HxVorbisDecoder() override;
    Q_DISABLE_COPY_MOVE(HxVorbisDecoder)

    // Any thread. Always true.
    bool open() override;
    // Any thread.
    void close() override;
    // Socket thread. The bytes continue the record stream; position is the stream position
    // (granule) of the first decoded frame.
    void decode(const char *data, int length, int position,
                IAudioDecoderPacketReceiver *receiver) override;
    // Any thread. True once three headers were accepted.
    bool isReady() const override;

    // Socket thread. Builds and stores the three headers a sender with these settings emits;
    // streamFlag goes to the encoder's open.
    void makeHeaders(int channels, double sampleRate, int bitrate, bool streamFlag);
    int storedHeaderCount() const;

    // Keeps the first three codec-header records as copies.
    void receiveEncodedAudio(const unsigned char *record, int length, std::int64_t startGranule,
                             int samples, int kind, bool restart) override;

private:
    enum class Outcome { Accepted, Rejected };

    Outcome handleRecord(const unsigned char *record, int length, std::uint32_t *position,
                         IAudioDecoderPacketReceiver *receiver);
    bool feedHeader(const unsigned char *record);
    bool feedStoredHeaders();
    void restartHeaders();
    void synthesise(const unsigned char *record, std::uint32_t *position,
                    IAudioDecoderPacketReceiver *receiver);
    static ogg_packet packetOf(const unsigned char *record);

    mutable QMutex m_mutex;
    vorbis_info m_info{};
    vorbis_comment m_comment{};
    vorbis_dsp_state m_dsp{};
    vorbis_block m_block{};
    bool m_open = false;
    bool m_ready = false;
    int m_headersFed = 0;
    std::int64_t m_lastPacketNumber = 0;
    std::vector<std::vector<unsigned char>> m_storedHeaders;
    std::array<unsigned char, ReassemblyBytes> m_reassembly{};
    int m_fill = 0;
};
