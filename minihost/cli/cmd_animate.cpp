#include <algorithm>
#include <cstdio>
#include <memory>

#include "minihost/cli/commands.h"
#include "minihost/cli/options.h"
#include "minihost/cli/progress.h"
#include "minihost/cli/render_options.h"
#include "minihost/jobs/animation.h"
#include "minihost/timeline/frames.h"

namespace minihost::cli {

namespace {

constexpr const char *kUsage =
    "Usage: ondula animate --output OUT [--frames A-B] [--fps F] [--input IN] [PARAMETER FLAGS]\n"
    "\n"
    "Renders a range of frames with the wave travelling in time. The layer is one\n"
    "still (the wave moves over it), a numbered PNG sequence, or the built-in chart.\n"
    "Frame N is at N * fps_den / fps_num seconds exactly, so a range renders the same\n"
    "bytes in one call or split over several (one task each of a render farm).\n"
    "\n"
    "  --output OUT         numbered PNG files (out/frame_%04d.png: frame N goes to\n"
    "                       frame_000N.png), or a clip .mp4, .webm (keeps alpha) or\n"
    "                       .gif, encoded by ffmpeg (Debian package ffmpeg)\n"
    "  --frames A-B         the frames to render, inclusive; also one frame N\n"
    "                       (default: two seconds from 0 for a still, the numbered\n"
    "                       files that exist for a sequence)\n"
    "  --fps F              frames per second (default 24); 23.976, 29.97 and 59.94\n"
    "                       are the exact 24000/1001, 30000/1001 and 60000/1001\n"
    "  --input IN           a PNG still, or a numbered sequence in/%04d.png (frame N\n"
    "                       reads in/000N.png); default: a 640 x 480 test chart\n"
    "  --canvas common|frame  common (default): every frame on one canvas that holds\n"
    "                       them all, the layer at the same place in each, as in a\n"
    "                       clip (sizing every frame first, with progress); frame: each\n"
    "                       PNG its own size, the file `ondula render --frame N` writes,\n"
    "                       which a range split over farm tasks needs\n"
    "  --writers N          threads that encode and write finished frames (default:\n"
    "                       one a core, at most 16, as many as --max-memory holds)\n"
    "  --max-memory SIZE    what frames may take in memory at once, e.g. 4G or 800M\n"
    "                       (default: half the machine's memory)\n"
    "  --quiet              no progress line\n"
    "  --downsample N       render a proxy at 1/N size (default 1)\n"
    "  --pixel-aspect A     pixel aspect ratio, e.g. 0.9 or 10/11 (default 1)\n"
    "  --envelope S         smooth (default) or flat: how the wave fades to its radius\n"
    "  --keep-size          crop every frame back to the layer's own size\n"
    "  --threads N          render threads (default: every hardware thread)\n"
    "  --depth 8|16         bits per channel of PNG frames (default: the input's)\n"
    "  --plugin PATH        the plug-in library to load\n"
    "  --strings FILE       localization: key=text lines that replace the effect's texts\n"
    "  --help               this text\n"
    "\n"
    "A clip's frames, and PNG frames by default, share one size that holds them all,\n"
    "the layer at the same place in each; with --canvas frame each PNG frame is the\n"
    "layer enlarged as far as the wave reaches in that frame.\n"
    "\n";

std::vector<FlagSpec> AnimateFlagSpecs()
{
    std::vector<FlagSpec> specs;
    for (const FlagSpec &flag_spec : RenderFlagSpecs())
        if (flag_spec.name != "time" && flag_spec.name != "frame" && flag_spec.name != "fail")
            specs.push_back(flag_spec);
    specs.push_back({"frames", true});
    specs.push_back({"writers", true});
    specs.push_back({"canvas", true});
    return specs;
}

int Help(const ParsedArgs &parsed, const std::vector<FlagSpec> &specs)
{
    std::printf("%s", kUsage);
    Failure failure;
    SessionOptions options;
    options.show_message = [](const std::string &) {};
    auto session = OpenSession(parsed, options, &failure);
    if (session != nullptr) {
        std::string text;
        for (const ParamFlag &flag : ParamFlags(session->FlagParameters(), FlagNames(specs)))
            text += "  --" + flag.flag + "\n";
        std::printf("Parameter flags (see ondula params):\n%s\n", text.c_str());
    }
    std::printf("%s\n%s", KeyframeHelp(), ExitCodeHelp());
    return ExitOk;
}

}  // namespace

int RunAnimate(const Args &args)
{
    const std::vector<FlagSpec> specs = AnimateFlagSpecs();
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, specs, &parsed, &error))
        return Fail("animate", ExitUsage, error);
    if (parsed.Has("help"))
        return Help(parsed, specs);
    if (!parsed.positional.empty())
        return Fail("animate", ExitUsage,
                    "unexpected argument \"" + parsed.positional.front() +
                        "\" (the input is given with --input)");

    AnimationJob job;
    RenderOptions render;
    // The flags render shares; --fps is read here, as it stands alone.
    ParsedArgs shared = parsed;
    std::erase_if(shared.flags, [](const ParsedFlag &f) {
        return f.name == "fps" || f.name == "frames" || f.name == "writers" || f.name == "quiet" ||
               f.name == "canvas";
    });
    int code = ExitUsage;
    if (!ParseRenderOptions(shared, &render, &error, &code))
        return Fail("animate", code, error);
    job.input_path = render.input_path;
    job.output_path = render.output_path;
    job.render = render.render;
    if (job.output_path.empty())
        return Fail("animate", ExitUsage,
                    "--output is needed: a numbered PNG pattern such as out/frame_%04d.png, or "
                    "a clip (.mp4, .webm, .gif)");
    if (const ParsedFlag *f = parsed.Find("fps")) {
        if (!ParseFrameRate(f->value, &job.fps, &error))
            return Fail("animate", ExitUsage, "--fps: " + error);
    }
    if (const ParsedFlag *f = parsed.Find("writers")) {
        int64_t n = 0;
        bool outside = false;
        if (!ParseInteger(f->value, 1, 64, &n, &error, &outside))
            return Fail("animate", outside ? ExitRange : ExitUsage, "--writers: " + error);
        job.writers = static_cast<unsigned>(n);
    }
    if (const ParsedFlag *f = parsed.Find("canvas")) {
        if (f->value != "common" && f->value != "frame")
            return Fail("animate", ExitUsage,
                        "--canvas: expected common or frame, got \"" + f->value + "\"");
        job.own_frame_sizes = f->value == "frame";
    }
    const bool quiet = parsed.Has("quiet");

    SessionOptions session_options;
    session_options.envelope = render.envelope;
    session_options.threads = render.threads;
    Failure failure;
    auto session = OpenSession(parsed, session_options, &failure);
    if (session == nullptr)
        return Fail("animate", failure);
    if (!ResolveParamTracks(parsed, session->FlagParameters(), specs, job.fps, &job.tracks, &error,
                            &code))
        return Fail("animate", code, error);

    if (const ParsedFlag *f = parsed.Find("frames")) {
        bool outside = false;
        if (!ParseFrameRange(f->value, &job.first, &job.last, &error, &outside))
            return Fail("animate", outside ? ExitRange : ExitUsage, "--frames: " + error);
    } else if (!DefaultFrames(job.input_path, job.fps, &job.first, &job.last, &failure)) {
        return Fail("animate", failure);
    }

    std::unique_ptr<Progress> progress;
    job.progress = ProgressLine("ondula animate:", !quiet, &progress);
    AnimationResult result;
    const bool ok = RunAnimation(*session, job, &result, &failure);
    progress.reset();
    if (!ok)
        return Fail("animate", failure);
    const double rate = result.seconds > 0 ? static_cast<double>(result.frames) / result.seconds : 0;
    const std::string fps = std::to_string(job.fps.num) +
                            (job.fps.den == 1 ? std::string() : "/" + std::to_string(job.fps.den));
    std::printf("wrote %lld frame%s (%lld to %lld at %s fps) to %s: %d x %d, in %.2f s (%.1f "
                "frames per second)\n",
                static_cast<long long>(result.frames), result.frames == 1 ? "" : "s",
                static_cast<long long>(job.first), static_cast<long long>(job.last), fps.c_str(),
                job.output_path.c_str(), result.width, result.height, result.seconds, rate);
    return ExitOk;
}

}  // namespace minihost::cli
