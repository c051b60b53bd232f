#include "minihost/services/sample_batch.h"

#include <cstdlib>
#include <cstring>

#include "host/host_interface.h"
#include "minihost/platform/vector_pin.h"
#include "minihost/services/bilinear_sse2.h"

#if defined(__x86_64__)
#include <immintrin.h>
// The wide blends need a 64-bit target: _mm256_extract_epi64, for one, does not exist in 32-bit
// mode.
#define MINIHOST_X86_64 1
#else
#define MINIHOST_X86_64 0
#endif

namespace minihost {
namespace {

BlendLevel ReadBlendLevel()
{
    BlendLevel best = BlendLevel::Baseline;
#if MINIHOST_X86_64
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        best = BlendLevel::Avx2;
    if (best == BlendLevel::Avx2 && __builtin_cpu_supports("avx512f"))
        best = BlendLevel::Avx512;
#elif defined(__wasm_simd128__)
    best = BlendLevel::Simd128;
#endif
    BlendLevel wanted = best;
    switch (PinnedVectorLevel()) {
    case VectorPin::Baseline:
        wanted = BlendLevel::Baseline;
        break;
    case VectorPin::Avx2:
        wanted = BlendLevel::Avx2;
        break;
    case VectorPin::None:
        break;
    }
    return wanted < best ? wanted : best;
}

#if defined(__SSE2__)
// The upper-left neighbour of a held sample.
template <std::size_t PixelBytes>
inline const uint8_t *Top(const HeldSample &s, HeldSource src)
{
    return src.data + static_cast<std::ptrdiff_t>(s.y >> 16) * src.row_bytes +
           static_cast<std::ptrdiff_t>(s.x >> 16) * static_cast<std::ptrdiff_t>(PixelBytes);
}

inline uint32_t FractionX(const HeldSample &s)
{
    return static_cast<uint32_t>(s.x) & 0xFFFFu;
}
inline uint32_t FractionY(const HeldSample &s)
{
    return static_cast<uint32_t>(s.y) & 0xFFFFu;
}

template <typename P>
void BlendEach(const HeldSample *s, int count, HeldSource src)
{
    for (int i = 0; i < count; ++i) {
        const uint8_t *top = Top<sizeof(P)>(s[i], src);
        const uint32_t fx = FractionX(s[i]), fy = FractionY(s[i]);
        if ((fx | fy) == 0)
            std::memcpy(s[i].pixel, top, sizeof(P));  // a pixel centre: itself
        else
            bilinear::BlendInside<P>(top, src.row_bytes, fx, fy, s[i].pixel);
    }
}
#endif

// The wide blends keep the baseline's arithmetic: per channel, the
// horizontal blends top = p00 * (65536 - fx) + p10 * fx and bottom likewise
// (below 2^32, so 32-bit lanes hold them exactly, products and all), then
// (top * (65536 - fy) + bottom * fy + 2^31) >> 32 in 64-bit lanes. Lanes of
// 32 bits hold the channels of several samples side by side. A pixel centre
// (fx and fy 0) comes out as the pixel itself. Results whose pixels follow
// one another in memory are stored together; any others one at a time, in
// the samples' order.

#if MINIHOST_X86_64
static_assert(sizeof(HeldSample) == 16, "records are read four to a 512-bit register");

// The four channels of each sample's neighbours, two samples a register:
// low half the first sample, high half the second.
struct Neighbours2 {
    __m256i p00, p10, p01, p11;
};

template <bool Deep>
[[gnu::target("avx2")]] inline Neighbours2 Load2(const HeldSample &a, const HeldSample &b,
                                                 HeldSource src)
{
    constexpr std::size_t bytes = Deep ? 8 : 4;
    Neighbours2 n;
    const auto row = [](const uint8_t *at) {
        if constexpr (Deep)
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        else
            return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at));
    };
    const uint8_t *top_a = Top<bytes>(a, src), *top_b = Top<bytes>(b, src);
    const __m128i ta = row(top_a), tb = row(top_b);
    const __m128i ba = row(top_a + src.row_bytes), bb = row(top_b + src.row_bytes);
    // Each row's pair of a in the low half and of b in the high one: the
    // widening to 32-bit lanes is then in-lane, with no lane crossing.
    const __m256i t = _mm256_inserti128_si256(_mm256_castsi128_si256(ta), tb, 1);
    const __m256i u = _mm256_inserti128_si256(_mm256_castsi128_si256(ba), bb, 1);
    // The channels in the order 0, 2, 1, 3 in each sample's lanes: the
    // vertical blend's even products are then channels 0 and 1, the odd
    // ones 2 and 3, and one shuffle puts the results back in order.
    __m128i left, right;
    if constexpr (Deep) {
        left = _mm_setr_epi8(0, 1, -1, -1, 4, 5, -1, -1, 2, 3, -1, -1, 6, 7, -1, -1);
        right = _mm_setr_epi8(8, 9, -1, -1, 12, 13, -1, -1, 10, 11, -1, -1, 14, 15, -1, -1);
    } else {
        left = _mm_setr_epi8(0, -1, -1, -1, 2, -1, -1, -1, 1, -1, -1, -1, 3, -1, -1, -1);
        right = _mm_setr_epi8(4, -1, -1, -1, 6, -1, -1, -1, 5, -1, -1, -1, 7, -1, -1, -1);
    }
    const __m256i l = _mm256_broadcastsi128_si256(left), r = _mm256_broadcastsi128_si256(right);
    n.p00 = _mm256_shuffle_epi8(t, l);
    n.p10 = _mm256_shuffle_epi8(t, r);
    n.p01 = _mm256_shuffle_epi8(u, l);
    n.p11 = _mm256_shuffle_epi8(u, r);
    return n;
}

