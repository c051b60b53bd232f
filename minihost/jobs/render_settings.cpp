/*
 * Turns a job's settings into per-frame requests and works out whether a frame fits in memory.
 * CheckFrameFits compares FrameNeeds, which is built from ImageBytes, with a budget the caller
 * usually gets from MemoryBudget. The functions keep no state between calls, apart from the
 * constant list of names.
 */
#include "minihost/jobs/render_settings.h"

#include <algorithm>

#include "minihost/platform/memory.h"

namespace minihost {

const std::vector<std::string> &RenderSettingNames()
{
    static const std::vector<std::string> names = {
        "plugin", "strings", "help",  "input",     "output",  "time",  "frame", "fps",
        "downsample", "pixel-aspect", "envelope", "keep-size", "threads", "depth", "fail", "quiet",
        "max-memory",
        "png-level",
    };
    return names;
}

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

uint64_t DefaultMemoryBudget()
{
    const uint64_t machine = PhysicalMemoryBytes();
    // A size of 0 means the machine's memory is unknown, and halving it would give just the 256 MB
    // floor.
    if (machine == 0)
        return uint64_t{2} << 30;
    // Whole megabytes, as a person would give it.
    return std::max<uint64_t>(machine / 2 >> 20 << 20, uint64_t{256} << 20);
}

uint64_t MemoryBudget(const RenderSettings &settings)
{
    return settings.max_memory != 0 ? settings.max_memory : DefaultMemoryBudget();
}

uint64_t ImageBytes(int64_t width, int64_t height, int depth)
{
    // Negative sides count as 0, so the conversion to unsigned can't turn them into huge sizes.
    // 640 x 480 takes 1,228,800 bytes at 8 bits and twice that at 16.
    return uint64_t(std::max<int64_t>(width, 0)) * uint64_t(std::max<int64_t>(height, 0)) * 4u *
           (depth == 16 ? 2u : 1u);
}

std::string FormatBytes(uint64_t bytes)
{
    const struct {
        uint64_t unit;
        const char *suffix;
    } units[] = {{uint64_t{1} << 40, "T"}, {uint64_t{1} << 30, "G"}, {uint64_t{1} << 20, "M"},
                 {uint64_t{1} << 10, "K"}};
    // Takes the largest unit that divides the value exactly, so nothing is rounded: 1536 MB prints
    // as "1536M", not "1G". A value no unit divides, or 0, is printed as plain bytes.
    for (const auto &u : units)
        if (bytes >= u.unit && bytes % u.unit == 0)
            return std::to_string(bytes / u.unit) + u.suffix;
    return std::to_string(bytes);
}

uint64_t FrameNeeds(int32_t width, int32_t height, int32_t frame_width, int32_t frame_height,
                    int depth)
{
    // A 640 x 480 layer with a frame of the same size at 8 bits needs three such images, 3,686,400
    // bytes.
    return ImageBytes(width, height, depth) + 2 * ImageBytes(frame_width, frame_height, depth);
}

bool CheckFrameFits(const std::string &what, int32_t width, int32_t height, int32_t frame_width,
                    int32_t frame_height, int depth, uint64_t budget, Failure *failure)
{
    const uint64_t needs = FrameNeeds(width, height, frame_width, frame_height, depth);
    if (needs <= budget)
        return true;
    // Rounded up, so that the message never states less than is needed: 3,686,400 bytes is
    // reported as 4 MB.
    const uint64_t mb = (needs + (uint64_t{1} << 20) - 1) >> 20;
    *failure = {FailureKind::TooLarge,
                what + " needs at least " + std::to_string(mb) + " MB (a " +
                    std::to_string(width) + " x " + std::to_string(height) + " layer, its " +
                    std::to_string(frame_width) + " x " + std::to_string(frame_height) +
                    " frame and the copy written, at " + std::to_string(depth) +
                    " bits), more than the memory budget (--max-memory " + FormatBytes(budget) +
                    ")"};
    return false;
}

}  // namespace minihost
