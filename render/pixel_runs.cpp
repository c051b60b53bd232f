#include "render/pixel_runs.h"

#include <cstdlib>
#include <cstring>

#include "render/fixed_math.h"
#include "render/pixel_runs_simd128.h"
#include "render/wave_render_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ONDULA_X86 1
#else
#define ONDULA_X86 0
#endif

namespace ondula {
namespace {

// A radius below this keeps offsets inside the square within 184992 sixteenths of a pixel (11562 *
// 16), a factor for which the table product in the loops still fits an unsigned 32-bit lane.
constexpr int64_t RunRadiusLimit = int64_t{11562} << 16;
// Two entries below 2^30 in magnitude differ by less than 2^31, so the lanes can subtract them
// without wrapping.
constexpr int64_t EntryLimit = int64_t{1} << 30;
// A step is multiplied by at most 15 sixteenths: 15 * 2^27 is 2013265920, still below 2^31 with
// the rounding bias added.
constexpr int64_t StepLimit = int64_t{1} << 27;

VectorLevel ReadVectorLevel()
{
    VectorLevel best = VectorLevel::Baseline;
#if ONDULA_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        best = VectorLevel::Avx2;
    if (best == VectorLevel::Avx2 && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw"))
        best = VectorLevel::Avx512;
#elif defined(__wasm_simd128__)
    best = VectorLevel::Simd128;
#endif
    const char *pin = std::getenv("ONDULA_SIMD");
    VectorLevel wanted = best;
    if (pin != nullptr) {
        if (std::strcmp(pin, "baseline") == 0 || std::strcmp(pin, "off") == 0)
            wanted = VectorLevel::Baseline;
        else if (std::strcmp(pin, "avx2") == 0)
            wanted = VectorLevel::Avx2;
    }
    return wanted < best ? wanted : best;
}

int64_t Magnitude(int64_t v)
{
    return v < 0 ? -v : v;
}

#if ONDULA_X86
// lo + trunc((hi - lo) * sixteenths / 16): the share of a step between
// entries at a distance's fraction (a multiple of 4096 over 65536, counted
// in sixteenths, 0 to 15). The product stays below 2^31.
[[gnu::target("avx2")]] inline __m256i Share(__m256i lo, __m256i hi, __m256i sixteenths)
{
    const __m256i t = _mm256_mullo_epi32(_mm256_sub_epi32(hi, lo), sixteenths);
    const __m256i bias = _mm256_and_si256(_mm256_srai_epi32(t, 31), _mm256_set1_epi32(15));
    return _mm256_add_epi32(lo, _mm256_srai_epi32(_mm256_add_epi32(t, bias), 4));
}

// trunc(a * b / 65536) of four lanes whose product is exact in a double.
[[gnu::target("avx2")]] inline __m256d Scaled(__m256d a, __m256d b)
{
    return _mm256_round_pd(_mm256_mul_pd(_mm256_mul_pd(a, b), _mm256_set1_pd(FixedScale)),
                           _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// Eight lanes of the per-pixel arithmetic: offsets, FastDistance, the two
// interpolations, the conversion and the envelope. Every lane holds the
// integer the scalar code forms; the bounds the driver checked keep each
// one within its lane.
[[gnu::target("avx2")]] void FillRunAvx2(const WaveRenderState &s, int32_t fx0, int32_t dx0,
                                         int32_t fy, int32_t dy, int32_t *out_x, int32_t *out_y)
{
    const __m256i radius = _mm256_set1_epi32(static_cast<int32_t>(s.wide_radius));
    const __m256i minus_radius = _mm256_set1_epi32(-static_cast<int32_t>(s.wide_radius));
    const int32_t dy16 = dy >> 12;
    const __m256i ay = _mm256_set1_epi32(dy16 < 0 ? -dy16 : dy16);
    const __m256i steps = _mm256_setr_epi32(0, 65536, 2 * 65536, 3 * 65536, 4 * 65536, 5 * 65536,
                                            6 * 65536, 7 * 65536);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i fifteen = _mm256_set1_epi32(15);
    const __m256i vfy = _mm256_set1_epi32(fy);
    const __m256d vdy = _mm256_set1_pd(static_cast<double>(dy));
    const int *hypot = reinterpret_cast<const int *>(s.hypot_wide);
    const int *wave = s.wave_table;
    const int *envelope = s.envelope_table;
    const bool asymmetric = s.conversion == 1;

    // The distances first, for the whole run: each waits on a division and
    // a gather, and so many side by side keep the core busy meanwhile.
    __m256i dists[RunLength / 8];
    for (int32_t k = 0; k < RunLength; k += 8) {
        const __m256i base = _mm256_set1_epi32(k * 65536);
        const __m256i dx = _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(dx0), base), steps);

        // FastDistance in sixteenths. The index is the truncated quotient
        // small * 256 / big; a float division lands within one of it, and
        // one correction step each way makes it exact.
        const __m256i ax = _mm256_abs_epi32(_mm256_srai_epi32(dx, 12));
        const __m256i big = _mm256_max_epu32(ax, ay);
        const __m256i small256 = _mm256_slli_epi32(_mm256_min_epu32(ax, ay), 8);
        __m256i q = _mm256_cvttps_epi32(
            _mm256_div_ps(_mm256_cvtepi32_ps(small256), _mm256_cvtepi32_ps(big)));
        const __m256i rem = _mm256_sub_epi32(small256, _mm256_mullo_epi32(q, big));
        q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(zero, rem));
        q = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(rem, _mm256_sub_epi32(big, one)));
        // A lane with big 0 (or outside the square) reads a valid entry too.
        q = _mm256_min_epu32(q, _mm256_set1_epi32(256));
        const __m256i h = _mm256_i32gather_epi32(hypot, q, 4);
        // At most 23170 * 184992: below 2^32, so the low half is the product.
        dists[k / 8] = _mm256_slli_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(h, big), 14), 12);
    }

    for (int32_t k = 0; k < RunLength; k += 8) {
        const __m256i base = _mm256_set1_epi32(k * 65536);
        const __m256i vfx = _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(fx0), base), steps);
        const __m256i dx = _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(dx0), base), steps);
        const __m256i outside =
            _mm256_or_si256(_mm256_cmpgt_epi32(dx, radius), _mm256_cmpgt_epi32(minus_radius, dx));
        const __m256i dist = dists[k / 8];
        const __m256i displaced =
            _mm256_andnot_si256(_mm256_or_si256(outside, _mm256_cmpeq_epi32(dist, zero)),
                                _mm256_cmpgt_epi32(radius, dist));
        const __m256i i = _mm256_and_si256(_mm256_srli_epi32(dist, 16), displaced);
        const __m256i sixteenths = _mm256_and_si256(_mm256_srli_epi32(dist, 12), fifteen);
        const __m256i i1 = _mm256_add_epi32(i, one);
        const __m256i w = Share(_mm256_i32gather_epi32(wave, i, 4),
                                _mm256_i32gather_epi32(wave, i1, 4), sixteenths);
        const __m256i e = Share(_mm256_i32gather_epi32(envelope, i, 4),
                                _mm256_i32gather_epi32(envelope, i1, 4), sixteenths);

        // The two halves are joined in registers: storing them apart and
        // loading the whole would stall on the store forwarding.
        __m128i px[2], py[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i w4 = half ? _mm256_extracti128_si256(w, 1) : _mm256_castsi256_si128(w);
            const __m128i e4 = half ? _mm256_extracti128_si256(e, 1) : _mm256_castsi256_si128(e);
            const __m128i dx4 = half ? _mm256_extracti128_si256(dx, 1) : _mm256_castsi256_si128(dx);
            const __m256d wd = _mm256_cvtepi32_pd(w4);
            const __m256d ed = _mm256_cvtepi32_pd(e4);
            __m256d ox = wd, oy = wd;
            if (!asymmetric) {
                ox = Scaled(_mm256_cvtepi32_pd(dx4), wd);
                oy = Scaled(vdy, wd);
            }
            // Each displacement is below 2^31 (the driver checked), so the
            // conversion is exact; other lanes are discarded below.
            px[half] = _mm256_cvttpd_epi32(Scaled(ox, ed));
            py[half] = _mm256_cvttpd_epi32(Scaled(oy, ed));
        }
        const __m256i mx = _mm256_and_si256(_mm256_setr_m128i(px[0], px[1]), displaced);
        const __m256i my = _mm256_and_si256(_mm256_setr_m128i(py[0], py[1]), displaced);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out_x + k), _mm256_add_epi32(vfx, mx));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out_y + k), _mm256_add_epi32(vfy, my));
    }
}

