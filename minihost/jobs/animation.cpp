#include "minihost/jobs/animation.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "minihost/image/png_io.h"
#include "minihost/jobs/clip_encoder.h"
#include "minihost/jobs/frame_sink.h"
#include "minihost/jobs/frame_source.h"
#include "minihost/jobs/frame_writer.h"
#include "minihost/jobs/image_pool.h"
#include "minihost/platform/paths.h"
#include "minihost/platform/process.h"
#include "minihost/timeline/frames.h"
#include "minihost/timeline/rational.h"

namespace minihost {

namespace {

namespace fs = std::filesystem;

std::string FramePrefix(int64_t frame)
{
    return "frame " + std::to_string(frame) + ": ";
}

// Frame `frame`'s time and the values of the job's tracks at that time.
bool RequestOf(const AnimationJob &job, const std::vector<ParamRecord> &decls, int64_t frame,
               FrameRequest *request, Failure *failure)
{
    int32_t time = 0;
    uint32_t scale = 1;
    if (!FrameTime(frame, job.fps, &time, &scale, failure))
        return Within(failure, FramePrefix(frame));
    *request = RequestFor(job.render, time, scale, job.tracks.At(decls, SecondsOf(time, scale)));
    return true;
}

// A frame's rectangle and the layer's place in it, for a frame that was
// rendered already.
struct Placed {
    PixelRect rect{};  // layer coordinates
    int32_t origin_x = 0, origin_y = 0;
};

// The rectangle of one frame in layer coordinates and the layer's place
// in it, from its geometry; refused (TooLarge) when the frame cannot fit
// the memory budget.
bool FrameRect(Session &session, const AnimationJob &job, FrameSource &source, int64_t frame,
               uint64_t budget, Placed *at, uint64_t *frame_bytes, Failure *failure)
{
    int32_t width = 0, height = 0;
    if (!source.Size(frame, &width, &height, failure))
        return false;
    FrameRequest request;
    if (!RequestOf(job, session.Parameters(), frame, &request, failure))
        return false;
    FrameResult geometry;
    if (!session.FrameGeometry(request, width, height, &geometry, failure))
        return Within(failure, FramePrefix(frame));
    const int depth = job.render.depth != 0 ? job.render.depth : source.Depth(frame);
    if (!CheckFrameFits("frame " + std::to_string(frame), width, height, geometry.frame_width,
                        geometry.frame_height, depth, budget, failure))
        return false;
    *frame_bytes = ImageBytes(geometry.frame_width, geometry.frame_height, depth);
    const int32_t layer_w = (width - 1) / job.render.downsample + 1;
    const int32_t layer_h = (height - 1) / job.render.downsample + 1;
    at->rect = job.render.keep_size ? PixelRect{0, 0, layer_w, layer_h}
                                    : PixelRect{-geometry.origin_x, -geometry.origin_y,
                                                geometry.frame_width - geometry.origin_x,
                                                geometry.frame_height - geometry.origin_y};
    at->origin_x = geometry.origin_x;
    at->origin_y = geometry.origin_y;
    return true;
}

// Every frame's geometry before any pixel is decoded: refuses a frame too
// large to render (or to fit the budget) early, and gives a clip the one
// size that holds every frame (the union of the frames' rectangles, in
// layer coordinates). With `placed`, each frame's rectangle and origin too;
// *largest is the largest frame's bytes.
bool MeasureCanvas(Session &session, const AnimationJob &job, FrameSource &source,
                   PixelRect *canvas, std::vector<Placed> *placed, uint64_t budget,
                   uint64_t *largest, Failure *failure)
{
    bool have_canvas = false;
    const int64_t total = job.last - job.first + 1;
    if (job.progress.start_sizing)
        job.progress.start_sizing(total);
    for (int64_t frame = job.first; frame <= job.last; ++frame) {
        if (job.progress.update && (frame - job.first) % 256 == 0)
            job.progress.update(frame - job.first);
        Placed at;
        uint64_t bytes = 0;
        if (!FrameRect(session, job, source, frame, budget, &at, &bytes, failure))
            return false;
        *largest = std::max(*largest, bytes);
        const PixelRect &r = at.rect;
        if (placed != nullptr)
            placed->push_back(at);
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
    if (!ReadPng(path, &rendered->image, failure))
        return false;
    const int32_t width = at.rect.right - at.rect.left;
    const int32_t height = at.rect.bottom - at.rect.top;
    if (rendered->image.width() != width || rendered->image.height() != height) {
        *failure = {FailureKind::Input, path + " is " + std::to_string(rendered->image.width()) +
                                            " x " + std::to_string(rendered->image.height()) +
                                            " pixels, not the " + std::to_string(width) + " x " +
                                            std::to_string(height) + " of frame " +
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
                  const FrameSink &sink, const std::vector<Placed> &placed, FrameWriter &writer,
                  bool sized, uint64_t budget, ImagePool &pool, AnimationResult *result,
                  Failure *failure)
{
    const bool prerendered = !job.rendered_frames.empty();
    for (int64_t frame = job.first; frame <= job.last; ++frame) {
        if (!sized && !prerendered && frame != job.first) {
            // Without the sizing pass, each frame is checked as it comes.
            Placed ignored;
            uint64_t bytes = 0;
            if (!FrameRect(session, job, source, frame, budget, &ignored, &bytes, failure))
                return false;
        }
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
            // A written frame's image, cleared, when there is one of the size.
            Image reuse = pool.Take();
            request.reuse = &reuse;
            if (!session.RenderFrame(request, &rendered, failure))
                return Within(failure, FramePrefix(frame));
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
        // A frame holds its image and, while it is encoded, what encoding
        // makes of it.
        const uint64_t cost = sink.FrameCost(out.image);
        if (!writer.Submit(std::move(out), cost))
            break;
        if (job.progress.update)
            job.progress.update(writer.Done());
    }
    return true;
}

// The lowest frame number of the files in the pattern's folder that match
// it ("in/%04d.png": in/0003.png gives 3), or -1. Only the file name may
// hold the number field.
int64_t LowestFrameNumber(const std::string &pattern)
{
    const fs::path path = PathOf(pattern);
    const std::string name = TextOf(path.filename());
    if (!IsFramePattern(name))
        return -1;
    // The text before and after the field, as FramePath writes them.
    const std::string marked = FramePath(name, 0);
    const std::string one = FramePath(name, 1);
    std::size_t at = 0;
    while (at < marked.size() && at < one.size() && marked[at] == one[at])
        ++at;
    std::size_t tail = 0;
    while (tail < marked.size() - at &&
           marked[marked.size() - 1 - tail] == one[one.size() - 1 - tail])
        ++tail;
    // The number's digits span from `at` back to the field's start: the
    // padding zeros of frame 0 come before the digit that differs.
    std::size_t begin = at;
    while (begin > 0 && marked[begin - 1] == '0' && one[begin - 1] == '0')
        --begin;
    const std::string prefix = marked.substr(0, begin);
    const std::string suffix = marked.substr(marked.size() - tail);
    const std::size_t width = marked.size() - prefix.size() - suffix.size();
    int64_t lowest = -1;
    std::error_code ec;
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        const std::string file = TextOf(entry.path().filename());
        if (file.size() < prefix.size() + suffix.size() + width ||
            file.compare(0, prefix.size(), prefix) != 0 ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits =
            file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int64_t n = std::stoll(digits);
        if (FramePath(name, n) == file && (lowest < 0 || n < lowest))
            lowest = n;
    }
    return lowest;
}

std::string Megabytes(uint64_t bytes)
{
    return std::to_string((bytes + (uint64_t{1} << 20) - 1) >> 20) + " MB";
}

// How a job's memory is shared: what ffmpeg's decoder and encoder take at
// the threads chosen for them, the frames decoded ahead, and what one frame
// costs the writers.
struct MemoryPlan {
    uint64_t children = 0;
    std::size_t ahead = 2;
    // The threads that read and convert decoded frames, and what each
    // holds of its own (VideoSource::WorkerBytes).
    std::size_t workers = 1;
    uint64_t worker_bytes = 0;
    uint64_t frame_cost = 0;
    // The layers a video source holds: those decoded ahead, one a worker,
    // the one rendering.
    uint64_t Decoding(uint64_t layer_bytes) const
    {
        return (ahead + workers + 1) * layer_bytes + workers * worker_bytes;
    }
};

// Fits the job into the budget: ffmpeg's threads are cut (first the
// encoder's, then the decoder's), then the threads that convert decoded
// frames here and the frames decoded ahead to one each, until it fits; a
// job that cannot fit even so is refused (TooLarge) with the figures,
// before anything is decoded. clip->threads and the source's decoder
// threads and workers are set.
bool PlanMemory(const AnimationJob &job, FrameSource &source, const FrameSink &sink,
                const PixelRect &canvas, uint64_t layer_bytes, uint64_t frame_bytes, int depth,
                uint64_t budget, ClipSettings *clip, MemoryPlan *plan, Failure *failure)
{
    const bool decodes = source.video() && job.rendered_frames.empty();
    const bool encodes = sink.clip();
    ClipSettings sized = *clip;
    sized.format = sink.format().clip;
    sized.width = ClipSide(sized.format, canvas.right - canvas.left);
    sized.height = ClipSide(sized.format, canvas.bottom - canvas.top);
    if (sink.format().depth < 16)
        sized.depth = 8;
    plan->frame_cost =
        sink.FrameCostFor(canvas.right - canvas.left, canvas.bottom - canvas.top, depth);
    if (!decodes && !encodes)
        return true;
    const int64_t frames = job.last - job.first + 1;
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    if (decodes) {
        plan->workers = VideoSource::DefaultWorkers(*job.video);
        plan->worker_bytes = VideoSource::WorkerBytes(*job.video);
    }
    const auto ours = [&](std::size_t ahead) {
        MemoryPlan p = *plan;
        p.ahead = ahead;
        return (decodes ? p.Decoding(layer_bytes) : layer_bytes) + frame_bytes + plan->frame_cost;
    };
    const auto children = [&](unsigned dec, unsigned enc) {
        return (decodes ? DecoderBytes(*job.video, dec) : 0) +
               (encodes ? EncoderBytes(sized, frames, enc) : 0);
    };
    unsigned dec = 0, enc = 0;  // ffmpeg's own choice first
    std::size_t ahead = 2;
    const auto fits = [&] { return ours(ahead) + children(dec, enc) <= budget; };
    for (unsigned t = cores + cores / 2; !fits() && encodes && t >= 1; --t)
        enc = t;
    for (unsigned t = std::min(cores + 1, 16u); !fits() && decodes && t >= 1; --t)
        dec = t;
    if (!fits())
        plan->workers = 1;
    if (!fits())
        ahead = 1;
    if (!fits()) {
        const uint64_t d = decodes ? DecoderBytes(*job.video, 1) : 0;
        const uint64_t e = encodes ? EncoderBytes(sized, frames, 1) : 0;
        std::string parts = "rendering " + Megabytes(ours(1));
        if (decodes)
            parts += ", ffmpeg decoding " + Megabytes(d);
        if (encodes)
            parts += ", ffmpeg encoding " + Megabytes(e);
        *failure = {FailureKind::TooLarge,
                    "frames of " + std::to_string(canvas.right - canvas.left) + " x " +
                        std::to_string(canvas.bottom - canvas.top) +
                        (encodes ? " to " + std::string(sink.format().extension) : std::string()) +
                        " need at least " + Megabytes(ours(1) + d + e) + " (" + parts +
                        ", with one thread each), more than the memory budget (--max-memory " +
                        FormatBytes(budget) + ")"};
        return false;
    }
    if (decodes) {
        source.SetDecodeThreads(dec);
        source.SetDecodeWorkers(plan->workers);
    }
    clip->threads = enc;
    plan->children = children(dec, enc);
    plan->ahead = ahead;
    return true;
}
}  // namespace

bool FrameIsComplete(const std::string &path)
{
    std::error_code ec;
    if (!fs::is_regular_file(PathOf(path), ec))
        return false;
    Image image;
    Failure failure;
    return ReadPng(path, &image, &failure);
}

bool IncompleteRuns(const std::string &output, int64_t first, int64_t last,
                    std::vector<std::pair<int64_t, int64_t>> *runs, Failure *failure)
{
    if (IsClipOutput(output) || !IsFramePattern(output))
        return SetFailure(failure, FailureKind::Usage,
                          "numbered PNG output such as out/frame_%04d.png is needed");
    if (!CheckFramePattern(output, failure))
        return false;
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
    if (start < 0)
        start = LowestFrameNumber(input_path);
    if (start < 0) {
        *failure = {FailureKind::Input, "no frames found: no file in the folder matches " +
                                            input_path + " (give the range with --frames A-B)"};
        return false;
    }
    int64_t end = start;
    while (end < 99999999 && fs::exists(PathOf(FramePath(input_path, end + 1)), ec))
        ++end;
    *first = start;
    *last = end;
    return true;
}

unsigned DefaultWriters(uint64_t budget, uint64_t frame_bytes)
{
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    const uint64_t fit = frame_bytes > 0 ? budget / (2 * frame_bytes) : cores;
    return static_cast<unsigned>(std::clamp<uint64_t>(std::min<uint64_t>(cores, fit), 1, 16));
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
            *failure = {FailureKind::NoProgram, VideoInputNeedsFfmpegMessage()};
            return false;
        }
        // PNG frames of a video say what its stream says of its colours and
        // the shape of its pixels.
        source.UseVideo(*job.video, ffmpeg,
                        PngChunksFor(job.video->colour_tagged ? &job.video->colour : nullptr,
                                     job.render.pixel_aspect));
    }
    if (!source.Check(failure) || !source.CheckRange(job.first, job.last, failure))
        return false;
    // Writing a frame over the file it is read from would destroy it.
    const auto input_of = [&source](int64_t frame) { return source.PathOf(frame); };
    if (!job.input_path.empty() && !sink->SetInput(input_of, job.first, failure))
        return false;
    const bool prerendered = !job.rendered_frames.empty();
    if (prerendered && !CheckFramePattern(job.rendered_frames, failure))
        return Within(failure, "the rendered frames: ");
    const uint64_t budget = MemoryBudget(job.render);
    // One canvas for every frame (a clip's, or PNG frames' when asked) needs
    // every frame's size first, as do frames rendered already; frames of
    // their own size start at once.
    const bool common = sink->clip() || !job.own_frame_sizes;
    const bool sized = prerendered || (common && !(job.render.keep_size && !source.sequence()));
    PixelRect canvas{};
    uint64_t frame_bytes = 0;
    std::vector<Placed> placed;
    if (sized) {
        if (!MeasureCanvas(session, job, source, &canvas, prerendered ? &placed : nullptr, budget,
                           &frame_bytes, failure))
            return false;
    } else {
        Placed at;
        if (!FrameRect(session, job, source, job.first, budget, &at, &frame_bytes, failure))
            return false;
        canvas = at.rect;
    }
    // The budget holds the layers read (the still, or those decoded ahead),
    // the frame rendering, the frames being written, and the ffmpeg that
    // decodes the input and the one that encodes the clip.
    int32_t width = 0, height = 0;
    if (!source.Size(job.first, &width, &height, failure))
        return false;
    const int depth = job.render.depth != 0 ? job.render.depth : source.Depth(job.first);
    // A layer decoded at another depth than the render's is converted: two
    // copies while it renders.
    const uint64_t layer_bytes =
        ImageBytes(width, height, depth) + (source.video() && source.input_depth() != depth
                                                ? ImageBytes(width, height, source.input_depth())
                                                : 0);
    ClipSettings clip;
    clip.fps = job.fps;
    clip.gif_width = job.gif_width;
    clip.depth = job.render.depth != 0 ? job.render.depth : source.input_depth();
    clip.sample_aspect = job.render.pixel_aspect;
    clip.crf = job.crf;
    clip.bitrate = job.bitrate;
    // PNG files and the chart are sRGB.
    clip.colour = job.video ? job.video->colour : kSrgb;
    if (job.video)
        clip.audio = AudioFor(*job.video, job.first, job.last);
    const int64_t total = job.last - job.first + 1;
    MemoryPlan plan;
    if (!PlanMemory(job, source, *sink, canvas, layer_bytes, frame_bytes, depth, budget, &clip,
                    &plan, failure))
        return false;
    if (!sink->Open(job.first, canvas, clip, failure))
        return false;
    if (job.note) {
        // ProRes keeps 10 bits of colour, whatever the frames' depth.
        const int out_bits = sink->format().depth < 16                ? 8
                             : sink->format().clip == ClipFormat::Mov ? 10
                                                                      : clip.depth;
        const std::string loss = ColourLoss(sink->format(), out_bits, source.input_depth(),
                                            clip.colour, job.output_path);
        if (!loss.empty())
            job.note(loss);
    }
    sink->SetCommonCanvas(common && !sink->clip());

    const uint64_t rest = budget - std::min(budget, plan.children);
    const unsigned writers = job.writers != 0
                                 ? job.writers
                                 : DefaultWriters(rest, std::max<uint64_t>(plan.frame_cost / 2, 1));
    std::size_t readers = std::clamp<std::size_t>(writers / 2, 1, 4);
    if (source.sequence())
        readers = static_cast<std::size_t>(
            std::clamp<uint64_t>(rest / 4 / std::max<uint64_t>(layer_bytes, 1), 1, readers));
    if (source.video())
        readers = plan.ahead;
    const uint64_t held = (source.video()      ? plan.Decoding(layer_bytes)
                           : source.sequence() ? (readers + 1) * layer_bytes
                                               : layer_bytes) +
                          frame_bytes;
    FrameWriter::Prepare prepare = sink->Prepare();
    if (job.frame_written && !sink->clip())
        prepare = [write = std::move(prepare), &job](Frame &frame, std::vector<uint8_t> *bytes,
                                                     Failure *why) {
            const int64_t number = frame.number;
            if (!write(frame, bytes, why))
                return false;
            job.frame_written(number);
            return true;
        };
    // Two written frames' images wait, cleared, for the render: one to
    // render into while the other is being cleared.
    const std::size_t kept = rest > held + 4 * frame_bytes ? 2 : 0;
    ImagePool pool(kept);
    const uint64_t pooled = kept * frame_bytes;
    FrameWriter writer(writers, std::size_t{writers} + 2, std::move(prepare), sink->Deliver());
    writer.SetByteCapacity(rest > held + pooled ? rest - held - pooled : 1);
    writer.SetRecycle([&pool](Image &&image) { pool.Give(std::move(image)); });
    if (job.progress.start)
        job.progress.start(total);
    // Frames rendered already need no layer: nothing is decoded ahead.
    if (!prerendered && !source.Start(job.first, job.last, readers, failure))
        return false;
    if (!RenderFrames(session, job, source, *sink, placed, writer, sized, budget, pool, result,
                      failure))
        return false;
    if (!writer.Finish(failure))
        return false;
    if (job.progress.update)
        job.progress.update(total);
    if (job.progress.finish)
        job.progress.finish();
    if (!sink->Finish(failure))
        return false;
    if (sink->clip() || common) {
        result->width = sink->canvas_width();
        result->height = sink->canvas_height();
    }
    result->frames = total;
    result->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}

}  // namespace minihost
