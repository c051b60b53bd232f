// The distance of an offset without a square root: the smaller magnitude over
// the larger one indexes a table of sqrt(1 + r^2), which then scales the
// larger magnitude. Operands and result count sixteenths of a pixel.
#pragma once

#include <cstdint>

namespace ondula {

// Entry i is 16384 * sqrt(1 + (i / 256)^2), rounded: 14 fraction bits.
struct HypotTable {
    uint16_t entries[257];
};

void FillHypotTable(HypotTable *table);

// The 16-bit form. Magnitudes are taken in 32 bits, so -32768 counts as
// 32768 and the index stays within the table.
int32_t FastDistance(const HypotTable *table, int16_t dx, int16_t dy);

// The same approximation for offsets of any 32-bit size. It gives exactly
// what the 16-bit form gives wherever both apply; past 16 bits the index and
// the product are formed in 64 bits. Inline: the pixel functions call it for
// every pixel of the wave's square.
inline int64_t FastDistanceWide(const HypotTable *table, int32_t dx, int32_t dy)
{
    // Magnitudes without a branch: the sign mask flips and corrects.
    const uint32_t sx = static_cast<uint32_t>(dx >> 31), sy = static_cast<uint32_t>(dy >> 31);
    const uint32_t a = (static_cast<uint32_t>(dx) ^ sx) - sx;
    const uint32_t b = (static_cast<uint32_t>(dy) ^ sy) - sy;
    const uint32_t big = a > b ? a : b;
    const uint32_t small = a > b ? b : a;
    if (big == 0)
        return 0;
    // small * 256 fits 32 bits while small < 2^24; beyond, the division is wide.
    const uint32_t index = small < (1u << 24) ? small * 256u / big
                                              : static_cast<uint32_t>(uint64_t{small} * 256u / big);
    return static_cast<int64_t>((uint64_t{table->entries[index]} * big) >> 14);
}

}  // namespace ondula