// GCC 12's AVX-512 headers fill the unused masked lanes from an undefined
// register, which its own warning then flags; without optimisation their
// macros pass the all-lanes mask through a signed type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The same lanes sixteen at a time, the comparisons as masks. Every lane
// holds the integer of the eight-lane form.
[[gnu::target("avx512f")]] inline __m512i Share16(__m512i lo, __m512i hi, __m512i sixteenths)
{
    const __m512i t = _mm512_mullo_epi32(_mm512_sub_epi32(hi, lo), sixteenths);
    const __m512i bias = _mm512_and_si512(_mm512_srai_epi32(t, 31), _mm512_set1_epi32(15));
    return _mm512_add_epi32(lo, _mm512_srai_epi32(_mm512_add_epi32(t, bias), 4));
}

[[gnu::target("avx512f")]] inline __m512d Scaled8(__m512d a, __m512d b)
{
    return _mm512_roundscale_pd(_mm512_mul_pd(_mm512_mul_pd(a, b), _mm512_set1_pd(FixedScale)),
                                _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

[[gnu::target("avx512f")]] void FillRunAvx512(const WaveRenderState &s, int32_t fx0, int32_t dx0,
                                              int32_t fy, int32_t dy, int32_t *out_x,
                                              int32_t *out_y)
{
    const __m512i radius = _mm512_set1_epi32(static_cast<int32_t>(s.wide_radius));
    const __m512i minus_radius = _mm512_set1_epi32(-static_cast<int32_t>(s.wide_radius));
    const int32_t dy16 = dy >> 12;
    const __m512i ay = _mm512_set1_epi32(dy16 < 0 ? -dy16 : dy16);
    const __m512i steps =
        _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                           _mm512_set1_epi32(65536));
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i fifteen = _mm512_set1_epi32(15);
    const __m512i vfy = _mm512_set1_epi32(fy);
    const __m512d vdy = _mm512_set1_pd(static_cast<double>(dy));
    const int *hypot = reinterpret_cast<const int *>(s.hypot_wide);
    const int *wave = s.wave_table;
    const int *envelope = s.envelope_table;
    const bool asymmetric = s.conversion == 1;

    for (int32_t k = 0; k < RunLength; k += 16) {
        const __m512i base = _mm512_set1_epi32(k * 65536);
        const __m512i vfx = _mm512_add_epi32(_mm512_add_epi32(_mm512_set1_epi32(fx0), base), steps);
        const __m512i dx = _mm512_add_epi32(_mm512_add_epi32(_mm512_set1_epi32(dx0), base), steps);
        const __mmask16 outside = static_cast<__mmask16>(_mm512_cmpgt_epi32_mask(dx, radius) |
                                                         _mm512_cmpgt_epi32_mask(minus_radius, dx));

        const __m512i ax = _mm512_abs_epi32(_mm512_srai_epi32(dx, 12));
        const __m512i big = _mm512_max_epu32(ax, ay);
        const __m512i small256 = _mm512_slli_epi32(_mm512_min_epu32(ax, ay), 8);
        __m512i q = _mm512_cvttps_epi32(
            _mm512_div_ps(_mm512_cvtepi32_ps(small256), _mm512_cvtepi32_ps(big)));
        const __m512i rem = _mm512_sub_epi32(small256, _mm512_mullo_epi32(q, big));
        q = _mm512_mask_sub_epi32(q, _mm512_cmpgt_epi32_mask(zero, rem), q, one);
        q = _mm512_mask_add_epi32(q, _mm512_cmpgt_epi32_mask(rem, _mm512_sub_epi32(big, one)), q,
                                  one);
        q = _mm512_min_epu32(q, _mm512_set1_epi32(256));
        const __m512i h = _mm512_i32gather_epi32(q, hypot, 4);
        const __m512i dist =
            _mm512_slli_epi32(_mm512_srli_epi32(_mm512_mullo_epi32(h, big), 14), 12);

        const __mmask16 displaced =
            static_cast<__mmask16>(~(outside | _mm512_cmpeq_epi32_mask(dist, zero)) &
                                   _mm512_cmpgt_epi32_mask(radius, dist));
        const __m512i i = _mm512_maskz_mov_epi32(displaced, _mm512_srli_epi32(dist, 16));
        const __m512i sixteenths = _mm512_and_si512(_mm512_srli_epi32(dist, 12), fifteen);
        const __m512i i1 = _mm512_add_epi32(i, one);
        const __m512i w = Share16(_mm512_i32gather_epi32(i, wave, 4),
                                  _mm512_i32gather_epi32(i1, wave, 4), sixteenths);
        const __m512i e = Share16(_mm512_i32gather_epi32(i, envelope, 4),
                                  _mm512_i32gather_epi32(i1, envelope, 4), sixteenths);

        __m256i px[2], py[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i w8 = half ? _mm512_extracti64x4_epi64(w, 1) : _mm512_castsi512_si256(w);
            const __m256i e8 = half ? _mm512_extracti64x4_epi64(e, 1) : _mm512_castsi512_si256(e);
            const __m256i dx8 =
                half ? _mm512_extracti64x4_epi64(dx, 1) : _mm512_castsi512_si256(dx);
            const __m512d wd = _mm512_cvtepi32_pd(w8);
            const __m512d ed = _mm512_cvtepi32_pd(e8);
            __m512d ox = wd, oy = wd;
            if (!asymmetric) {
                ox = Scaled8(_mm512_cvtepi32_pd(dx8), wd);
                oy = Scaled8(vdy, wd);
            }
            px[half] = _mm512_cvttpd_epi32(Scaled8(ox, ed));
            py[half] = _mm512_cvttpd_epi32(Scaled8(oy, ed));
        }
        const __m512i mx = _mm512_maskz_mov_epi32(
            displaced, _mm512_inserti64x4(_mm512_castsi256_si512(px[0]), px[1], 1));
        const __m512i my = _mm512_maskz_mov_epi32(
            displaced, _mm512_inserti64x4(_mm512_castsi256_si512(py[0]), py[1], 1));
        _mm512_storeu_si512(out_x + k, _mm512_add_epi32(vfx, mx));
        _mm512_storeu_si512(out_y + k, _mm512_add_epi32(vfy, my));
    }
}
#pragma GCC diagnostic pop
#endif

}  // namespace

