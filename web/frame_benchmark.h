// The frame the page's benchmark renders, the same in the browser and in a
// native build, so that the two figures compare one thing: the test chart
// at width x height, 8 bits, through the session (frame setup, the enlarged
// frame, render) on the session's threads, with the benchmarks' wave:
// Radius 100, centre in the middle, Symmetric, Wave Width 20, Wave Height
// 100, time 0, smooth envelope.
#pragma once

#include <cstdint>

#include "minihost/session/session.h"

namespace minihost::web {

// Milliseconds per frame over `frames` frames, after one frame not timed;
// negative when a frame fails. With bottom > top, rows [top, bottom) of
// the frame alone: one worker's share of it.
double BenchmarkFrameMs(Session &session, int32_t width, int32_t height, int32_t frames,
                        int32_t top = 0, int32_t bottom = 0);

}  // namespace minihost::web
