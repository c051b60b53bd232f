/*
 * Blends batches of held-back bilinear samples with the widest vector instructions available.
 * UsableBlendLevel settles a level once per process from the CPU and the ONDULA_SIMD variable;
 * BlendBatch takes a level and a pixel depth and runs a loop of four samples, two samples or one
 * sample at a time. Each sample carries its own source address, row stride, fractions and result
 * address, so one batch can mix positions freely. The loops must agree to the bit, since the
 * machine decides which one runs.
 */
#include "minihost/services/sample_batch.h"

#include <cstdlib>
#include <cstring>

#include "host/host_interface.h"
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

// Finds the best level the CPU supports, then lets the environment lower it. The final comparison
// relies on BlendLevel's values rising from Off to Avx512.
BlendLevel ReadBlendLevel() {
    BlendLevel best = BlendLevel::Baseline;
#if MINIHOST_X86_64
    // Fills in the data __builtin_cpu_supports reads, which matters if this runs before static
    // constructors have.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) best = BlendLevel::Avx2;
    if (best == BlendLevel::Avx2 && __builtin_cpu_supports("avx512f"))
        best = BlendLevel::Avx512;
#endif
    BlendLevel wanted = best;
    // An unset or unrecognised value leaves the detected level in place.
    if (const char *pin = std::getenv("ONDULA_SIMD")) {
        if (std::strcmp(pin, "off") == 0) wanted = BlendLevel::Off;
        else if (std::strcmp(pin, "baseline") == 0) wanted = BlendLevel::Baseline;
        else if (std::strcmp(pin, "avx2") == 0) wanted = BlendLevel::Avx2;
    }
#if !defined(__SSE2__)
    wanted = BlendLevel::Off;  // no blend to hold samples back for
#endif
    // The lower of the two wins, so a pin can never select instructions the CPU lacks: "avx2" on a
    // machine without AVX2 still gives Baseline.
    return wanted < best ? wanted : best;
}

#if defined(__SSE2__)
template <typename P>
void BlendEach(const BatchedSample *s, int count) {
    for (int i = 0; i < count; ++i)
        bilinear::BlendInside<P>(s[i].top, s[i].row_bytes, s[i].fx, s[i].fy, s[i].pixel);
}
#endif

// The wide blends keep the baseline's arithmetic: per channel, the
// horizontal blends top = p00 * (65536 - fx) + p10 * fx and bottom likewise
// (below 2^32, so 32-bit lanes hold them exactly, products and all), then
// (top * (65536 - fy) + bottom * fy + 2^31) >> 32 in 64-bit lanes. Lanes of
// 32 bits hold the channels of several samples side by side.

#if MINIHOST_X86_64
// The four channels of each sample's neighbours, two samples a register:
// low half the first sample, high half the second.
struct Neighbours2 {
    __m256i p00, p10, p01, p11;
};

// Reads two adjacent pixels from each of two rows per sample, 16 bytes a row when Deep and 8
// otherwise. The right-hand neighbour and the row below must therefore exist, even when a fraction
// is 0 and their weight is nothing.
template <bool Deep>
[[gnu::target("avx2")]] inline Neighbours2 Load2(const BatchedSample &a, const BatchedSample &b) {
    Neighbours2 n;
    const auto row = [](const uint8_t *at) {
        if constexpr (Deep) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        else return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at));
    };
    const __m128i ta = row(a.top), tb = row(b.top);
    const __m128i ba = row(a.top + a.row_bytes), bb = row(b.top + b.row_bytes);
    // At 16 bits a pixel is 8 bytes, so the low halves of the two rows are the left pixels and the
    // high halves the right ones.
    if constexpr (Deep) {
        n.p00 = _mm256_cvtepu16_epi32(_mm_unpacklo_epi64(ta, tb));
        n.p10 = _mm256_cvtepu16_epi32(_mm_unpackhi_epi64(ta, tb));
        n.p01 = _mm256_cvtepu16_epi32(_mm_unpacklo_epi64(ba, bb));
        n.p11 = _mm256_cvtepu16_epi32(_mm_unpackhi_epi64(ba, bb));
    } else {
        const __m128i t = _mm_unpacklo_epi32(ta, tb);  // a.p00 b.p00 a.p10 b.p10
        const __m128i u = _mm_unpacklo_epi32(ba, bb);
        // The widening reads only the low 8 bytes, the two left pixels; the shift by 8 bytes
        // brings the right pixels down for the next one.
        n.p00 = _mm256_cvtepu8_epi32(t);
        n.p10 = _mm256_cvtepu8_epi32(_mm_srli_si128(t, 8));
        n.p01 = _mm256_cvtepu8_epi32(u);
        n.p11 = _mm256_cvtepu8_epi32(_mm_srli_si128(u, 8));
    }
    return n;
}

