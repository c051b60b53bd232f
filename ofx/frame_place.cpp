#include "ofx/frame_place.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ondula_ofx {

namespace {

int Clamp(double value)
{
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    if (!(value > lo))
        return std::numeric_limits<int>::min();
    if (!(value < hi))
        return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

}  // namespace

OfxRectI ToPixels(const OfxRectD &canonical, OfxPointD scale, double par)
{
    return OfxRectI{Clamp(std::floor(canonical.x1 * scale.x / par)),
                    Clamp(std::floor(canonical.y1 * scale.y)),
                    Clamp(std::ceil(canonical.x2 * scale.x / par)),
                    Clamp(std::ceil(canonical.y2 * scale.y))};
}

OfxRectD ToCanonical(const OfxRectI &pixels, OfxPointD scale, double par)
{
    return OfxRectD{pixels.x1 * par / scale.x, pixels.y1 / scale.y, pixels.x2 * par / scale.x,
                    pixels.y2 / scale.y};
}

OfxRectI FrameRect(const OfxRectI &layer, int32_t origin_x, int32_t origin_y, int32_t width,
                   int32_t height)
{
    // The layer's top row is the host's row y2 - 1; the frame's top row lies
    // origin_y rows above it.
    const int64_t left = int64_t{layer.x1} - origin_x;
    const int64_t top = int64_t{layer.y2} + origin_y;
    const auto fit = [](int64_t v) {
        return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max()));
    };
    return OfxRectI{fit(left), fit(top - height), fit(left + width), fit(top)};
}

int32_t DownsampleOf(OfxPointD scale)
{
    if (!(scale.x > 0) || !(scale.y > 0) || scale.x > 1 || scale.y > 1)
        return 0;
    const double n = std::round(1.0 / scale.x);
    if (n > 1 << 16 || std::fabs(1.0 / n - scale.x) > 1e-9 || std::fabs(1.0 / n - scale.y) > 1e-9)
        return 0;
    return static_cast<int32_t>(n);
}

OfxRectI Intersection(const OfxRectI &a, const OfxRectI &b)
{
    OfxRectI r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
               std::min(a.y2, b.y2)};
    if (Empty(r))
        return OfxRectI{0, 0, 0, 0};
    return r;
}

}  // namespace ondula_ofx
