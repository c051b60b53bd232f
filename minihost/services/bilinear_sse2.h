// The exact bilinear blend of one depth onto itself in SSE2, four channels
// at once: the samplers' common case, and the baseline of the batch blend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "host/host_interface.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace minihost::bilinear {

template <typename P>
constexpr bool IsDeep = std::is_same_v<P, Pixel16>;

// The exact bilinear blend of one depth onto itself, four channels at once.
// Each channel is the weighted sum of its four neighbours with weights
// wx * wy that add up to 2^32, rounded half up: the same integer the scalar
// sum gives, taken as (top * wy0 + bottom * wy1) with top and bottom the
// horizontal blends of each row (at most 65535 * 65536, so they fit 32 bits).

// Two pixels of P side by side as eight 16-bit lanes.
template <typename P>
inline __m128i LoadPair(const uint8_t *at)
{
    if constexpr (IsDeep<P>) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    } else {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)),
                                 _mm_setzero_si128());
    }
}

// Lanes 0-3 times w0 plus lanes 4-7 times w1, as four 32-bit sums; both
// weights below 65536.
inline __m128i BlendPair(__m128i pair, uint32_t w0, uint32_t w1)
{
    const __m128i both = _mm_cvtsi32_si128(static_cast<int>(w1 << 16 | w0));
    const __m128i w =
        _mm_unpacklo_epi64(_mm_shufflelo_epi16(both, 0x00), _mm_shufflelo_epi16(both, 0x55));
    const __m128i lo = _mm_mullo_epi16(pair, w);
    const __m128i hi = _mm_mulhi_epu16(pair, w);
    return _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
}

// Four 32-bit channel values, each at most 65535, stored as one pixel.
template <typename P>
inline void StoreChannels(void *pixel, __m128i v)
{
    if constexpr (IsDeep<P>) {
        // No unsigned 32-to-16 pack in SSE2: shift into the signed range.
        const __m128i bias32 = _mm_set1_epi32(32768);
        const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
        const __m128i packed =
            _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(v, bias32), bias32), bias16);
        _mm_storel_epi64(static_cast<__m128i *>(pixel), packed);
    } else {
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
        const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
        std::memcpy(pixel, &word, sizeof word);
    }
}

// (v + 2^15) >> 16 per lane: a blend along one axis only, whose other
// weight is 65536.
inline __m128i RoundShift16(__m128i v)
{
    return _mm_srli_epi32(_mm_add_epi32(v, _mm_set1_epi32(32768)), 16);
}

// All four neighbours inside; fx, fy not both 0. Inlined into the sampler:
// a call of its own costs about as much as the blend's last few steps.
template <typename P>
[[gnu::always_inline]] inline void BlendInside(const uint8_t *top, std::ptrdiff_t row_bytes,
                                               uint32_t fx, uint32_t fy, void *pixel)
{
    if (fy == 0) {
        StoreChannels<P>(pixel, RoundShift16(BlendPair(LoadPair<P>(top), 65536u - fx, fx)));
        return;
    }
    if (fx == 0) {
        // The pixel below as the second of the pair.
        __m128i pair;
        if constexpr (IsDeep<P>) {
            pair = _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(top)),
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(top + row_bytes)));
        } else {
            uint32_t a, b;
            std::memcpy(&a, top, sizeof a);
            std::memcpy(&b, top + row_bytes, sizeof b);
            pair = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_setzero_si128());
            pair =
                _mm_unpacklo_epi64(pair, _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(b)),
                                                           _mm_setzero_si128()));
        }
        StoreChannels<P>(pixel, RoundShift16(BlendPair(pair, 65536u - fy, fy)));
        return;
    }
    const __m128i t = BlendPair(LoadPair<P>(top), 65536u - fx, fx);
    const __m128i b = BlendPair(LoadPair<P>(top + row_bytes), 65536u - fx, fx);
    const __m128i wy0 = _mm_set1_epi32(static_cast<int>(65536u - fy));
    const __m128i wy1 = _mm_set1_epi32(static_cast<int>(fy));
    const __m128i half = _mm_set1_epi64x(int64_t{1} << 31);
    // Channels 0 and 2 in the even 64-bit products, 1 and 3 in the odd ones.
    const __m128i even =
        _mm_add_epi64(_mm_add_epi64(_mm_mul_epu32(t, wy0), _mm_mul_epu32(b, wy1)), half);
    const __m128i odd = _mm_add_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(t, 32), wy0),
                                                    _mm_mul_epu32(_mm_srli_epi64(b, 32), wy1)),
                                      half);
    const __m128i high = _mm_set_epi32(-1, 0, -1, 0);
    StoreChannels<P>(pixel, _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, high)));
}

}  // namespace minihost::bilinear
#endif
