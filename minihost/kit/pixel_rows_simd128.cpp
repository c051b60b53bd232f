// The 8-bit rows of pixel_rows.cpp in WebAssembly SIMD, for the page's
// build: four pixels a register, the bytes of the scalar conversions
// (Premultiply8 and Unpremultiply8) for every value of every pixel, as the
// AVX2 rows give them.
#include "minihost/kit/pixel_rows_simd128.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#include <array>
#include <cstring>

namespace minihost::kit {
namespace {

// Where channel k lies in the effect's pixel: alpha first.
constexpr int EffectPlace(int k)
{
    return k == 3 ? 0 : k + 1;
}

// Byte shuffles over four pixels: host order to the effect's, and back.
template <ChannelOrder O>
constexpr std::array<int, 16> ToEffect()
{
    std::array<int, 16> mask{};
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 4; ++k)
            mask[static_cast<std::size_t>(p * 4 + EffectPlace(k))] = p * 4 + ChannelPlace(O, k);
    return mask;
}

template <ChannelOrder O>
constexpr std::array<int, 16> FromEffect()
{
    std::array<int, 16> mask{};
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 4; ++k)
            mask[static_cast<std::size_t>(p * 4 + ChannelPlace(O, k))] = p * 4 + EffectPlace(k);
    return mask;
}

template <const std::array<int, 16> &M>
inline v128_t Shuffled(v128_t v)
{
    return wasm_i8x16_shuffle(v, v, M[0], M[1], M[2], M[3], M[4], M[5], M[6], M[7], M[8], M[9],
                              M[10], M[11], M[12], M[13], M[14], M[15]);
}

template <ChannelOrder O>
constexpr std::array<int, 16> kToEffect = ToEffect<O>();
template <ChannelOrder O>
constexpr std::array<int, 16> kFromEffect = FromEffect<O>();

// Whether all four pixels (alpha in each one's low byte) are opaque.
inline bool Opaque(v128_t p)
{
    const v128_t low = wasm_i32x4_splat(0xFF);
    return wasm_i32x4_all_true(wasm_i32x4_eq(wasm_v128_and(p, low), low));
}

// Two pixels in 16-bit lanes, straight, premultiplied: c * a / 255 rounded
// to nearest as floor((c * a + 127) / 255), the quotient (t + (t >> 8) +
// 1) >> 8, which is floor(t / 255) for every t below 65535. Alpha is
// multiplied by 255, which gives it back.
inline v128_t Premultiplied16(v128_t v)
{
    const v128_t a = wasm_i16x8_shuffle(v, wasm_i16x8_splat(255), 8, 0, 0, 0, 8, 4, 4, 4);
    const v128_t t = wasm_i16x8_add(wasm_i16x8_mul(v, a), wasm_i16x8_splat(127));
    return wasm_u16x8_shr(
        wasm_i16x8_add(wasm_i16x8_add(t, wasm_u16x8_shr(t, 8)), wasm_i16x8_splat(1)), 8);
}

// Four of the effect's pixels with their colour straight, premultiplied.
inline v128_t Premultiplied(v128_t p)
{
    if (Opaque(p))
        return p;
    return wasm_u8x16_narrow_i16x8(Premultiplied16(wasm_u16x8_extend_low_u8x16(p)),
                                   Premultiplied16(wasm_u16x8_extend_high_u8x16(p)));
}

// One colour channel of four pixels (32-bit lanes), premultiplied by `a`,
// straight: floor((510 * min(c, a) + a) / (2 * a)) through the reciprocal
// `recip` of 2 * a (1 where a is 0) and 2^-10, as the AVX2 rows form it
// (the same IEEE operations, so the same floats).
inline v128_t Straight32(v128_t c, v128_t a, v128_t recip)
{
    c = wasm_i32x4_min(c, a);
    const v128_t n = wasm_i32x4_add(wasm_i32x4_sub(wasm_i32x4_shl(c, 9), wasm_i32x4_add(c, c)), a);
    const v128_t q = wasm_f32x4_add(wasm_f32x4_mul(wasm_f32x4_convert_i32x4(n), recip),
                                    wasm_f32x4_splat(1.0f / 1024));
    return wasm_i32x4_trunc_sat_f32x4(q);
}

// Four of the effect's pixels with their colour premultiplied, straight.
inline v128_t Unpremultiplied(v128_t p)
{
    if (Opaque(p))
        return p;
    const v128_t low = wasm_i32x4_splat(0xFF);
    const v128_t a = wasm_v128_and(p, low);
    const v128_t recip = wasm_f32x4_div(
        wasm_f32x4_splat(1.0f),
        wasm_f32x4_convert_i32x4(wasm_i32x4_max(wasm_i32x4_add(a, a), wasm_i32x4_splat(1))));
    const v128_t r = Straight32(wasm_v128_and(wasm_u32x4_shr(p, 8), low), a, recip);
    const v128_t g = Straight32(wasm_v128_and(wasm_u32x4_shr(p, 16), low), a, recip);
    const v128_t b = Straight32(wasm_u32x4_shr(p, 24), a, recip);
    return wasm_v128_or(wasm_v128_or(a, wasm_i32x4_shl(r, 8)),
                        wasm_v128_or(wasm_i32x4_shl(g, 16), wasm_i32x4_shl(b, 24)));
}

template <ChannelOrder O, bool Straight>
inline v128_t Import8(v128_t p)
{
    p = Shuffled<kToEffect<O>>(p);
    if constexpr (Straight)
        p = Premultiplied(p);
    return p;
}

template <ChannelOrder O, bool Straight>
inline v128_t Export8(v128_t p)
{
    if constexpr (Straight)
        p = Unpremultiplied(p);
    return Shuffled<kFromEffect<O>>(p);
}

// `count` pixels from `in` to `out` (the same row, or apart) through
// Convert four at a time; the last ones, fewer than four, through a
// register's worth of zeros.
template <v128_t (*Convert)(v128_t)>
inline void ConvertRow(const uint8_t *in, uint8_t *out, int32_t count)
{
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        wasm_v128_store(out + 4 * i, Convert(wasm_v128_load(in + 4 * i)));
    if (i < count) {
        alignas(16) uint8_t tail[16] = {};
        const std::size_t bytes = static_cast<std::size_t>(count - i) * 4;
        std::memcpy(tail, in + 4 * i, bytes);
        wasm_v128_store(tail, Convert(wasm_v128_load(tail)));
        std::memcpy(out + 4 * i, tail, bytes);
    }
}

template <ChannelOrder O, bool Straight>
void Import(const uint8_t *in, int32_t count, uint8_t *out)
{
    ConvertRow<Import8<O, Straight>>(in, out, count);
}

template <ChannelOrder O, bool Straight>
void Export(uint8_t *row, int32_t count)
{
    ConvertRow<Export8<O, Straight>>(row, row, count);
}

template <ChannelOrder O>
VectorRows8 Rows(Alpha alpha)
{
    if (alpha == Alpha::Straight)
        return {Import<O, true>, Export<O, true>};
    return {Import<O, false>, Export<O, false>};
}

}  // namespace

VectorRows8 Simd128RowsOf(ChannelOrder order, Alpha alpha)
{
    switch (order) {
    case ChannelOrder::Bgra:
        return Rows<ChannelOrder::Bgra>(alpha);
    case ChannelOrder::Argb:
        return Rows<ChannelOrder::Argb>(alpha);
    case ChannelOrder::Rgba:
        break;
    }
    return Rows<ChannelOrder::Rgba>(alpha);
}

}  // namespace minihost::kit
#endif
