// What a job asks of every frame it renders, and how it reports progress.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "minihost/image/image.h"
#include "minihost/image/png_deflate.h"
#include "minihost/platform/memory.h"
#include "minihost/session/session.h"

namespace minihost {

// The same for every frame of a job.
struct RenderSettings {
    int depth = 0;           // 8 or 16; 0: the input's
    int32_t downsample = 1;  // render a proxy at 1/downsample size
    Ratio pixel_aspect{1, 1};
    bool keep_size = false;  // crop every frame back to the layer's own size
    // Bytes the frames of a job may hold at once (layers, rendered frames,
    // frames being written); 0: DefaultMemoryBudget().
    uint64_t max_memory = 0;
    int png_level = png_files::kDefaultPngLevel;  // zlib level of the PNG files written
};

uint64_t MemoryBudget(const RenderSettings &settings);
// What one frame needs: its layer, the rendered frame and the copy that is
// encoded (a frame of frame_width x frame_height at `depth`).
uint64_t FrameNeeds(int32_t width, int32_t height, int32_t frame_width, int32_t frame_height,
                    int depth);
// FailureKind::TooLarge, with the figures, when a frame needs more than the
// budget; `what` names it ("frame 12", "the frame").
bool CheckFrameFits(const std::string &what, int32_t width, int32_t height, int32_t frame_width,
                    int32_t frame_height, int depth, uint64_t budget, Failure *failure);

// The names a still render's own settings go by, as the render command's
// flags and the preview page's copied command give them, in the order the
// command's help lists them. No parameter's flag takes one of these
// (ParamFlags' `reserved`), so every front end reaches a parameter by the
// same name.
const std::vector<std::string> &RenderSettingNames();

// Where the result goes when no output is named: "<input>-ondula.png"
// beside the input, or "ondula.png" for the chart.
std::string DefaultOutputPath(const std::string &input_path);

// What the render command notes when its frame is the layer unchanged: the
// note's text after "note: ", naming each slider at 0 by its flag (the
// effect's defaults leave a layer as it is, which a first try would not
// expect). `values` by parameter number, absent ones at their defaults.
std::string UnchangedNote(const std::vector<ParamFlag> &flags,
                          const std::vector<std::optional<ParamValue>> &values);

// The request for one frame at time / time_scale with the given values.
FrameRequest RequestFor(const RenderSettings &settings, int32_t time, uint32_t time_scale,
                        std::vector<std::optional<ParamValue>> values);

// Frames written, for a progress display. Each member may be empty.
struct JobProgress {
    // Before a pass that sizes every frame (a common canvas); `update` then
    // counts the frames sized.
    std::function<void(int64_t total)> start_sizing;
    std::function<void(int64_t total)> start;  // before the first frame renders
    std::function<void(int64_t done)> update;  // frames completely written so far
    std::function<void()> finish;              // every frame written
};

}  // namespace minihost
