#include "minihost/cli/video_input.h"

#include <cstdio>

#include "minihost/platform/process.h"
#include "minihost/timeline/frames.h"
#include "minihost/timeline/rational.h"

namespace minihost::cli {

bool ProbeVideoInput(const ParsedArgs &parsed, std::optional<int64_t> first,
                     std::optional<VideoInfo> *video, int *code, std::string *error)
{
    video->reset();
    const ParsedFlag *input = parsed.Find("input");
    if (input == nullptr || !ReadsThroughFfmpeg(input->value))
        return true;
    *code = ExitUsage;
    if (input->value.find('%') != std::string::npos && !CheckFramePattern(input->value, error)) {
        *error = "--input: " + *error;
        return false;
    }
    std::optional<Rational> fps;
    if (const ParsedFlag *f = parsed.Find("fps")) {
        Rational rate{};
        if (!ParseFrameRate(f->value, &rate, error)) {
            *error = "--fps: " + *error;
            return false;
        }
        fps = rate;
    }
    const std::string ffprobe = FindProgram("ffprobe");
    if (ffprobe.empty()) {
        *code = ExitNoEncoder;
        *error = VideoInputNeedsFfmpegMessage();
        return false;
    }
    VideoInfo info;
    ProbeFailure failure;
    if (!ProbeVideo(ffprobe, input->value, fps, first, &info, &failure)) {
        *code = failure.no_program ? ExitNoEncoder : ExitInput;
        *error = failure.message;
        return false;
    }
    info.deinterlace = parsed.Has("deinterlace");
    if (info.deinterlace) {
        // Made whole frames as asked: the note on the woven fields no
        // longer applies.
        std::erase_if(info.notes, [](const std::string &n) {
            return n.find("--deinterlace") != std::string::npos;
        });
    }
    *video = std::move(info);
    return true;
}

void Note(const std::string &command, const std::string &text)
{
    std::fprintf(stderr, "ondula %s: note: %s\n", command.c_str(), text.c_str());
}

}  // namespace minihost::cli
