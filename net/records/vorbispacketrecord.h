#pragma once

#include <cstdint>

// One Vorbis packet as it travels: a 32-byte little-endian head (length, beginning and end of
// stream, 4 zero bytes, granule position, packet number) followed by the packet bytes.
struct VorbisPacketRecord
{
    static constexpr int HeaderSize = 32;
    static constexpr int MaxPacketBytes = 30000;
    static constexpr int MaxRecordBytes = HeaderSize + MaxPacketBytes;

    enum class ReadStatus { Ok, TooShort, BadLength };

    std::int32_t length = 0;
    std::int32_t beginOfStream = 0;
    std::int32_t endOfStream = 0;
    std::int64_t granulePosition = 0;
    std::int64_t packetNumber = 0;

    // Writes the 32-byte head to out.
    void writeHeader(unsigned char *out) const;
    // Reads the head from the available bytes. TooShort: fewer than 4 bytes, or a valid length
    // but fewer than 32; BadLength: the length is not 1..MaxPacketBytes (nothing else read).
    static ReadStatus readHeader(const unsigned char *in, int available, VorbisPacketRecord *out);
    // The length field alone; needs 4 bytes.
    static std::int32_t peekLength(const unsigned char *in);
    static bool isValidLength(std::int64_t length)
    {
        return length >= 1 && length <= MaxPacketBytes;
    }
};
