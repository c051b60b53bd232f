#include <cstdio>

#include <chrono>
#include <optional>

#include "minihost/cli/commands.h"
#include "minihost/cli/keyframes.h"
#include "minihost/cli/progress.h"
#include "minihost/cli/options.h"
#include "minihost/cli/render_options.h"
#include "minihost/cli/clip_encoder.h"
#include "minihost/cli/video_input.h"
#include "minihost/image/png_io.h"

namespace minihost::cli {

namespace {

constexpr const char *kUsage =
    "Usage: ondula render [--input FILE] [--output FILE.png] [PARAMETER FLAGS] [FLAGS]\n"
    "\n"
    "Applies the effect to one frame and writes it as a PNG with alpha. The frame is\n"
    "the layer enlarged as far as the wave can pull pixels past its edges, unless\n"
    "--keep-size is given. A 16-bit input renders and saves at 16 bits. From a video\n"
    "(or any input ffmpeg reads) --frame N takes its frame N at the video's own rate,\n"
    "--time T the frame showing at T.\n"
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
    // A video input gives one of its frames: --frame N (at the video's own
    // rate unless --fps says), else the one showing at --time.
    std::optional<jobs::VideoInfo> video;
    {
        std::optional<int64_t> first;
        int64_t n = 0;
        if (const ParsedFlag *f = parsed.Find("frame"); f != nullptr &&
                                                        ParseInteger(f->value, 0, 99999999, &n, &error))
            first = n;
        int code = ExitUsage;
        if (!ProbeVideoInput(parsed, first, &video, &code, &error))
            return Fail("render", code, error);
        if (video && parsed.Has("frame") && !parsed.Has("fps"))
            parsed.flags.push_back({"fps", RateText(video->fps), true});
    }
    RenderOptions options;
    if (!ParseRenderOptions(parsed, &options, &error))
        return Fail("render", ExitUsage, error);
    int64_t video_frame = 0;
    if (video) {
        if (!parsed.Has("pixel-aspect"))
            options.pixel_aspect = video->sample_aspect;
        if (const ParsedFlag *f = parsed.Find("frame")) {
            if (!ParseInteger(f->value, 0, int64_t{1} << 40, &video_frame, &error))
                return Fail("render", ExitUsage, "--frame: a video's frames count from 0 (" + error + ")");
        } else if (parsed.Has("time")) {
            if (options.time < 0)
                return Fail("render", ExitUsage, "--time: a video starts at 0 seconds");
            // The frame showing at that time: floor(time * fps).
            // time < 2^31 and num < 2^31, scale and den < 2^32: both fit 64 bits.
            video_frame = static_cast<int64_t>(
                (static_cast<uint64_t>(options.time) * static_cast<uint64_t>(video->fps.num)) /
                (uint64_t{options.time_scale} * uint64_t{video->fps.den}));
        } else {
            video_frame = video->first;
        }
        if (!jobs::CheckVideoRange(*video, video_frame, video_frame, &error))
            return Fail("render", video->sequence ? ExitInput : ExitUsage, error);
    }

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
    if (video) {
        width = video->width;
        height = video->height;
    } else if (!options.input_path.empty()) {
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
    if (video) {
        const std::string ffmpeg = FindProgram("ffmpeg");
        if (ffmpeg.empty())
            return Fail("render", ExitNoEncoder, VideoInputNeedsFfmpegMessage());
        if (!jobs::ReadVideoFrame(ffmpeg, *video, video_frame, &input, &error))
            return Fail("render", ExitInput, error);
    } else if (!LoadInput(options, &input, &failure)) {
        return Fail("render", failure);
    }
    request.input = &input;

    ArmFaults(options.faults, &session->host());
    FrameResult frame;
    if (!session->RenderFrame(request, &frame, &failure))
        return Fail("render", failure);

    const std::string output = options.output_path.empty()
                                   ? DefaultOutputPath(options.input_path)
                                   : options.output_path;
    if (!WritePng(output, frame.image, &error))
        return Fail("render", ExitOutput, error);
    progress.Finish();
    std::printf("wrote %s: %d x %d, %d-bit\n", output.c_str(), frame.image.width(),
                frame.image.height(), frame.image.depth());
    return ExitOk;
}

}  // namespace minihost::cli
