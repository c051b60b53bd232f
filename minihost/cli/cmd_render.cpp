/*
 * Renders one frame of a still image or a video to a PNG. RunRender parses the flags, probes the
 * input for video, settles which frame and time are meant, opens the plug-in session, resolves the
 * parameter tracks and hands everything to RunStillJob as one StillJob. The order matters: probing
 * may add a frame rate to the parsed flags, which the later steps read, and the parameter flags
 * can be resolved only once the session has told which parameters exist.
 */
#include <cstdio>

#include <chrono>
#include <optional>

#include <memory>

#include "minihost/cli/commands.h"
#include "minihost/cli/options.h"
#include "minihost/cli/progress.h"
#include "minihost/cli/render_options.h"
#include "minihost/cli/video_input.h"
#include "minihost/jobs/still_job.h"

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
    // The fixed part is printed before the plug-in is opened, because the parameter flags come
    // from the plug-in itself. If it does not load, the reason takes their place and the help
    // still ends with ExitOk.
    std::printf("%s%s%s%s\n", kUsage, RenderFlagsHelp(),
                "  --deinterlace        make a whole frame of an interlaced video's fields\n",
                kCommonHelp);
    Failure failure;
    SessionOptions options;
    // Replaces the message handler with one that does nothing, so effect messages do not mix with
    // the help text.
    options.show_message = [](const std::string &) {};
    auto session = OpenSession(parsed, options, &failure);
    if (session != nullptr)
        std::printf("Parameter flags:\n%s\n",
                    ParamFlagsHelp(session->Parameters(), session->FlagParameters()).c_str());
    else
        std::printf("Parameter flags: the plug-in names them, but it could not be loaded: %s\n\n",
                    OneLine(failure.message).c_str());
    std::printf("%s\n%s", KeyframeHelp(), ExitCodeHelp());
    return ExitOk;
}

}  // namespace

