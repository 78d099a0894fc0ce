#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// A double truncated toward zero into Int, clamped at Int's limits; NaN gives 0. Times,
// positions and time signatures may come from the studio or from long runs, and a plain
// conversion of a value outside Int's range is undefined.
template<typename Int> constexpr Int truncSaturated(double value)
{
    constexpr double lowest = double(std::numeric_limits<Int>::min());
    constexpr double highest = double(std::numeric_limits<Int>::max());
    if (std::isnan(value))
        return 0;
    if (value <= lowest)
        return std::numeric_limits<Int>::min();
    if (value >= highest)
        return std::numeric_limits<Int>::max();
    return Int(value);
}

// A sample count from a product of rate and time, truncated toward zero; 0 when the product
// is not finite or beyond any sensible count (a stream header or clock gone wrong), so it
// never reaches an integer conversion out of range.
inline std::int64_t wholeSamples(double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18)
        return 0;
    return std::int64_t(value);
}
