/*
 * Builds the table and does the 16-bit lookup; FillHypotTable has to run on a table before
 * FastDistance reads it.
 */
#include "render/fast_distance.h"

#include <cmath>

namespace ondula {

void FillHypotTable(HypotTable *table)
{
    for (int i = 0; i <= 256; ++i) {
        const double ratio = static_cast<double>(i) / 256.0;
        // Double precision matters: entry 2 lies just below a rounding tie.
        const double length = 16384.0 * std::sqrt(1.0 + ratio * ratio);
        table->entries[i] = static_cast<uint16_t>(length + 0.5);
    }
}

int32_t FastDistance(const HypotTable *table, int16_t dx, int16_t dy)
{
    const int32_t a = dx < 0 ? -int32_t{dx} : int32_t{dx};
    const int32_t b = dy < 0 ? -int32_t{dy} : int32_t{dy};
    const uint32_t big = static_cast<uint32_t>(a > b ? a : b);
    const uint32_t small = static_cast<uint32_t>(a > b ? b : a);
    if (big == 0)
        return 0;
    // Truncated, and 256 when both magnitudes are equal. Offsets 3 and 4 give index 192, entry
    // 20480 and a distance of 5.
    const uint32_t index = small * 256u / big;
    // At most 23170 * 32768: fits 32 bits.
    return static_cast<int32_t>((table->entries[index] * big) >> 14);
}

}  // namespace ondula
