#pragma once

#include <cstdint>

// How one driver channel lays out its samples: the container width, where the significant
// bits sit inside it, byte order and whether the samples are IEEE floats.
struct AsioSampleFormat
{
    int containerBits = 0; // 16, 24 or 32; bytes per sample = containerBits / 8
    int shift = 0;         // left shift that brings the sample to the top of a 32-bit word
    bool byteSwap = false; // big-endian samples on this little-endian host
    bool isFloat = false;  // 32-bit IEEE float samples
};

namespace AsioSampleScale {
// A 32-bit word v stands for v / 2147483647, so the largest positive word reads exactly 1.0.
constexpr double wordToFloat = 1.0 / 2147483647.0;
// Floats are written as x * (2^31 - 256) after clipping, which keeps 1.0 inside the range
// of every container even after float rounding.
constexpr double floatToWord = 2147483392.0;
// The 16-bit path scales and rounds on its own.
constexpr float floatTo16 = 32767.0f;
} // namespace AsioSampleScale

// Any thread. Fills format for an accepted sample type id; false (format untouched) for any
// other, among them 64-bit floats and the DSD types.
bool asioSampleFormatOf(AsioSampleFormat &format, int asioType);

// Any thread; wait-free. One channel's half-buffer of `frames` samples in the driver's type
// to floats. Big-endian samples are swapped while they are read; the source is never
// written. Source and destination must not overlap. A format not filled by
// asioSampleFormatOf gives silence.
void asioToFloat(const AsioSampleFormat &format, const void *source, float *destination,
                 int frames);
// Any thread; wait-free. The way back: floats clipped to +/-1.0 (NaN reads as 0) and
// written in the driver's type and byte order. The floats are never written. Source and
// destination must not overlap. A format not filled by asioSampleFormatOf writes nothing.
void floatToAsio(const AsioSampleFormat &format, const float *source, void *destination,
                 int frames);

// The single steps of the conversions, for callers that work on raw words. Each writes
// count results to destination; destination may be the source itself (in place), any other
// overlap is not allowed. A count of 0 or less writes nothing.

// Any thread; wait-free. Each float as the graph's 32-bit word (asioFloatToWord).
void asioFloatToInt32(const float *source, std::int32_t *destination, int count);
// Any thread; wait-free. Reverses the byte order of each sample: width 2 exchanges the two
// bytes, 3 exchanges bytes 0 and 2, 4 reverses all four; any other width writes nothing.
void asioSwapBytes(const void *source, void *destination, int bytesPerSample, int count);
// Any thread; wait-free. Each little-endian signed 16-bit sample as a 32-bit word with the
// sample in its upper 16 bits.
void asioExpand16To32(const void *source, std::int32_t *destination, int count);
// Any thread; wait-free. Each packed little-endian 3-byte sample (b0, b1, b2) as the 32-bit
// word b2 << 24 | b1 << 16 | b0 << 8.
void asioExpand24To32(const void *source, std::int32_t *destination, int count);

// Any thread. One float as the graph's 32-bit word: clipped to +/-1.0, NaN as 0, scaled by
// floatToWord and truncated toward zero.
inline std::int32_t asioFloatToWord(float x)
{
    // Comparisons with NaN are false, so a NaN falls through both clips; the last select
    // turns it into silence instead of an undefined integer conversion.
    float clipped = x > 1.0f ? 1.0f : x;
    clipped = clipped < -1.0f ? -1.0f : clipped;
    clipped = x == x ? clipped : 0.0f;
    return static_cast<std::int32_t>(static_cast<double>(clipped) * AsioSampleScale::floatToWord);
}

// Any thread. The graph's 32-bit word as a float.
inline float asioWordToFloat(std::int32_t word)
{
    return static_cast<float>(static_cast<double>(word) * AsioSampleScale::wordToFloat);
}

// Any thread. One float as a 16-bit sample: scaled by 32767, rounded half away from zero,
// clipped to +/-32767; NaN as 0.
inline std::int16_t asioFloatTo16(float x)
{
    float y = x * AsioSampleScale::floatTo16;
    y = y > 0.0f ? y + 0.5f : y - 0.5f;
    y = y > 32767.0f ? 32767.0f : y;
    y = y < -32767.0f ? -32767.0f : y;
    y = x == x ? y : 0.0f;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(y));
}
