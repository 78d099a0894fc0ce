/*
 * Lets a test drive HxAudioTimeBuffer by hand, with a clock it sets itself and samples that reveal
 * their stream position. Stream headers and time infos supply the positions, a RampBlock is
 * written in, a ReadBlock takes the output, and a MessageLog keeps what the buffer reports.
 */
#pragma once

#include "audio/transport/transporttimeinfo.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/playout/iaudiotimebuffermessagereceiver.h"
#include "net/records/audiopacket.h"

#include <QVector>

#include <atomic>
#include <vector>

// Counts the buffer's messages; called on the reading thread.
class MessageLog : public IAudioTimeBufferMessageReceiver
{
public:
    void timeBufferMessage(int code) override
    {
        // Other codes are dropped, since they would index past the four counters.
        if (code >= 0 && code < 4)
            counts[code].fetch_add(1);
    }
    void sampleRateMismatch(double localRate, double streamRate) override
    {
        this->localRate = localRate;
        this->streamRate = streamRate;
    }
    int count(int code) const { return counts[code].load(); }

    std::atomic<int> counts[4] = {};
    // Unlike the counters, the rates are not atomic; read them only when the reading thread cannot
    // be writing them.
    double localRate = 0.0;
    double streamRate = 0.0;
};

// A time buffer on a millisecond clock that the test moves.
class ClockedTimeBuffer : public HxAudioTimeBuffer
{
public:
    using HxAudioTimeBuffer::HxAudioTimeBuffer;
    std::int64_t now = 1000;

protected:
    std::int64_t milliseconds() const override { return now; }
};

inline AudioPacket streamHeader(qint64 referencePosition, quint32 referenceCounter, quint16 flags,
                                quint32 rate = 48000)
{
    AudioPacket header;
    // Keeps the low 32 bits, so a position of -1 becomes 4294967295.
    header.referencePosition = quint32(quint64(referencePosition));
    header.referenceCounter = referenceCounter;
    header.sampleRate = rate;
    header.transportFlags = flags;
    return header;
}

inline TransportTimeInfo timeAt(double position, quint32 flags, double rate = 48000.0)
{
    TransportTimeInfo info;
    info.samplePosition = position;
    info.sampleRate = rate;
    info.flags = TransportFlags::Always | flags;
    info.tempo = 120.0;
    return info;
}

// A stereo block whose left sample at stream position p is p + 1 and whose right sample is
// its negative, so every output sample tells where it came from.
struct RampBlock
{
    explicit RampBlock(int frames)
        : left(std::size_t(frames))
        , right(std::size_t(frames))
    {}
    float **at(std::uint32_t position)
    {
        for (std::size_t i = 0; i < left.size(); ++i) {
            // The + 1 keeps position 0 from looking like silence. Floats hold whole numbers
            // exactly only up to 16777216, so neighbouring samples beyond that can become equal.
            left[i] = float(position + i + 1);
            right[i] = -left[i];
        }
        return planes;
    }
    bool writeTo(HxAudioTimeBuffer &buffer, std::uint32_t position)
    {
        return buffer.write(at(position), 2, int(left.size()), position);
    }
    std::vector<float> left, right;
    // Points into this object's own vectors, so a copied block would still use the source's
    // samples. The vectors must stay declared first, because they are initialised in that order.
    float *planes[2] = {left.data(), right.data()};
};

// Output of one read.
struct ReadBlock
{
    // Starts at 7 so that samples the read leaves untouched do not pass for silence.
    explicit ReadBlock(int frames)
        : left(std::size_t(frames), 7.0f)
        , right(std::size_t(frames), 7.0f)
    {}
    int read(HxAudioTimeBuffer &buffer, const TransportTimeInfo *info)
    {
        int channels = 2;
        return buffer.read(info, planes, &channels, int(left.size()));
    }
    bool silent() const
    {
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (left[i] != 0.0f || right[i] != 0.0f)
                return false;
        }
        return true;
    }
    std::vector<float> left, right;
    float *planes[2] = {left.data(), right.data()};
};
