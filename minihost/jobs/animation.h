// Rendering a range of frames: the layer is one still (the wave moves over
// it), a numbered PNG sequence, or a video or image sequence that ffmpeg
// decodes; the result is numbered PNG files or a clip, with a video's sound. Frames render one
// after another, each with all of the host's threads, while a small pool writes the finished ones.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "minihost/jobs/render_settings.h"
#include "minihost/jobs/video_source.h"
#include "minihost/session/session.h"
#include "minihost/timeline/keyframes.h"

namespace minihost {

struct AnimationJob {
    // A still, a numbered pattern ("in/%04d.png") or empty for the built-in
    // chart.
    std::string input_path;
    // A numbered PNG pattern, a clip (output_formats.h), or one .png for a
    // single frame.
    std::string output_path;
    RenderSettings render;
    int64_t first = 0;  // frames, inclusive
    int64_t last = 0;
    Rational fps{24, 1};
    ParamTracks tracks;
    // PNG frames each of their own enlarged size (what `render` writes for
    // their time, and what a range split over farm tasks needs); false: on
    // the one canvas that holds every frame of the range, the layer at the
    // same place in each (as a clip's frames always are).
    bool own_frame_sizes = true;
    unsigned writers = 0;   // 0: what DefaultWriters gives for the memory left
    int32_t gif_width = 0;  // a .gif is scaled down to this width; 0: as rendered
    // The input as ffprobe saw it, when ffmpeg decodes it (ProbeVideo);
    // frames are then its own, and a clip takes its sound.
    std::optional<VideoInfo> video;
    std::optional<int> crf;  // ffmpeg's -crf and -b:v, for .mp4 and .webm
    std::string bitrate;
    JobProgress progress;
    // Told, a line at a time, what the output cannot keep of the input
    // (HDR into 8 bits, colours a format cannot describe). May be empty.
    std::function<void(const std::string &)> note;
    // A numbered PNG pattern of this job's frames, rendered already (by the
    // tasks of a farm job): each is read from there instead of rendered and
    // goes to the output as the rendered frame would. The input is still
    // the job's own: its frames' sizes place the rendered ones on the clip,
    // and whatever else the output takes from the input (a video input's
    // sound) it takes here as for a job that renders. Empty: render.
    std::string rendered_frames;
    // Called once a PNG frame's file is in place, whole (never for a clip's
    // frames), from the writers' threads, frames in any order.
    std::function<void(int64_t frame)> frame_written;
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

// Whether the PNG file at `path` exists and decodes completely.
bool FrameIsComplete(const std::string &path);

// The runs of frames from `first` to `last` whose file of the numbered PNG
// pattern `output` is missing or does not decode, in order. A frame file is
// renamed into place only once written whole, so one that decodes is the
// frame. FailureKind::Usage when `output` is not a numbered PNG pattern.
bool IncompleteRuns(const std::string &output, int64_t first, int64_t last,
                    std::vector<std::pair<int64_t, int64_t>> *runs, Failure *failure);

// The default range: two seconds from frame 0 at `fps` for a still or the
// chart; for a sequence the run of files from the lowest number that exists
// in its folder, FailureKind::Input when there is none.
bool DefaultFrames(const std::string &input_path, Rational fps, int64_t *first, int64_t *last,
                   Failure *failure);

}  // namespace minihost
