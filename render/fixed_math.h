// Conversions between double and the integer widths of the render, and the
// wrapping 32-bit operations. A double that has no value in the target type
// (out of range, or NaN from a broken host value) has no defined conversion in
// C++, so the checked forms saturate and map NaN to 0.
#pragma once

#include <cstdint>
#include <limits>

#include "host/host_interface.h"
#include "host/interface_values.h"

namespace ondula {

constexpr double Pi = 3.141592653589793;  // the wave's pi, written out

inline int32_t TruncateToInt32(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

inline int64_t TruncateToInt64(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Rounding adds 0.5 to a non-negative value and -0.5 to a negative one, then
// truncates toward zero.
inline double RoundHalfAway(double value)
{
    return value >= 0.0 ? value + 0.5 : value - 0.5;
}

inline int32_t RoundToInt32(double value)
{
    return TruncateToInt32(RoundHalfAway(value));
}
inline int64_t RoundToInt64(double value)
{
    return TruncateToInt64(RoundHalfAway(value));
}

inline int32_t WrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t WrapSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t WrapShiftLeft16(int32_t a)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) << 16);
}

// Entry i plus the share f / 65536 of the step to entry i + 1, truncated
// toward zero (a step of -3 at f = 4096 adds nothing). The step is taken in
// 64 bits so that entries of opposite sign cannot wrap it.
//
// The product of the step (below 2^33) and f (below 2^16) is below 2^49, so
// the double product is exact and its truncated quotient by 65536 is the
// integer quotient, which rounds toward zero too.
inline int64_t Interpolate(const Fixed *table, int64_t i, int64_t f)
{
    const int64_t step = int64_t{table[i + 1]} - table[i];
    return table[i] + step * f / 65536;
}

}  // namespace ondula