// Samples s[0] and s[1], side by side in memory.
template <bool Deep>
[[gnu::target("avx2"), gnu::always_inline]] inline void Blend2(const HeldSample *s, HeldSource src)
{
    const HeldSample &a = s[0], &b = s[1];
    const Neighbours2 n = Load2<Deep>(a, b, src);
    // The two records in one register: x of a in lane 0, y in 1, b's in 4, 5.
    const __m256i records = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
    // Each fraction, the low 16 bits of x or y, zero-extended into all four
    // lanes of its sample: one in-lane byte shuffle.
    const __m256i wx1 = _mm256_shuffle_epi8(
        records, _mm256_set1_epi64x(static_cast<int64_t>(0x8080010080800100ull)));
    const __m256i wy1 = _mm256_shuffle_epi8(
        records, _mm256_set1_epi64x(static_cast<int64_t>(0x8080050480800504ull)));
    const __m256i unit = _mm256_set1_epi32(65536);
    const __m256i wx0 = _mm256_sub_epi32(unit, wx1), wy0 = _mm256_sub_epi32(unit, wy1);
    const __m256i top =
        _mm256_add_epi32(_mm256_mullo_epi32(n.p00, wx0), _mm256_mullo_epi32(n.p10, wx1));
    const __m256i bottom =
        _mm256_add_epi32(_mm256_mullo_epi32(n.p01, wx0), _mm256_mullo_epi32(n.p11, wx1));
    const __m256i half = _mm256_set1_epi64x(int64_t{1} << 31);
    const __m256i even = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_mul_epu32(top, wy0), _mm256_mul_epu32(bottom, wy1)), half);
    const __m256i odd =
        _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(top, 32), wy0),
                                          _mm256_mul_epu32(_mm256_srli_epi64(bottom, 32), wy1)),
                         half);
    // The high halves: channels 0 and 1 from the even sums, 2 and 3 from the odd.
    const __m256i v = _mm256_castps_si256(_mm256_shuffle_ps(
        _mm256_castsi256_ps(even), _mm256_castsi256_ps(odd), _MM_SHUFFLE(3, 1, 3, 1)));
    // Each value at most 65535 (or 255): the unsigned packs are exact. The
    // words are a's four channels, then b's.
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    auto *pa = static_cast<uint8_t *>(a.pixel);
    auto *pb = static_cast<uint8_t *>(b.pixel);
    if constexpr (Deep) {
        if (pb == pa + 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pa), words);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(pa), words);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(pb), _mm_unpackhi_epi64(words, words));
        }
    } else {
        const __m128i bytes = _mm_packus_epi16(words, words);
        if (pb == pa + 4) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(pa), bytes);
        } else {
            const uint32_t va = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
            const uint32_t vb = static_cast<uint32_t>(_mm_extract_epi32(bytes, 1));
            std::memcpy(pa, &va, sizeof va);
            std::memcpy(pb, &vb, sizeof vb);
        }
    }
}

