// Point samples held back during an iteration and blended together: the
// exact bilinear blend of the samplers, several samples at a time in wide
// vector registers where the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace minihost {

// One sample whose four neighbours all lie inside a source of the output's
// depth, not at a pixel centre (fx and fy not both 0).
struct BatchedSample {
    const uint8_t *top;  // the upper-left neighbour
    void *pixel;         // where the result goes
    std::ptrdiff_t row_bytes;
    uint32_t fx, fy;     // fraction bits, 0 to 65535
};

// The widest blend this process uses: the best the processor has, unless
// ONDULA_SIMD pins a lower one ("off" or "baseline": no samples held back,
// each blended at once in SSE2; "avx2"). Below Avx2 an iteration holds
// nothing back: one sample at a time, the batch costs more than it saves.
enum class BlendLevel { Off, Baseline, Avx2, Avx512 };
BlendLevel UsableBlendLevel();

// Blends samples [0, count) in order, 8-bit or 16-bit pixels, at `level`
// or the best below it that the processor has. Every result is the integer
// the samplers' plain weighted sum rounds to.
void BlendBatch(const BatchedSample *samples, int count, bool deep, BlendLevel level);

}  // namespace minihost
