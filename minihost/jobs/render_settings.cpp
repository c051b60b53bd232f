/*
 * Works out what a job's frames share: the setting names, the default output path, the request for
 * a frame and the memory check. CheckFrameFits compares FrameNeeds with a budget its caller passes
 * in, normally from MemoryBudget, and writes the refusal. The functions keep no state beyond the
 * constant list of names.
 */
#include "minihost/jobs/render_settings.h"

#include <algorithm>
#include <filesystem>

#include "minihost/platform/memory.h"

namespace minihost {

const std::vector<std::string> &RenderSettingNames()
{
    static const std::vector<std::string> names = {
        "plugin",  "strings", "help",       "input",        "output",     "time",
        "frame",   "fps",     "downsample", "pixel-aspect", "envelope",   "keep-size",
        "threads", "depth",   "fail",       "quiet",        "max-memory", "png-level",
    };
    return names;
}

// "shots/a.png" gives "shots/a-ondula.png". Only the last extension goes, so "a.b.png" gives
// "a.b-ondula.png". Standard input has no name to build on and gets the chart's.
std::string DefaultOutputPath(const std::string &input_path)
{
    if (input_path.empty() || input_path == "-")
        return "ondula.png";
    std::filesystem::path path(input_path);
    path.replace_filename(path.stem().string() + "-ondula.png");
    return path.string();
}

std::string UnchangedNote(const std::vector<ParamFlag> &flags,
                          const std::vector<std::optional<ParamValue>> &values)
{
    std::string zero;
    for (const ParamFlag &flag : flags) {
        if (flag.decl->type != ParamTypeSlider)
            continue;
        // A parameter's number is its index in `values`; one past the end counts as absent and
        // takes the slider's default.
        const std::size_t n = static_cast<std::size_t>(flag.number);
        const Fixed v = n < values.size() && values[n].has_value() ? values[n]->value
                                                                   : flag.decl->u.slider.dflt;
        if (v == 0)
            zero += std::string(zero.empty() ? "" : ", ") + "--" + flag.flag + " is 0";
    }
    return "the frame is the layer unchanged" +
           (zero.empty() ? std::string() : ": " + zero + "; give it a value above 0");
}

// Leaves `input` for the caller to set before rendering; `values` is moved, not copied, into the
// request.
FrameRequest RequestFor(const RenderSettings &settings, int32_t time, uint32_t time_scale,
                        std::vector<std::optional<ParamValue>> values)
{
    FrameRequest request;
    request.depth = settings.depth;
    request.downsample = settings.downsample;
    request.pixel_aspect = settings.pixel_aspect;
    request.keep_size = settings.keep_size;
    request.time = time;
    request.time_scale = time_scale;
    request.values = std::move(values);
    return request;
}

uint64_t MemoryBudget(const RenderSettings &settings)
{
    return settings.max_memory != 0 ? settings.max_memory : DefaultMemoryBudget();
}

uint64_t FrameNeeds(int32_t width, int32_t height, int32_t frame_width, int32_t frame_height,
                    int depth)
{
    // The frame counts twice, once as rendered and once as the copy being encoded. Its size is
    // separate from the layer's because an effect may enlarge it.
    return ImageBytes(width, height, depth) + 2 * ImageBytes(frame_width, frame_height, depth);
}

bool CheckFrameFits(const std::string &what, int32_t width, int32_t height, int32_t frame_width,
                    int32_t frame_height, int depth, uint64_t budget, Failure *failure)
{
    const uint64_t needs = FrameNeeds(width, height, frame_width, frame_height, depth);
    // A need exactly equal to the budget still fits.
    if (needs <= budget)
        return true;
    // Rounds up to whole units of 2^20 bytes, so the message never understates the need: 2^20 + 1
    // bytes show as 2 MB.
    const uint64_t mb = (needs + (uint64_t{1} << 20) - 1) >> 20;
    return SetFailure(failure, FailureKind::TooLarge,
                      what + " needs at least " + std::to_string(mb) + " MB (a " +
                          std::to_string(width) + " x " + std::to_string(height) + " layer, its " +
                          std::to_string(frame_width) + " x " + std::to_string(frame_height) +
                          " frame and the copy written, at " + std::to_string(depth) +
                          " bits), more than the memory budget (--max-memory " +
                          FormatBytes(budget) + ")");
}

}  // namespace minihost
