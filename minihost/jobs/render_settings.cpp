#include "minihost/jobs/render_settings.h"

namespace minihost {

const std::vector<std::string> &RenderSettingNames()
{
    static const std::vector<std::string> names = {
        "plugin", "strings", "help",  "input",     "output",  "time",  "frame", "fps",
        "downsample", "pixel-aspect", "envelope", "keep-size", "threads", "depth", "fail", "quiet",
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

}  // namespace minihost