// Blends two samples and writes both pixels. Example for one channel: p00 = 10, p10 = 21, fx =
// 32768, fy = 0 gives top = 1015808, which is 15.5 * 65536; times 65536 plus 2^31 is 16 * 2^32, so
// the result is 16.
template <bool Deep>
[[gnu::target("avx2")]] void Blend2(const BatchedSample &a, const BatchedSample &b) {
    const Neighbours2 n = Load2<Deep>(a, b);
    // Each weight fills all four channel lanes of its sample. The odd lanes below depend on this:
    // both halves of a 64-bit lane hold the same weight, so wy0 and wy1 need no shift.
    const __m256i wx1 = _mm256_setr_m128i(_mm_set1_epi32(static_cast<int>(a.fx)),
                                          _mm_set1_epi32(static_cast<int>(b.fx)));
    const __m256i wy1 = _mm256_setr_m128i(_mm_set1_epi32(static_cast<int>(a.fy)),
                                          _mm_set1_epi32(static_cast<int>(b.fy)));
    const __m256i unit = _mm256_set1_epi32(65536);
    const __m256i wx0 = _mm256_sub_epi32(unit, wx1), wy0 = _mm256_sub_epi32(unit, wy1);
    const __m256i top = _mm256_add_epi32(_mm256_mullo_epi32(n.p00, wx0),
                                         _mm256_mullo_epi32(n.p10, wx1));
    const __m256i bottom = _mm256_add_epi32(_mm256_mullo_epi32(n.p01, wx0),
                                            _mm256_mullo_epi32(n.p11, wx1));
    const __m256i half = _mm256_set1_epi64x(int64_t{1} << 31);
    // _mm256_mul_epu32 multiplies only the low 32 bits of each 64-bit lane, so channels 0 and 2
    // are done here and channels 1 and 3 in the next step, after being shifted down.
    const __m256i even = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_mul_epu32(top, wy0), _mm256_mul_epu32(bottom, wy1)), half);
    const __m256i odd = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(top, 32), wy0),
                         _mm256_mul_epu32(_mm256_srli_epi64(bottom, 32), wy1)),
        half);
    // The result sits in the upper 32 bits of each sum. Even channels move down to their lane; odd
    // ones are already in place, and mask 0xaa takes them from there.
    const __m256i v = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xaa);
    // Each value at most 65535 (or 255): the unsigned packs are exact.
    const __m256i words = _mm256_packus_epi32(v, v);
    if constexpr (Deep) {
        // The packs work within each 128-bit half, so the first sample ends up in 64-bit element 0
        // and the second in element 2, not 1.
        const uint64_t pa = static_cast<uint64_t>(_mm256_extract_epi64(words, 0));
        const uint64_t pb = static_cast<uint64_t>(_mm256_extract_epi64(words, 2));
        std::memcpy(a.pixel, &pa, sizeof pa);
        std::memcpy(b.pixel, &pb, sizeof pb);
    } else {
        // Halves again: the second sample's four bytes are 32-bit element 4.
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const uint32_t pa = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 0));
        const uint32_t pb = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 4));
        std::memcpy(a.pixel, &pa, sizeof pa);
        std::memcpy(b.pixel, &pb, sizeof pb);
    }
}