template <bool Deep>
[[gnu::target("avx2")]] void BlendAvx2(const HeldSample *s, int count, HeldSource src)
{
    int i = 0;
    for (; i + 2 <= count; i += 2)
        Blend2<Deep>(s + i, src);
    if (i < count) {
        const HeldSample last[2] = {s[i], s[i]};  // the last one twice: the same bytes
        Blend2<Deep>(last, src);
    }
}

// Four samples a register. GCC 12's AVX-512 headers fill the unused masked
// lanes from an undefined register, which its own warning then flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <bool Deep>
[[gnu::target("avx512f"), gnu::always_inline]] inline void Blend4(const HeldSample *s,
                                                                  HeldSource src)
{
    constexpr std::size_t bytes = Deep ? 8 : 4;
    const uint8_t *t[4];
    for (int k = 0; k < 4; ++k)
        t[k] = Top<bytes>(s[k], src);
    __m512i p00, p10, p01, p11;
    if constexpr (Deep) {
        const auto row = [](const uint8_t *at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        };
        __m128i u[4], b[4];
        for (int k = 0; k < 4; ++k) {
            u[k] = row(t[k]);
            b[k] = row(t[k] + src.row_bytes);
        }
        p00 = _mm512_cvtepu16_epi32(
            _mm256_setr_m128i(_mm_unpacklo_epi64(u[0], u[1]), _mm_unpacklo_epi64(u[2], u[3])));
        p10 = _mm512_cvtepu16_epi32(
            _mm256_setr_m128i(_mm_unpackhi_epi64(u[0], u[1]), _mm_unpackhi_epi64(u[2], u[3])));
        p01 = _mm512_cvtepu16_epi32(
            _mm256_setr_m128i(_mm_unpacklo_epi64(b[0], b[1]), _mm_unpacklo_epi64(b[2], b[3])));
        p11 = _mm512_cvtepu16_epi32(
            _mm256_setr_m128i(_mm_unpackhi_epi64(b[0], b[1]), _mm_unpackhi_epi64(b[2], b[3])));
    } else {
        const auto row = [](const uint8_t *at) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at));
        };
        const __m128i t01 = _mm_unpacklo_epi32(row(t[0]), row(t[1]));
        const __m128i t23 = _mm_unpacklo_epi32(row(t[2]), row(t[3]));
        const __m128i b01 =
            _mm_unpacklo_epi32(row(t[0] + src.row_bytes), row(t[1] + src.row_bytes));
        const __m128i b23 =
            _mm_unpacklo_epi32(row(t[2] + src.row_bytes), row(t[3] + src.row_bytes));
        p00 = _mm512_cvtepu8_epi32(_mm_unpacklo_epi64(t01, t23));
        p10 = _mm512_cvtepu8_epi32(_mm_unpackhi_epi64(t01, t23));
        p01 = _mm512_cvtepu8_epi32(_mm_unpacklo_epi64(b01, b23));
        p11 = _mm512_cvtepu8_epi32(_mm_unpackhi_epi64(b01, b23));
    }
    // The four records side by side: x of sample k in lane 4k, y in 4k + 1.
    const __m512i records = _mm512_loadu_si512(s);
    const __m512i fraction = _mm512_set1_epi32(0xFFFF);
    const __m512i wx1 = _mm512_and_si512(
        _mm512_permutexvar_epi32(
            _mm512_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12), records),
        fraction);
    const __m512i wy1 = _mm512_and_si512(
        _mm512_permutexvar_epi32(
            _mm512_setr_epi32(1, 1, 1, 1, 5, 5, 5, 5, 9, 9, 9, 9, 13, 13, 13, 13), records),
        fraction);
    const __m512i unit = _mm512_set1_epi32(65536);
    const __m512i wx0 = _mm512_sub_epi32(unit, wx1), wy0 = _mm512_sub_epi32(unit, wy1);
    const __m512i top =
        _mm512_add_epi32(_mm512_mullo_epi32(p00, wx0), _mm512_mullo_epi32(p10, wx1));
    const __m512i bottom =
        _mm512_add_epi32(_mm512_mullo_epi32(p01, wx0), _mm512_mullo_epi32(p11, wx1));
    const __m512i half = _mm512_set1_epi64(int64_t{1} << 31);
    const __m512i even = _mm512_add_epi64(
        _mm512_add_epi64(_mm512_mul_epu32(top, wy0), _mm512_mul_epu32(bottom, wy1)), half);
    const __m512i odd =
        _mm512_add_epi64(_mm512_add_epi64(_mm512_mul_epu32(_mm512_srli_epi64(top, 32), wy0),
                                          _mm512_mul_epu32(_mm512_srli_epi64(bottom, 32), wy1)),
                         half);
    const __m512i v = _mm512_mask_blend_epi32(0xaaaa, _mm512_srli_epi64(even, 32), odd);
    auto *p0 = static_cast<uint8_t *>(s[0].pixel);
    const bool adjacent =
        s[1].pixel == p0 + bytes && s[2].pixel == p0 + 2 * bytes && s[3].pixel == p0 + 3 * bytes;
    if constexpr (Deep) {
        const __m256i out = _mm512_cvtepi32_epi16(v);
        if (adjacent) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(p0), out);
        } else {
            alignas(32) uint8_t each[32];
            _mm256_store_si256(reinterpret_cast<__m256i *>(each), out);
            for (int k = 0; k < 4; ++k)
                std::memcpy(s[k].pixel, each + 8 * k, 8);
        }
    } else {
        const __m128i out = _mm512_cvtepi32_epi8(v);
        if (adjacent) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p0), out);
        } else {
            alignas(16) uint8_t each[16];
            _mm_store_si128(reinterpret_cast<__m128i *>(each), out);
            for (int k = 0; k < 4; ++k)
                std::memcpy(s[k].pixel, each + 4 * k, 4);
        }
    }
}

