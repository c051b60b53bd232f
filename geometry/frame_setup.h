// The per-frame output geometry: how much larger than the layer the output
// must be so that pixels pulled in from past its edges are kept.
#pragma once

#include "host/host_interface.h"

namespace ondula {

// Frames wider or taller than this are refused with ErrBufferLimit.
inline constexpr int32_t MaxFrameSide = 30000;

// Writes the enlarged frame's origin, width and height into result. Does
// nothing when Radius or Wave Height is 0 or no edge is in reach.
int32_t FrameSetup(CallContext *context, CallResult *result, ParamList params);

}  // namespace ondula
