// How far past each edge of the frame the wave can still pull a sample from
// inside it.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

namespace ondula {

// Largest L = t * a + b, over t in (-1, 1), that the displacement
// c = f(t) * k still exceeds, found by bisection; never negative. Stops once
// c - L lies in [0, eps) or after limit + 1 evaluations of f. 0 without f or
// with eps 0.
double ReachBisection(double a, double k, double b, int32_t limit, double eps, EnvelopeFunction f);

// The frame 0..w by 0..h widened by the reach of the wave around (cx, cy),
// with the largest displacements ax, ay and the radii rx, ry (pixels).
// left and top come out at most 0, right at least w, bottom at least h.
// width, height and unchanged may be null and are then not written;
// unchanged is 1 when no edge was in reach. Returns the host's code when the
// envelope function cannot be fetched, writing nothing.
//
// Edges beyond the 32-bit range are held at its ends, and width and height
// saturate, so that a frame too large to hold stays too large.
int32_t EdgeExpansion(CallContext *context, int32_t w, int32_t h, double cx, double cy, double ax,
                      double ay, double rx, double ry, int32_t *left, int32_t *top, int32_t *right,
                      int32_t *bottom, int32_t *width, int32_t *height, uint8_t *unchanged);

}  // namespace ondula
