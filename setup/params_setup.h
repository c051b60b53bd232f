// The parameter declarations.
#pragma once

#include "host/host_interface.h"

namespace ondula {

// Declares the parameters of the table (param_table.h: Radius, Center, Type
// of Conversion, Wave Speed, Wave Width, Wave Height and Phase), in its
// order, through one reused record; on success the parameter count becomes
// 8 (the input layer and the seven). A failing add-parameter call ends it
// with that call's code.
int32_t ParamsSetup(CallContext *context, CallResult *result);

}  // namespace ondula
