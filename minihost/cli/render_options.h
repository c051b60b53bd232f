// What the commands that render frames share: their flags, the input
// layer, and the parameter flags derived from the effect's declarations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "minihost/cli/options.h"
#include "minihost/image/image.h"
#include "minihost/image/png_deflate.h"
#include "minihost/session.h"

namespace minihost::cli {

// The built-in chart's size when no --input is given.
constexpr int32_t kChartWidth = 640;
constexpr int32_t kChartHeight = 480;
// Input images larger than this per side are refused before decoding.
constexpr int32_t kMaxInputSide = 30000;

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
    int32_t downsample = 1;
    Ratio pixel_aspect{1, 1};
    EnvelopeShape envelope = EnvelopeShape::Smooth;
    bool keep_size = false;
    unsigned threads = 0;     // 0: every hardware thread
    int depth = 0;            // 0: the input's depth
    int png_level = png_files::kDefaultPngLevel;  // zlib level of written PNG files
    std::vector<FaultSpec> faults;  // --fail, armed before the frame's calls
};

// "SERVICE:K[:CODE],..." (new_handle:1, iterate_8:3:7). The code defaults to
// 4, out of memory; for new_handle the failure is a null handle.
bool ParseFaults(std::string_view text, std::vector<FaultSpec> *faults, std::string *error);
// Arms them on the session's host.
void ArmFaults(const std::vector<FaultSpec> &faults, Host *host);

// The common flags plus --input, --output, --time, --frame, --fps,
// --downsample, --pixel-aspect, --envelope, --keep-size, --threads, --depth,
// --fail, --quiet, --png-level.
std::vector<FlagSpec> RenderFlagSpecs();
// The help lines for those flags (without the common ones).
const char *RenderFlagsHelp();
// Reads them from `parsed`; false with a one-line *error naming the flag.
bool ParseRenderOptions(const ParsedArgs &parsed, RenderOptions *options, std::string *error);

// The parameter flag named `name`, or null.
const ParamFlag *FindParamFlag(const std::vector<ParamFlag> &flags, std::string_view name);
// Help lines for the parameter flags of `ondula render`: flag, type, valid
// range or choices.
std::string ParamFlagsHelp(const std::vector<ParamRecord> &decls);

// The input image, or the built-in chart at the requested depth (8 unless
// 16 is asked for). FailureKind::Input on error.
bool LoadInput(const RenderOptions &options, Image *image, Failure *failure);

// Where the result goes when --output is not given: "<input>-ondula.png"
// beside the input, or "ondula.png" for the chart.
std::string DefaultOutputPath(const std::string &input_path);

}  // namespace minihost::cli
