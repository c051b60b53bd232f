// The interface's numbers as the effect's arithmetic reads them: a Fixed is
// a count of 2^-16, a Ratio the quotient of its two integers. The render and
// the frame setup read them through these, so both see the same doubles.
#pragma once

#include "host/host_interface.h"

namespace ondula {

constexpr double FixedScale = 0x1p-16;  // one Fixed unit: "/ 65536" as an exact multiplication

inline double FixedValue(Fixed value)
{
    return static_cast<double>(value) * FixedScale;
}

inline double RatioValue(const Ratio &ratio)
{
    return static_cast<double>(ratio.num) / static_cast<double>(ratio.den);
}

}  // namespace ondula
