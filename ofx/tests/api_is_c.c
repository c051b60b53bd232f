/* Compiled as C: our OpenFX declarations must stay plain C, and their
 * layout checks hold in C as in C++. */
#include "ofx/ofx_api.h"

int ondula_ofx_api_is_c(void)
{
    return kOfxStatOK;
}
