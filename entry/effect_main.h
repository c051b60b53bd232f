// The plug-in's one export: the host calls it for every request.
#pragma once

#include "host/host_interface.h"

#if defined(_WIN32)
// The DLL exports it through its module-definition file (entry/ondula.def),
// so that a binary that links the effect in (the OpenFX bundle) does not.
#define ONDULA_EXPORT
#else
#define ONDULA_EXPORT __attribute__((visibility("default")))
#endif

// Hands the call to the handler of `selector` and returns its code;
// selectors without a handler, 12 and above included, return ErrNone.
extern "C" ONDULA_EXPORT int32_t EffectMain(uint32_t selector, CallContext *context,
                                            CallResult *result, ParamList params,
                                            ImageBuffer *output);
