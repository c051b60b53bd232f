// Where the effect's frame lies among the host's pixels. The host counts
// pixel rows upward from the bottom and places images anywhere on its
// plane; the effect counts rows downward from the layer's top-left corner
// and places its frame by an origin, the layer's corner inside it.
#pragma once

#include <cstdint>

#include "ofx/ofx_api.h"

namespace ondula_ofx {

// A rectangle of canonical coordinates in pixels at `scale`, widened to
// whole pixels (the host's own rule for a region of definition).
OfxRectI ToPixels(const OfxRectD &canonical, OfxPointD scale, double par);
// The pixels' rectangle in canonical coordinates.
OfxRectD ToCanonical(const OfxRectI &pixels, OfxPointD scale, double par);

// The effect's frame of width x height pixels, the layer's top-left pixel
// at (origin_x, origin_y) in it, among the host's pixels when the layer
// covers `layer` there.
OfxRectI FrameRect(const OfxRectI &layer, int32_t origin_x, int32_t origin_y, int32_t width,
                   int32_t height);

// The downsample factor N of a render scale of 1/N on both axes; 0 for any
// other scale.
int32_t DownsampleOf(OfxPointD scale);

OfxRectI Intersection(const OfxRectI &a, const OfxRectI &b);
inline bool Empty(const OfxRectI &r) { return r.x2 <= r.x1 || r.y2 <= r.y1; }

}  // namespace ondula_ofx
