// Global setup and release, and the About text.
#pragma once

#include "host/host_interface.h"

namespace ondula {

// Loads the string table, keeps its reference in an 8-byte global-data
// handle and reports the version word and capability flags. On failure the
// message "Ondula could not be initialized." and the host's code (or
// ErrOutOfMemory), with nothing left loaded or allocated.
int32_t GlobalSetup(CallContext *context, CallResult *result);

// Releases the string table and disposes of the global-data handle.
int32_t GlobalRelease(CallContext *context, CallResult *result);

// String 0 formatted with the version 2.4 into the message buffer.
int32_t About(CallContext *context, CallResult *result);

}  // namespace ondula
