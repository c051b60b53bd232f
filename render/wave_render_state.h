// What the render driver hands the pixel functions: filled once per render,
// only read while the host iterates.
#pragma once

#include <cstdint>

#include "host/host_interface.h"
#include "render/fast_distance.h"

namespace ondula {

struct WaveRenderState {
    Fixed center_x;  // wave center, input-layer pixels
    Fixed center_y;
    // The wave's radius in pixels as the state has always carried it,
    // saturated where the true radius exceeds Fixed. Kept for what reads the
    // state's layout; the pixel functions and the tables go by wide_radius.
    Fixed radius;
    Fixed amplitude;              // pixels; read by the fallback function only
    const Fixed *wave_table;      // per whole pixel of distance; null on the fallback path
    const Fixed *envelope_table;  // per whole pixel of distance; 65536 passes the wave unchanged
    double phase;                 // radians, the sine's argument at distance 0
    double half_wavelength;       // pixels over which the argument grows by pi
    void *effect_handle;
    SamplingParams sampling;  // names the input layer as its source
    const SamplerPair *sampler;
    MathFunction1 sin_fn;
    int32_t conversion;  // 1 Asymmetric, anything else Symmetric
    Fixed x_scale;       // applied to horizontal offsets; 65536 means none
    const HypotTable *hypot_table;
    int16_t origin_x;  // output pixel (x, y) lies over input pixel (x - origin_x, y - origin_y)
    int16_t origin_y;
    SamplerPair samplers;
    HypotTable hypot_storage;

    // The radius in Fixed units without the 32-bit limit (a layer can be more
    // than 32767 pixels across), never negative. The pixel functions compare
    // with it and both tables are sized from it, so every distance below it
    // has entries i and i + 1.
    int64_t wide_radius;

    // Set by the driver when, for this render, every product the table
    // function forms stays within 2^53 in magnitude and every displacement
    // within 2^31: the double products are then exact, and the function
    // computes them in integers.
    bool exact_products;

    // Set by the driver when the table function may work out a row's
    // positions a run at a time (pixel_runs.h): exact products, no horizontal
    // scale, and bounds that keep the vector arithmetic in 32-bit lanes. Each
    // render has its own id, so that positions kept by a thread for one
    // render are never taken for another's that reuses the same storage.
    bool runs;
    uint64_t render_id;
    // Where the runs read their wave and envelope values (pixel_runs.h's
    // RunTableEntries): two doubles per sixteenth of a pixel of distance;
    // null where they read the tables above.
    const double *run_table;
    uint32_t hypot_wide[257];  // hypot_storage widened, for gathers of 32 bits
};

}  // namespace ondula
