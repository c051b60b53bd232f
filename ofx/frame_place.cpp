/*
 * Maps rectangles between canonical coordinates and pixels, and turns scales and aspect ratios
 * given as doubles into integer ratios. The pixel aspect ratio applies to x alone, while the
 * render scale applies to both axes.
 */
#include "ofx/frame_place.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ondula_ofx {

namespace {

using minihost::kit::YUpRect;

int32_t Clamp(double value)
{
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    // Written as negations so that NaN is caught here and gives the minimum; casting NaN or an
    // out-of-range double to an integer is undefined.
    if (!(value > lo))
        return std::numeric_limits<int32_t>::min();
    if (!(value < hi))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// A positive double as num / den with den up to `max_den`, where one holds
// it to the last few bits.
bool RatioOf(double value, uint32_t max_den, Ratio *ratio)
{
    if (!(value > 0) || !(value < 1e6))
        return false;
    // Denominators are tried in rising order, so the first match is in lowest terms: 0.75 stops at
    // 3/4 and never reaches 6/8.
    for (uint32_t den = 1; den <= max_den; ++den) {
        const double num = std::round(value * den);
        if (num >= 1 && std::fabs(num / den - value) <= 1e-9 * value) {
            *ratio = Ratio{static_cast<int32_t>(num), den};
            return true;
        }
    }
    return false;
}

}  // namespace

YUpRect ToPixels(const OfxRectD &canonical, OfxPointD scale, double par)
{
    // At scale 0.5 and par 1, x from 0.5 to 10.2 becomes 0.25 to 5.1 and widens to 0 to 6.
    return YUpRect{
        Clamp(std::floor(canonical.x1 * scale.x / par)), Clamp(std::floor(canonical.y1 * scale.y)),
        Clamp(std::ceil(canonical.x2 * scale.x / par)), Clamp(std::ceil(canonical.y2 * scale.y))};
}

OfxRectD ToCanonical(const YUpRect &pixels, OfxPointD scale, double par)
{
    // Undoes the scaling but not the widening, so a rectangle that went through ToPixels can come
    // back larger. Both scales must be nonzero.
    return OfxRectD{pixels.x1 * par / scale.x, pixels.y1 / scale.y, pixels.x2 * par / scale.x,
                    pixels.y2 / scale.y};
}

bool ScaleOf(OfxPointD scale, Ratio *ratio)
{
    // The negated test refuses NaN as well as zero and below; the axes may differ only by rounding
    // error.
    if (!(scale.x > 0) || scale.x > 1 || std::fabs(scale.x - scale.y) > 1e-12 * scale.x)
        return false;
    // Proxies are 1/N; anything else a host may ask for in hundredths or
    // as powers of two.
    const double n = std::round(1.0 / scale.x);
    // 0.75 rounds to n = 1, fails the closeness test and is found as 3/4 by the search below.
    if (n >= 1 && n <= 65536 && std::fabs(1.0 / n - scale.x) <= 1e-9 * scale.x) {
        *ratio = Ratio{1, static_cast<uint32_t>(n)};
        return true;
    }
    return RatioOf(scale.x, 1024, ratio);
}

Ratio AspectOf(double par)
{
    Ratio ratio{1, 1};
    if (RatioOf(par, 10000, &ratio))
        return ratio;
    // No small ratio fits, so the aspect is rounded to a multiple of 1 / FIXED_ONE.
    if (par > 0 && par < 32768)
        return Ratio{static_cast<int32_t>(std::lround(par * FIXED_ONE)), uint32_t{FIXED_ONE}};
    return Ratio{1, 1};
}

YUpRect Intersection(const YUpRect &a, const YUpRect &b)
{
    const YUpRect r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
                    std::min(a.y2, b.y2)};
    // Rectangles that do not overlap would leave crossed edges, so a default one is returned
    // instead.
    return Empty(r) ? YUpRect{} : r;
}

}  // namespace ondula_ofx
