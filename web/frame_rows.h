// Rows of a frame rendered alone, for the page's workers: each renders
// bands of the image a still render writes (the whole enlarged frame, or
// with keep-size the layer's own rectangle) through the kit's renderer,
// each band the bytes of the whole image there.
#pragma once

#include <cstdint>

#include "minihost/kit/host_image.h"
#include "minihost/session/session.h"

namespace minihost::web {

// The effect's own layout at `depth`: the page keeps its images so.
kit::PixelLayout EffectLayout(int depth);

// Rows [top, bottom) of that image for `frame` (its input the layer at the
// frame's scale, in EffectLayout(depth)) into *rows, at `depth` (its
// storage kept where it has that size already); *geometry gets the frame's
// place. False with *failure set, also for rows past the image.
bool RenderRows(kit::HostRenderer &renderer, const kit::HostFrame &frame, int depth, bool keep_size,
                int32_t top, int32_t bottom, Image *rows, FrameResult *geometry, Failure *failure);

}  // namespace minihost::web
