#pragma once

#include <cstddef>
#include <cstdint>

// The transport at one instant, as the media senders stamp it into their packets and the
// receive side follows it. Held in memory only; the wire carries single fields of it.
struct TransportTimeInfo
{
    double samplePosition = 0.0; // the clock's, not cycle-mapped
    double sampleRate = 0.0;
    double systemTime = 0.0; // seconds
    double quarterPosition = 0.0;
    double tempo = 0.0;
    double barStartQuarters = 0.0;
    double cycleStartQuarters = 0.0;
    double cycleEndQuarters = 0.0;
    std::int32_t timeSignatureNumerator = 0;
    std::int32_t timeSignatureDenominator = 0;
    std::int32_t timecodeOffset = 0;
    std::int32_t timecodeFrameRate = 0;
    std::int32_t clockOffset = 0;
    std::uint32_t flags = 0;
};

static_assert(sizeof(TransportTimeInfo) == 88, "eight doubles and six 32-bit fields");
static_assert(offsetof(TransportTimeInfo, flags) == 84, "flags close the record");

namespace TransportFlags {
// Set in every record.
inline constexpr std::uint32_t Always = 0x7700;
// The playing state differs from the one the previous record reported.
inline constexpr std::uint32_t PlayingChanged = 0x01;
inline constexpr std::uint32_t Playing = 0x02;
inline constexpr std::uint32_t Cycle = 0x04;
inline constexpr std::uint32_t Record = 0x08;
// The frame rate code of every record.
inline constexpr std::int32_t TimecodeFrameRate = 2;
} // namespace TransportFlags