VectorLevel UsableVectorLevel()
{
    // Read on the first call and kept, with the language guarding concurrent first calls; later
    // changes to ONDULA_SIMD have no effect.
    static const VectorLevel level = ReadVectorLevel();
    return level;
}

bool RunBoundsHold(const WaveRenderState &s, const Fixed *wave, const Fixed *envelope)
{
    if (UsableVectorLevel() < VectorLevel::Simd128 || !s.exact_products || s.x_scale != FIXED_ONE ||
        s.wide_radius >= RunRadiusLimit)
        return false;
    const int64_t last = (s.wide_radius >> 16) + 1;  // entry i + 1 of the farthest pixel
    for (int64_t i = 0; i <= last; ++i) {
        if (Magnitude(wave[i]) >= EntryLimit || Magnitude(envelope[i]) >= EntryLimit)
            return false;
        if (i < last && (Magnitude(int64_t{wave[i + 1]} - wave[i]) >= StepLimit ||
                         Magnitude(int64_t{envelope[i + 1]} - envelope[i]) >= StepLimit))
            return false;
    }
    return true;
}

int64_t RunTableEntries(const WaveRenderState &s)
{
#if defined(__wasm_simd128__)
    if (s.runs && UsableVectorLevel() == VectorLevel::Simd128)
        return (s.wide_radius >> 12) + 1;
#else
    (void)s;
#endif
    return 0;
}

