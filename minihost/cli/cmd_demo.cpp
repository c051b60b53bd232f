#include <cstdio>
#include <filesystem>
#include <system_error>

#include "minihost/cli/animate.h"
#include "minihost/cli/clip_encoder.h"
#include "minihost/cli/commands.h"
#include "minihost/cli/keyframes.h"
#include "minihost/cli/options.h"
#include "minihost/cli/render_options.h"
#include "minihost/cli/frame_sequence.h"

namespace minihost::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char *kUsage =
    "Usage: ondula demo [--output-dir DIR]\n"
    "\n"
    "Renders the built-in test chart under a travelling ripple that swells and dies\n"
    "away: a still (demo.png) and a three-second clip (demo.mp4 and a small demo.gif\n"
    "when ffmpeg is installed, numbered PNG frames otherwise).\n"
    "\n"
    "  --output-dir DIR     where the files go (default demo-output); made if missing\n"
    "  --threads N          render threads (default: every hardware thread)\n"
    "  --quiet              no progress line\n"
    "  --plugin PATH        the plug-in library to load\n"
    "  --strings FILE       localization: key=text lines that replace the effect's texts\n"
    "  --help               this text\n"
    "\n";

constexpr int64_t kFrames = 72;  // three seconds at 24 fps
constexpr int64_t kStillFrame = 36;

// The demo's parameters, as one would give them to `ondula animate`: a
// ripple like a drop in water, whose height swells over the first second
// and fades over the last while its centre drifts across the chart's.
const std::vector<std::pair<std::string, std::string>> kDemoParameters = {
    {"radius", "35"},
    {"wave-width", "28"},
    {"wave-speed", "1.5"},
    {"type-of-conversion", "Symmetric"},
    {"wave-height", "0@0,110@1,110@2,0@3"},
    {"center-of-ondula", "300:228@0,340:252@3"},
};

std::string Joined(const fs::path &folder, const char *name)
{
    return TextOf(folder / name);
}

}  // namespace

int RunDemo(const Args &args)
{
    std::vector<FlagSpec> specs = CommonFlagSpecs();
    specs.push_back({"output-dir", true});
    specs.push_back({"threads", true});
    specs.push_back({"quiet", false});
    ParsedArgs parsed;
    if (auto done = ParseCommand("demo", args, specs, kUsage, 0,
                                 " (the folder is given with --output-dir)", &parsed))
        return *done;
    std::string error;
    std::string folder_text = "demo-output";
    if (const ParsedFlag *f = parsed.Find("output-dir")) {
        if (f->value.empty())
            return Fail("demo", ExitUsage, "--output-dir needs a folder name");
        folder_text = f->value;
    }
    AnimateJob job;
    if (const ParsedFlag *f = parsed.Find("threads")) {
        int64_t n = 0;
        if (!ParseInteger(f->value, 1, 1024, &n, &error))
            return Fail("demo", ExitUsage, "--threads: " + error);
        job.render.threads = static_cast<unsigned>(n);
    }
    job.quiet = parsed.Has("quiet");

    SessionOptions session_options;
    session_options.threads = job.render.threads;
    Failure failure;
    auto session = OpenSession(parsed, session_options, &failure);
    if (session == nullptr)
        return Fail("demo", failure);

    const fs::path folder = PathOf(folder_text);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
        return Fail("demo", ExitOutput,
                    "cannot make the folder " + folder_text +
                        (ec ? " (" + ec.message() + ")" : std::string()));

    ParsedArgs demo_flags;
    for (const auto &[name, value] : kDemoParameters)
        demo_flags.unknown.push_back(ParsedFlag{name, value, true});
    if (!ResolveParamTracks(demo_flags, session->Parameters(), RenderFlagSpecs(), job.fps,
                            &job.tracks, &error))
        return Fail("demo", ExitEffect, "the effect's parameters do not fit the demo: " + error);
    job.render.keep_size = true;

    // The still: the middle of the clip, where the ripple is at its height.
    AnimateResult result;
    CliFailure failed;
    job.first = job.last = kStillFrame;
    job.render.output_path = Joined(folder, "demo.png");
    job.quiet = true;
    if (!RunAnimation(*session, job, "demo", &result, &failed))
        return Fail("demo", failed.code, failed.message);
    std::vector<std::string> wrote = {job.render.output_path + "  (the still, frame " +
                                      std::to_string(kStillFrame) + ")"};
    job.quiet = parsed.Has("quiet");

    job.first = 0;
    job.last = kFrames - 1;
    const bool have_ffmpeg = !FindProgram("ffmpeg").empty();
    if (have_ffmpeg) {
        job.render.output_path = Joined(folder, "demo.mp4");
        if (!RunAnimation(*session, job, "demo", &result, &failed))
            return Fail("demo", failed.code, failed.message);
        wrote.push_back(job.render.output_path + "  (the clip: " + std::to_string(kFrames) +
                        " frames, " + std::to_string(result.width) + " x " +
                        std::to_string(result.height) + ", 24 fps)");
        job.render.output_path = Joined(folder, "demo.gif");
        job.gif_width = 320;
        if (!RunAnimation(*session, job, "demo", &result, &failed))
            return Fail("demo", failed.code, failed.message);
        wrote.push_back(job.render.output_path + "  (the clip as a small GIF)");
    } else {
        job.render.output_path = TextOf(folder / "frames" / "frame_%04d.png");
        if (!RunAnimation(*session, job, "demo", &result, &failed))
            return Fail("demo", failed.code, failed.message);
        wrote.push_back(FramePath(job.render.output_path, 0) + " to " +
                        FramePath(job.render.output_path, kFrames - 1) + "  (the clip as " +
                        std::to_string(kFrames) + " PNG frames at 24 fps)");
    }

    std::printf("The demo is in %s:\n", TextOf(fs::absolute(folder, ec)).c_str());
    for (const std::string &line : wrote)
        std::printf("  %s\n", line.c_str());
    if (!have_ffmpeg)
        std::printf("For demo.mp4 and demo.gif install the Debian package ffmpeg "
                    "(sudo apt-get install ffmpeg) and run the demo again.\n");
    return ExitOk;
}

}  // namespace minihost::cli
