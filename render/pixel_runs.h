// Sample positions a run at a time. When the host calls the table function
// for the pixels of a row from left to right, the positions of the next
// pixels can be worked out together in vector registers, with the same
// integers the per-pixel arithmetic gives; the function then only reads
// them back. Any other order of calls takes the per-pixel path.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

namespace ondula {

struct WaveRenderState;

// Positions worked out per run.
constexpr int32_t RunLength = 48;

// The widest code this process may use: the best the processor has, unless
// ONDULA_SIMD pins a lower level for benchmarks and tests ("baseline", or
// "off", its older spelling: every position per pixel; "avx2"). Simd128 is
// WebAssembly's (the page's build), the only level above Baseline there. At
// Baseline the table function takes the per-pixel path only.
enum class VectorLevel { Baseline, Simd128, Avx2, Avx512 };
VectorLevel UsableVectorLevel();

// Whether a render over these tables (sized for the state's radius) keeps
// every step of the run arithmetic within 32-bit lanes and exact doubles:
// products already exact, no horizontal scale, a radius below 11562 pixels
// (23170 times the largest offset in sixteenths stays below 2^32), entries
// below 2^30 and steps between entries below 2^27 (a step times 15 stays
// below 2^31).
bool RunBoundsHold(const WaveRenderState &s, const Fixed *wave, const Fixed *envelope);

// Entries of the table a render's runs read their wave and envelope values
// from, one per sixteenth of a pixel of distance below the radius; 0 where
// this process's runs read the two tables themselves (every level but
// Simd128, or a render without runs).
int64_t RunTableEntries(const WaveRenderState &s);
// Fills that table (two doubles an entry) from the state's tables.
void FillRunTable(const WaveRenderState &s, double *table, int64_t entries);

// The positions of pixels x .. x + RunLength - 1 of row y into sx and sy.
// False, having written nothing, when the run lies where a 32-bit lane could
// not hold its offsets (a row outside the wave's square counts as such: the
// per-pixel path is quicker there).
bool FillRun(const WaveRenderState &s, int32_t x, int32_t y, int32_t *sx, int32_t *sy);

}  // namespace ondula
