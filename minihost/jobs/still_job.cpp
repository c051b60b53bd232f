#include "minihost/jobs/still_job.h"

#include <filesystem>

#include "minihost/image/png_io.h"
#include "minihost/jobs/frame_source.h"
#include "minihost/platform/process.h"
#include "minihost/timeline/rational.h"

namespace minihost {

bool RunStillJob(Session &session, const StillJob &job, StillResult *result, Failure *failure)
{
    FrameRequest request =
        RequestFor(job.render, job.time, job.time_scale,
                   job.tracks.At(session.Parameters(), SecondsOf(job.time, job.time_scale)));
    std::string error;
    int32_t width = kChartWidth, height = kChartHeight;
    if (job.video) {
        width = job.video->width;
        height = job.video->height;
        if (width > kMaxInputSide || height > kMaxInputSide) {
            *failure = {FailureKind::TooLarge, TooLargeMessage(job.video->path, width, height)};
            return false;
        }
    } else if (!job.input_path.empty()) {
        PngInfo info;
        if (!ReadPngInfo(job.input_path, &info, &error)) {
            *failure = {FailureKind::Input, error};
            return false;
        }
        width = info.width;
        height = info.height;
    }
    // An image past the host's limit is refused by LoadInput below, with the
    // limit in the message.
    if (width <= kMaxInputSide && height <= kMaxInputSide) {
        FrameResult geometry;
        if (!session.FrameGeometry(request, width, height, &geometry, failure))
            return false;
    }

    if (job.progress.start)
        job.progress.start(1);
    Image input;
    if (job.video) {
        const std::string ffmpeg = FindProgram("ffmpeg");
        if (ffmpeg.empty()) {
            *failure = {FailureKind::NoEncoder, VideoInputNeedsFfmpegMessage()};
            return false;
        }
        if (!ReadVideoFrame(ffmpeg, *job.video, job.video_frame, &input, &error)) {
            *failure = {FailureKind::Input, error};
            return false;
        }
    } else if (!LoadInput(job.input_path, job.render.depth, &input, failure)) {
        return false;
    }
    request.input = &input;
    if (job.before_render)
        job.before_render(session.host());
    FrameResult frame;
    if (!session.RenderFrame(request, &frame, failure))
        return false;
    if (!WritePng(job.output_path, frame.image, {job.render.png_level, session.host().Threads()},
                  &error)) {
        *failure = {FailureKind::Output, error};
        return false;
    }
    if (job.progress.finish)
        job.progress.finish();
    result->width = frame.image.width();
    result->height = frame.image.height();
    result->depth = frame.image.depth();
    return true;
}

std::string DefaultOutputPath(const std::string &input_path)
{
    if (input_path.empty())
        return "ondula.png";
    std::filesystem::path path(input_path);
    path.replace_filename(path.stem().string() + "-ondula.png");
    return path.string();
}

}  // namespace minihost
