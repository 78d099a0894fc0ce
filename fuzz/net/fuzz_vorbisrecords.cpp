// Feeds arbitrary bytes to the Vorbis record reader in pieces of varying size, so record
// framing, reassembly across calls, header acceptance and the stored-header fallback all see
// hostile input.
#include "net/codecs/hxvorbisdecoder.h"
#include "net/codecs/iaudiodecoderpacketreceiver.h"

#include <cstddef>
#include <cstdint>

namespace {

class NullSink : public IAudioDecoderPacketReceiver
{
public:
    void audioDecoded(float **planes, int channels, int frames, std::uint32_t) override
    {
        // Touch every sample the decoder hands out.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                sum += planes[c][i];
    }
    void audioError(int) override { ++errors; }
    float sum = 0;
    int errors = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: piece sizes; second: whether locally built headers stand by.
    std::uint32_t state = data[0] | 1u;
    const bool storedHeaders = data[1] & 1;
    data += 2;
    size -= 2;

    static HxVorbisDecoder *withHeaders = [] {
        auto *decoder = new HxVorbisDecoder;
        decoder->makeHeaders(2, 48000.0, 128000, true);
        return decoder;
    }();
    HxVorbisDecoder plain;
    HxVorbisDecoder &decoder = storedHeaders ? *withHeaders : plain;
    decoder.open();
    NullSink sink;
    std::size_t offset = 0;
    while (offset < size) {
        state = state * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(size - offset, 1 + (state >> 16) % 4096);
        decoder.decode(reinterpret_cast<const char *>(data + offset), int(piece), int(offset),
                       &sink);
        offset += piece;
    }
    decoder.close();
    return 0;
}