int RunRender(const Args &args)
{
    // Kept for the whole function: the same set is used to parse, to resolve the parameter tracks
    // and to name flags in the note on an unchanged picture.
    std::vector<FlagSpec> specs = RenderFlagSpecs();
    specs.push_back({"deinterlace", false});
    ParsedArgs parsed;
    Failure failure;
    if (!ParseArgs(args, specs, &parsed, &failure))
        return Fail("render", failure);
    if (parsed.Has("help"))
        return Help(parsed);
    if (!parsed.positional.empty())
        return Fail("render", ExitUsage,
                    "unexpected argument \"" + parsed.positional.front() +
                        "\" (the input is given with --input)");
    // A video input gives one of its frames: --frame N (at the video's own
    // rate unless --fps says), else the one showing at --time.
    std::optional<VideoInfo> video;
    {
        std::optional<int64_t> first;
        int64_t n = 0;
        // A frame number that does not parse is passed over here and first stays empty; for a
        // video the number is parsed again below, where an error is reported.
        Failure ignored;
        if (const ParsedFlag *f = parsed.Find("frame");
            f != nullptr && ParseInteger(f->value, 0, 99999999, &n, &ignored))
            first = n;
        if (!ProbeVideoInput(parsed, first, &video, &failure))
            return Fail("render", failure);
        // Added as if the user had typed it, so that both ParseRenderOptions and the rate for keys
        // below see the video's own rate. It has to happen before either reads the flags. An --fps
        // that was given is kept.
        if (video && parsed.Has("frame") && !parsed.Has("fps"))
            parsed.flags.push_back({"fps", FormatRational(video->fps), true});
        if (video)
            for (const std::string &note : video->notes)
                Note("render", note);
    }
    RenderOptions options;
    if (!ParseRenderOptions(parsed, &options, &failure))
        return Fail("render", failure);
    // Stays 0 for a still image. For a video --frame comes first, then --time, then the first
    // frame the probe reported.
    int64_t video_frame = 0;
    if (video) {
        // The video's own pixel shape applies unless the user gave one. This must follow
        // ParseRenderOptions, which fills options.
        if (!parsed.Has("pixel-aspect"))
            options.render.pixel_aspect = video->sample_aspect;
        if (const ParsedFlag *f = parsed.Find("frame")) {
            if (!ParseInteger(f->value, 0, int64_t{1} << 40, &video_frame, &failure)) {
                failure.message = "a video's frames count from 0 (" + failure.message + ")";
                return Fail("render", "frame", failure);
            }
        } else if (parsed.Has("time")) {
            // Refused before the casts to unsigned below, where a negative time would turn into a
            // huge one. A time of 5 at scale 2 is 2.5 seconds; at 25/1 frames a second that is 125
            // / 2, so frame 62.
            if (options.time < 0)
                return Fail("render", ExitUsage, "--time: a video starts at 0 seconds");
            // The frame showing at that time, floor(time * fps): time and
            // num below 2^31, scale and den below 2^32, so both fit 64 bits.
            video_frame = static_cast<int64_t>(
                (static_cast<uint64_t>(options.time) * static_cast<uint64_t>(video->fps.num)) /
                (uint64_t{options.time_scale} * static_cast<uint64_t>(video->fps.den)));
        } else {
            video_frame = video->first;
        }
        // A still needs one frame, so the range starts and ends with it.
        if (!CheckVideoRange(*video, video_frame, video_frame, &failure))
            return Fail("render", failure);
    }

    SessionOptions session_options;
    session_options.envelope = options.envelope;
    session_options.threads = options.threads;
    auto session = OpenSession(parsed, session_options, &failure);
    if (session == nullptr)
        return Fail("render", failure);

    // Keys in frames ("12f") are at the rate of --fps, given with --frame
    // (animate's default rate without it).
    std::optional<Rational> fps;
    // The default is set first so that a given --fps can replace it. With neither flag fps stays
    // empty, and a rate that does not parse leaves it as it was.
    if (parsed.Has("frame"))
        fps = kDefaultFps;
    if (const ParsedFlag *f = parsed.Find("fps")) {
        Rational rate{};
        Failure ignored;
        if (ParseFrameRate(f->value, &rate, &ignored))
            fps = rate;
    }
    ParamTracks tracks;
    if (!ResolveParamTracks(parsed, session->FlagParameters(), specs, fps, &tracks, &failure))
        return Fail("render", failure);

    StillJob job;
    job.input_path = options.input_path;
    // The video and, below, the tracks are moved into the job, so from here on they must be read
    // from job.
    job.video = std::move(video);
    job.video_frame = video_frame;
    job.output_path =
        options.output_path.empty() ? DefaultOutputPath(options.input_path) : options.output_path;
    job.render = options.render;
    job.time = options.time;
    job.time_scale = options.time_scale;
    job.tracks = std::move(tracks);
    // Holds options by reference, which is sound because options lives until this function
    // returns, after the job has run.
    job.before_render = [&options](Host &host) { ArmFaults(options.faults, &host); };
    job.note = [](const std::string &text) { Note("render", text); };
    // Owned here and filled by ProgressLine, so it must outlive the job that calls job.progress.
    std::unique_ptr<Progress> progress;
    job.progress =
        ProgressLine("ondula render:", !parsed.Has("quiet"), &progress, std::chrono::seconds(1));
    StillResult result;
    const bool ok = RunStillJob(*session, job, &result, &failure);
    // Let go before the branches below, so neither the error message nor the report is printed
    // while the progress object still exists.
    progress.reset();
    if (!ok)
        return Fail("render", failure);
    // An unchanged picture is still a success: the file is written and the note goes to standard
    // error. The parameter values it is based on are taken at the frame's own time.
    if (result.unchanged) {
        const std::vector<ParamRecord> &decls = session->FlagParameters();
        const std::string note =
            UnchangedNote(ParamFlags(decls, FlagNames(specs)),
                          job.tracks.At(decls, SecondsOf(job.time, job.time_scale)));
        std::fprintf(stderr, "ondula render: note: %s\n", note.c_str());
    }
    // With the PNG on standard output, the report goes to standard error.
    std::fprintf(job.output_path == "-" ? stderr : stdout, "wrote %s: %d x %d, %d-bit\n",
                 job.output_path == "-" ? "standard output" : job.output_path.c_str(), result.width,
                 result.height, result.depth);
    return ExitOk;
}

}  // namespace minihost::cli
