/*
 * Renders one frame to a PNG, with the checks that need no pixels first: the names, the input's
 * size, the frame's geometry and the memory. Only then is the input decoded, rendered, written and
 * compared with the result. A video and a PNG or the chart part ways twice, when the size is found
 * and when the pixels are loaded, and share the steps between and after. `result` is filled only
 * on success.
 */
#include "minihost/jobs/still_job.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "minihost/image/png_io.h"
#include "minihost/jobs/frame_sink.h"
#include "minihost/jobs/frame_source.h"
#include "minihost/platform/files.h"
#include "minihost/platform/process.h"
#include "minihost/timeline/rational.h"

namespace minihost {

bool RunStillJob(Session &session, const StillJob &job, StillResult *result, Failure *failure)
{
    // The tracks are evaluated here, once. The request has no input yet: FrameGeometry gets the
    // size as arguments, and the pixels are attached after decoding.
    FrameRequest request =
        RequestFor(job.render, job.time, job.time_scale,
                   job.tracks.At(session.Parameters(), SecondsOf(job.time, job.time_scale)));
    if (!TakesPng(job.output_path))
        return SetFailure(failure, FailureKind::Usage,
                          "expected a PNG file (.png), got \"" + job.output_path +
                              "\"; clips and numbered frames are written by ondula animate",
                          "output");
    // An input that is no regular file (standard input, a pipe) is read
    // once, here; its copy serves the header and the image.
    ReadableFile readable;
    if (!job.input_path.empty() &&
        !readable.Open(job.input_path, failure, uint64_t{1} << 32, kPngSignature, "PNG file"))
        return false;
    // An empty path stays empty, which LoadInput takes as the chart; otherwise this may be the
    // path of the copy.
    const std::string &input_path = job.input_path.empty() ? job.input_path : readable.path();
    // Puts the name the user gave in place of the copy's path in a failure's message, as the
    // copy's path would mean nothing to them.
    const auto named = [&](Failure *f) {
        if (!readable.copied())
            return;
        const std::string shown =
            IsStandardStream(job.input_path) ? "standard input" : job.input_path;
        // The search goes on behind the inserted text, so a shown name that itself contains the
        // path cannot make the loop run forever.
        for (auto at = f->message.find(input_path); at != std::string::npos;
             at = f->message.find(input_path, at + shown.size()))
            f->message.replace(at, input_path.size(), shown);
    };
    if (!job.input_path.empty() && SameFile(job.input_path, job.output_path))
        return OutputIsInput(job.output_path, failure);
    if (!CheckOutput(job.output_path, false, failure))
        return false;
    // The video as it is decoded here (its decoder's threads set below).
    std::optional<VideoInfo> video = job.video;
    int32_t width = kChartWidth, height = kChartHeight;
    // Stands for the chart and a video in the memory check; a PNG input replaces it below when no
    // depth was asked for.
    int depth = job.render.depth == 16 ? 16 : 8;
    if (job.video) {
        width = job.video->width;
        height = job.video->height;
        // Refused here because a video never reaches LoadInput, which makes this check for a PNG.
        if (width > kMaxInputSide || height > kMaxInputSide) {
            *failure = {FailureKind::TooLarge, TooLargeMessage(job.video->path, width, height)};
            return false;
        }
    } else if (!job.input_path.empty()) {
        PngInfo info;
        if (!ReadPngInfo(input_path, &info, failure)) {
            named(failure);
            return false;
        }
        // The header can be read but the image data falls short. An oversized image passes by
        // here, so that LoadInput reports the limit instead.
        if (!info.holds_image && info.width <= kMaxInputSide && info.height <= kMaxInputSide) {
            *failure = {FailureKind::Input, info.short_by};
            named(failure);
            return false;
        }
        width = info.width;
        height = info.height;
        if (job.render.depth == 0)
            depth = info.depth;
    }
    // An image past the host's limit is refused by LoadInput below, with the
    // limit in the message.
    if (width <= kMaxInputSide && height <= kMaxInputSide) {
        // The frame's size follows from the layer's size and the request, without a pixel decoded.
        FrameResult geometry;
        if (!session.FrameGeometry(request, width, height, &geometry, failure))
            return false;
        // Before anything is decoded: a frame the memory budget cannot hold
        // is refused with what it needs.
        const uint64_t budget = MemoryBudget(job.render);
        if (!CheckFrameFits("the frame", width, height, geometry.frame_width, geometry.frame_height,
                            depth, budget, failure))
            return false;
        if (video) {
            // The ffmpeg that decodes it shares the budget: as many threads
            // as fit, one at the least.
            const uint64_t needs =
                FrameNeeds(width, height, geometry.frame_width, geometry.frame_height, depth);
            // One more than the hardware threads, but 16 at most: 8 give 9, 32 give 16, and an
            // unknown count (0) gives 2.
            const unsigned most =
                std::min(std::max(std::thread::hardware_concurrency(), 1u) + 1, 16u);
            unsigned threads = 0;
            // Tries 0 first, then `most`, then one fewer each time down to 1. With `most` at 9 the
            // order is 0, 9, 8 and so on to 1.
            while (needs + DecoderBytes(*video, threads) > budget && threads != 1)
                threads = threads == 0 ? most : threads - 1;
            // The loop also ends at one thread when even that does not fit, so the sum is tested
            // again.
            if (needs + DecoderBytes(*video, threads) > budget) {
                const uint64_t mb =
                    (needs + DecoderBytes(*video, 1) + (uint64_t{1} << 20) - 1) >> 20;
                *failure = {FailureKind::TooLarge,
                            "the frame needs at least " + std::to_string(mb) +
                                " MB with the ffmpeg that decodes it (one thread), more than the "
                                "memory budget (--max-memory " +
                                FormatBytes(budget) + ")"};
                return false;
            }
            // Set on the local copy, since the job is const; ReadVideoFrame below is given this
            // copy.
            video->threads = threads;
        }
    }

    // A failure from here on returns without calling `finish`, so a progress display must cope
    // with a start that has no end.
    if (job.progress.start)
        job.progress.start(1);
    Image input;
    if (job.video) {
        const std::string ffmpeg = FindProgram("ffmpeg");
        if (ffmpeg.empty()) {
            *failure = {FailureKind::NoProgram, VideoInputNeedsFfmpegMessage()};
            return false;
        }
        // Colour is passed on only if the video is tagged with it; null stands for an untagged
        // one.
        if (!ReadVideoFrame(ffmpeg, *video, job.video_frame,
                            PngChunksFor(job.video->colour_tagged ? &job.video->colour : nullptr,
                                         job.render.pixel_aspect),
                            &input, failure))
            return false;
    } else if (!LoadInput(input_path, job.render.depth, &input, failure)) {
        named(failure);
        return false;
    }
    // The request holds a pointer, so `input` must outlive RenderFrame; it is also needed for the
    // comparison at the end.
    request.input = &input;
    if (job.before_render)
        job.before_render(session.host());
    FrameResult frame;
    if (!session.RenderFrame(request, &frame, failure))
        return false;
    if (job.video && job.note) {
        // The table's first row is PNG, the format written here.
        const std::string loss = ColourLoss(OutputFormats().front(), frame.image.depth(),
                                            job.video->depth, job.video->colour, job.output_path);
        if (!loss.empty())
            job.note(loss);
    }
    if (!WritePng(job.output_path, frame.image, {job.render.png_level, session.host().Threads()},
                  failure))
        return false;
    if (job.progress.finish)
        job.progress.finish();
    // The bytes are compared last, once origin, size and depth agree. A frame with the same
    // picture at another depth counts as changed.
    result->unchanged =
        frame.origin_x == 0 && frame.origin_y == 0 && frame.image.width() == input.width() &&
        frame.image.height() == input.height() && frame.image.depth() == input.depth() &&
        frame.image.bytes() == input.bytes();
    result->width = frame.image.width();
    result->height = frame.image.height();
    result->depth = frame.image.depth();
    return true;
}

}  // namespace minihost
