// Rendering one frame of one image to one PNG file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "minihost/jobs/render_settings.h"
#include "minihost/jobs/video_source.h"
#include "minihost/session/session.h"
#include "minihost/timeline/keyframes.h"

namespace minihost {

struct StillJob {
    std::string input_path;  // a PNG file, or empty for the built-in chart
    // Or an input ffmpeg decodes (ProbeVideo), and which of its frames.
    std::optional<VideoInfo> video;
    int64_t video_frame = 0;
    std::string output_path;  // the PNG file to write
    RenderSettings render;
    int32_t time = 0;  // time / time_scale seconds
    uint32_t time_scale = 1;
    ParamTracks tracks;  // evaluated at the frame's time
    // Runs with the session's host just before the frame's calls (a test
    // arms faults here).
    std::function<void(Host &)> before_render;
    JobProgress progress;  // a total of one frame
    // Told what the PNG cannot keep of a video's colour. May be empty.
    std::function<void(const std::string &)> note;
};

struct StillResult {
    int32_t width = 0;
    int32_t height = 0;
    int depth = 0;
    // The frame is the layer itself, pixel for pixel: the values given
    // leave the effect nothing to do.
    bool unchanged = false;
};

// The frame's size is taken from the file's header first, so that an image
// the effect would enlarge past what it renders is refused before it is
// decoded. The PNG is written to a temporary name and renamed when complete.
bool RunStillJob(Session &session, const StillJob &job, StillResult *result, Failure *failure);

}  // namespace minihost