// Takes samples in pairs; a count of 0 writes nothing.
template <bool Deep>
[[gnu::target("avx2")]] void BlendAvx2(const BatchedSample *s, int count) {
    int i = 0;
    for (; i + 2 <= count; i += 2) Blend2<Deep>(s[i], s[i + 1]);
    if (i < count) Blend2<Deep>(s[i], s[i]);  // the last one twice: the same bytes
}

// Four samples a register. GCC 12's AVX-512 headers fill the unused masked
// lanes from an undefined register, which its own warning then flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The four-sample form of Blend2, with the same lane scheme. It always reads four entries from s,
// so a shorter run has to be padded by the caller.
template <bool Deep>
[[gnu::target("avx512f")]] void Blend4(const BatchedSample *s) {
    __m512i p00, p10, p01, p11;
    if constexpr (Deep) {
        const auto row = [](const uint8_t *at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        };
        __m128i t[4], b[4];
        for (int k = 0; k < 4; ++k) {
            t[k] = row(s[k].top);
            b[k] = row(s[k].top + s[k].row_bytes);
        }
        // Samples are paired 0 with 1 and 2 with 3, then joined, so the widened register holds
        // samples 0 to 3 in order, four channels each.
        p00 = _mm512_cvtepu16_epi32(_mm256_setr_m128i(_mm_unpacklo_epi64(t[0], t[1]), _mm_unpacklo_epi64(t[2], t[3])));
        p10 = _mm512_cvtepu16_epi32(_mm256_setr_m128i(_mm_unpackhi_epi64(t[0], t[1]), _mm_unpackhi_epi64(t[2], t[3])));
        p01 = _mm512_cvtepu16_epi32(_mm256_setr_m128i(_mm_unpacklo_epi64(b[0], b[1]), _mm_unpacklo_epi64(b[2], b[3])));
        p11 = _mm512_cvtepu16_epi32(_mm256_setr_m128i(_mm_unpackhi_epi64(b[0], b[1]), _mm_unpackhi_epi64(b[2], b[3])));
    } else {
        const auto row = [](const uint8_t *at) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at));
        };
        const __m128i t01 = _mm_unpacklo_epi32(row(s[0].top), row(s[1].top));
        const __m128i t23 = _mm_unpacklo_epi32(row(s[2].top), row(s[3].top));
        const __m128i b01 = _mm_unpacklo_epi32(row(s[0].top + s[0].row_bytes),
                                               row(s[1].top + s[1].row_bytes));
        const __m128i b23 = _mm_unpacklo_epi32(row(s[2].top + s[2].row_bytes),
                                               row(s[3].top + s[3].row_bytes));
        p00 = _mm512_cvtepu8_epi32(_mm_unpacklo_epi64(t01, t23));
        p10 = _mm512_cvtepu8_epi32(_mm_unpackhi_epi64(t01, t23));
        p01 = _mm512_cvtepu8_epi32(_mm_unpacklo_epi64(b01, b23));
        p11 = _mm512_cvtepu8_epi32(_mm_unpackhi_epi64(b01, b23));
    }
    // Copies weight k into the four lanes of sample k. Only elements 0 to 3 are picked, so the
    // zeroed upper part never reaches a weight.
    const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m512i wx1 = _mm512_permutexvar_epi32(
        spread, _mm512_zextsi128_si512(_mm_setr_epi32(
                    static_cast<int>(s[0].fx), static_cast<int>(s[1].fx),
                    static_cast<int>(s[2].fx), static_cast<int>(s[3].fx))));
    const __m512i wy1 = _mm512_permutexvar_epi32(
        spread, _mm512_zextsi128_si512(_mm_setr_epi32(
                    static_cast<int>(s[0].fy), static_cast<int>(s[1].fy),
                    static_cast<int>(s[2].fy), static_cast<int>(s[3].fy))));
    const __m512i unit = _mm512_set1_epi32(65536);
    const __m512i wx0 = _mm512_sub_epi32(unit, wx1), wy0 = _mm512_sub_epi32(unit, wy1);
    const __m512i top = _mm512_add_epi32(_mm512_mullo_epi32(p00, wx0), _mm512_mullo_epi32(p10, wx1));
    const __m512i bottom =
        _mm512_add_epi32(_mm512_mullo_epi32(p01, wx0), _mm512_mullo_epi32(p11, wx1));
    const __m512i half = _mm512_set1_epi64(int64_t{1} << 31);
    const __m512i even = _mm512_add_epi64(
        _mm512_add_epi64(_mm512_mul_epu32(top, wy0), _mm512_mul_epu32(bottom, wy1)), half);
    const __m512i odd = _mm512_add_epi64(
        _mm512_add_epi64(_mm512_mul_epu32(_mm512_srli_epi64(top, 32), wy0),
                         _mm512_mul_epu32(_mm512_srli_epi64(bottom, 32), wy1)),
        half);
    const __m512i v = _mm512_mask_blend_epi32(0xaaaa, _mm512_srli_epi64(even, 32), odd);
    if constexpr (Deep) {
        // These conversions truncate, which loses nothing because no value exceeds the channel
        // maximum. Unlike the 256-bit packs they keep the order across the whole register, so
        // sample k starts at out + 4 * k.
        alignas(32) uint16_t out[16];
        _mm256_store_si256(reinterpret_cast<__m256i *>(out), _mm512_cvtepi32_epi16(v));
        for (int k = 0; k < 4; ++k) std::memcpy(s[k].pixel, out + 4 * k, sizeof(Pixel16));
    } else {
        alignas(16) uint8_t out[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(out), _mm512_cvtepi32_epi8(v));
        for (int k = 0; k < 4; ++k) std::memcpy(s[k].pixel, out + 4 * k, sizeof(Pixel8));
    }
}

