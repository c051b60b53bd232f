// A parameter's value for the tests' frames: a number of units as the Fixed
// a host hands over, truncated toward zero as the effect's own conversions
// are (every value the tests give is a whole number of Fixed steps).
#pragma once

#include "host/host_interface.h"

constexpr Fixed FixedUnits(double units)
{
    return static_cast<Fixed>(units * FIXED_ONE);
}
