#include "render/render_driver.h"

namespace ondula {
namespace {

int32_t CopyInput(CallContext *context, ParamList params, ImageBuffer *output)
{
    return context->services->copy_image(context->effect_handle,
                                         &params[ParamInput]->u.layer, output,
                                         nullptr, nullptr);
}

}  // namespace

int32_t Render8(CallContext *context, CallResult *, ParamList params,
                ImageBuffer *output)
{
    return CopyInput(context, params, output);
}

int32_t Render16(CallContext *context, CallResult *, ParamList params,
                 ImageBuffer *output)
{
    return CopyInput(context, params, output);
}

}  // namespace ondula
