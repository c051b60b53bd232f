#include <cstdio>

#include <chrono>
#include <optional>

#include "minihost/cli/commands.h"
#include "minihost/cli/keyframes.h"
#include "minihost/cli/progress.h"
#include "minihost/cli/options.h"
#include "minihost/cli/render_options.h"
#include "minihost/image/png_io.h"

namespace minihost::cli {

namespace {

constexpr const char *kUsage =
    "Usage: ondula render [--input FILE.png] [--output FILE.png] [PARAMETER FLAGS] [FLAGS]\n"
    "\n"
    "Applies the effect to one frame and writes it as a PNG with alpha. The frame is\n"
    "the layer enlarged as far as the wave can pull pixels past its edges, unless\n"
    "--keep-size is given. A 16-bit input renders and saves at 16 bits.\n"
    "Flags take \"--name value\" and \"--name=value\" alike.\n"
    "\n";

constexpr const char *kCommonHelp =
    "  --plugin PATH        the plug-in library to load\n"
    "  --strings FILE       localization: key=text lines that replace the effect's texts\n"
    "  --help               this text\n";

int Help(const ParsedArgs &parsed)
{
    std::printf("%s%s%s\n", kUsage, RenderFlagsHelp(), kCommonHelp);
    Failure failure;
    SessionOptions options;
    options.show_message = [](const std::string &) {};
    auto session = OpenSession(parsed, options, &failure);
    if (session != nullptr)
        std::printf("Parameter flags:\n%s\n", ParamFlagsHelp(session->Parameters()).c_str());
    else
        std::printf("Parameter flags: the plug-in names them, but it could not be loaded: %s\n\n",
                    OneLine(failure.message).c_str());
    std::printf("%s\n%s", KeyframeHelp(), ExitCodeHelp());
    return ExitOk;
}

}  // namespace

int RunRender(const Args &args)
{
    const std::vector<FlagSpec> specs = RenderFlagSpecs();
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, specs, &parsed, &error))
        return Fail("render", ExitUsage, error);
    if (parsed.Has("help"))
        return Help(parsed);
    if (!parsed.positional.empty())
        return Fail("render", ExitUsage,
                    "unexpected argument \"" + parsed.positional.front() +
                        "\" (the input is given with --input)");
    RenderOptions options;
    if (!ParseRenderOptions(parsed, &options, &error))
        return Fail("render", ExitUsage, error);

    SessionOptions session_options;
    session_options.envelope = options.envelope;
    session_options.threads = options.threads;
    Failure failure;
    auto session = OpenSession(parsed, session_options, &failure);
    if (session == nullptr)
        return Fail("render", failure);

    // Keys in frames ("12f") are at the rate of --fps, given with --frame.
    std::optional<Ratio> fps;
    if (const ParsedFlag *f = parsed.Find("fps")) {
        Ratio rate{};
        if (ParseFrameRate(f->value, &rate, &error))
            fps = rate;
    }
    ParamTracks tracks;
    int code = ExitUsage;
    if (!ResolveParamTracks(parsed, session->Parameters(), specs, fps, &tracks, &error, &code))
        return Fail("render", code, error);

    FrameRequest request;
    request.values = tracks.At(session->Parameters(), SecondsOf(options.time, options.time_scale));
    request.depth = options.depth;
    request.time = options.time;
    request.time_scale = options.time_scale;
    request.downsample = options.downsample;
    request.pixel_aspect = options.pixel_aspect;
    request.keep_size = options.keep_size;

    // The frame's size from the file's header, before decoding: an image the
    // effect would enlarge past what it renders is refused at once.
    int32_t width = kChartWidth, height = kChartHeight;
    if (!options.input_path.empty()) {
        PngInfo info;
        if (!ReadPngInfo(options.input_path, &info, &error))
            return Fail("render", ExitInput, error);
        width = info.width;
        height = info.height;
    }
    if (width <= kMaxInputSide && height <= kMaxInputSide) {
        FrameResult geometry;
        if (!session->FrameGeometry(request, width, height, &geometry, &failure))
            return Fail("render", failure);
    }

    Progress progress("ondula render:", 1, !parsed.Has("quiet") && StderrIsTerminal(),
                      std::chrono::seconds(1));
    Image input;
    if (!LoadInput(options, &input, &failure))
        return Fail("render", failure);
    request.input = &input;

    ArmFaults(options.faults, &session->host());
    FrameResult frame;
    if (!session->RenderFrame(request, &frame, &failure))
        return Fail("render", failure);

    const std::string output = options.output_path.empty()
                                   ? DefaultOutputPath(options.input_path)
                                   : options.output_path;
    if (!WritePng(output, frame.image, {options.png_level, options.threads}, &error))
        return Fail("render", ExitOutput, error);
    progress.Finish();
    std::printf("wrote %s: %d x %d, %d-bit\n", output.c_str(), frame.image.width(),
                frame.image.height(), frame.image.depth());
    return ExitOk;
}

}  // namespace minihost::cli
