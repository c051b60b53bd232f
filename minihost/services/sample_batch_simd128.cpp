// The batch blend in WebAssembly SIMD, for the page's build: the integers
// of the x86 blends (sample_batch.cpp), one sample a register, two samples'
// results packed and stored together where their pixels follow one
// another in memory.
#include "minihost/services/sample_batch.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#include <type_traits>

#include "minihost/services/bilinear_simd128.h"

namespace minihost {
namespace {

// One sample's four channels, as the samplers blend it.
template <bool Deep>
[[gnu::always_inline]] inline v128_t BlendOne(const HeldSample &s, HeldSource src)
{
    const uint8_t *at = src.data + static_cast<std::ptrdiff_t>(s.y >> 16) * src.row_bytes +
                        static_cast<std::ptrdiff_t>(s.x >> 16) * (Deep ? 8 : 4);
    return bilinear::Blend<std::conditional_t<Deep, Pixel16, Pixel8>>(
        at, src.row_bytes, static_cast<uint32_t>(s.x) & 0xFFFFu,
        static_cast<uint32_t>(s.y) & 0xFFFFu);
}

// Samples s[0] and s[1]: each channel at most 65535 (255 at 8 bits), so the
// narrowing packs are exact. s[1] lands after s[0].
template <bool Deep>
[[gnu::always_inline]] inline void Blend2(const HeldSample *s, HeldSource src)
{
    const v128_t words =
        wasm_u16x8_narrow_i32x4(BlendOne<Deep>(s[0], src), BlendOne<Deep>(s[1], src));
    auto *pa = static_cast<uint8_t *>(s[0].pixel);
    auto *pb = static_cast<uint8_t *>(s[1].pixel);
    if constexpr (Deep) {
        if (pb == pa + 8) {
            wasm_v128_store(pa, words);
        } else {
            wasm_v128_store64_lane(pa, words, 0);
            wasm_v128_store64_lane(pb, words, 1);
        }
    } else {
        const v128_t bytes = wasm_u8x16_narrow_i16x8(words, words);
        if (pb == pa + 4) {
            wasm_v128_store64_lane(pa, bytes, 0);
        } else {
            wasm_v128_store32_lane(pa, bytes, 0);
            wasm_v128_store32_lane(pb, bytes, 1);
        }
    }
}

template <bool Deep>
void Blend(const HeldSample *s, int count, HeldSource src)
{
    int i = 0;
    for (; i + 2 <= count; i += 2)
        Blend2<Deep>(s + i, src);
    if (i < count) {
        const HeldSample last[2] = {s[i], s[i]};  // the last one twice: the same bytes
        Blend2<Deep>(last, src);
    }
}

}  // namespace

void BlendSimd128(const HeldSample *samples, int count, HeldSource source, bool deep)
{
    if (deep)
        Blend<true>(samples, count, source);
    else
        Blend<false>(samples, count, source);
}

}  // namespace minihost
#endif
