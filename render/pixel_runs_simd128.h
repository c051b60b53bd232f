// The run fill of pixel_runs.h for WebAssembly SIMD (the preview page's
// build with -msimd128): the same arguments and the same integers as the
// x86 forms, for a run FillRun has already checked.
#pragma once

#include <cstdint>

#include "render/pixel_runs.h"

namespace ondula {

#if defined(__wasm_simd128__)
void FillRunSimd128(const WaveRenderState &s, int32_t fx0, int32_t dx0, int32_t fy, int32_t dy,
                    int32_t *out_x, int32_t *out_y);
#endif

}  // namespace ondula
