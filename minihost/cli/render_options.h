// What the commands that render frames share: their flags, and the
// parameter flags derived from the effect's declarations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "minihost/cli/options.h"
#include "minihost/jobs/render_settings.h"
#include "minihost/session/session.h"

namespace minihost::cli {

// One armed fault: the k-th call of a host service fails with code.
struct FaultSpec {
    Service service = Service::NewHandle;
    uint64_t k = 1;
    int32_t code = ErrOutOfMemory;
};

struct RenderOptions {
    std::string input_path;   // empty: the built-in chart
    std::string output_path;  // empty: not given
    int32_t time = 0;         // time / time_scale seconds
    uint32_t time_scale = 1;
    RenderSettings render;  // --depth, --downsample, --pixel-aspect, --keep-size,
                            // --png-level
    EnvelopeShape envelope = EnvelopeShape::Smooth;
    unsigned threads = 0;           // 0: every hardware thread
    std::vector<FaultSpec> faults;  // --fail, armed before the frame's calls
};

// "SERVICE:K[:CODE],..." (new_handle:1, iterate_8:3:7). The code defaults to
// 4, out of memory; for new_handle the failure is a null handle.
bool ParseFaults(std::string_view text, std::vector<FaultSpec> *faults, Failure *failure);
// A size in bytes: a number with K, M, G or T (powers of 1024), "4G",
// "800M", "1.5G"; from 16M (Range below it or past 1024T).
bool ParseByteSize(std::string_view text, uint64_t *bytes, Failure *failure);

// Arms them on the session's host.
void ArmFaults(const std::vector<FaultSpec> &faults, Host *host);

// The common flags plus --input, --output, --time, --frame, --fps,
// --downsample, --pixel-aspect, --envelope, --keep-size, --threads, --depth,
// --fail, --quiet, --png-level.
std::vector<FlagSpec> RenderFlagSpecs();
// The help lines for those flags (without the common ones).
const char *RenderFlagsHelp();
// Frames per second where none is given: animate's rate, and render's for
// --frame.
constexpr Rational kDefaultFps{24, 1};

// Reads them from `parsed`; false with *failure about the flag (its
// setting): Range for a number outside its range, Usage otherwise.
bool ParseRenderOptions(const ParsedArgs &parsed, RenderOptions *options, Failure *failure);

// What a parameter's numbers mean ("percent of the layer's diagonal"), as
// the kit presents the declaration (the effect's own, untranslated), with
// the command's form of a point; empty where nothing is known.
std::string ParamUnit(const ParamRecord &own_decl);

// Help lines for the parameter flags of `ondula render`: flag (from
// `flag_decls`, the effect's own names), the name shown (from `decls`),
// valid range or choices, unit, default.
std::string ParamFlagsHelp(const std::vector<ParamRecord> &decls,
                           const std::vector<ParamRecord> &flag_decls);

// Resolves the flags no FlagSpec of `known` names as parameter flags, each
// value a constant or keys. False with *failure: an unknown flag (naming
// the nearest), a missing or invalid value or key (Usage), a value out of
// its range (Range, naming the range).
bool ResolveParamTracks(const ParsedArgs &parsed, const std::vector<ParamRecord> &decls,
                        const std::vector<FlagSpec> &known, const std::optional<Rational> &fps,
                        ParamTracks *tracks, Failure *failure);

// Help lines on the key syntax, for the commands that take it.
const char *KeyframeHelp();

}  // namespace minihost::cli
