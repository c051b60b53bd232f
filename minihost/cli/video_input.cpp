/*
 * Turns the input flags into a VideoInfo when --input goes through ffmpeg, and prints notes on
 * standard error. The flags are checked before ffprobe is looked for, so a bad pattern or rate is
 * reported even where ffmpeg is not installed. The result reaches the caller only once the probe
 * has succeeded, with the notes gathered inside it; printing them is a separate call.
 */
#include "minihost/cli/video_input.h"

#include <cstdio>

#include "minihost/platform/process.h"
#include "minihost/timeline/frames.h"
#include "minihost/timeline/rational.h"

namespace minihost::cli {

bool ProbeVideoInput(const ParsedArgs &parsed, std::optional<int64_t> first,
                     std::optional<VideoInfo> *video, Failure *failure)
{
    // Emptied first, so that true with no value means --input is absent or not read through
    // ffmpeg, and a failure leaves no earlier probe behind.
    video->reset();
    const ParsedFlag *input = parsed.Find("input");
    if (input == nullptr || !ReadsThroughFfmpeg(input->value))
        return true;
    if (input->value.find('%') != std::string::npos && !CheckFramePattern(input->value, failure)) {
        failure->setting = "input";
        return false;
    }
    // Stays empty without --fps, which also decides below whether the variable-rate note offers
    // that flag.
    std::optional<Rational> fps;
    if (const ParsedFlag *f = parsed.Find("fps")) {
        Rational rate{};
        if (!ParseFrameRate(f->value, &rate, failure)) {
            failure->setting = "fps";
            return false;
        }
        fps = rate;
    }
    const std::string ffprobe = FindProgram("ffprobe");
    if (ffprobe.empty())
        return SetFailure(failure, FailureKind::NoProgram, VideoInputNeedsFfmpegMessage());
    VideoInfo info;
    if (!ProbeVideo(ffprobe, input->value, fps, first, &info, failure))
        return false;
    info.deinterlace = parsed.Has("deinterlace");
    // What the flags would change for a video file: its rate, its woven
    // fields (unless made whole frames as asked).
    if (!info.sequence) {
        // Both notes can apply to one file; a sequence gets neither here.
        const std::string &file = input->value;
        if (info.variable_rate)
            info.notes.push_back(file +
                                 " has a variable frame rate: its frames are taken at "
                                 "their times, " +
                                 FormatRational(info.fps) + " a second" +
                                 (fps ? std::string() : " (--fps sets another rate)"));
        if (info.interlaced && !info.deinterlace)
            info.notes.push_back(file + " is interlaced (" + info.field_order + "): " +
                                 "each frame holds two fields, woven, which the wave moves as "
                                 "one picture (--deinterlace makes whole frames of them first)");
    }
    *video = std::move(info);
    return true;
}

void Note(const std::string &command, const std::string &text)
{
    std::fprintf(stderr, "ondula %s: note: %s\n", command.c_str(), text.c_str());
}

}  // namespace minihost::cli
