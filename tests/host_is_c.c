/* Compiled as C: the interface header must stay plain C. */
#include "host/host_interface.h"

_Static_assert(sizeof(Fixed) == 4, "Fixed is 32 bits");
_Static_assert(sizeof(PixelRect) == 16, "four signed 32-bit values");
_Static_assert(sizeof(Pixel8) == 4 && sizeof(Pixel16) == 8, "four channels");
_Static_assert(sizeof(((CallResult *)0)->message) == 256, "message buffer");
_Static_assert(sizeof(((ParamRecord *)0)->name) == 32, "name field");

int ondula_host_is_c(void)
{
    return ErrNone;
}
