#pragma once

#include "net/codecs/hxvorbisdecoder.h"
#include "net/records/audiopacket.h"
#include "net/records/audiostreaminfo.h"
#include "net/records/vorbispacketrecord.h"
#include "vorbisfakes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vorbis/codec.h>

// The performer's audio as the studio takes it in: one transmission per stream info, with
// the audio packets that follow it.
struct ReceivedStream
{
    AudioStreamInfo info;
    QVector<QByteArray> audio;
};

// Media packets in the order received, split at each stream info. Audio before the first
// info belongs to no stream and is left out.
inline QVector<ReceivedStream> receivedStreams(const QVector<QByteArray> &packets)
{
    QVector<ReceivedStream> streams;
    for (const QByteArray &packet : packets) {
        const quint8 type = packet.size() > 1 ? quint8(packet[1]) : 0;
        if (type == quint8(MediaPacketType::AudioStreamInfo)) {
            ReceivedStream stream;
            if (AudioStreamInfo::read(packet.constData(), packet.size(), &stream.info))
                streams.append(stream);
        } else if (type == quint8(MediaPacketType::Audio) && !streams.isEmpty()) {
            streams.last().audio.append(packet);
        }
    }
    return streams;
}

// The rate each stream's info names, in order, as text for a readable comparison.
inline QStringList streamRates(const QVector<ReceivedStream> &streams)
{
    QStringList rates;
    for (const ReceivedStream &stream : streams)
        rates.append(QString::number(stream.info.sampleRate));
    return rates;
}

// The sample rate a Vorbis identification header names, as a decoder reads it; 0 when the
// audio packet does not carry one.
inline long identifiedRate(const QByteArray &audioPacket)
{
    constexpr int RecordAt = AudioPacket::HeadSize;
    VorbisPacketRecord record;
    const auto *bytes = reinterpret_cast<const unsigned char *>(audioPacket.constData());
    if (audioPacket.size() < RecordAt
        || VorbisPacketRecord::readHeader(bytes + RecordAt, audioPacket.size() - RecordAt, &record)
               != VorbisPacketRecord::ReadStatus::Ok
        || RecordAt + VorbisPacketRecord::HeaderSize + record.length > audioPacket.size())
        return 0;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char *>(bytes + RecordAt + VorbisPacketRecord::HeaderSize);
    packet.bytes = record.length;
    packet.b_o_s = 1;
    const long rate = vorbis_synthesis_headerin(&info, &comment, &packet) == 0 ? info.rate : 0;
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return rate;
}

// What makes a stream unreadable for the studio, or an empty text: it begins with the three
// codec headers, and the stream info, the identification header and every audio packet
// name the same sample rate.
inline QString streamFault(const ReceivedStream &stream)
{
    const double rate = stream.info.sampleRate;
    if (stream.audio.size() < 3)
        return QStringLiteral("a stream at %1 Hz without its codec headers").arg(rate);
    for (int i = 0; i < stream.audio.size(); ++i) {
        AudioPacket head;
        const QByteArray &packet = stream.audio[i];
        if (!AudioPacket::read(packet.constData(), packet.size(), &head))
            return QStringLiteral("unreadable audio packet %1").arg(i);
        if (head.headerNumber != (i < 3 ? i + 1 : 0))
            return QStringLiteral("packet %1 is header %2").arg(i).arg(head.headerNumber);
        if (double(head.sampleRate) != rate)
            return QStringLiteral("packet %1 says %2 Hz in a stream at %3 Hz")
                .arg(i)
                .arg(head.sampleRate)
                .arg(rate);
    }
    const long identified = identifiedRate(stream.audio.first());
    if (double(identified) != rate)
        return QStringLiteral("codec header of %1 Hz in a stream at %2 Hz")
            .arg(identified)
            .arg(rate);
    return QString();
}

// The stream decoded as the studio does, channel 0 at the stream's granule positions.
inline AudioSink decodedStream(const ReceivedStream &stream)
{
    AudioSink sink;
    HxVorbisDecoder decoder;
    decoder.open();
    for (const QByteArray &packet : stream.audio) {
        AudioPacket head;
        if (!AudioPacket::read(packet.constData(), packet.size(), &head))
            continue;
        decoder.decode(packet.constData() + AudioPacket::HeadSize,
                       packet.size() - AudioPacket::HeadSize, int(head.startGranule), &sink);
    }
    decoder.close();
    return sink;
}

// The frequency of a steady tone in samples played at rate: rising zero crossings per second
// over the samples from `from` on.
inline double toneFrequency(const std::vector<float> &samples, int from, double rate)
{
    int crossings = 0;
    int first = -1;
    int last = -1;
    for (std::size_t n = std::size_t(std::max(from, 1)); n < samples.size(); ++n) {
        if (samples[n - 1] < 0.0f && samples[n] >= 0.0f) {
            if (first < 0)
                first = int(n);
            else
                ++crossings;
            last = int(n);
        }
    }
    return crossings > 0 ? crossings * rate / double(last - first) : 0.0;
}
