#include "geometry/frame_setup.h"

#include "geometry/edge_expansion.h"
#include "host/interface_values.h"
#include "setup/string_table.h"

namespace ondula {
namespace {

// The origin travels on 16 bits: the low half of the edge, negated there and
// widened with its sign. Every frame that is not refused fits.
int32_t OriginFromEdge(int32_t edge)
{
    // An edge at -13 gives origin 13. Unsigned subtraction keeps the negation defined for the
    // lowest 32-bit value too.
    const uint32_t negated = 0u - static_cast<uint32_t>(edge);
    return static_cast<int16_t>(static_cast<uint16_t>(negated));
}

}  // namespace

int32_t FrameSetup(CallContext *context, CallResult *result, ParamList params)
{
    const Fixed radius_percent = params[ParamRadius]->u.slider.value;
    const Fixed wave_height = params[ParamWaveHeight]->u.slider.value;
    if (wave_height == 0 || radius_percent == 0)
        return ErrNone;

    const HostServices *services = context->services;
    const ImageBuffer &layer = params[ParamInput]->u.layer;
    const ParamPoint &center = params[ParamCenter]->u.point;

    const double dsx = RatioValue(context->downsample_x);
    const double dsy = RatioValue(context->downsample_y);
    const double par = RatioValue(context->pixel_aspect_ratio);
    const double cx = static_cast<double>(center.x_value) * FixedScale;
    const double cy = static_cast<double>(center.y_value) * FixedScale;
    const double diagonal = services->hypot_fn(static_cast<double>(layer.width) * par,
                                               static_cast<double>(layer.height));
    const double r = (static_cast<double>(radius_percent) * FixedScale) * (diagonal * 0.01);
    const double hb = ((static_cast<double>(wave_height) * FixedScale) * 25.0) / 100.0;
    // The frame's own bounds, per axis, not the render's values: the render
    // takes one amplitude for both axes from the mean of the two downsample
    // factors, without the pixel aspect, and scales horizontal distances by
    // its x_scale instead. The frame must hold what either axis can reach.
    const double ax = (hb * dsx) * par;
    const double ay = hb * dsy;

    int32_t left = 0, top = 0, right = 0, bottom = 0, width = 0, height = 0;
    uint8_t unchanged = 0;
    const int32_t err = EdgeExpansion(context, result->width, result->height, cx, cy, ax, ay, r, r,
                                      &left, &top, &right, &bottom, &width, &height, &unchanged);
    if (err != ErrNone)
        return err;
    if (unchanged != 0)
        return ErrNone;

    result->origin_x = OriginFromEdge(left);
    result->origin_y = OriginFromEdge(top);

    if (width > MaxFrameSide || height > MaxFrameSide) {
        const char *text = GetString(context, StringBufferLimit);
        const int32_t limit = MaxFrameSide;
        result->flags |= OutFlagShowMessage;
        services->format_text(result->message, MessageSize, text, 1, &limit);
        return ErrBufferLimit;
    }

    result->width = width > 1 ? width : 1;
    result->height = height > 1 ? height : 1;
    return ErrNone;
}

}  // namespace ondula
