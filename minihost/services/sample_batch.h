// Point samples held back during an iteration and blended together: the
// exact bilinear blend of the samplers, several samples at a time in wide
// vector registers where the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace minihost {

// One sample held back: its position as the sampler was given it and where
// the result goes. Every sample of one blend reads the same source, whose
// four neighbours around the position all lie inside it (a pixel centre
// included: its blend gives the pixel itself).
struct HeldSample {
    int32_t x, y;  // Fixed
    void *pixel;
};

// The source the held samples of one blend read.
struct HeldSource {
    const uint8_t *data;
    std::ptrdiff_t row_bytes;
};

// The widest blend this process uses: the best the processor has, unless
// ONDULA_SIMD pins a lower one ("baseline": no samples held back, each
// blended at once in SSE2 or WebAssembly SIMD; "avx2"). At Baseline an
// iteration holds nothing back: one sample at a time, the batch costs more
// than it saves. Simd128 is WebAssembly's (the page's build), the only level
// above Baseline there.
enum class BlendLevel { Baseline, Simd128, Avx2, Avx512 };
BlendLevel UsableBlendLevel();

// Blends samples [0, count) from `source`, 8-bit or 16-bit pixels, at
// `level` or the best below it that the processor has. Every result is the
// integer the samplers' plain weighted sum rounds to; results land in order
// (a pixel written twice keeps the later one).
void BlendBatch(const HeldSample *samples, int count, HeldSource source, bool deep,
                BlendLevel level);

#if defined(__wasm_simd128__)
// The Simd128 blend (sample_batch_simd128.cpp).
void BlendSimd128(const HeldSample *samples, int count, HeldSource source, bool deep);
#endif

}  // namespace minihost