template <bool Deep>
[[gnu::target("avx512f")]] void BlendAvx512(const HeldSample *s, int count, HeldSource src)
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        Blend4<Deep>(s + i, src);
    if (i < count) {
        // The last ones, padded with copies of the last: the same bytes again.
        HeldSample rest[4];
        for (int k = 0; k < 4; ++k)
            rest[k] = s[i + k < count ? i + k : count - 1];
        Blend4<Deep>(rest, src);
    }
}
#pragma GCC diagnostic pop
#endif

}  // namespace

BlendLevel UsableBlendLevel()
{
    static const BlendLevel level = ReadBlendLevel();
    return level;
}

void BlendBatch(const HeldSample *samples, int count, HeldSource source, bool deep,
                BlendLevel level)
{
#if MINIHOST_X86_64
    if (level == BlendLevel::Avx512) {
        if (deep)
            BlendAvx512<true>(samples, count, source);
        else
            BlendAvx512<false>(samples, count, source);
        return;
    }
    if (level == BlendLevel::Avx2) {
        if (deep)
            BlendAvx2<true>(samples, count, source);
        else
            BlendAvx2<false>(samples, count, source);
        return;
    }
#endif
#if defined(__wasm_simd128__)
    if (level == BlendLevel::Simd128) {
        BlendSimd128(samples, count, source, deep);
        return;
    }
#endif
#if defined(__SSE2__)
    if (deep)
        BlendEach<Pixel16>(samples, count, source);
    else
        BlendEach<Pixel8>(samples, count, source);
#else
    (void)samples, (void)count, (void)source, (void)deep, (void)level;
#endif
}

}  // namespace minihost
