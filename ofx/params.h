// The effect's parameters as OpenFX parameters: declared from the effect's
// own declarations, one OpenFX parameter each (the centre a 2D point), and
// read back at a time into the values a frame request takes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "minihost/timeline/keyframes.h"
#include "ofx/ofx_api.h"

namespace ondula_ofx {

struct ParamSpec {
    int number = 0;       // the effect's parameter number, 1 for the first
    int32_t type = 0;     // the effect's type code
    std::string name;     // the OpenFX name: stable, what projects store
    std::string label;
    std::string hint;
    // Sliders and the angle, in the parameter's own unit.
    double min = 0, max = 0, display_min = 0, display_max = 0, dflt = 0;
    // The point's default as a fraction of the layer (0.5 its centre).
    double default_x = 0.5, default_y = 0.5;
    std::vector<std::string> choices;  // a popup's, numbered from 1
    int default_choice = 1;
};

struct ParamTable {
    bool ok = false;
    std::string error;
    std::vector<ParamSpec> specs;
};
// Learnt once from the effect's declarations.
const ParamTable &Params();

// Declares every parameter on the descriptor's parameter set.
void DefineParams(OfxImageEffectHandle descriptor);

// Where the layer lies, for the point: the left and top edges of the
// source in canonical coordinates and its pixel aspect. The effect's point
// is a distance from the layer's top-left corner in full-resolution pixels,
// rightward and downward, as the command takes it; canonical y grows
// upward, so the top edge flips it.
struct LayerFrame {
    double left = 0;
    double top = 0;
    double par = 1;
};

// The values of every parameter at `time`, by parameter number (index 0
// unused), the point in full-resolution layer pixels.
std::vector<std::optional<minihost::ParamValue>> ValuesAt(OfxImageEffectHandle instance,
                                                          OfxTime time,
                                                          const LayerFrame &layer);

}  // namespace ondula_ofx
