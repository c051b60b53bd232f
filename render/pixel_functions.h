// The two pixel functions the host's iteration calls once per output pixel,
// for 8-bit and 16-bit images alike. refcon is the WaveRenderState; each call
// ends in exactly one point-sample call and returns its code.
#pragma once

#include <cstdint>

namespace ondula {

// Interpolates the wave and envelope tables.
int32_t TablePixelFunction(void *refcon, int32_t x, int32_t y, void *in, void *out);
// The same, without the quick read of a held position first: for a render
// that holds none (its results are those of TablePixelFunction).
int32_t TablePixelEach(void *refcon, int32_t x, int32_t y, void *in, void *out);
// Evaluates the sine itself: used when the wave table could not be allocated.
int32_t FallbackPixelFunction(void *refcon, int32_t x, int32_t y, void *in, void *out);

}  // namespace ondula
