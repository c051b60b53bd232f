// A header that needs only another part's header: no link would notice.
#pragma once

#include <minihost/kit/param_table.h>
#include "minihost/image/image.h"
