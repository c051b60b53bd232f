// The two pixel functions the host's iteration calls once per output pixel,
// for 8-bit and 16-bit images alike. refcon is the WaveRenderState; each call
// ends in exactly one point-sample call and returns its code.
#pragma once

#include <cstdint>

namespace ondula {

// The table function: interpolates the wave and envelope tables (and reads a
// position held for the pixel when the render holds them). The render hands
// it to the host when it holds no positions.
int32_t TablePixelFunction(void *refcon, int32_t x, int32_t y, void *in, void *out);
// The same results, for a render that holds positions: the quick read of a
// held position first, everything else through TablePixelFunction.
int32_t HeldTablePixelFunction(void *refcon, int32_t x, int32_t y, void *in, void *out);
// Evaluates the sine itself: used when the wave table could not be allocated.
int32_t FallbackPixelFunction(void *refcon, int32_t x, int32_t y, void *in, void *out);

}  // namespace ondula
