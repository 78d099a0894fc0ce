/*
 * Converts blocks of 32-bit driver samples to floats and back. asioSampleFormatOf first maps a
 * type code to a format; both converters then look only at isFloat, copying floats unchanged and
 * scaling integers.
 */
#include "audio/asiosampleformat.h"

#include <cmath>
#include <cstdint>
#include <cstring>

bool asioSampleFormatOf(AsioSampleFormat &format, int asioType)
{
    format = AsioSampleFormat();
    if (asioType != 18 && asioType != 19)
        return false;
    format.containerBits = 32;
    format.isFloat = asioType == 19;
    return true;
}

void asioToFloat(const AsioSampleFormat &format, const void *source, float *destination, int frames)
{
    if (format.isFloat) {
        std::memcpy(destination, source, size_t(frames) * sizeof(float));
        return;
    }
    const std::int32_t *words = static_cast<const std::int32_t *>(source);
    for (int i = 0; i < frames; ++i)
        destination[i] = float(double(words[i]) * (1.0 / 2147483647.0));
}

void floatToAsio(const AsioSampleFormat &format, const float *source, void *destination, int frames)
{
    if (format.isFloat) {
        std::memcpy(destination, source, size_t(frames) * sizeof(float));
        return;
    }
    std::int32_t *words = static_cast<std::int32_t *>(destination);
    for (int i = 0; i < frames; ++i) {
        float x = source[i];
        // A NaN would slip through both comparisons of the clip below and has no defined integer
        // value.
        if (std::isnan(x))
            x = 0.0f;
        x = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
        // Full scale becomes 2147483392, or 2^31 - 256, so 1.0 and -1.0 both fit the word.
        words[i] = std::int32_t(double(x) * 2147483392.0);
    }
}
