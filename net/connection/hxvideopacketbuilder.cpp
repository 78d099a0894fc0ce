/*
 * Turns each encoder callback into one packet: picture size and rate are remembered from
 * setPicture, position and flags are read from the transport at that moment, and the built bytes
 * go to the sink.
 */
#include "net/connection/hxvideopacketbuilder.h"

#include "audio/transport/hxtransport.h"
#include "audio/transport/transporttimeinfo.h"
#include "net/connection/ihxmediapacketsink.h"
#include "net/records/videopacket.h"

#include <algorithm>

HxVideoPacketBuilder::HxVideoPacketBuilder(IHxMediaPacketSink *sink)
    : m_sink(sink)
{}

void HxVideoPacketBuilder::setPicture(int width, int height, int frameRate)
{
    // Clamped to the packet's field widths so the casts in receiveEncodedVideo cannot wrap: a
    // width of 70000 is sent as 65535, not 4464.
    m_width = std::clamp(width, 0, 0xFFFF);
    m_height = std::clamp(height, 0, 0xFFFF);
    m_frameRate = std::clamp(frameRate, 0, 0xFF);
}

void HxVideoPacketBuilder::receiveEncodedVideo(const char *data, int size, int reserved1,
                                               int reserved2, int kind)
{
    (void)reserved1;
    (void)reserved2;
    TransportTimeInfo info;
    // Without a transport, info keeps its default-constructed values and the packet is still
    // built.
    if (HxTransport *transport = HxTransport::instance())
        info = transport->fillTimeInfo();
    VideoPacket packet;
    packet.position = VideoPacket::positionField(m_framePosition, info.samplePosition);
    packet.transportFlags = info.flags;
    packet.codec = VideoPacket::Vp8Codec;
    packet.frameRate = quint8(m_frameRate);
    packet.codecHeader = kind == IVideoEncoderPacketReceiver::CodecHeader ? 1 : 0;
    packet.width = quint16(m_width);
    packet.height = quint16(m_height);
    // Empty when the frame would pass the 16-bit length field.
    const QByteArray bytes = packet.build(data, size);
    if (bytes.isEmpty()) {
        m_droppedFrames.fetch_add(1);
        return;
    }
    if (m_sink)
        m_sink->queuePacket(bytes.constData(), bytes.size());
}
