// The image services of the host table: samplers, iteration, image copy.
#pragma once

#include "host/host_interface.h"

namespace minihost {

// Point samplers. (i << 16, j << 16) is the centre of pixel (i, j) and
// returns it exactly; between centres the four neighbours are blended
// bilinearly from the 16 fraction bits and rounded to nearest; outside the
// source everything is transparent (all channels 0).
int32_t PointSample8(void *effect_handle, Fixed x, Fixed y, const SamplingParams *params,
                     void *pixel);
int32_t PointSample16(void *effect_handle, Fixed x, Fixed y, const SamplingParams *params,
                      void *pixel);
// The same samplers without the quick path that holds samples back: a
// process whose iterations hold none (the baseline blend level) is given
// these, which answer alike.
int32_t PointSample8Each(void *effect_handle, Fixed x, Fixed y, const SamplingParams *params,
                         void *pixel);
int32_t PointSample16Each(void *effect_handle, Fixed x, Fixed y, const SamplingParams *params,
                          void *pixel);
// The area samplers answer like the point samplers.
int32_t AreaSample8(void *effect_handle, Fixed x, Fixed y, const SamplingParams *params,
                    void *pixel);
int32_t AreaSample16(void *effect_handle, Fixed x, Fixed y, const SamplingParams *params,
                     void *pixel);

// Every service here answers ErrHostBadArgument (host.h) for arguments it
// cannot work with: a null record, an image whose size, data or row stride
// cannot be right, or an image of the other depth where it needs its own.

// Iteration over the rows of `area` on the host's worker threads; x and y
// handed to fn are output pixel coordinates. Stops at the first non-zero
// code and returns it.
int32_t Iterate8(CallContext *context, int32_t progress_base, int32_t progress_final,
                 const ImageBuffer *src, const PixelRect *area, void *refcon, PixelFunction fn,
                 ImageBuffer *dst);
int32_t Iterate16(CallContext *context, int32_t progress_base, int32_t progress_final,
                  const ImageBuffer *src, const PixelRect *area, void *refcon, PixelFunction fn,
                  ImageBuffer *dst);

// Copies src into dst with the input layer placed at the host's output
// origin; pixels of dst outside it become transparent.
int32_t CopyImage(void *effect_handle, const ImageBuffer *src, ImageBuffer *dst,
                  const PixelRect *src_rect, const PixelRect *dst_rect);

}  // namespace minihost
