#include "render/pixel_functions.h"

#include <new>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "render/fast_distance.h"
#include "render/fixed_math.h"
#include "render/pixel_runs.h"
#include "render/wave_render_state.h"

namespace ondula {
namespace {

// Where a pixel stands relative to the wave. Offsets and distance are Fixed
// but carried in 64 bits: a center far from the pixel, a horizontal scale
// above one or a radius past 32767 pixels takes them beyond 32 bits, and they
// must not wrap. Where 32 bits suffice the values are the same.
struct Position {
    int32_t fx, fy;  // the undisplaced sample position
    int64_t dx, dy;  // offsets from the center, dx scaled
    int64_t d;       // distance from the center, a multiple of 1/16 pixel
};

// The common start of both functions. False when the pixel is not displaced:
// it is then sampled at (fx, fy).
inline bool Locate(const WaveRenderState &s, int32_t x, int32_t y, Position *p)
{
    // The pixel's own integer coordinates, no half-pixel offset.
    p->fx = WrapShiftLeft16(WrapSub(x, s.origin_x));
    p->fy = WrapShiftLeft16(WrapSub(y, s.origin_y));
    p->dx = int64_t{p->fx} - s.center_x;
    if (s.x_scale != FIXED_ONE)  // |x_scale * dx| / 65536 < 2^49: the cast is in range
        p->dx = static_cast<int64_t>(static_cast<double>(s.x_scale) * static_cast<double>(p->dx) *
                                     FixedScale);
    p->dy = int64_t{p->fy} - s.center_y;

    // Outside the bounding square no distance is needed. -r <= dx <= r is
    // one unsigned comparison of dx + r with 2r (r is never negative, and
    // neither sum can overflow 64 bits).
    const int64_t r = s.wide_radius;
    const uint64_t span = 2 * static_cast<uint64_t>(r);
    if (static_cast<uint64_t>(p->dx + r) > span || static_cast<uint64_t>(p->dy + r) > span)
        return false;

    // Sixteenths of a pixel, rounded toward minus infinity on purpose (an
    // arithmetic shift, not a division). Inside the square they fit 32 bits,
    // since the radius stays below 2^38. Up to a radius of 1448 pixels every
    // offset and distance also fits 16 bits, and the result is that of the
    // 16-bit form.
    p->d = FastDistanceWide(s.hypot_table, static_cast<int32_t>(p->dx >> 12),
                            static_cast<int32_t>(p->dy >> 12)) *
           4096;
    return p->d != 0 && p->d < r;
}

inline int32_t Sample(const WaveRenderState &s, int32_t x, int32_t y, void *out)
{
    return s.sampler->point_sample(s.effect_handle, x, y, &s.sampling, out);
}

// truncate(a * b / 65536) in integers, for a render whose bounds keep |a * b|
// within 2^53: there the double product is exact, and so is its scaling.
inline int64_t ScaleExact(int64_t a, int64_t b)
{
    return a * b / 65536;
}

// Scales the wave offsets by the envelope and samples there.
inline int32_t SampleDisplaced(const WaveRenderState &s, const Position &p, int64_t i, int64_t f,
                               int64_t dx, int64_t dy, void *out)
{
    const double e = static_cast<double>(Interpolate(s.envelope_table, i, f));
    const int32_t sx = WrapAdd(p.fx, TruncateToInt32(static_cast<double>(dx) * e * FixedScale));
    const int32_t sy = WrapAdd(p.fy, TruncateToInt32(static_cast<double>(dy) * e * FixedScale));
    return Sample(s, sx, sy, out);
}

// The positions of one run of a row, kept by the thread that asked for
// them. They are read back only for a call whose render, row and column
// match; anything else goes the per-pixel way, so a host may call in any
// order from any thread and get the same samples. Small enough (below 512
// bytes) for glibc to place it in the static TLS it keeps for libraries
// opened later, where a read is two instructions; elsewhere it is a little
// longer, never a different position.
struct RunCache {
    const WaveRenderState *state = nullptr;
    uint64_t render_id = 0;
    int32_t y = 0;
    int32_t last_x = 0;   // the column of this thread's last call for (state, y) outside the run
    int32_t first_x = 0;  // the run held: first_x .. first_x + count - 1
    int32_t count = 0;
    int32_t sx[RunLength] = {};
    int32_t sy[RunLength] = {};
};

#if defined(_WIN32)
// mingw's thread_local goes through an emulation layer on every access;
// fiber-local storage is one read from the thread's own block, and frees a
// thread's cache when the thread ends.
void WINAPI FreeRunCache(void *cache)
{
    delete static_cast<RunCache *>(cache);
}

// The slot is given back when the library is unloaded, which frees every
// thread's cache then: no thread that ends later calls into a library that
// is gone.
class RunCacheSlot {
public:
    RunCacheSlot() : index_(FlsAlloc(FreeRunCache)) {}
    ~RunCacheSlot()
    {
        if (index_ != FLS_OUT_OF_INDEXES)
            FlsFree(index_);
    }
    RunCacheSlot(const RunCacheSlot &) = delete;
    RunCacheSlot &operator=(const RunCacheSlot &) = delete;

