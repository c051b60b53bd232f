// Rows of a frame rendered alone, for the page's workers: each renders
// bands of the image a still render writes (the whole enlarged frame, or
// with keep-size the layer's own rectangle) through the session's window
// render, each band the bytes of the whole image there.
#pragma once

#include <cstdint>

#include "minihost/session/session.h"

namespace minihost::web {

// Rows [top, bottom) of that image for `request` (its layer at the frame's
// depth and scale) into *rows; *geometry (not the one holding *rows) gets
// the frame's place. False with *failure set, also for rows past the image.
bool RenderRows(Session &session, const WindowRequest &request, bool keep_size, int32_t top,
                int32_t bottom, Image *rows, FrameResult *geometry, Failure *failure);

}  // namespace minihost::web
