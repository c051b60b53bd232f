// A part's file that reaches up: jobs calling the command's flags.
#include "minihost/jobs/still_job.h"
#include "minihost/cli/options.h"
#include "minihost/session/session.h"

#include <vector>
#include "zlib.h"
