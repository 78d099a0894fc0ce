#include "audio/asiosampleformat.h"

#include <cstring>

// Every conversion is one plain loop over contiguous samples, chosen once per call, so the
// compiler can vectorise it: the format decides the loop, never a branch inside it. Samples
// are read and written through memcpy, which is free for the compiler and safe for the
// unaligned 3-byte containers. Big-endian samples are swapped on their way through the loop:
// the driver's buffer is the driver's, and the float array belongs to the graph.

namespace {

constexpr std::uint16_t swap16(std::uint16_t v)
{
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

constexpr std::uint32_t swap32(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Driver samples in, the graph's 32-bit words out (the sample at the top of the word).

template<bool Swap> std::int32_t word16(const std::uint8_t *source, int i)
{
    std::uint16_t v;
    std::memcpy(&v, source + 2 * i, 2);
    if (Swap)
        v = swap16(v);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 16);
}

template<bool Swap> std::int32_t word24(const std::uint8_t *source, int i)
{
    const std::uint8_t *p = source + 3 * i;
    const std::uint32_t low = Swap ? p[2] : p[0];
    const std::uint32_t high = Swap ? p[0] : p[2];
    return static_cast<std::int32_t>(high << 24 | std::uint32_t(p[1]) << 16 | low << 8);
}

template<bool Swap> std::uint32_t load32(const std::uint8_t *source, int i)
{
    std::uint32_t v;
    std::memcpy(&v, source + 4 * i, 4);
    return Swap ? swap32(v) : v;
}

template<typename Word>
void wordsToFloat(const std::uint8_t *source, float *destination, int frames, Word word)
{
    for (int i = 0; i < frames; ++i)
        destination[i] = asioWordToFloat(word(source, i));
}

// Floats in, driver samples out.

template<bool Swap> void floatTo16(const float *source, std::uint8_t *destination, int frames)
{
    for (int i = 0; i < frames; ++i) {
        std::uint16_t v = static_cast<std::uint16_t>(asioFloatTo16(source[i]));
        if (Swap)
            v = swap16(v);
        std::memcpy(destination + 2 * i, &v, 2);
    }
}

template<bool Swap> void floatTo24(const float *source, std::uint8_t *destination, int frames)
{
    for (int i = 0; i < frames; ++i) {
        // The top three bytes of the word, least significant first.
        const std::uint32_t v = static_cast<std::uint32_t>(asioFloatToWord(source[i]));
        std::uint8_t *p = destination + 3 * i;
        p[Swap ? 2 : 0] = static_cast<std::uint8_t>(v >> 8);
        p[1] = static_cast<std::uint8_t>(v >> 16);
        p[Swap ? 0 : 2] = static_cast<std::uint8_t>(v >> 24);
    }
}

template<bool Swap>
void floatTo32(const float *source, std::uint8_t *destination, int frames, int shift)
{
    for (int i = 0; i < frames; ++i) {
        // Arithmetic shift: the sample keeps its sign in the low bits of the word.
        std::uint32_t v = static_cast<std::uint32_t>(asioFloatToWord(source[i]) >> shift);
        if (Swap)
            v = swap32(v);
        std::memcpy(destination + 4 * i, &v, 4);
    }
}

// Floats pass bit for bit in both directions; only their byte order may change.
void swapCopy32(const std::uint8_t *source, std::uint8_t *destination, int frames)
{
    for (int i = 0; i < frames; ++i) {
        const std::uint32_t v = load32<true>(source, i);
        std::memcpy(destination + 4 * i, &v, 4);
    }
}

bool isUsable(const AsioSampleFormat &format)
{
    if (format.isFloat)
        return format.containerBits == 32 && format.shift == 0;
    switch (format.containerBits) {
    case 16:
    case 24:
        return format.shift == 0;
    case 32:
        return format.shift >= 0 && format.shift < 32;
    default:
        return false;
    }
}

} // namespace

bool asioSampleFormatOf(AsioSampleFormat &format, int asioType)
{
    // Types 0-11 are the big-endian twins of 16-27; the low nibble names the layout.
    struct Layout
    {
        int containerBits;
        int shift;
        bool isFloat;
    };
    static constexpr Layout layouts[] = {
        {16, 0, false}, // 0: 16-bit integer
        {24, 0, false}, // 1: 24-bit packed integer
        {32, 0, false}, // 2: 32-bit integer
        {32, 0, true},  // 3: 32-bit float
        {0, 0, false},   {0, 0, false},   {0, 0, false},
        {0, 0, false},   {32, 16, false}, // 8: 16 significant bits in a 32-bit word
        {32, 14, false},                  // 9: 18 bits
        {32, 12, false},                  // 10: 20 bits
        {32, 8, false},                   // 11: 24 bits
    };
    constexpr int bigEndianBase = 0;
    constexpr int littleEndianBase = 16;
    constexpr int layoutCount = int(sizeof(layouts) / sizeof(layouts[0]));

    bool byteSwap;
    int index;
    if (asioType >= bigEndianBase && asioType < bigEndianBase + layoutCount) {
        byteSwap = true;
        index = asioType - bigEndianBase;
    } else if (asioType >= littleEndianBase && asioType < littleEndianBase + layoutCount) {
        byteSwap = false;
        index = asioType - littleEndianBase;
    } else {
        return false;
    }
    const Layout &layout = layouts[index];
    if (layout.containerBits == 0)
        return false;
    format.containerBits = layout.containerBits;
    format.shift = layout.shift;
    format.byteSwap = byteSwap;
    format.isFloat = layout.isFloat;
    return true;
}

void asioToFloat(const AsioSampleFormat &format, const void *source, float *destination, int frames)
{
    if (frames <= 0)
        return;
    if (!isUsable(format)) {
        std::memset(destination, 0, sizeof(float) * std::size_t(frames));
        return;
    }
    const auto *in = static_cast<const std::uint8_t *>(source);
    const int shift = format.shift;
    if (format.isFloat) {
        if (format.byteSwap)
            swapCopy32(in, reinterpret_cast<std::uint8_t *>(destination), frames);
        else
            std::memcpy(destination, in, sizeof(float) * std::size_t(frames));
        return;
    }
    switch (format.containerBits) {
    case 16:
        if (format.byteSwap)
            wordsToFloat(in, destination, frames, word16<true>);
        else
            wordsToFloat(in, destination, frames, word16<false>);
        break;
    case 24:
        if (format.byteSwap)
            wordsToFloat(in, destination, frames, word24<true>);
        else
            wordsToFloat(in, destination, frames, word24<false>);
        break;
    case 32:
        if (format.byteSwap)
            wordsToFloat(in, destination, frames, [shift](const std::uint8_t *s, int i) {
                return static_cast<std::int32_t>(load32<true>(s, i) << shift);
            });
        else
            wordsToFloat(in, destination, frames, [shift](const std::uint8_t *s, int i) {
                return static_cast<std::int32_t>(load32<false>(s, i) << shift);
            });
        break;
    }
}

void floatToAsio(const AsioSampleFormat &format, const float *source, void *destination, int frames)
{
    if (frames <= 0 || !isUsable(format))
        return;
    auto *out = static_cast<std::uint8_t *>(destination);
    if (format.isFloat) {
        if (format.byteSwap)
            swapCopy32(reinterpret_cast<const std::uint8_t *>(source), out, frames);
        else
            std::memcpy(out, source, sizeof(float) * std::size_t(frames));
        return;
    }
    switch (format.containerBits) {
    case 16:
        format.byteSwap ? floatTo16<true>(source, out, frames)
                        : floatTo16<false>(source, out, frames);
        break;
    case 24:
        format.byteSwap ? floatTo24<true>(source, out, frames)
                        : floatTo24<false>(source, out, frames);
        break;
    case 32:
        format.byteSwap ? floatTo32<true>(source, out, frames, format.shift)
                        : floatTo32<false>(source, out, frames, format.shift);
        break;
    }
}
