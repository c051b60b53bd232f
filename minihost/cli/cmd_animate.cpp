/*
 * Turns the `ondula animate` command line into an AnimationJob and renders it. RunAnimateCommand
 * serves both the plain command (null variant) and variants, which bring their own command name,
 * usage text, extra flags, a prepare step and an optional finish step. Flags are parsed first,
 * then a video input is probed, then the session is opened, because parameter tracks need both the
 * final frame rate and the session's parameters. The chosen range becomes one or more runs of
 * frames, and RunAnimation is called once for each with the same session. Errors leave through
 * Fail, and the function's result is the exit code.
 */
#include <algorithm>
#include <cstdio>
#include <memory>

#include "minihost/cli/commands.h"
#include "minihost/cli/options.h"
#include "minihost/cli/progress.h"
#include "minihost/cli/render_options.h"
#include "minihost/cli/video_input.h"
#include "minihost/jobs/animation.h"
#include "minihost/jobs/clip_encoder.h"
#include "minihost/timeline/frames.h"

namespace minihost::cli {

namespace {

// Ends with the heading of the output list, since Help prints OutputFormatsHelp straight after it.
// The text holds patterns such as %04d, so it must be printed through "%s" and not be used as a
// format string itself.
constexpr const char *kUsage =
    "Usage: ondula animate --output OUT [--frames A-B] [--fps F] [--input IN] [PARAMETER FLAGS]\n"
    "\n"
    "Renders a range of frames with the wave travelling in time. The layer is one\n"
    "still (the wave moves over it), a numbered sequence, a video, or the built-in\n"
    "chart. Frame N is at N * fps_den / fps_num seconds exactly, so a range renders\n"
    "the same bytes in one call or split over several (one task each of a render farm).\n"
    "\n"
    "  --output OUT         numbered PNG files (out/frame_%04d.png: frame N goes to\n"
    "                       frame_000N.png), or a clip encoded by ffmpeg (Debian\n"
    "                       package ffmpeg); a video input's sound and colour go\n"
    "                       along (the formats are listed below)\n"
    "  --frames A-B         the frames to render, inclusive; also one frame N\n"
    "                       (default: two seconds from 0 for a still, the numbered\n"
    "                       files that exist for a sequence, all of a video's)\n"
    "  --fps F              frames per second (default 24, a video's own); 23.976,\n"
    "                       29.97 and 59.94 are the exact 24000/1001, 30000/1001 and\n"
    "                       60000/1001; a video is read at F by its timestamps\n"
    "  --input IN           a PNG still, a numbered sequence in/%04d.png (frame N\n"
    "                       reads in/000N.png), or anything ffmpeg reads: a video\n"
    "                       file, an animated PNG, a sequence of TIFF, DPX, EXR,\n"
    "                       JPEG files; default: a 640 x 480 test chart\n"
    "  --deinterlace        make whole frames of an interlaced video's fields first\n"
    "  --crf N              quality of .mp4 (default 18) and .webm (default 30)\n"
    "  --b:v RATE           bit rate of .mp4 and .webm, e.g. 8M or 2500k\n"
    "  --canvas frame|common  frame (default): each PNG frame its own size, the file\n"
    "                       `ondula render --frame N` writes (what a range split over\n"
    "                       farm tasks needs); common: every PNG frame on one canvas\n"
    "                       that holds them all, the layer at the same place in each,\n"
    "                       as in a clip (every frame is sized first, with progress)\n"
    "  --writers N          threads that encode and write finished frames (default:\n"
    "                       one a core, at most 16, as many as --max-memory holds)\n"
    "  --max-memory SIZE    what frames may take in memory at once, e.g. 4G or 800M\n"
    "                       (default: half the machine's memory)\n"
    "  --skip-complete      leave out the frames whose PNG file exists already and\n"
    "                       decodes (resuming a range; numbered PNG output only)\n"
    "  --quiet              no progress line\n"
    "  --downsample N       render a proxy at 1/N size (default 1)\n"
    "  --pixel-aspect A     pixel aspect ratio, e.g. 0.9 or 10/11 (default 1, a\n"
    "                       video's own)\n"
    "  --envelope S         smooth (default) or flat: how the wave fades to its radius\n"
    "  --keep-size          crop every frame back to the layer's own size\n"
    "  --threads N          render threads (default: every hardware thread)\n"
    "  --depth 8|16         bits per channel (default: the input's)\n"
    "  --png-level N        PNG compression of the frames, 0 (none, fastest) to 9\n"
    "                       (smallest; default 1)\n"
    "  --plugin PATH        the plug-in library to load\n"
    "  --strings FILE       localization: key=text lines that replace the effect's texts\n"
    "  --help               this text\n"
    "\n"
    "PNG frames are each the layer enlarged as far as the wave reaches in that frame\n"
    "(the same file `ondula render --frame N` writes); a clip's frames share one size\n"
    "that holds them all, the layer at the same place in each, odd sides padded for\n"
    ".mp4 and .webm, never cropped.\n"
    "\n"
    "Outputs (a video's colour description goes along where the file can hold it,\n"
    "and standard error says where it cannot; the README's table says more):\n";

// Starts from the render command's flags so that the two commands accept the same rendering
// options, then adds those of a range. The boolean in each entry tells whether the flag takes a
// value: --frames does, --deinterlace does not.
std::vector<FlagSpec> AnimateFlagSpecs(const AnimateVariant *variant)
{
    std::vector<FlagSpec> specs;
    // A range gives each frame its own number and time, so the flags that pick a single moment are
    // left out, and "fail" with them.
    for (const FlagSpec &flag_spec : RenderFlagSpecs())
        if (flag_spec.name != "time" && flag_spec.name != "frame" && flag_spec.name != "fail")
            specs.push_back(flag_spec);
    specs.push_back({"frames", true});
    specs.push_back({"writers", true});
    specs.push_back({"canvas", true});
    specs.push_back({"crf", true});
    specs.push_back({"b:v", true});
    specs.push_back({"deinterlace", false});
    // A variant gets its own flags in place of --skip-complete, because its prepare step decides
    // which frames are rendered.
    if (variant == nullptr)
        specs.push_back({"skip-complete", false});
    else
        specs.insert(specs.end(), variant->flags.begin(), variant->flags.end());
    return specs;
}

// The parameter flags come from the loaded plug-in, so a session has to be opened to list them. If
// that fails, the list is left out, the failure is not reported, and help still ends with ExitOk.
int Help(const ParsedArgs &parsed, const std::vector<FlagSpec> &specs,
         const AnimateVariant *variant)
{
    std::printf("%s", variant != nullptr ? variant->usage : kUsage);
    if (variant == nullptr)
        std::printf("%s\n", OutputFormatsHelp("  ").c_str());
    Failure failure;
    SessionOptions options;
    // An empty handler keeps the session's messages out of the help text.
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
    return RunAnimateCommand(args, nullptr);
}

std::vector<FlagSpec> AnimateFlags()
{
    return AnimateFlagSpecs(nullptr);
}

// Runs the command from parsing to the closing summary. A variant may be null; one that is given
// must have prepare set, as it is called without a test, while finish may be empty.
int RunAnimateCommand(const Args &args, const AnimateVariant *variant)
{
    const char *command = variant != nullptr ? variant->command : "animate";
    const std::vector<FlagSpec> specs = AnimateFlagSpecs(variant);
    ParsedArgs parsed;
    Failure failure;
    if (!ParseArgs(args, specs, &parsed, &failure))
        return Fail(command, failure);
    // Comes before the checks on arguments and output, so that --help works on a command line that
    // is otherwise incomplete.
    if (parsed.Has("help"))
        return Help(parsed, specs, variant);
    if (!parsed.positional.empty())
        return Fail(command, ExitUsage,
                    "unexpected argument \"" + parsed.positional.front() +
                        "\" (the input is given with --input)");

    AnimationJob job;
    RenderOptions render;
    // The flags render shares; --fps is read here, as it stands alone.
    ParsedArgs shared = parsed;
    // Works on a copy because parsed is searched again below for the very flags removed here. A
    // flag that AnimateFlagSpecs adds for this command belongs in this list too; a variant's are
    // dropped by name from its own list.
    std::erase_if(shared.flags, [variant](const ParsedFlag &f) {
        if (variant != nullptr)
            for (const FlagSpec &own : variant->flags)
                if (f.name == own.name)
                    return true;
        return f.name == "fps" || f.name == "frames" || f.name == "writers" || f.name == "quiet" ||
               f.name == "crf" || f.name == "b:v" || f.name == "skip-complete" ||
               f.name == "canvas" || f.name == "deinterlace";
    });
    if (!ParseRenderOptions(shared, &render, &failure))
        return Fail(command, failure);
    job.input_path = render.input_path;
    job.output_path = render.output_path;
    job.render = render.render;
    if (job.output_path.empty())
        return Fail(command, ExitUsage,
                    "--output is needed: a numbered PNG pattern such as out/frame_%04d.png, or "
                    "a clip (" +
                        ClipExtensions() + ")");
    if (const ParsedFlag *f = parsed.Find("fps")) {
        if (!ParseFrameRate(f->value, &job.fps, &failure))
            return Fail(command, "fps", failure);
    }
    if (const ParsedFlag *f = parsed.Find("writers")) {
        int64_t n = 0;
        if (!ParseInteger(f->value, 1, 64, &n, &failure))
            return Fail(command, "writers", failure);
        // The cast loses nothing, as ParseInteger was given the range 1 to 64. Without the flag,
        // the job keeps its default.
        job.writers = static_cast<unsigned>(n);
    }
    if (const ParsedFlag *f = parsed.Find("canvas")) {
        if (f->value != "common" && f->value != "frame")
            return Fail(command, ExitUsage,
                        "--canvas: expected frame or common, got \"" + f->value + "\"");
        job.own_frame_sizes = f->value == "frame";
    }
    const bool quiet = parsed.Has("quiet");
    if (const ParsedFlag *f = parsed.Find("crf")) {
        int64_t n = 0;
        if (!ParseInteger(f->value, 0, 63, &n, &failure))
            return Fail(command, "crf", failure);
        job.crf = static_cast<int>(n);
    }
    if (const ParsedFlag *f = parsed.Find("b:v")) {
        if (!CheckBitrate(f->value, &failure))
            return Fail(command, "b:v", failure);
        job.bitrate = f->value;
    }
    // The pointer is kept because a null value later means that no range was given and a default
    // has to be found.
    const ParsedFlag *frames = parsed.Find("frames");
    if (frames != nullptr && !ParseFrameRange(frames->value, &job.first, &job.last, &failure))
        return Fail(command, "frames", failure);
    // A video input says its own rate and pixel aspect; the flags override.
    {
        // Left empty without --frames, so the probe can tell "starts at frame 0" from "no range
        // given".
        std::optional<int64_t> first;
        if (frames != nullptr)
            first = job.first;
        if (!ProbeVideoInput(parsed, first, &job.video, &failure))
            return Fail(command, failure);
        if (job.video) {
            // Replaces even a rate read from --fps above: the probe was handed the parsed flags,
            // and the rate it settles on is the one that counts. The pixel aspect is replaced only
            // when its flag is absent.
            job.fps = job.video->fps;
            if (!parsed.Has("pixel-aspect"))
                job.render.pixel_aspect = job.video->sample_aspect;
            for (const std::string &note : job.video->notes)
                Note(command, note);
        }
    }
    job.note = [command](const std::string &text) { Note(command, text); };

    SessionOptions session_options;
    session_options.envelope = render.envelope;
    session_options.threads = render.threads;
    auto session = OpenSession(parsed, session_options, &failure);
    if (session == nullptr)
        return Fail(command, failure);
    // Must follow the probe, which may have changed job.fps, and the opening of the session, which
    // supplies the parameters that the flags refer to.
    if (!ResolveParamTracks(parsed, session->FlagParameters(), specs, job.fps, &job.tracks,
                            &failure))
        return Fail(command, failure);

    // Both ends of a range are inclusive, hence the - 1: a video with first 10 and 48 frames gives
    // 10 to 57. DefaultFrames is reached only when there is neither --frames nor a video.
    if (frames == nullptr && job.video) {
        job.first = job.video->first;
        job.last = job.video->first + job.video->frames - 1;
    } else if (frames == nullptr &&
               !DefaultFrames(job.input_path, job.fps, &job.first, &job.last, &failure)) {
        return Fail(command, failure);
    }

    // The runs of frames to render: all of them, or with --skip-complete
    // those whose file is missing or does not decode; a variant says its own.
    std::vector<std::pair<int64_t, int64_t>> runs;
    if (variant != nullptr) {
        // Prepare starts from the whole range and may change both the job and the runs; changes to
        // the job reach every run, as each copies it below. If it returns a value, the command
        // ends there with that exit code.
        runs.emplace_back(job.first, job.last);
        if (const std::optional<int> done =
                variant->prepare(parsed, frames != nullptr, &job, &runs))
            return *done;
    } else if (parsed.Has("skip-complete")) {
        const std::string &output = job.output_path;
        // Completeness is judged file by file, so the output must have one file for each frame,
        // which a clip does not.
        if (IsClipOutput(output) || !IsFramePattern(output))
            return Fail(command, ExitUsage,
                        "--skip-complete needs numbered PNG output such as out/frame_%04d.png");
        if (!CheckFramePattern(output, &failure))
            return Fail(command, "output", failure);
        // If frames 3 and 4 of 0 to 9 are complete, the runs are 0 to 2 and 5 to 9.
        if (!IncompleteRuns(output, job.first, job.last, &runs, &failure))
            return Fail(command, failure);
    } else {
        runs.emplace_back(job.first, job.last);
    }
    // Having nothing left to do counts as success, so a resumed range can be started again without
    // an error.
    if (runs.empty()) {
        std::printf("all %lld frames (%lld to %lld) are complete in %s already\n",
                    static_cast<long long>(job.last - job.first + 1),
                    static_cast<long long>(job.first), static_cast<long long>(job.last),
                    job.output_path.c_str());
        return ExitOk;
    }

    AnimationResult result;
    const std::string label = std::string("ondula ") + command + ":";
    // Each run narrows its own copy, while job keeps the full range for finish and the summary.
    // The first run that fails ends the command, and later ones are not started.
    for (const auto &[first, last] : runs) {
        AnimationJob part = job;
        part.first = first;
        part.last = last;
        std::unique_ptr<Progress> progress;
        part.progress = ProgressLine(label, !quiet, &progress);
        AnimationResult done;
        const bool ok = RunAnimation(*session, part, &done, &failure);
        // Ends the progress display before Fail or the next run prints anything.
        progress.reset();
        if (!ok)
            return Fail(command, failure);
        // The summary shows one size, that of the first run that wrote frames; later runs add only
        // their frames and seconds.
        if (result.frames == 0) {
            result.width = done.width;
            result.height = done.height;
        }
        result.frames += done.frames;
        result.seconds += done.seconds;
    }
    // Runs once, after every run has succeeded. A returned value becomes the exit code and the
    // summary is not printed.
    if (variant != nullptr && variant->finish)
        if (const std::optional<int> failed = variant->finish(job))
            return *failed;
    // Guards against dividing by zero when no time was measured; 240 frames in 8 seconds give
    // 30.0.
    const double rate =
        result.seconds > 0 ? static_cast<double>(result.frames) / result.seconds : 0;
    const std::string fps = FormatRational(job.fps);
    // The count covers the frames written now, but the range is the whole job's: resuming 0 to 9
    // with two frames complete reports 8 frames (0 to 9).
    std::printf("wrote %lld frame%s (%lld to %lld at %s fps) to %s: %d x %d, in %.2f s (%.1f "
                "frames per second)\n",
                static_cast<long long>(result.frames), result.frames == 1 ? "" : "s",
                static_cast<long long>(job.first), static_cast<long long>(job.last), fps.c_str(),
                job.output_path.c_str(), result.width, result.height, result.seconds, rate);
    return ExitOk;
}

}  // namespace minihost::cli
