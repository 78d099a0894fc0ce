// The studio's video as the receive side takes it: a run of media messages, each preceded by
// a control byte and a 16-bit size. Codec-header packets are decoded at once, data packets go
// into the video time buffer, and whatever the buffer finds due at the moving transport
// position is decoded as the decode thread would.
#include "audio/transport/transporttimeinfo.h"
#include "net/codecs/hxvpxdecoder.h"
#include "net/codecs/ivideodecoderpacketreceiver.h"
#include "net/codecs/yuvframe.h"
#include "net/playout/hxvideotimebuffer.h"
#include "net/records/mediapacketheader.h"
#include "net/records/videopacket.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr int Window = 256;
// What the decode thread takes in one wake-up at most.
constexpr int MaxTakes = 25;

class Pictures : public IVideoDecoderPacketReceiver
{
public:
    void rgbFrameDecoded(const uchar *rgb, int width, int height) override
    {
        check(width, height);
        sum += rgb[0] + rgb[width * height * 3 - 1];
    }
    void yuvFrameDecoded(YuvFrame *, int width, int height) override { check(width, height); }
    void videoDecodeError(int) override {}
    unsigned sum = 0;

private:
    static void check(int width, int height)
    {
        if (width <= 0 || height <= 0 || width > HxVpxDecoder::MaxSide
            || height > HxVpxDecoder::MaxSide)
            std::abort();
    }
};

struct Fixture
{
    HxVideoTimeBuffer buffer;
    HxVpxDecoder decoder;
    Pictures pictures;
    Fixture() { decoder.open(); }
};

void decodeDue(Fixture &fixture, const TransportTimeInfo &info)
{
    for (int i = 0; i < MaxTakes; ++i) {
        int length = -1;
        const char *frame = fixture.buffer.takeDue(&info, Window, &length);
        if (!frame)
            return;
        if (length <= 0 || length > MediaPacketHeader::MaxPacket - VideoPacket::HeadSize)
            std::abort();
        fixture.decoder.decode(frame, length, int(info.samplePosition), &fixture.pictures);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Fixture fixture;
    fixture.decoder.open();
    fixture.buffer.setSyncMode(size > 0 && (data[0] & 0x80));
    TransportTimeInfo info;
    info.sampleRate = 48000.0;

    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::size_t(data[at + 1]) | (std::size_t(data[at + 2]) << 8);
        at += 3;
        const std::size_t take = length < size - at ? length : size - at;
        const char *message = reinterpret_cast<const char *>(data + at);
        at += take;

        // Control bits: 0x01 playing, 0x02 take what is due first, 0x0C how far the transport
        // moves, 0x10 change the sample rate, 0x20 change the delay.
        info.flags = TransportFlags::Always | ((control & 0x01) ? TransportFlags::Playing : 0);
        info.samplePosition += double((control >> 2) & 0x03) * 4096.0;
        if (control & 0x10)
            fixture.buffer.setSampleRate((control & 0x40) ? 44100.0 : 48000.0);
        if (control & 0x20)
            fixture.buffer.setDelay((control & 0x40) ? 0.5 : 0.125);
        if (control & 0x02)
            decodeDue(fixture, info);

        MediaPacketHeader header;
        if (checkMediaPacket(message, qint64(take), &header) != 0
            || header.type != quint8(MediaPacketType::Video))
            continue;
        VideoPacket video;
        if (!VideoPacket::read(message, header.length, &video))
            std::abort();
        if (video.codec != VideoPacket::Vp8Codec)
            continue;
        if (video.codecHeader != 0)
            fixture.decoder.decode(message + VideoPacket::HeadSize,
                                   header.length - VideoPacket::HeadSize, 0, &fixture.pictures);
        else
            fixture.buffer.put(message, header.length);
    }
    decodeDue(fixture, info);
    fixture.buffer.reset();
    return 0;
}
