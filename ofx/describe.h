// What the plug-in tells the host about the effect before any instance
// exists: its name, grouping, contexts, pixel depths and how it renders,
// then, per context, its clips and parameters.
#pragma once

#include <string>

#include "ofx/ofx_api.h"

namespace ondula_ofx {

void Describe(OfxImageEffectHandle descriptor);
// kOfxStatErrMissingHostFeature for a context the effect does not offer.
OfxStatus DescribeInContext(OfxImageEffectHandle descriptor, const std::string &context);

}  // namespace ondula_ofx
