#include "audio/driver/asiosampleformat.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Every conversion is one plain loop over contiguous samples, chosen once per call, so the
// compiler can vectorise it: the format decides the loop, never a branch inside it. Samples
// are read and written through memcpy, which is free for the compiler and safe for unaligned
// containers. Big-endian samples are swapped on their way through the loop: the driver's
// buffer is the driver's, and the float array belongs to the graph.

namespace {

constexpr std::uint16_t swap16(std::uint16_t v)
{
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

// 32-bit words are swapped as two swapped halves: GCC turns the one-step form into a
// byte-swap instruction that plain SSE2 cannot vectorise.
template<bool Swap> std::uint32_t load32(const std::uint8_t *source, int i)
{
    if (!Swap) {
        std::uint32_t v;
        std::memcpy(&v, source + 4 * i, 4);
        return v;
    }
    std::uint16_t high, low;
    std::memcpy(&high, source + 4 * i, 2);
    std::memcpy(&low, source + 4 * i + 2, 2);
    return std::uint32_t(swap16(high)) << 16 | swap16(low);
}

template<bool Swap> void store32(std::uint8_t *destination, int i, std::uint32_t v)
{
    if (!Swap) {
        std::memcpy(destination + 4 * i, &v, 4);
        return;
    }
    const std::uint16_t high = swap16(static_cast<std::uint16_t>(v >> 16));
    const std::uint16_t low = swap16(static_cast<std::uint16_t>(v));
    std::memcpy(destination + 4 * i, &high, 2);
    std::memcpy(destination + 4 * i + 2, &low, 2);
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

template<typename Word>
void wordsToFloat(const std::uint8_t *source, float *destination, int frames, Word word)
{
    for (int i = 0; i < frames; ++i)
        destination[i] = asioWordToFloat(word(source, i));
}

// A word with at most 24 significant bits is exact as a float, and word / (2^31 - 1) lies
// within a hundredth of a float step of word / 2^31, which a float holds exactly. The plain
// float scaling therefore gives the same bits as the double division, at twice the speed.
constexpr float narrowStep = 1.0f / 2147483648.0f;

template<typename Word>
void narrowWordsToFloat(const std::uint8_t *source, float *destination, int frames, Word word)
{
    for (int i = 0; i < frames; ++i)
        destination[i] = static_cast<float>(word(source, i)) * narrowStep;
}

// A full byte swap, for the packed 24-bit loops, which stay scalar anyway.
constexpr std::uint32_t swap32(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Packed 24-bit samples are read as one unaligned 32-bit word each, the fourth byte belonging
// to the next sample and masked off; the last sample, whose fourth byte lies beyond the
// buffer, is read byte by byte.
template<bool Swap> void packed24ToFloat(const std::uint8_t *source, float *destination, int frames)
{
    const int whole = frames - 1;
    for (int i = 0; i < whole; ++i) {
        std::uint32_t v;
        std::memcpy(&v, source + 3 * i, 4);
        v = Swap ? swap32(v) & 0xFFFFFF00u : v << 8;
        destination[i] = static_cast<float>(static_cast<std::int32_t>(v)) * narrowStep;
    }
    destination[whole] = static_cast<float>(word24<Swap>(source, whole)) * narrowStep;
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
    // Each sample is stored as a 32-bit word whose fourth byte the next sample overwrites;
    // the last one is written byte by byte so nothing lands beyond the buffer.
    const int whole = frames - 1;
    for (int i = 0; i < whole; ++i) {
        const auto v = static_cast<std::uint32_t>(asioFloatToWord(source[i]));
        const std::uint32_t bytes = Swap ? swap32(v) : v >> 8;
        std::memcpy(destination + 3 * i, &bytes, 4);
    }
    // The top three bytes of the word, least significant first.
    const auto v = static_cast<std::uint32_t>(asioFloatToWord(source[whole]));
    std::uint8_t *p = destination + 3 * whole;
    p[Swap ? 2 : 0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[Swap ? 0 : 2] = static_cast<std::uint8_t>(v >> 24);
}

template<bool Swap>
void floatTo32(const float *source, std::uint8_t *destination, int frames, int shift)
{
    // Arithmetic shift: the sample keeps its sign in the low bits of the word.
    for (int i = 0; i < frames; ++i)
        store32<Swap>(destination, i,
                      static_cast<std::uint32_t>(asioFloatToWord(source[i]) >> shift));
}

#if defined(__x86_64__) || defined(__i386__)

// The exact conversion needs the product in double (a float product would round it), and
// plain SSE2 widens only two floats at a time. AVX2 widens eight per step in two halves, so
// the output path runs at the speed of a plain float conversion with the same bits: the clip
// is the scalar one (min/max give the bound for a NaN, which the order mask then clears),
// the product is exact in double, and the truncation is the same instruction's.
__attribute__((target("avx2"))) int floatTo32Avx2(const float *source, std::uint8_t *destination,
                                                  int frames, int shift, bool swap)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 minusOne = _mm256_set1_ps(-1.0f);
    const __m256d scale = _mm256_set1_pd(AsioSampleScale::floatToWord);
    const __m128i shiftCount = _mm_cvtsi32_si128(shift);
    // Reverses the four bytes of every 32-bit word, within each 128-bit lane.
    const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                             3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    constexpr int Step = 8;
    int i = 0;
    for (; i + Step <= frames; i += Step) {
        const __m256 x = _mm256_loadu_ps(source + i);
        const __m256 ordered = _mm256_cmp_ps(x, x, _CMP_ORD_Q);
        const __m256 clipped
            = _mm256_and_ps(_mm256_max_ps(_mm256_min_ps(x, one), minusOne), ordered);
        const __m256d low = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(clipped)), scale);
        const __m256d high
            = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(clipped, 1)), scale);
        __m256i words = _mm256_set_m128i(_mm256_cvttpd_epi32(high), _mm256_cvttpd_epi32(low));
        words = _mm256_sra_epi32(words, shiftCount);
        if (swap)
            words = _mm256_shuffle_epi8(words, reverse);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(destination + 4 * i), words);
    }
    return i;
}

