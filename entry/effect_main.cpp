/*
 * Dispatches the host's requests: the exported entry uses the request number as an index into a
 * constant table of handlers that share one signature. Small adapters drop the arguments a step
 * does not take, and the handler's code goes back to the host unchanged.
 */
#include "entry/effect_main.h"

#include "geometry/frame_setup.h"
#include "render/render_driver.h"
#include "setup/global_setup.h"
#include "setup/params_setup.h"

namespace ondula {
namespace {

using Handler = int32_t (*)(CallContext *, CallResult *, ParamList, ImageBuffer *);

int32_t Ignore(CallContext *, CallResult *, ParamList, ImageBuffer *)
{
    return ErrNone;
}

// The step is a template argument, so each instantiation is a plain function whose address fits
// the table.
template <int32_t (*Step)(CallContext *, CallResult *)>
int32_t WithRecords(CallContext *context, CallResult *result, ParamList, ImageBuffer *)
{
    return Step(context, result);
}

int32_t Frame(CallContext *context, CallResult *result, ParamList params, ImageBuffer *)
{
    return FrameSetup(context, result, params);
}

// Only the output image's depth decides; the input layer's is not looked at.
int32_t RenderByDepth(CallContext *context, CallResult *result, ParamList params,
                      ImageBuffer *output)
{
    if ((output->flags & ImageFlagDeep) != 0)
        return Render16(context, result, params, output);
    return Render8(context, result, params, output);
}

constexpr uint32_t LastSelector = SelectorRender;

// The position is the selector, so an entry must stay at its index.
constexpr Handler Handlers[LastSelector + 1] = {
    WithRecords<About>,          // 0
    WithRecords<GlobalSetup>,    // 1
    Ignore,                      // 2
    WithRecords<GlobalRelease>,  // 3
    WithRecords<ParamsSetup>,    // 4
    Ignore,                      // 5
    Ignore,                      // 6
    Ignore,                      // 7
    Ignore,                      // 8
    Ignore,                      // 9
    Frame,                       // 10
    RenderByDepth,               // 11
};

}  // namespace
}  // namespace ondula

extern "C" int32_t EffectMain(uint32_t selector, CallContext *context, CallResult *result,
                              ParamList params, ImageBuffer *output)
{
    // Checked before indexing: the table ends at 11, so 12 would read past it.
    if (selector > ondula::LastSelector)
        return ErrNone;
    return ondula::Handlers[selector](context, result, params, output);
}
