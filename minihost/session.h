// The session, from where front ends have always included it.
#pragma once

#include "minihost/session/session.h"
