#pragma once

#include "minihost/image/image.h"

namespace minihost {

// The built-in chart: a pattern that shows distortion clearly (grid, rings,
// colour gradient), opaque, at the given size and depth.
Image TestChart(int32_t width, int32_t height, int depth);

}  // namespace minihost
