// The run arithmetic of pixel_runs.cpp in WebAssembly SIMD, four lanes a
// register (two for the exact double products). Every lane holds the
// integer the eight-lane x86 form and the per-pixel arithmetic give.
#include "render/pixel_runs_simd128.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#include "render/fixed_math.h"
#include "render/wave_render_state.h"

namespace ondula {
namespace {

// lo + trunc((hi - lo) * sixteenths / 16), as Share in pixel_runs.cpp: the
// product stays below 2^31.
inline v128_t Share(v128_t lo, v128_t hi, v128_t sixteenths)
{
    const v128_t t = wasm_i32x4_mul(wasm_i32x4_sub(hi, lo), sixteenths);
    const v128_t bias = wasm_v128_and(wasm_i32x4_shr(t, 31), wasm_i32x4_splat(15));
    return wasm_i32x4_add(lo, wasm_i32x4_shr(wasm_i32x4_add(t, bias), 4));
}

// trunc(a * b / 65536) of two lanes whose product is exact in a double.
inline v128_t Scaled(v128_t a, v128_t b)
{
    return wasm_f64x2_trunc(wasm_f64x2_mul(wasm_f64x2_mul(a, b), wasm_f64x2_splat(FixedScale)));
}

// Four table entries; every index lies within the table (the callers keep
// the lanes that would not at entry 0 or clamp them).
inline v128_t Gather(const int32_t *table, v128_t index)
{
    v128_t v =
        wasm_v128_load32_zero(table + static_cast<uint32_t>(wasm_i32x4_extract_lane(index, 0)));
    v = wasm_v128_load32_lane(table + static_cast<uint32_t>(wasm_i32x4_extract_lane(index, 1)), v,
                              1);
    v = wasm_v128_load32_lane(table + static_cast<uint32_t>(wasm_i32x4_extract_lane(index, 2)), v,
                              2);
    return wasm_v128_load32_lane(table + static_cast<uint32_t>(wasm_i32x4_extract_lane(index, 3)),
                                 v, 3);
}

// Entries i and i + 1 of four lanes: each pair is one 64-bit load, the
// pairs then parted into the two registers.
inline void GatherPairs(const int32_t *table, const uint32_t (&i)[4], v128_t *lo, v128_t *hi)
{
    const v128_t a = wasm_v128_load64_lane(table + i[1], wasm_v128_load64_zero(table + i[0]), 1);
    const v128_t b = wasm_v128_load64_lane(table + i[3], wasm_v128_load64_zero(table + i[2]), 1);
    *lo = wasm_i32x4_shuffle(a, b, 0, 2, 4, 6);
    *hi = wasm_i32x4_shuffle(a, b, 1, 3, 5, 7);
}

// Lanes 2 and 3 moved down, for the conversions that read the low two.
inline v128_t High(v128_t v)
{
    return wasm_i32x4_shuffle(v, v, 2, 3, 2, 3);
}

// The two displacements of one pair of lanes, truncated to 32 bits in the
// low two lanes.
inline void Displace(v128_t w2, v128_t e2, v128_t dx2, v128_t vdy, bool asymmetric, v128_t *px,
                     v128_t *py)
{
    const v128_t wd = wasm_f64x2_convert_low_i32x4(w2);
    const v128_t ed = wasm_f64x2_convert_low_i32x4(e2);
    v128_t ox = wd, oy = wd;
    if (!asymmetric) {
        ox = Scaled(wasm_f64x2_convert_low_i32x4(dx2), wd);
        oy = Scaled(vdy, wd);
    }
    // Each displacement is below 2^31 (the driver checked); other lanes are
    // discarded by the caller.
    *px = wasm_i32x4_trunc_sat_f64x2_zero(Scaled(ox, ed));
    *py = wasm_i32x4_trunc_sat_f64x2_zero(Scaled(oy, ed));
}

// trunc(v) of two lanes whose values lie within 2^51, as 32-bit integers
// in the even lanes: added to 1.5 * 2^52, a double's low 32 bits are the
// integer (two's complement), which no conversion instruction of the
// WebAssembly SIMD set gives as cheaply.
inline v128_t Whole(v128_t v)
{
    return wasm_f64x2_add(wasm_f64x2_trunc(v), wasm_f64x2_splat(6755399441055744.0));
}

// The displacements of four lanes from the run table: entry `at` of each
// lane holds its interpolated wave value (over 65536 for Symmetric) and
// envelope (over 65536), so that every product below is the quotient the
// per-pixel path truncates.
inline void DisplaceFromTable(const double *table, v128_t at, v128_t dx, v128_t vdy,
                              bool asymmetric, v128_t *px, v128_t *py)
{
    const double *t0 = table + 2 * static_cast<uint32_t>(wasm_i32x4_extract_lane(at, 0));
    const double *t1 = table + 2 * static_cast<uint32_t>(wasm_i32x4_extract_lane(at, 1));
    const double *t2 = table + 2 * static_cast<uint32_t>(wasm_i32x4_extract_lane(at, 2));
    const double *t3 = table + 2 * static_cast<uint32_t>(wasm_i32x4_extract_lane(at, 3));
    const v128_t a0 = wasm_v128_load(t0), a1 = wasm_v128_load(t1);
    const v128_t a2 = wasm_v128_load(t2), a3 = wasm_v128_load(t3);
    const v128_t w01 = wasm_i64x2_shuffle(a0, a1, 0, 2), e01 = wasm_i64x2_shuffle(a0, a1, 1, 3);
    const v128_t w23 = wasm_i64x2_shuffle(a2, a3, 0, 2), e23 = wasm_i64x2_shuffle(a2, a3, 1, 3);
    v128_t x01, y01, x23, y23;
    if (asymmetric) {
        x01 = y01 = Whole(wasm_f64x2_mul(w01, e01));
        x23 = y23 = Whole(wasm_f64x2_mul(w23, e23));
    } else {
        const v128_t dx01 = wasm_f64x2_convert_low_i32x4(dx);
        const v128_t dx23 = wasm_f64x2_convert_low_i32x4(High(dx));
        x01 = Whole(wasm_f64x2_mul(wasm_f64x2_trunc(wasm_f64x2_mul(dx01, w01)), e01));
        x23 = Whole(wasm_f64x2_mul(wasm_f64x2_trunc(wasm_f64x2_mul(dx23, w23)), e23));
        y01 = Whole(wasm_f64x2_mul(wasm_f64x2_trunc(wasm_f64x2_mul(vdy, w01)), e01));
        y23 = Whole(wasm_f64x2_mul(wasm_f64x2_trunc(wasm_f64x2_mul(vdy, w23)), e23));
    }
    *px = wasm_i32x4_shuffle(x01, x23, 0, 2, 4, 6);
    *py = wasm_i32x4_shuffle(y01, y23, 0, 2, 4, 6);
}

}  // namespace

void FillRunSimd128(const WaveRenderState &s, int32_t fx0, int32_t dx0, int32_t fy, int32_t dy,
                    int32_t *out_x, int32_t *out_y)
{
    const v128_t radius = wasm_i32x4_splat(static_cast<int32_t>(s.wide_radius));
    const v128_t minus_radius = wasm_i32x4_splat(-static_cast<int32_t>(s.wide_radius));
    const int32_t dy16 = dy >> 12;
    const v128_t ay = wasm_i32x4_splat(dy16 < 0 ? -dy16 : dy16);
    const v128_t steps = wasm_i32x4_make(0, 65536, 2 * 65536, 3 * 65536);
    const v128_t zero = wasm_i32x4_splat(0);
    const v128_t one = wasm_i32x4_splat(1);
    const v128_t fifteen = wasm_i32x4_splat(15);
    const v128_t vfy = wasm_i32x4_splat(fy);
    const v128_t vdy = wasm_f64x2_splat(static_cast<double>(dy));
    const int32_t *hypot = reinterpret_cast<const int32_t *>(s.hypot_wide);
    const int32_t *wave = s.wave_table;
    const int32_t *envelope = s.envelope_table;
    const bool asymmetric = s.conversion == 1;
    const double *run_table = s.run_table;

    for (int32_t k = 0; k < RunLength; k += 4) {
        const v128_t base = wasm_i32x4_splat(k * 65536);
        const v128_t vfx = wasm_i32x4_add(wasm_i32x4_add(wasm_i32x4_splat(fx0), base), steps);
        const v128_t dx = wasm_i32x4_add(wasm_i32x4_add(wasm_i32x4_splat(dx0), base), steps);
        const v128_t outside =
            wasm_v128_or(wasm_i32x4_gt(dx, radius), wasm_i32x4_gt(minus_radius, dx));

        // FastDistance in sixteenths: a float quotient within one of
        // small * 256 / big, made exact by one correction step each way.
        // The quotient is at most 256, so adding 2^23 leaves it rounded to
        // a whole number in the float's low bits (also within one), which
        // costs less than WebAssembly's saturating conversion; where big
        // is 0 the bits are another number, clamped below like any other.
        const v128_t ax = wasm_i32x4_abs(wasm_i32x4_shr(dx, 12));
        const v128_t big = wasm_u32x4_max(ax, ay);
        const v128_t small256 = wasm_i32x4_shl(wasm_u32x4_min(ax, ay), 8);
        const v128_t magic = wasm_f32x4_splat(8388608.0f);
        v128_t q = wasm_i32x4_sub(wasm_f32x4_add(wasm_f32x4_div(wasm_f32x4_convert_i32x4(small256),
                                                                wasm_f32x4_convert_i32x4(big)),
                                                 magic),
                                  magic);
        const v128_t rem = wasm_i32x4_sub(small256, wasm_i32x4_mul(q, big));
        q = wasm_i32x4_add(q, wasm_i32x4_gt(zero, rem));
        q = wasm_i32x4_sub(q, wasm_i32x4_gt(rem, wasm_i32x4_sub(big, one)));
        // A lane with big 0 (or outside the square) reads a valid entry too.
        q = wasm_u32x4_min(q, wasm_i32x4_splat(256));
        const v128_t h = Gather(hypot, q);
        // At most 23170 * 184992: below 2^32, so the low half is the product.
        const v128_t dist = wasm_i32x4_shl(wasm_u32x4_shr(wasm_i32x4_mul(h, big), 14), 12);

        const v128_t displaced = wasm_v128_andnot(wasm_i32x4_gt(radius, dist),
                                                  wasm_v128_or(outside, wasm_i32x4_eq(dist, zero)));
        if (run_table != nullptr) {
            // Lanes not displaced read entry 0 and are discarded below.
            v128_t px, py;
            DisplaceFromTable(run_table, wasm_v128_and(wasm_u32x4_shr(dist, 12), displaced), dx,
                              vdy, asymmetric, &px, &py);
            wasm_v128_store(out_x + k, wasm_i32x4_add(vfx, wasm_v128_and(px, displaced)));
            wasm_v128_store(out_y + k, wasm_i32x4_add(vfy, wasm_v128_and(py, displaced)));
            continue;
        }
        const v128_t i = wasm_v128_and(wasm_u32x4_shr(dist, 16), displaced);
        const v128_t sixteenths = wasm_v128_and(wasm_u32x4_shr(dist, 12), fifteen);
        const uint32_t at[4] = {static_cast<uint32_t>(wasm_i32x4_extract_lane(i, 0)),
                                static_cast<uint32_t>(wasm_i32x4_extract_lane(i, 1)),
                                static_cast<uint32_t>(wasm_i32x4_extract_lane(i, 2)),
                                static_cast<uint32_t>(wasm_i32x4_extract_lane(i, 3))};
        v128_t w0, w1, e0, e1;
        GatherPairs(wave, at, &w0, &w1);
        GatherPairs(envelope, at, &e0, &e1);
        const v128_t w = Share(w0, w1, sixteenths);
        const v128_t e = Share(e0, e1, sixteenths);

        v128_t px0, py0, px1, py1;
        Displace(w, e, dx, vdy, asymmetric, &px0, &py0);
        Displace(High(w), High(e), High(dx), vdy, asymmetric, &px1, &py1);
        const v128_t mx = wasm_v128_and(wasm_i32x4_shuffle(px0, px1, 0, 1, 4, 5), displaced);
        const v128_t my = wasm_v128_and(wasm_i32x4_shuffle(py0, py1, 0, 1, 4, 5), displaced);
        wasm_v128_store(out_x + k, wasm_i32x4_add(vfx, mx));
        wasm_v128_store(out_y + k, wasm_i32x4_add(vfy, my));
    }
}

}  // namespace ondula
#endif
