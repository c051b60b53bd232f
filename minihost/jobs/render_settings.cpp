#include "minihost/jobs/render_settings.h"

namespace minihost {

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
