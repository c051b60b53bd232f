// The two per-distance tables of a render and the numbers they are built
// from. Both are indexed by whole pixels of distance.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

namespace ondula {

// The longest radius or diagonal a render carries, in Fixed units: 2^22
// pixels, 64 times the span a Fixed sample position covers, yet
// tables of it still fit a host handle, and every offset inside the wave's
// square, counted in sixteenths of a pixel, fits 32 bits.
constexpr int64_t MaxWideLength = (int64_t{1} << 38) - 1;

// Entries of a table for a non-negative Fixed length (a radius or a
// diagonal): n + 1, where n is the whole pixels plus one, plus one more when
// there is a fraction. Counted in 64 bits, so lengths of 32768 pixels and
// more keep their count. A negative length counts as 0.
int64_t TableEntries(int64_t length);

// The phase angle in Fixed degrees: phase + 90 degrees, brought into
// (-180, 180] degrees.
Fixed PhaseAngle(Fixed phase);

// Entry i = truncate(65536 * envelope(i / (entries))), ascending. A missing
// envelope function leaves every entry 0: nothing moves.
void FillEnvelopeTable(Fixed *table, int64_t entries, EnvelopeFunction envelope);

// The last entry is 0; entries below it, in descending order, hold the
// rounded sine at that whole-pixel distance times the amplitude, and for
// Symmetric (any conversion but 1) that value over the distance, entry 0
// being 0.
void FillWaveTable(Fixed *table, int64_t entries, double phase, double half_wavelength,
                   Fixed amplitude, int32_t conversion, MathFunction1 sin_fn);

// Whether, for a render of this radius (Fixed, not negative) and conversion
// over these tables (sized for the radius), every product the table function
// forms stays within 2^53 and every displacement within 2^31. The double
// products are then exact, and the table function may form them in integers.
bool TableProductsExact(const Fixed *wave, const Fixed *envelope, int64_t radius,
                        int32_t conversion);

}  // namespace ondula
