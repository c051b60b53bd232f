// Rendering a range of frames: the layer is one still (the wave moves over
// it) or a numbered PNG sequence; the result is numbered PNG files or a
// clip. Frames render one after another, each with all of the host's
// threads, while a small pool writes the finished ones.
#pragma once

#include <cstdint>
#include <string>

#include "minihost/jobs/render_settings.h"
#include "minihost/session/session.h"
#include "minihost/timeline/keyframes.h"

namespace minihost {

struct AnimationJob {
    // A still, a numbered pattern ("in/%04d.png") or empty for the built-in
    // chart.
    std::string input_path;
    // A numbered PNG pattern, a clip (.mp4, .webm, .gif), or one .png for a
    // single frame.
    std::string output_path;
    RenderSettings render;
    int64_t first = 0;  // frames, inclusive
    int64_t last = 0;
    Rational fps{24, 1};
    ParamTracks tracks;
    // PNG frames each of their own enlarged size (what `render` writes for
    // their time) instead of the one canvas that holds every frame of the
    // range, the layer at the same place in each (as a clip's frames are).
    bool own_frame_sizes = false;
    unsigned writers = 0;   // 0: DefaultWriters(budget)
    int32_t gif_width = 0;  // a .gif is scaled down to this width; 0: as rendered
    JobProgress progress;
};

struct AnimationResult {
    int64_t frames = 0;
    double seconds = 0;
    int32_t width = 0;  // of the clip, or of the first frame written
    int32_t height = 0;
};

// Renders and writes the job's frames. What can be checked before the first
// frame is (the output's name and folder, ffmpeg); a common canvas needs
// every frame's size first, and that pass also refuses a frame too large
// to render before any is written. Frames of their own size start at once.
// Frames in flight stay within the job's memory budget; a frame that cannot
// fit it is refused before it is decoded. On failure no file is left
// half-written.
bool RunAnimation(Session &session, const AnimationJob &job, AnimationResult *result,
                  Failure *failure);

// The writers a job gets by default: one a core (the renders take every
// core as well, but writing waits on the disk), at most 16, and no more than
// frames of `frame_bytes` the budget holds twice over.
unsigned DefaultWriters(uint64_t budget, uint64_t frame_bytes);

// The default range: two seconds from frame 0 at `fps` for a still or the
// chart; for a sequence the run of files from the lowest number that exists
// in its folder, FailureKind::Input when there is none.
bool DefaultFrames(const std::string &input_path, Rational fps, int64_t *first, int64_t *last,
                   Failure *failure);

}  // namespace minihost