    // Null when there is no storage for it: the per-pixel path then serves.
    RunCache *Get() const
    {
        if (index_ == FLS_OUT_OF_INDEXES)
            return nullptr;
        if (void *cache = FlsGetValue(index_))
            return static_cast<RunCache *>(cache);
        RunCache *cache = new (std::nothrow) RunCache;
        if (cache != nullptr && !FlsSetValue(index_, cache)) {
            delete cache;
            return nullptr;
        }
        return cache;
    }

private:
    DWORD index_;
};

RunCache *ThreadRunCache()
{
    static const RunCacheSlot slot;
    return slot.Get();
}
#else
// Dynamic TLS on purpose: a library opened with dlopen must not take from
// the static TLS reserve, which a host may already have used up.
#if defined(__ELF__)
[[gnu::tls_model("global-dynamic")]]
#endif
// Initialised as a constant: no guard to test on each access.
constinit thread_local RunCache run_cache;

inline RunCache *ThreadRunCache()
{
    return &run_cache;
}
#endif

// The position of (x, y) from this thread's run, filling a new run when the
// call follows its left neighbour. False: take the per-pixel path.
inline bool RunPosition(const WaveRenderState &s, int32_t x, int32_t y, int32_t *sx, int32_t *sy)
{
    RunCache *cache = ThreadRunCache();
    if (cache == nullptr)
        return false;
    RunCache &c = *cache;
    if (c.state != &s || c.render_id != s.render_id || c.y != y) {
        c.state = &s;
        c.render_id = s.render_id;
        c.y = y;
        c.count = 0;
        c.last_x = x;
        return false;
    }
    // A run starts where the calls go on from the left: right after the
    // last run, or after a call the run did not serve. (Which call starts
    // one changes no position, only how much is worked out in vain.)
    const uint32_t k = static_cast<uint32_t>(x) - static_cast<uint32_t>(c.first_x);
    const bool follows = static_cast<uint32_t>(x) == static_cast<uint32_t>(c.last_x) + 1u ||
                         (c.count != 0 && k == static_cast<uint32_t>(c.count));
    c.last_x = x;
    if (k < static_cast<uint32_t>(c.count)) {
        *sx = c.sx[k];
        *sy = c.sy[k];
        return true;
    }
    if (!follows || !FillRun(s, x, y, c.sx, c.sy)) {
        c.count = 0;
        return false;
    }
    c.first_x = x;
    c.count = RunLength;
    *sx = c.sx[0];
    *sy = c.sy[0];
    return true;
}

}  // namespace

// The whole table function, held positions and all: the render passes it
// straight to the host when no positions are held, and the entry below
// passes it every call it cannot serve from them.
[[gnu::noinline]] int32_t TablePixelFunction(void *refcon, int32_t x, int32_t y, void *, void *out)
{
    const WaveRenderState &s = *static_cast<const WaveRenderState *>(refcon);
    if (s.runs) {
        int32_t sx, sy;
        if (RunPosition(s, x, y, &sx, &sy))
            return Sample(s, sx, sy, out);
    }
    Position p;
    if (!Locate(s, x, y, &p))
        return Sample(s, p.fx, p.fy, out);

    const int64_t i = p.d >> 16;     // whole pixels
    const int64_t f = p.d & 0xffff;  // a multiple of 4096
    const int64_t w = Interpolate(s.wave_table, i, f);
    if (s.exact_products) {
        // Every product below stays within 2^53 for this render (the driver
        // bounded them, distance by distance, from the tables), so the
        // integer forms give the double results.
        const int64_t ox = s.conversion == 1 ? w : ScaleExact(p.dx, w);
        const int64_t oy = s.conversion == 1 ? w : ScaleExact(p.dy, w);
        const int64_t e = Interpolate(s.envelope_table, i, f);
        // The driver also found every displacement below 2^31: no saturation.
        return Sample(s, WrapAdd(p.fx, static_cast<int32_t>(ScaleExact(ox, e))),
                      WrapAdd(p.fy, static_cast<int32_t>(ScaleExact(oy, e))), out);
    }
    if (s.conversion == 1)
        return SampleDisplaced(s, p, i, f, w, w, out);
    // The table holds the wave value over the distance: the pixel moves along
    // the line through the center. |dx * w| / 65536 < 2^60: in range.
    const double wd = static_cast<double>(w);
    const int64_t dx = static_cast<int64_t>(static_cast<double>(p.dx) * wd * FixedScale);
    const int64_t dy = static_cast<int64_t>(static_cast<double>(p.dy) * wd * FixedScale);
    return SampleDisplaced(s, p, i, f, dx, dy, out);
}

// Most calls of a render in row order read a position held for them and
// sample there: that case alone stays here, with nothing to save.
int32_t HeldTablePixelFunction(void *refcon, int32_t x, int32_t y, void *in, void *out)
{
    const WaveRenderState &s = *static_cast<const WaveRenderState *>(refcon);
    if (s.runs) {
        if (RunCache *cache = ThreadRunCache()) {
            RunCache &c = *cache;
            const uint32_t k = static_cast<uint32_t>(x) - static_cast<uint32_t>(c.first_x);
            if (c.state == &s && c.render_id == s.render_id && c.y == y &&
                k < static_cast<uint32_t>(c.count))
                return Sample(s, c.sx[k], c.sy[k], out);
        }
    }
    return TablePixelFunction(refcon, x, y, in, out);
}

int32_t FallbackPixelFunction(void *refcon, int32_t x, int32_t y, void *, void *out)
{
    const WaveRenderState &s = *static_cast<const WaveRenderState *>(refcon);
    Position p;
    if (!Locate(s, x, y, &p))
        return Sample(s, p.fx, p.fy, out);

    const int64_t i = p.d >> 16;
    const int64_t f = p.d & 0xffff;
    const double d = static_cast<double>(p.d);
    // Truncated, not rounded.
    const int32_t sine =
        TruncateToInt32(s.sin_fn(d * FixedScale / s.half_wavelength * Pi + s.phase) * 65536.0);
    // A real sine keeps every product below 2^62; the checked conversions
    // keep a host sine that returns more from overflowing.
    const int64_t a =
        TruncateToInt64(static_cast<double>(s.amplitude) * static_cast<double>(sine) * FixedScale);
    if (s.conversion == 1)
        return SampleDisplaced(s, p, i, f, a, a, out);
    // dx * a leaves 32 bits once |dx| * |a| reaches 32768 square pixels, so
    // the scaled offset is kept in 64 bits before it is divided by the
    // distance.
    const double ad = static_cast<double>(a);
    const int64_t sx = TruncateToInt64(static_cast<double>(p.dx) * ad * FixedScale);
    const int64_t sy = TruncateToInt64(static_cast<double>(p.dy) * ad * FixedScale);
    const int64_t dx = TruncateToInt64(static_cast<double>(sx) / d * 65536.0);
    const int64_t dy = TruncateToInt64(static_cast<double>(sy) / d * 65536.0);
    return SampleDisplaced(s, p, i, f, dx, dy, out);
}

}  // namespace ondula
