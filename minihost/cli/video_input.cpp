#include "minihost/cli/video_input.h"

#include "minihost/cli/clip_encoder.h"
#include "minihost/cli/frame_sequence.h"

namespace minihost::cli {

std::string RateText(Ratio fps)
{
    return std::to_string(fps.num) + (fps.den == 1 ? std::string() : "/" + std::to_string(fps.den));
}

bool ProbeVideoInput(const ParsedArgs &parsed, std::optional<int64_t> first,
                     std::optional<jobs::VideoInfo> *video, int *code, std::string *error)
{
    video->reset();
    const ParsedFlag *input = parsed.Find("input");
    if (input == nullptr || !jobs::ReadsThroughFfmpeg(input->value))
        return true;
    *code = ExitUsage;
    if (input->value.find('%') != std::string::npos && !CheckFramePattern(input->value, error)) {
        *error = "--input: " + *error;
        return false;
    }
    std::optional<Ratio> fps;
    if (const ParsedFlag *f = parsed.Find("fps")) {
        Ratio rate{};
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
    jobs::VideoInfo info;
    jobs::ProbeFailure failure;
    if (!jobs::ProbeVideo(ffprobe, input->value, fps, first, &info, &failure)) {
        *code = failure.no_program ? ExitNoEncoder : ExitInput;
        *error = failure.message;
        return false;
    }
    *video = std::move(info);
    return true;
}

}  // namespace minihost::cli
