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
// the product are formed in 64 bits.
int64_t FastDistanceWide(const HypotTable *table, int32_t dx, int32_t dy);

}  // namespace ondula
