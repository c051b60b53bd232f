// The exact bilinear blend of bilinear_sse2.h in WebAssembly SIMD, for the
// preview page's build: one pixel's four channels a register, the same
// integers (horizontal blends below 2^32 in 32-bit lanes, the vertical one
// in 64-bit lanes, rounded half up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/host_interface.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

namespace minihost::bilinear {

// One pixel of P as four 32-bit lanes.
template <typename P>
inline v128_t LoadChannels(const uint8_t *at) {
    if constexpr (std::is_same_v<P, Pixel16>) {
        return wasm_u32x4_extend_low_u16x8(wasm_v128_load64_zero(at));
    } else {
        return wasm_u32x4_extend_low_u16x8(wasm_u16x8_extend_low_u8x16(wasm_v128_load32_zero(at)));
    }
}

// Four 32-bit channel values, each at most 65535 (255 at 8 bits), stored
// as one pixel: the narrowing packs are exact.
template <typename P>
inline void StoreChannels(void *pixel, v128_t v) {
    const v128_t words = wasm_u16x8_narrow_i32x4(v, v);
    if constexpr (std::is_same_v<P, Pixel16>) {
        wasm_v128_store64_lane(pixel, words, 0);
    } else {
        wasm_v128_store32_lane(pixel, wasm_u8x16_narrow_i16x8(words, words), 0);
    }
}

// a * (65536 - w) + b * w per channel: below 2^32, exact in 32-bit lanes.
inline v128_t Mix(v128_t a, v128_t b, uint32_t w) {
    return wasm_i32x4_add(wasm_i32x4_mul(a, wasm_i32x4_splat(static_cast<int32_t>(65536u - w))),
                          wasm_i32x4_mul(b, wasm_i32x4_splat(static_cast<int32_t>(w))));
}

// (v + 2^15) >> 16 per lane: a blend along one axis only.
inline v128_t RoundShift16(v128_t v) {
    return wasm_u32x4_shr(wasm_i32x4_add(v, wasm_i32x4_splat(32768)), 16);
}

// All four neighbours inside; fx, fy not both 0.
template <typename P>
[[gnu::always_inline]] inline void BlendInside(const uint8_t *top, std::ptrdiff_t row_bytes,
                                               uint32_t fx, uint32_t fy, void *pixel) {
    const uint8_t *bottom = top + row_bytes;
    if (fy == 0) {
        StoreChannels<P>(pixel, RoundShift16(Mix(LoadChannels<P>(top),
                                                 LoadChannels<P>(top + sizeof(P)), fx)));
        return;
    }
    if (fx == 0) {
        StoreChannels<P>(pixel,
                         RoundShift16(Mix(LoadChannels<P>(top), LoadChannels<P>(bottom), fy)));
        return;
    }
    const v128_t t = Mix(LoadChannels<P>(top), LoadChannels<P>(top + sizeof(P)), fx);
    const v128_t b = Mix(LoadChannels<P>(bottom), LoadChannels<P>(bottom + sizeof(P)), fx);
    const v128_t wy0 = wasm_i32x4_splat(static_cast<int32_t>(65536u - fy));
    const v128_t wy1 = wasm_i32x4_splat(static_cast<int32_t>(fy));
    const v128_t half = wasm_i64x2_splat(int64_t{1} << 31);
    // Channels 0 and 1 in the low products, 2 and 3 in the high ones; the
    // result is the upper half of each 64-bit sum.
    const v128_t low = wasm_i64x2_add(wasm_i64x2_add(wasm_u64x2_extmul_low_u32x4(t, wy0),
                                                     wasm_u64x2_extmul_low_u32x4(b, wy1)),
                                      half);
    const v128_t high = wasm_i64x2_add(wasm_i64x2_add(wasm_u64x2_extmul_high_u32x4(t, wy0),
                                                      wasm_u64x2_extmul_high_u32x4(b, wy1)),
                                       half);
    StoreChannels<P>(pixel, wasm_i32x4_shuffle(low, high, 1, 3, 5, 7));
}

}  // namespace minihost::bilinear
#endif
