// Rendering a range of frames: the layer is one still (the wave moves over
// it) or a numbered PNG sequence; the result is numbered PNG files or a
// clip. Frames render one after another, each with all of the host's
// threads, while a small pool writes the finished ones.
#pragma once

#include <cstdint>
#include <string>

#include "minihost/cli/keyframes.h"
#include "minihost/cli/render_options.h"
#include "minihost/session.h"

namespace minihost::cli {

struct AnimateJob {
    // input_path: a still, a numbered pattern ("in/%04d.png") or empty for
    // the built-in chart; output_path: a numbered PNG pattern, a clip
    // (.mp4, .webm, .gif), or one .png for a single frame.
    RenderOptions render;
    int64_t first = 0;  // frames, inclusive
    int64_t last = 0;
    Ratio fps{24, 1};
    ParamTracks tracks;
    unsigned writers = 0;   // 0: FrameWriter::DefaultThreads()
    bool quiet = false;     // no progress line
    int32_t gif_width = 0;  // a .gif is scaled down to this width; 0: as rendered
    // A numbered PNG pattern of this job's frames, rendered already (by the
    // tasks of a farm job): each is read from there instead of rendered and
    // goes to the output as the rendered frame would. The input is still
    // the job's own: its frames' sizes place the rendered ones on the clip,
    // and whatever else the output takes from the input (a video input's
    // sound) it takes here as for a job that renders. Empty: render.
    std::string rendered_frames;
};

struct AnimateResult {
    int64_t frames = 0;
    double seconds = 0;
    int32_t width = 0;  // of the clip, or of the first frame written
    int32_t height = 0;
};

struct CliFailure {
    int code = 0;  // an ExitCode
    std::string message;
};

// The time of frame `frame`: frame * fps.den / fps.num seconds, exactly.
bool FrameSeconds(int64_t frame, Ratio fps, int32_t *time, uint32_t *scale, std::string *error);

// Renders and writes the job's frames. Everything that can be checked
// before the first frame is (flags, the output folder, ffmpeg, every input
// frame's header and every frame's size), so that a job fails early. On
// failure no file is left half-written: PNG files and clips are written to
// temporary names and renamed when complete.
bool RunAnimation(Session &session, const AnimateJob &job, const char *command,
                  AnimateResult *result, CliFailure *failure);

// Whether the PNG file at `path` exists and decodes completely.
bool FrameIsComplete(const std::string &path);

// The default range when --frames is not given: two seconds from frame 0
// for a still; for a sequence the run of files from the first that exists
// (frame 0 or 1).
bool DefaultFrames(const AnimateJob &job, int64_t *first, int64_t *last, std::string *error);

}  // namespace minihost::cli
