// Between the host's coordinates and the kit's: canonical coordinates to
// pixels at a render scale and back, and the render scale as a ratio.
#pragma once

#include <cstdint>

#include "host/host_interface.h"
#include "minihost/kit/host_image.h"
#include "ofx/ofx_api.h"

namespace ondula_ofx {

// A rectangle of canonical coordinates in pixels at `scale`, widened to
// whole pixels (the hosts' own rule for a region of definition).
minihost::kit::YUpRect ToPixels(const OfxRectD &canonical, OfxPointD scale, double par);
// The pixels' rectangle in canonical coordinates.
OfxRectD ToCanonical(const minihost::kit::YUpRect &pixels, OfxPointD scale, double par);

// A render scale as the exact ratio it stands for (1/2, 1/4, 3/4); false
// where the axes differ, or for no scale between 0 and 1 a ratio of small
// numbers holds.
bool ScaleOf(OfxPointD scale, Ratio *ratio);

// A pixel aspect ratio as num / den: 1, 10/11, 59/54, 4/3.
Ratio AspectOf(double par);

minihost::kit::YUpRect Intersection(const minihost::kit::YUpRect &a,
                                    const minihost::kit::YUpRect &b);
inline bool Empty(const minihost::kit::YUpRect &r)
{
    return r.x2 <= r.x1 || r.y2 <= r.y1;
}
inline minihost::kit::YUpRect FromOfx(const OfxRectI &r)
{
    return minihost::kit::YUpRect{r.x1, r.y1, r.x2, r.y2};
}

}  // namespace ondula_ofx
