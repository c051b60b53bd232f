/*
 * Renders a set animation of the session's effect into one folder: first a single PNG from the
 * middle of the clip, then an mp4 and a gif, or numbered PNG frames when ffmpeg is not found. One
 * session and one AnimationJob serve all the renders, and only the frame range, the output path
 * and the GIF width change between them, so those assignments must keep their order. Flags,
 * session, folder and parameters are checked before the first frame is rendered. The list of files
 * is printed only once the renders have succeeded.
 */
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <memory>

#include "minihost/cli/commands.h"
#include "minihost/cli/options.h"
#include "minihost/cli/progress.h"
#include "minihost/cli/render_options.h"
#include "minihost/jobs/animation.h"
#include "minihost/platform/paths.h"
#include "minihost/platform/process.h"
#include "minihost/timeline/frames.h"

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

// RunDemo does not set job.fps, so the 24 here and in the printed texts rests on AnimationJob's
// default. The last keyframes below stand at 3 seconds, so a change to the length means moving
// them too.
constexpr int64_t kFrames = 72;  // three seconds at 24 fps
// Frame 36 at 24 fps is 1.5 s, between the wave-height keys 110@1 and 110@2.
constexpr int64_t kStillFrame = 36;

// The demo's parameters, as one would give them to `ondula animate`: a
// ripple like a drop in water, whose height swells over the first second
// and fades over the last while its centre drifts across the chart's.
const std::vector<ParamSetting> kDemoParameters = {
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
    // A returned value is the exit code of a command that is already over; an empty one means go
    // on.
    if (auto done = ParseCommand("demo", args, specs, kUsage, 0,
                                 " (the folder is given with --output-dir)", &parsed))
        return *done;
    std::string folder_text = "demo-output";
    if (const ParsedFlag *f = parsed.Find("output-dir")) {
        // An empty value would replace the default and leave create_directories without a path.
        if (f->value.empty())
            return Fail("demo", ExitUsage, "--output-dir needs a folder name");
        // "-" is standard output everywhere else, which cannot hold the
        // demo's files; a folder named "-" would be a surprise.
        if (f->value == "-")
            return Fail("demo", ExitUsage,
                        "--output-dir: - is standard output, which cannot hold a folder; "
                        "name a folder (./- for one called -)");
        folder_text = f->value;
    }
    AnimationJob job;
    SessionOptions session_options;
    Failure failure;
    if (const ParsedFlag *f = parsed.Find("threads")) {
        int64_t n = 0;
        // The range 1 to 1024 makes the cast to unsigned lossless.
        if (!ParseInteger(f->value, 1, 1024, &n, &failure))
            return Fail("demo", "threads", failure);
        session_options.threads = static_cast<unsigned>(n);
    }

    // The session opens before the folder is made, so a plug-in that does not load leaves no empty
    // folder behind.
    auto session = OpenSession(parsed, session_options, &failure);
    if (session == nullptr)
        return Fail("demo", failure);

    const fs::path folder = PathOf(folder_text);
    std::error_code ec;
    // The reason is the one making the folder gave (a read-only file
    // system, a file in the way), not what looking for it afterwards says.
    fs::create_directories(folder, ec);
    // Success is judged by whether a folder is there, so one left by an earlier run is fine. The
    // second error code keeps the reason in ec from being overwritten.
    std::error_code missing;
    if (!fs::is_directory(folder, missing))
        return Fail("demo", ExitOutput,
                    "cannot make the folder " + folder_text +
                        (ec        ? " (" + ec.message() + ")"
                         : missing ? " (" + missing.message() + ")"
                                   : std::string()));

    // These settings are the demo's own, so a mismatch is reported as the effect's and not as
    // wrong usage.
    if (!ParseParamTracks(session->FlagParameters(), kDemoParameters, job.fps, &job.tracks,
                          &failure, FlagNames(RenderFlagSpecs())))
        return Fail("demo", ExitEffect,
                    "the effect's parameters do not fit the demo: --" + failure.message);
    job.render.keep_size = true;

    // Each run draws its own progress line (none for the still).
    std::unique_ptr<Progress> progress;
    // Works on the shared job, so range and path must be set before the call. The progress line is
    // destroyed before returning, on failure too, and job.progress is replaced at the start of the
    // next run.
    const auto run = [&](bool quiet, AnimationResult *result) {
        job.progress = ProgressLine("ondula demo:", !quiet, &progress);
        const bool ok = RunAnimation(*session, job, result, &failure);
        progress.reset();
        return ok;
    };
    const bool quiet = parsed.Has("quiet");

    // The still: the middle of the clip, where the ripple is at its height.
    AnimationResult result;
    job.first = job.last = kStillFrame;
    job.output_path = Joined(folder, "demo.png");
    if (!run(true, &result))
        return Fail("demo", failure);
    // The path is copied into the list now, because job.output_path is reassigned for the clip.
    std::vector<std::string> wrote = {job.output_path + "  (the still, frame " +
                                      std::to_string(kStillFrame) + ")"};

    job.first = 0;
    // The range is inclusive: 0 to 71 is 72 frames.
    job.last = kFrames - 1;
    const bool have_ffmpeg = !FindProgram("ffmpeg").empty();
    if (have_ffmpeg) {
        job.output_path = Joined(folder, "demo.mp4");
        if (!run(quiet, &result))
            return Fail("demo", failure);
        wrote.push_back(job.output_path + "  (the clip: " + std::to_string(kFrames) + " frames, " +
                        std::to_string(result.width) + " x " + std::to_string(result.height) +
                        ", 24 fps)");
        job.output_path = Joined(folder, "demo.gif");
        // Set only after the mp4 is done, so that the width applies to the GIF alone.
        job.gif_width = 320;
        if (!run(quiet, &result))
            return Fail("demo", failure);
        wrote.push_back(job.output_path + "  (the clip as a small GIF)");
    } else {
        job.output_path = TextOf(folder / "frames" / "frame_%04d.png");
        if (!run(quiet, &result))
            return Fail("demo", failure);
        wrote.push_back(FramePath(job.output_path, 0) + " to " +
                        FramePath(job.output_path, kFrames - 1) + "  (the clip as " +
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
