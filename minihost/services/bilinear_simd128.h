// The exact bilinear blend of bilinear_sse2.h in WebAssembly SIMD, for the
// preview page's build: one pixel's four channels a register, the same
// integers, every step in 32-bit lanes.
//
// Per channel the result is (T * (65536 - fy) + B * fy + 2^31) >> 32, with
// T = p00 * (65536 - fx) + p10 * fx and B likewise for the row below. Each
// row's blend is taken as (p00 << 16) + (p10 - p00) * fx: its true value
// lies in [0, 2^32), so wrapping 32-bit lanes hold it exactly. The
// vertical sum S would need 49 bits, and WebAssembly's 64-bit lane
// multiply is many instructions on today's processors; so T and B are cut
// into 16-bit halves, S = H * 2^16 + L with
//   H = Th * (65536 - fy) + Bh * fy,   L = Tl * (65536 - fy) + Bl * fy,
// both in [0, 2^32) (a weighted mean of 16-bit values times 65536), each
// again taken as (a << 16) + (b - a) * fy. Then
//   (S + 2^31) >> 32 = (H + (L >> 16) + 2^15) >> 16,
// whose sum is floor((S + 2^31) / 2^16) <= 65535 * 2^16 + 2^15: no lane
// overflows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/host_interface.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

namespace minihost::bilinear {

// A pixel of P at `at` and its right neighbour blended at fx: four 32-bit
// lanes, (p0 << 16) + (p1 - p0) * fx each.
template <typename P>
[[gnu::always_inline]] inline v128_t BlendRow(const uint8_t *at, v128_t fx)
{
    v128_t p0, p1;
    if constexpr (std::is_same_v<P, Pixel16>) {
        const v128_t pair = wasm_v128_load(at);
        p0 = wasm_u32x4_extend_low_u16x8(pair);
        p1 = wasm_u32x4_extend_high_u16x8(pair);
    } else {
        const v128_t pair = wasm_u16x8_extend_low_u8x16(wasm_v128_load64_zero(at));
        p0 = wasm_u32x4_extend_low_u16x8(pair);
        p1 = wasm_u32x4_extend_high_u16x8(pair);
    }
    return wasm_i32x4_add(wasm_i32x4_shl(p0, 16), wasm_i32x4_mul(wasm_i32x4_sub(p1, p0), fx));
}

// (a << 16) + (b - a) * w: the blend of two values below 2^16 at w, exact
// in wrapping lanes.
[[gnu::always_inline]] inline v128_t Lerp16(v128_t a, v128_t b, v128_t w)
{
    return wasm_i32x4_add(wasm_i32x4_shl(a, 16), wasm_i32x4_mul(wasm_i32x4_sub(b, a), w));
}

// The rows' blends T and B joined at fy and rounded: the channels.
[[gnu::always_inline]] inline v128_t BlendColumn(v128_t top, v128_t bottom, v128_t fy)
{
    const v128_t low = wasm_i32x4_splat(0xFFFF);
    const v128_t h = Lerp16(wasm_u32x4_shr(top, 16), wasm_u32x4_shr(bottom, 16), fy);
    const v128_t l = Lerp16(wasm_v128_and(top, low), wasm_v128_and(bottom, low), fy);
    return wasm_u32x4_shr(
        wasm_i32x4_add(wasm_i32x4_add(h, wasm_u32x4_shr(l, 16)), wasm_i32x4_splat(32768)), 16);
}

// The four neighbours of top (top-left), all inside: the channels of the
// blend at (fx, fy); a pixel centre gives the pixel itself.
template <typename P>
[[gnu::always_inline]] inline v128_t Blend(const uint8_t *top, std::ptrdiff_t row_bytes,
                                           uint32_t fx, uint32_t fy)
{
    const v128_t wx = wasm_i32x4_splat(static_cast<int32_t>(fx));
    return BlendColumn(BlendRow<P>(top, wx), BlendRow<P>(top + row_bytes, wx),
                       wasm_i32x4_splat(static_cast<int32_t>(fy)));
}

// Four 32-bit channel values, each at most 65535 (255 at 8 bits), stored
// as one pixel: the narrowing packs are exact.
template <typename P>
[[gnu::always_inline]] inline void StoreChannels(void *pixel, v128_t v)
{
    const v128_t words = wasm_u16x8_narrow_i32x4(v, v);
    if constexpr (std::is_same_v<P, Pixel16>) {
        wasm_v128_store64_lane(pixel, words, 0);
    } else {
        wasm_v128_store32_lane(pixel, wasm_u8x16_narrow_i16x8(words, words), 0);
    }
}

// All four neighbours inside; fx, fy not both 0.
template <typename P>
[[gnu::always_inline]] inline void BlendInside(const uint8_t *top, std::ptrdiff_t row_bytes,
                                               uint32_t fx, uint32_t fy, void *pixel)
{
    StoreChannels<P>(pixel, Blend<P>(top, row_bytes, fx, fy));
}

}  // namespace minihost::bilinear
#endif
