// The effect's parameters as OpenFX parameters: the kit's table of them,
// one OpenFX parameter each (the centre a 2D point on the image), and read
// back at a time into the values a frame takes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "minihost/kit/host_image.h"
#include "minihost/kit/param_table.h"
#include "minihost/session/session.h"
#include "ofx/ofx_api.h"

namespace ondula_ofx {

// The effect's declarations, learnt from a session of their own: each
// instance has one, and describing the effect opens one for the while.
// None outlives its use, so that the iteration's threads, which live while
// a session does, end with the last instance.
struct Declarations {
    std::unique_ptr<minihost::Session> session;  // what the table points into
    minihost::kit::ParamTable table;
};
// Throws OfxError when the effect cannot be set up.
std::unique_ptr<Declarations> Learn();

// The OpenFX name of a parameter: from the effect's own English name
// ("Center of Ondula" -> "centerOfOndula"), what projects store.
std::string OfxName(const std::string &own_name);

// Declares every parameter on the descriptor's parameter set.
void DefineParams(OfxImageEffectHandle descriptor, const minihost::kit::ParamTable &table);

// The values of every parameter at `time`, by parameter number; the point
// in full-resolution pixels of the layer lying at `layer`. Numbers outside
// their valid range (a curve overshooting between keys) are held to it.
std::vector<std::optional<minihost::ParamValue>>
ValuesAt(OfxImageEffectHandle instance, const minihost::kit::ParamTable &table, OfxTime time,
         const minihost::kit::CanonicalLayer &layer);

}  // namespace ondula_ofx
