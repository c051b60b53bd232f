/*
 * Widens a frame to take in the pixels outside it that the wave could fill from inside.
 * EdgeExpansion fetches the envelope function from the host, then runs AxisReach once for x and
 * once for y. AxisReach first tests an edge's distance from the center and calls ReachBisection
 * only when that edge is near enough. The edges are then rounded outward and held within 32 bits.
 */
#include "geometry/edge_expansion.h"

#include <cmath>
#include <limits>

namespace ondula {
namespace {

constexpr int32_t SearchLimit = 8;
constexpr double SearchTolerance = 1.0;

// Truncation toward zero, with values past the 32-bit range held at its
// ends and NaN taken as 0: converting those directly is undefined.
int32_t ToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0)
        return std::numeric_limits<int32_t>::max();
    // The bound is one lower than the smallest integer because truncation still brings a value
    // such as -2147483648.5 into range.
    if (value <= -2147483649.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int32_t SaturatedDifference(int32_t high, int32_t low)
{
    const int64_t diff = int64_t{high} - int64_t{low};
    if (diff > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (diff < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(diff);
}

struct Span {
    double low;
    double high;
};

// One axis: the layer spans 0..size, the center sits at c.
Span AxisReach(const HostServices *services, int32_t size, double c, double amplitude,
               double radius, EnvelopeFunction f, uint8_t *unchanged)
{
    const double extent = static_cast<double>(size);
    Span span{0.0, extent};
    // Without a radius there is no wave, so the flag keeps the value the caller gave it.
    if (radius == 0.0)
        return span;
    const double reach = amplitude + radius;
    if (reach > services->fabs_fn(c)) {
        // The extra pixel covers the search tolerance. With radius 100, amplitude 25, c = 10 and
        // an envelope of 1 throughout, t goes 0, 0.5, 0.25, 0.375, 0.3125, 0.34375; the last gives
        // a reach of 24.375, within 1 of 25, so low becomes -25.375 and is later floored to -26.
        span.low = -ReachBisection(radius, amplitude, -c, SearchLimit, SearchTolerance, f) - 1.0;
        *unchanged = 0;
    }
    if (reach > services->fabs_fn(extent - c)) {
        span.high =
            (ReachBisection(radius, amplitude, -(extent - c), SearchLimit, SearchTolerance, f) +
             extent) +
            1.0;
        *unchanged = 0;
    }
    // Written as negated tests so that a NaN edge falls back to the frame's
    // own edge; for every number they are the plain limits.
    if (!(span.low <= 0.0))
        span.low = 0.0;
    if (!(span.high >= extent))
        span.high = extent;
    return span;
}

}  // namespace

double ReachBisection(double a, double k, double b, int32_t limit, double eps, EnvelopeFunction f)
{
    if (f == nullptr || eps == 0.0)
        return 0.0;
    double lo = -1.0;
    double hi = 1.0;
    double t = 0.0;
    double best = 0.0;
    int64_t count = 0;  // wide, so that any limit ends the loop
    for (;;) {
        const double c = f(t) * k;
        const double reach = t * a + b;
        // Kept apart from t because the search can run out of steps at a t whose reach exceeds the
        // displacement.
        if (c > reach && reach > best)
            best = reach;
        ++count;
        if (c - reach >= 0.0 && c - reach < eps)
            return best;
        if (count > limit)
            return best;
        if (reach > c) {
            hi = t;
            t = (t - lo) * 0.5 + lo;
        } else {
            lo = t;
            t = t + (hi - t) * 0.5;
        }
    }
}

int32_t EdgeExpansion(CallContext *context, int32_t w, int32_t h, double cx, double cy, double ax,
                      double ay, double rx, double ry, int32_t *left, int32_t *top, int32_t *right,
                      int32_t *bottom, int32_t *width, int32_t *height, uint8_t *unchanged)
{
    const HostServices *services = context->services;
    EnvelopeFunction f = nullptr;
    const int32_t err = services->get_callback(context->effect_handle, 1, 0, CallbackEnvelope, &f);
    if (err != ErrNone)
        return err;

    // Both axes share this flag and can only clear it, so one edge in reach is enough.
    uint8_t same = 1;
    const Span horizontal = AxisReach(services, w, cx, ax, rx, f, &same);
    const Span vertical = AxisReach(services, h, cy, ay, ry, f, &same);

    *left = ToInt32(services->floor_fn(horizontal.low));
    *top = ToInt32(services->floor_fn(vertical.low));
    *right = ToInt32(services->ceil_fn(horizontal.high));
    *bottom = ToInt32(services->ceil_fn(vertical.high));
    // Taken from the rounded edges, so the size agrees with them: -26 and 100 give 126.
    if (width != nullptr)
        *width = SaturatedDifference(*right, *left);
    if (height != nullptr)
        *height = SaturatedDifference(*bottom, *top);
    if (unchanged != nullptr)
        *unchanged = same;
    return ErrNone;
}

}  // namespace ondula