template <bool Deep>
[[gnu::target("avx512f")]] void BlendAvx512(const BatchedSample *s, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) Blend4<Deep>(s + i);
    if (i < count) {
        // The last ones, padded with copies of the last: the same bytes again.
        BatchedSample rest[4];
        // With count 6, the second round starts at i = 4 and rest holds samples 4, 5, 5, 5.
        // Copying also keeps Blend4 from reading past the end of the batch.
        for (int k = 0; k < 4; ++k) rest[k] = s[i + k < count ? i + k : count - 1];
        Blend4<Deep>(rest);
    }
}
#pragma GCC diagnostic pop
#endif

}  // namespace

// The static is initialised on the first call, safely across threads; later changes to the
// environment have no effect.
BlendLevel UsableBlendLevel() {
    static const BlendLevel level = ReadBlendLevel();
    return level;
}

// Writes one pixel per sample through its pixel pointer. The level is not checked against the CPU
// here, so it must not exceed UsableBlendLevel(). Setting deep means every sample in the batch has
// 16-bit channels; depths cannot be mixed.
void BlendBatch(const BatchedSample *samples, int count, bool deep, BlendLevel level) {
#if MINIHOST_X86_64
    if (level == BlendLevel::Avx512) {
        if (deep) BlendAvx512<true>(samples, count);
        else BlendAvx512<false>(samples, count);
        return;
    }
    if (level == BlendLevel::Avx2) {
        if (deep) BlendAvx2<true>(samples, count);
        else BlendAvx2<false>(samples, count);
        return;
    }
#endif
#if defined(__SSE2__)
    // Baseline and Off both arrive here and share the one-at-a-time loop.
    if (deep) BlendEach<Pixel16>(samples, count);
    else BlendEach<Pixel8>(samples, count);
#else
    (void)samples, (void)count, (void)deep, (void)level;
#endif
}

}  // namespace minihost
