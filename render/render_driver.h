// The render drivers: one per image depth, the same procedure.
#pragma once

#include "host/host_interface.h"

namespace ondula {

int32_t Render8(CallContext *context, CallResult *result, ParamList params, ImageBuffer *output);
int32_t Render16(CallContext *context, CallResult *result, ParamList params, ImageBuffer *output);

}  // namespace ondula
