#pragma once

#include "net/codecs/hxvpxencoder.h"
#include "net/connection/hxaudiotransmit.h"
#include "net/connection/hxvideopacketbuilder.h"
#include "net/records/audiopacket.h"
#include "tests/shared/mediasinkfake.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <vector>

// What a studio sends, made by the program's own encoders: the packets a FakeStudio then
// sends as they are.

// A tone of frames samples stamped from start on, in 256-frame blocks at 48 kHz, as the
// studio's transmitter encodes it; every packet carries transportFlags (the studio's
// transport state). Empty when the encoder did not finish within waitMs.
inline QVector<QByteArray> studioAudio(std::int64_t start, int frames, quint16 transportFlags,
                                       int waitMs)
{
    constexpr int Block = 256;
    constexpr double Rate = 48000.0;
    // Silence behind the tone pushes its last packets out of the encoder.
    constexpr int Flush = 16384;
    MediaSinkFake sink;
    HxAudioTransmit transmit(&sink);
    transmit.setAudioFormat(Block, Rate);
    transmit.setActive(true);
    std::vector<float> left(Block), right(Block);
    float *planes[2] = {left.data(), right.data()};
    for (int offset = 0; offset < frames + Flush; offset += Block) {
        for (int i = 0; i < Block; ++i) {
            const int n = offset + i;
            left[std::size_t(i)]
                = n < frames ? 0.2f * float(std::sin(2.0 * M_PI * 440.0 * n / Rate)) : 0.0f;
            right[std::size_t(i)] = left[std::size_t(i)];
        }
        if (!pushUntilTaken(transmit, planes, Block, start + offset))
            return {};
    }
    QElapsedTimer waited;
    waited.start();
    while (sink.lastAudioGranule() < quint32(frames + 4096)) {
        if (waited.hasExpired(waitMs))
            return {};
        QTest::qWait(10);
    }
    transmit.setActive(false);
    QVector<QByteArray> packets = sink.packetsOfType(MediaPacketType::Audio);
    for (QByteArray &packet : packets) {
        AudioPacket head;
        if (!AudioPacket::read(packet.constData(), packet.size(), &head))
            return {};
        head.transportFlags = transportFlags;
        head.writeHead(packet.data());
    }
    return packets;
}

// Three VP8 pictures of 160 x 120 as the studio's camera sends them.
inline QVector<QByteArray> studioVideo()
{
    MediaSinkFake sink;
    HxVideoPacketBuilder builder(&sink);
    builder.setPicture(160, 120, 18);
    HxVpxEncoder encoder;
    encoder.configure(&builder, 160, 120, 18, 256000, false);
    if (!encoder.isOpen())
        return {};
    QImage picture(160, 120, QImage::Format_RGB888);
    for (int i = 0; i < 3; ++i) {
        picture.fill(QColor(40, 60 * i, 200));
        encoder.encodeImage(&picture, &builder);
    }
    return sink.packetsOfType(MediaPacketType::Video);
}