void FillRunTable(const WaveRenderState &s, double *table, int64_t entries)
{
    // Entry k is the distance k / 16 pixels: the interpolations the
    // per-pixel path forms there, as doubles the run multiplies by. The
    // wave value is scaled by 1 / 65536 where it multiplies an offset
    // (Symmetric) and the envelope always: exact, and then each product
    // with an offset is the quotient the per-pixel path truncates.
    const bool asymmetric = s.conversion == 1;
    for (int64_t k = 0; k < entries; ++k) {
        const int64_t i = k >> 4;
        const int64_t f = (k & 15) * 4096;
        const int64_t w = Interpolate(s.wave_table, i, f);
        const int64_t e = Interpolate(s.envelope_table, i, f);
        table[2 * k] = asymmetric ? static_cast<double>(w) : static_cast<double>(w) * FixedScale;
        table[2 * k + 1] = static_cast<double>(e) * FixedScale;
    }
}

bool FillRun(const WaveRenderState &s, int32_t x, int32_t y, int32_t *sx, int32_t *sy)
{
#if ONDULA_X86 || defined(__wasm_simd128__)
    const int32_t fx0 = WrapShiftLeft16(WrapSub(x, s.origin_x));
    const int32_t fy = WrapShiftLeft16(WrapSub(y, s.origin_y));
    const int64_t dy = int64_t{fy} - s.center_y;
    const int64_t dx0 = int64_t{fx0} - s.center_x;
    constexpr int64_t span = int64_t{RunLength - 1} * 65536;
    // The run's own positions and offsets must not leave 32 bits; rows
    // outside the square have no displaced pixel at all.
    if (Magnitude(dy) > s.wide_radius || int64_t{fx0} + span > INT32_MAX || dx0 < INT32_MIN ||
        dx0 + span > INT32_MAX)
        return false;
    const auto dx32 = static_cast<int32_t>(dx0), dy32 = static_cast<int32_t>(dy);
#if ONDULA_X86
    if (UsableVectorLevel() == VectorLevel::Avx512)
        FillRunAvx512(s, fx0, dx32, fy, dy32, sx, sy);
    else
        FillRunAvx2(s, fx0, dx32, fy, dy32, sx, sy);
#else
    FillRunSimd128(s, fx0, dx32, fy, dy32, sx, sy);
#endif
    return true;
#else
    (void)s, (void)x, (void)y, (void)sx, (void)sy;
    return false;
#endif
}

}  // namespace ondula
