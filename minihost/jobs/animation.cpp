#include "minihost/jobs/animation.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

#include "minihost/jobs/frame_sink.h"
#include "minihost/jobs/frame_source.h"
#include "minihost/jobs/frame_writer.h"
#include "minihost/image/png_io.h"
#include "minihost/jobs/clip_encoder.h"
#include "minihost/platform/paths.h"
#include "minihost/platform/process.h"
#include "minihost/timeline/frames.h"
#include "minihost/timeline/rational.h"

namespace minihost {

namespace {

namespace fs = std::filesystem;

std::string FramePrefix(int64_t frame) { return "frame " + std::to_string(frame) + ": "; }

// Frame `frame`'s time and the values of the job's tracks at that time.
bool RequestOf(const AnimationJob &job, const std::vector<ParamRecord> &decls, int64_t frame,
               FrameRequest *request, Failure *failure)
{
    int32_t time = 0;
    uint32_t scale = 1;
    std::string error;
    if (!FrameTime(frame, job.fps, &time, &scale, &error)) {
        *failure = {FailureKind::Usage, FramePrefix(frame) + error};
        return false;
    }
    *request = RequestFor(job.render, time, scale, job.tracks.At(decls, SecondsOf(time, scale)));
    return true;
}

// A frame's rectangle and the layer's place in it, for a frame that was
// rendered already.
struct Placed {
    Rect rect;
    int32_t origin_x = 0, origin_y = 0;
};

// Every frame's geometry before any pixel is decoded: refuses a frame too
// large to render early, and gives a clip the one size that holds every
// frame (the union of the frames' rectangles, in layer coordinates). With
// `placed`, each frame's rectangle and origin too.
bool MeasureCanvas(Session &session, const AnimationJob &job, FrameSource &source, Rect *canvas,
                   std::vector<Placed> *placed, Failure *failure)
{
    bool have_canvas = false;
    for (int64_t frame = job.first; frame <= job.last; ++frame) {
        int32_t width = 0, height = 0;
        if (!source.Size(frame, &width, &height, failure))
            return false;
        FrameRequest request;
        if (!RequestOf(job, session.Parameters(), frame, &request, failure))
            return false;
        FrameResult geometry;
        if (!session.FrameGeometry(request, width, height, &geometry, failure)) {
            failure->message = FramePrefix(frame) + failure->message;
            return false;
        }
        const int32_t layer_w = (width - 1) / job.render.downsample + 1;
        const int32_t layer_h = (height - 1) / job.render.downsample + 1;
        const Rect r = job.render.keep_size
                           ? Rect{0, 0, layer_w, layer_h}
                           : Rect{-geometry.origin_x, -geometry.origin_y,
                                  geometry.frame_width - geometry.origin_x,
                                  geometry.frame_height - geometry.origin_y};
        if (placed != nullptr)
            placed->push_back({r, geometry.origin_x, geometry.origin_y});
        if (!have_canvas) {
            *canvas = r;
            have_canvas = true;
        } else {
            canvas->left = std::min(canvas->left, r.left);
            canvas->top = std::min(canvas->top, r.top);
            canvas->right = std::max(canvas->right, r.right);
            canvas->bottom = std::max(canvas->bottom, r.bottom);
        }
    }
    return true;
}

// Frame `frame` as a task wrote it: it must be the frame this job would
// render, or the clip would be put together wrongly.
bool ReadRendered(const AnimationJob &job, const Placed &at, int64_t frame, FrameResult *rendered,
                  Failure *failure)
{
    const std::string path = FramePath(job.rendered_frames, frame);
    std::string error;
    if (!ReadPng(path, &rendered->image, &error)) {
        *failure = {FailureKind::Input, error};
        return false;
    }
    const int32_t width = at.rect.right - at.rect.left;
    const int32_t height = at.rect.bottom - at.rect.top;
    if (rendered->image.width() != width || rendered->image.height() != height) {
        *failure = {FailureKind::Input,
                    path + " is " + std::to_string(rendered->image.width()) + " x " +
                        std::to_string(rendered->image.height()) + " pixels, not the " +
                        std::to_string(width) + " x " + std::to_string(height) + " of frame " +
                        std::to_string(frame) + " with these flags"};
        return false;
    }
    rendered->origin_x = at.origin_x;
    rendered->origin_y = at.origin_y;
    return true;
}

// Renders the frames in order (or reads the ones rendered already), each
// with the layer's place in it, and hands them to the writer; stops early
// when the writer has failed (its error is the job's).
bool RenderFrames(Session &session, const AnimationJob &job, FrameSource &source,
                  const std::vector<Placed> &placed, FrameWriter &writer,
                  AnimationResult *result, Failure *failure)
{
    const bool prerendered = !job.rendered_frames.empty();
    for (int64_t frame = job.first; frame <= job.last; ++frame) {
        FrameResult rendered;
        if (prerendered) {
            if (!ReadRendered(job, placed[static_cast<std::size_t>(frame - job.first)], frame,
                              &rendered, failure))
                return false;
        } else {
            const Image *layer = nullptr;
            // A layer that cannot be read ends the job; the PNG frames before
            // it are kept, a clip is not finished.
            if (!source.Next(&layer, failure))
                return false;
            FrameRequest request;
            if (!RequestOf(job, session.Parameters(), frame, &request, failure))
                return false;
            request.input = layer;
            if (!session.RenderFrame(request, &rendered, failure)) {
                failure->message = FramePrefix(frame) + failure->message;
                return false;
            }
        }
        if (frame == job.first) {
            result->width = rendered.image.width();
            result->height = rendered.image.height();
        }
        Frame out;
        out.number = frame;
        out.image = std::move(rendered.image);
        if (!job.render.keep_size) {
            out.origin_x = rendered.origin_x;
            out.origin_y = rendered.origin_y;
        }
        if (!writer.Submit(std::move(out)))
            break;
        if (job.progress.update)
            job.progress.update(writer.Done());
    }
    return true;
}

}  // namespace

bool FrameIsComplete(const std::string &path)
{
    std::error_code ec;
    if (!fs::is_regular_file(PathOf(path), ec))
        return false;
    Image image;
    std::string error;
    return ReadPng(path, &image, &error);
}

bool IncompleteRuns(const std::string &output, int64_t first, int64_t last,
                    std::vector<std::pair<int64_t, int64_t>> *runs, Failure *failure)
{
    std::string error;
    if (ClipFormatFor(output) != ClipFormat::None || !IsFramePattern(output)) {
        *failure = {FailureKind::Usage,
                    "numbered PNG output such as out/frame_%04d.png is needed"};
        return false;
    }
    if (!CheckFramePattern(output, &error)) {
        *failure = {FailureKind::Usage, error};
        return false;
    }
    runs->clear();
    for (int64_t frame = first; frame <= last; ++frame) {
        if (FrameIsComplete(FramePath(output, frame)))
            continue;
        if (!runs->empty() && runs->back().second == frame - 1)
            runs->back().second = frame;
        else
            runs->emplace_back(frame, frame);
    }
    return true;
}

bool DefaultFrames(const std::string &input_path, Rational fps, int64_t *first, int64_t *last,
                   Failure *failure)
{
    if (input_path.find('%') == std::string::npos) {
        // Two seconds: ceil(2 * fps) frames.
        const int64_t count = (int64_t{2} * fps.num + int64_t{fps.den} - 1) / int64_t{fps.den};
        *first = 0;
        *last = std::max<int64_t>(count, 1) - 1;
        return true;
    }
    std::error_code ec;
    int64_t start = -1;
    for (int64_t n : {int64_t{0}, int64_t{1}})
        if (start < 0 && fs::exists(PathOf(FramePath(input_path, n)), ec))
            start = n;
    if (start < 0) {
        *failure = {FailureKind::Input, "no frames found: neither " + FramePath(input_path, 0) +
                                            " nor " + FramePath(input_path, 1) +
                                            " exists (give the range with --frames A-B)"};
        return false;
    }
    int64_t end = start;
    while (end < 99999999 && fs::exists(PathOf(FramePath(input_path, end + 1)), ec))
        ++end;
    *first = start;
    *last = end;
    return true;
}

bool RunAnimation(Session &session, const AnimationJob &job, AnimationResult *result,
                  Failure *failure)
{
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<FrameSink> sink =
        FrameSink::For(job.output_path, job.first, job.last, job.render.png_level, failure);
    if (sink == nullptr)
        return false;
    FrameSource source(job.input_path, job.render.depth);
    if (job.video) {
        const std::string ffmpeg = FindProgram("ffmpeg");
        if (ffmpeg.empty()) {
            *failure = {FailureKind::NoEncoder, VideoInputNeedsFfmpegMessage()};
            return false;
        }
        source.UseVideo(*job.video, ffmpeg);
    }
    if (!source.Check(failure) || !source.CheckRange(job.first, job.last, failure))
        return false;
    const bool prerendered = !job.rendered_frames.empty();
    std::string error;
    if (prerendered && !CheckFramePattern(job.rendered_frames, &error)) {
        *failure = {FailureKind::Usage, "the rendered frames: " + error};
        return false;
    }
    Rect canvas;
    std::vector<Placed> placed;
    if (!MeasureCanvas(session, job, source, &canvas, prerendered ? &placed : nullptr, failure))
        return false;
    ClipSettings clip;
    clip.fps = job.fps;
    clip.gif_width = job.gif_width;
    clip.depth = job.render.depth != 0 ? job.render.depth : source.input_depth();
    clip.sample_aspect = job.render.pixel_aspect;
    clip.crf = job.crf;
    clip.bitrate = job.bitrate;
    if (job.video)
        clip.audio = AudioFor(*job.video, job.first, job.last);
    if (!sink->Open(job.first, canvas, clip, failure))
        return false;

    const unsigned writers = job.writers != 0 ? job.writers : FrameWriter::DefaultThreads();
    FrameWriter writer(writers, std::size_t{writers} + 2, sink->Prepare(), sink->Deliver());
    const int64_t total = job.last - job.first + 1;
    if (job.progress.start)
        job.progress.start(total);
    // Frames rendered already need no layer: nothing is decoded ahead.
    if (!prerendered &&
        !source.Start(job.first, job.last, std::clamp<std::size_t>(writers / 2, 1, 4), failure))
        return false;
    if (!RenderFrames(session, job, source, placed, writer, result, failure))
        return false;
    if (!writer.Finish(&error)) {
        *failure = {FailureKind::Output, error};
        return false;
    }
    if (job.progress.update)
        job.progress.update(total);
    if (job.progress.finish)
        job.progress.finish();
    if (!sink->Finish(failure))
        return false;
    if (sink->clip()) {
        result->width = sink->clip_width();
        result->height = sink->clip_height();
    }
    result->frames = total;
    result->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}

}  // namespace minihost
