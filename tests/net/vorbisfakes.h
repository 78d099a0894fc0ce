/*
 * Feeds a known signal to the Vorbis encoder and keeps what comes back. Encoded records are stored
 * with their start and sample count, so a test can reorder, drop or renumber them before decoding.
 * Decoded audio is laid out on a timeline by its stated position, which makes gaps and shifts
 * visible.
 */
#pragma once

#include "net/codecs/hxvorbisencoder.h"
#include "net/codecs/iaudiodecoderpacketreceiver.h"
#include "net/codecs/iaudioencoderpacketreceiver.h"

#include <QByteArray>
#include <QVector>

#include <cmath>
#include <cstring>
#include <vector>

struct EncodedRecord
{
    QByteArray bytes;
    qint64 startGranule = 0;
    int samples = 0;
    int kind = 0;
};

class RecordSink : public IAudioEncoderPacketReceiver
{
public:
    void receiveEncodedAudio(const unsigned char *record, int length, std::int64_t startGranule,
                             int samples, int kind, bool) override
    {
        records.append({QByteArray(reinterpret_cast<const char *>(record), length), startGranule,
                        samples, kind});
    }
    QVector<EncodedRecord> records;
};

// Collects decoded audio of channel 0 at the positions the decoder states.
class AudioSink : public IAudioDecoderPacketReceiver
{
public:
    void audioDecoded(float **planes, int channels, int frames, std::uint32_t position) override
    {
        this->channels = channels;
        // Grows only as far as this block reaches, filling gaps with silence: 256 frames at
        // position 512 in an empty sink give 768 samples, the first 512 zero. Widening before the
        // addition keeps a high position from wrapping in 32 bits.
        if (samples.size() < std::size_t(position) + std::size_t(frames))
            samples.resize(std::size_t(position) + std::size_t(frames), 0.0f);
        std::memcpy(samples.data() + position, planes[0], sizeof(float) * std::size_t(frames));
        // Counts delivered frames, overlaps included, so it can differ from samples.size().
        totalFrames += frames;
    }
    void audioError(int code) override { errors.append(code); }
    std::vector<float> samples;
    QVector<int> errors;
    int channels = 0;
    int totalFrames = 0;
};

// Stereo test signal in 256-frame blocks: a quiet tone and one click at clickAt.
inline void encodeSignal(HxVorbisEncoder &encoder, RecordSink &sink, int frames, int clickAt)
{
    constexpr int Block = 256;
    std::vector<float> left(Block), right(Block);
    float *planes[2] = {left.data(), right.data()};
    // Only whole blocks are sent, so 1000 frames become 1024.
    for (int start = 0; start < frames; start += Block) {
        for (int i = 0; i < Block; ++i) {
            // The index runs on across blocks, which keeps the tone's phase continuous; a clickAt
            // outside the signal leaves the pure tone.
            const int n = start + i;
            const float tone = 0.05f * float(std::sin(2.0 * M_PI * 440.0 * n / 48000.0));
            left[std::size_t(i)] = right[std::size_t(i)] = n == clickAt ? 0.9f : tone;
        }
        encoder.encode(planes, Block, &sink);
    }
}

inline void setPacketNumber(QByteArray &record, qint64 number)
{
    // Writes the number low byte first into bytes 24 to 31, so 258 becomes 02 01 and six zeros.
    // The record must already hold 32 bytes.
    for (int i = 0; i < 8; ++i)
        record[24 + i] = char((quint64(number) >> (8 * i)) & 0xff);
}
