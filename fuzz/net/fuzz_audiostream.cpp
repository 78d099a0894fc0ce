// The studio's audio as the receive side takes it: a run of media messages, each preceded by
// a 16-bit size. Stream infos build the decoder's local headers, audio packets give the time
// buffer their stream header and feed the decoder, whose output goes into the time buffer;
// a control byte per message moves the local transport and reads blocks out on the way.
#include "audio/transport/transporttimeinfo.h"
#include "net/codecs/hxvorbisdecoder.h"
#include "net/codecs/iaudiodecoderpacketreceiver.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/records/audiopacket.h"
#include "net/records/audiostreaminfo.h"
#include "net/records/mediapacketheader.h"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int BlockFrames = 256;
constexpr double LocalRate = 48000.0;

class Playout : public IAudioDecoderPacketReceiver
{
public:
    explicit Playout(HxAudioTimeBuffer *buffer)
        : m_buffer(buffer)
    {}
    void audioDecoded(float **planes, int channels, int frames, std::uint32_t position) override
    {
        if (channels <= 0 || frames <= 0)
            std::abort();
        m_buffer->write(planes, channels, frames, position);
    }
    void audioError(int) override {}

private:
    HxAudioTimeBuffer *m_buffer;
};

struct Fixture
{
    HxAudioTimeBuffer buffer{LocalRate, nullptr};
    Playout playout{&buffer};
    std::array<float, BlockFrames> left{};
    std::array<float, BlockFrames> right{};
    float sum = 0;
};

void readBlock(Fixture &fixture, TransportTimeInfo &info, bool withInfo)
{
    float *planes[2] = {fixture.left.data(), fixture.right.data()};
    int channels = 2;
    const int frames
        = fixture.buffer.read(withInfo ? &info : nullptr, planes, &channels, BlockFrames);
    if (frames < 0 || frames > BlockFrames || channels < 0 || channels > 2)
        std::abort();
    // Touch every sample handed out.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < BlockFrames; ++i)
            fixture.sum += planes[c][i];
    info.samplePosition += BlockFrames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Fixture fixture;
    fixture.buffer.reset();
    fixture.buffer.setSyncMode(false, false);
    HxVorbisDecoder decoder;
    decoder.open();
    TransportTimeInfo info;
    info.sampleRate = LocalRate;
    info.flags = TransportFlags::Always;

    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::size_t(data[at + 1]) | (std::size_t(data[at + 2]) << 8);
        at += 3;
        const std::size_t take = length < size - at ? length : size - at;
        const char *message = reinterpret_cast<const char *>(data + at);
        at += take;

        // Control bits: 0x01 transport synced, 0x02 playing, 0x04 read a block first,
        // 0x08 read without time info, 0x10 record follow.
        const bool synced = control & 0x01;
        fixture.buffer.setRecordFollow(control & 0x10);
        if (synced != fixture.buffer.isFollowing() && (control & 0x20))
            fixture.buffer.setSyncMode(synced, true);
        info.flags = TransportFlags::Always | ((control & 0x02) ? TransportFlags::Playing : 0);
        if (control & 0x04)
            readBlock(fixture, info, !(control & 0x08));

        MediaPacketHeader header;
        if (checkMediaPacket(message, qint64(take), &header) != 0)
            continue;
        if (header.length > take)
            std::abort();
        if (header.type == quint8(MediaPacketType::AudioStreamInfo)) {
            AudioStreamInfo stream;
            if (!AudioStreamInfo::read(message, header.length, &stream))
                std::abort();
            if (stream.codec == AudioPacket::VorbisCodec)
                decoder.makeHeaders(stream.channels, stream.sampleRate, int(stream.bitrate),
                                    stream.flags & 1);
        } else if (header.type == quint8(MediaPacketType::Audio)) {
            AudioPacket packet;
            if (!AudioPacket::read(message, header.length, &packet))
                std::abort();
            if (packet.codec != AudioPacket::VorbisCodec || packet.channels > 2)
                continue;
            if (packet.headerNumber == 0)
                fixture.buffer.takeStreamHeader(packet);
            else if (packet.headerNumber <= 3 && decoder.isReady()) {
                decoder.close();
                fixture.buffer.reset();
                decoder.open();
            }
            decoder.decode(message + AudioPacket::HeadSize, header.length - AudioPacket::HeadSize,
                           int(packet.startGranule), &fixture.playout);
        }
    }
    readBlock(fixture, info, true);
    decoder.close();
    return 0;
}