// A read of the processor model the runtime filled in at start-up: no lock, no system call.
bool hasAvx2()
{
    return __builtin_cpu_supports("avx2");
}

#endif

void floatTo32Words(const float *source, std::uint8_t *destination, int frames, int shift,
                    bool swap)
{
    int done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2())
        done = floatTo32Avx2(source, destination, frames, shift, swap);
#endif
    // The rest, or everything on a processor without the wide path.
    swap ? floatTo32<true>(source + done, destination + 4 * done, frames - done, shift)
         : floatTo32<false>(source + done, destination + 4 * done, frames - done, shift);
}

// Floats pass bit for bit in both directions; only their byte order may change.
void swapCopy32(const std::uint8_t *source, std::uint8_t *destination, int frames)
{
    for (int i = 0; i < frames; ++i)
        store32<false>(destination, i, load32<true>(source, i));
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
        // A shifted sample must keep at most 24 significant bits for the float path.
        return format.shift == 0 || (format.shift >= 8 && format.shift <= 16);
    default:
        return false;
    }
}

} // namespace

bool asioSampleFormatOf(AsioSampleFormat &format, int asioType)
{
    // Types 0-11 are the big-endian twins of 16-27: the offset within the group names the
    // layout, the group the byte order.
    struct Layout
    {
        int containerBits;
        int shift;
        bool isFloat;
    };
    static constexpr Layout layouts[] = {
        {16, 0, false},  // 0: 16-bit integer
        {24, 0, false},  // 1: 24-bit packed integer
        {32, 0, false},  // 2: 32-bit integer
        {32, 0, true},   // 3: 32-bit float
        {0, 0, false},   // 4: 64-bit float, not accepted
        {0, 0, false},   // 5
        {0, 0, false},   // 6
        {0, 0, false},   // 7
        {32, 16, false}, // 8: 16 significant bits in a 32-bit word
        {32, 14, false}, // 9: 18 bits
        {32, 12, false}, // 10: 20 bits
        {32, 8, false},  // 11: 24 bits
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
    const bool swap = format.byteSwap;
    if (format.isFloat) {
        if (swap)
            swapCopy32(in, reinterpret_cast<std::uint8_t *>(destination), frames);
        else
            std::memcpy(destination, in, sizeof(float) * std::size_t(frames));
        return;
    }
    switch (format.containerBits) {
    case 16:
        if (swap)
            narrowWordsToFloat(in, destination, frames, word16<true>);
        else
            narrowWordsToFloat(in, destination, frames, word16<false>);
        break;
    case 24:
        swap ? packed24ToFloat<true>(in, destination, frames)
             : packed24ToFloat<false>(in, destination, frames);
        break;
    case 32:
        if (shift == 0) {
            if (swap)
                wordsToFloat(in, destination, frames, load32<true>);
            else
                wordsToFloat(in, destination, frames, load32<false>);
            break;
        }
        // A shifted sample has at most 24 significant bits left.
        if (swap)
            narrowWordsToFloat(in, destination, frames, [shift](const std::uint8_t *s, int i) {
                return static_cast<std::int32_t>(load32<true>(s, i) << shift);
            });
        else
            narrowWordsToFloat(in, destination, frames, [shift](const std::uint8_t *s, int i) {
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
    const bool swap = format.byteSwap;
    if (format.isFloat) {
        if (swap)
            swapCopy32(reinterpret_cast<const std::uint8_t *>(source), out, frames);
        else
            std::memcpy(out, source, sizeof(float) * std::size_t(frames));
        return;
    }
    switch (format.containerBits) {
    case 16:
        swap ? floatTo16<true>(source, out, frames) : floatTo16<false>(source, out, frames);
        break;
    case 24:
        swap ? floatTo24<true>(source, out, frames) : floatTo24<false>(source, out, frames);
        break;
    case 32:
        floatTo32Words(source, out, frames, format.shift, swap);
        break;
    }
}

void asioFloatToInt32(const float *source, std::int32_t *destination, int count)
{
    // Element by element, or eight at a time with each block read before it is written, so
    // the conversion may run in place.
    if (count > 0)
        floatTo32Words(source, reinterpret_cast<std::uint8_t *>(destination), count, 0, false);
}

void asioSwapBytes(const void *source, void *destination, int bytesPerSample, int count)
{
    const auto *in = static_cast<const std::uint8_t *>(source);
    auto *out = static_cast<std::uint8_t *>(destination);
    // Every sample is read whole before it is written, which keeps the in-place use safe.
    switch (bytesPerSample) {
    case 2:
        for (int i = 0; i < count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, in + 2 * i, 2);
            v = swap16(v);
            std::memcpy(out + 2 * i, &v, 2);
        }
        break;
    case 3:
        for (int i = 0; i < count; ++i) {
            const std::uint8_t first = in[3 * i];
            const std::uint8_t last = in[3 * i + 2];
            out[3 * i] = last;
            out[3 * i + 1] = in[3 * i + 1];
            out[3 * i + 2] = first;
        }
        break;
    case 4:
        if (count > 0)
            swapCopy32(in, out, count);
        break;
    default:
        break;
    }
}

// The words are wider than the samples: working from the last sample back, a word never
// covers a sample that is still to be read, so both expansions may run in place.

void asioExpand16To32(const void *source, std::int32_t *destination, int count)
{
    const auto *in = static_cast<const std::uint8_t *>(source);
    for (int i = count - 1; i >= 0; --i) {
        const std::int32_t word = word16<false>(in, i);
        std::memcpy(destination + i, &word, 4);
    }
}

void asioExpand24To32(const void *source, std::int32_t *destination, int count)
{
    const auto *in = static_cast<const std::uint8_t *>(source);
    for (int i = count - 1; i >= 0; --i) {
        const std::int32_t word = word24<false>(in, i);
        std::memcpy(destination + i, &word, 4);
    }
}
