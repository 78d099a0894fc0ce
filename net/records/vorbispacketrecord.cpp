/*
 * Converts the head of a Vorbis packet record to bytes and back through four little-endian
 * helpers. Neither direction touches the packet bytes behind the head.
 */
#include "net/records/vorbispacketrecord.h"

namespace {

// Shifting out the bytes gives the same layout on any host: 513 becomes 01 02 00 00.
void put32(unsigned char *out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

void put64(unsigned char *out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t get32(const unsigned char *in)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

std::uint64_t get64(const unsigned char *in)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

} // namespace

void VorbisPacketRecord::writeHeader(unsigned char *out) const
{
    put32(out + 0, std::uint32_t(length));
    put32(out + 4, std::uint32_t(beginOfStream));
    put32(out + 8, std::uint32_t(endOfStream));
    // Bytes 12 to 15 are filled so the head carries no leftover memory; readHeader skips them.
    put32(out + 12, 0);
    put64(out + 16, std::uint64_t(granulePosition));
    put64(out + 24, std::uint64_t(packetNumber));
}

std::int32_t VorbisPacketRecord::peekLength(const unsigned char *in)
{
    return std::int32_t(get32(in));
}

VorbisPacketRecord::ReadStatus
VorbisPacketRecord::readHeader(const unsigned char *in, int available, VorbisPacketRecord *out)
{
    if (!in || available < 4)
        return ReadStatus::TooShort;
    const std::int32_t packetLength = peekLength(in);
    // The length is judged before the full head is there, so 4 bytes are enough to report
    // BadLength. Once it passes, TooShort below means only that more bytes are needed, and out is
    // still unwritten.
    if (!isValidLength(packetLength))
        return ReadStatus::BadLength;
    if (available < HeaderSize)
        return ReadStatus::TooShort;
    out->length = packetLength;
    out->beginOfStream = std::int32_t(get32(in + 4));
    out->endOfStream = std::int32_t(get32(in + 8));
    out->granulePosition = std::int64_t(get64(in + 16));
    out->packetNumber = std::int64_t(get64(in + 24));
    return ReadStatus::Ok;
}
