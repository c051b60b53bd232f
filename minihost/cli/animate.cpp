/*
 * Renders a range of frames into numbered PNG files, a single PNG or an ffmpeg clip. RunAnimation
 * first measures every frame from image headers and parameter values, then renders in frame order
 * on the calling thread and hands each finished image to a FrameWriter. The writer's callbacks
 * either save a PNG or cut the image to the clip's canvas and pass its bytes to the encoder. The
 * render loop and those callbacks share a map of frame placements under a mutex. The writer must
 * finish before the encoder does, since the encoder is fed through it.
 */
#include "minihost/cli/animate.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "minihost/cli/clip_encoder.h"
#include "minihost/cli/frame_sequence.h"
#include "minihost/cli/frame_writer.h"
#include "minihost/cli/progress.h"
#include "minihost/image/png_io.h"

namespace minihost::cli {

namespace {

namespace fs = std::filesystem;

// Compares without regard to ASCII case, so "A.PNG" passes. The length test comes first because
// size() - 4 is unsigned and would wrap for a shorter path.
bool EndsWithPng(const std::string &path)
{
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char &c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return tail == ".png";
}

// Makes the folder that will hold `file` and checks that a file can be
// created in it, so that a job does not render for minutes and then fail.
bool PrepareFolderFor(const std::string &file, std::string *error)
{
    // A bare file name has an empty parent, which means the current folder: nothing is created
    // then, and the probe goes to ".".
    const fs::path folder = PathOf(file).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder)) {
            *error = "cannot write " + file + ": the folder " + TextOf(folder) +
                     " cannot be created" + (ec ? " (" + ec.message() + ")" : std::string());
            return false;
        }
    }
    // The probe's name is new each try: a process id can come back soon (it
    // does under Wine), and a probe another run is still removing can refuse
    // to open for a moment.
    const fs::path base = folder.empty() ? fs::path(".") : folder;
    // Each failed try is followed by a 20 ms pause, so a folder that refuses all three costs at
    // least 60 ms before the error is reported.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        const fs::path probe = base / (".ondula-" + std::to_string(ProcessId()) + "-" +
                                       std::to_string(tick) + "-" + std::to_string(attempt) +
                                       ".probe");
        bool written = false;
        {
            // The inner scope closes the stream before the probe is removed, as Windows does not
            // delete a file that is still open this way. Opening is the whole test; no bytes are
            // written.
            std::ofstream out(probe, std::ios::binary);
            written = out.good();
        }
        if (written) {
            // A failed removal is ignored: the folder has already proved that it accepts new
            // files.
            fs::remove(probe, ec);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "cannot write " + file + ": the folder " +
             (folder.empty() ? std::string(".") : TextOf(folder)) + " is not writable";
    return false;
}

// Edges in pixels relative to the layer's top left corner, which is (0, 0). Right and bottom are
// exclusive, so right - left is the width. Left and top go negative where a frame reaches beyond
// the layer.
struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

}  // namespace

// The result is a fraction, time / scale, so rates such as 24000/1001 lose nothing to rounding:
// frame 48 lies at 48 * 1001 / 24000 = 2.002 seconds.
bool FrameSeconds(int64_t frame, Ratio fps, int32_t *time, uint32_t *scale, std::string *error)
{
    return FrameTime(frame, fps, time, scale, error);
}

// Looks at the input's name and the disk only, and leaves *first and *last alone on failure. At
// 24000/1001 fps a still gets (48000 + 1000) / 1001 = 48 frames, so the range is 0 to 47.
bool DefaultFrames(const AnimateJob &job, int64_t *first, int64_t *last, std::string *error)
{
    const std::string &input = job.render.input_path;
    if (input.find('%') == std::string::npos) {
        // Two seconds: ceil(2 * fps) frames.
        const int64_t count =
            (int64_t{2} * job.fps.num + int64_t{job.fps.den} - 1) / int64_t{job.fps.den};
        *first = 0;
        *last = std::max<int64_t>(count, 1) - 1;
        return true;
    }
    std::error_code ec;
    int64_t start = -1;
    // Frame 0 wins when both files exist, because start is no longer negative when 1 is tried.
    for (int64_t n : {int64_t{0}, int64_t{1}})
        if (start < 0 && fs::exists(PathOf(FramePath(input, n)), ec))
            start = n;
    if (start < 0) {
        *error = "no frames found: neither " + FramePath(input, 0) + " nor " + FramePath(input, 1) +
                 " exists (give the range with --frames A-B)";
        return false;
    }
    int64_t end = start;
    // The run ends at the first gap: with files 1, 2 and 4 the range is 1 to 2. The upper bound
    // keeps the search finite.
    while (end < 99999999 && fs::exists(PathOf(FramePath(input, end + 1)), ec))
        ++end;
    *first = start;
    *last = end;
    return true;
}

// Returns false with *failure filled in at the first problem. The cheap checks of names and
// programs come first, then the sizing pass, then the output folder and encoder, and only then
// rendering, so most mistakes cost no render time.
bool RunAnimation(Session &session, const AnimateJob &job, const char *command,
                  AnimateResult *result, CliFailure *failure)
{
    const auto started = std::chrono::steady_clock::now();
    const std::string &output = job.render.output_path;
    const std::string &input = job.render.input_path;
    // Both helpers return false so that a check can record its failure and leave in one statement.
    // This one takes an explicit exit code; fail_with derives the code from the session's Failure.
    const auto fail = [&](int code, const std::string &message) {
        *failure = {code, message};
        return false;
    };
    const auto fail_with = [&](const Failure &f) {
        *failure = {ExitCodeFor(f), f.message};
        return false;
    };
    std::string error;

    // The output: a clip, numbered PNG files, or one PNG for one frame.
    const ClipFormat format = ClipFormatFor(output);
    // Any "%" makes a pattern, so that a mistyped field is reported, not
    // taken as part of a file name.
    const bool numbered = format == ClipFormat::None && output.find('%') != std::string::npos;
    if (format == ClipFormat::None) {
        if (numbered && !CheckFramePattern(output, &error))
            return fail(ExitUsage, "--output: " + error);
        if (!EndsWithPng(output))
            return fail(ExitUsage, "--output: expected a numbered PNG pattern such as "
                                   "out/frame_%04d.png or a clip (.mp4, .webm, .gif), got \"" +
                                       output + "\"");
        // Without a frame number in the name every frame would go to the same file, so only a
        // range of one frame is accepted here.
        if (!numbered && job.first != job.last)
            return fail(ExitUsage, "--output: " + output + " holds one frame; for " +
                                       std::to_string(job.last - job.first + 1) +
                                       " frames give a numbered pattern such as frame_%04d.png");
    }
    std::string ffmpeg;
    if (format != ClipFormat::None) {
        ffmpeg = FindProgram("ffmpeg");
        if (ffmpeg.empty())
            return fail(ExitNoEncoder, FfmpegMissingMessage());
    }
    const bool sequence = input.find('%') != std::string::npos;
    if (sequence && !CheckFramePattern(input, &error))
        return fail(ExitUsage, "--input: " + error);
    const auto output_path = [&](int64_t frame) {
        return numbered ? FramePath(output, frame) : output;
    };

    // Every frame's geometry before any pixel is decoded: refuses a frame
    // too large to render early, and gives a clip the one size that holds
    // every frame.
    const std::vector<ParamRecord> &decls = session.Parameters();
    // Used by both the sizing pass and the render loop, so a frame is measured with the same time
    // and parameter values it is later rendered with. It leaves request->input to the caller and
    // reports through the shared error string.
    const auto request_for = [&](int64_t frame, FrameRequest *request) {
        request->depth = job.render.depth;
        request->downsample = job.render.downsample;
        request->pixel_aspect = job.render.pixel_aspect;
        request->keep_size = job.render.keep_size;
        if (!FrameSeconds(frame, job.fps, &request->time, &request->time_scale, &error))
            return false;
        request->values = job.tracks.At(decls, SecondsOf(request->time, request->time_scale));
        return true;
    };
    // An empty input stands for the chart, whose size is known. For a still only the PNG header is
    // read here; its pixels are loaded once, further down.
    int32_t still_width = kChartWidth, still_height = kChartHeight;
    if (!sequence && !input.empty()) {
        PngInfo info;
        if (!ReadPngInfo(input, &info, &error))
            return fail(ExitInput, error);
        still_width = info.width;
        still_height = info.height;
    }
    Rect canvas;
    bool have_canvas = false;
    // Runs over the whole range even for PNG output, where the canvas is not used, because the
    // size and parameter checks apply to every frame.
    for (int64_t frame = job.first; frame <= job.last; ++frame) {
        int32_t width = still_width, height = still_height;
        if (sequence) {
            PngInfo info;
            if (!ReadPngInfo(FramePath(input, frame), &info, &error))
                return fail(ExitInput, error);
            width = info.width;
            height = info.height;
        }
        if (width > kMaxInputSide || height > kMaxInputSide)
            return fail(ExitTooLarge, (sequence ? FramePath(input, frame) : input) + " is " +
                                          std::to_string(width) + " x " + std::to_string(height) +
                                          " pixels; at most " + std::to_string(kMaxInputSide) +
                                          " per side are supported");
        FrameRequest request;
        if (!request_for(frame, &request))
            return fail(ExitUsage, "frame " + std::to_string(frame) + ": " + error);
        FrameResult geometry;
        Failure f;
        if (!session.FrameGeometry(request, width, height, &geometry, &f)) {
            f.message = "frame " + std::to_string(frame) + ": " + f.message;
            return fail_with(f);
        }
        // Division rounded up, so a partial block at the edge still gets a pixel: at downsample 2
        // a width of 641 gives 640 / 2 + 1 = 321, and 640 gives 639 / 2 + 1 = 320.
        const int32_t layer_w = (width - 1) / job.render.downsample + 1;
        const int32_t layer_h = (height - 1) / job.render.downsample + 1;
        // The origin is the layer's position inside the rendered frame, so negating it gives the
        // frame's left edge as seen from the layer. With origin_x 10 and frame_width 120 the frame
        // spans -10 to 110.
        Rect r = job.render.keep_size
                     ? Rect{0, 0, layer_w, layer_h}
                     : Rect{-geometry.origin_x, -geometry.origin_y,
                            geometry.frame_width - geometry.origin_x,
                            geometry.frame_height - geometry.origin_y};
        // The first frame sets the canvas outright. A union with the zero Rect would pull in the
        // point (0, 0) even if no frame reached it.
        if (!have_canvas) {
            canvas = r;
            have_canvas = true;
        } else {
            canvas.left = std::min(canvas.left, r.left);
            canvas.top = std::min(canvas.top, r.top);
            canvas.right = std::max(canvas.right, r.right);
            canvas.bottom = std::max(canvas.bottom, r.bottom);
        }
    }

    // Only a job that will run makes the output's folder.
    if (!PrepareFolderFor(output_path(job.first), &error))
        return fail(ExitOutput, error);

    std::unique_ptr<ClipEncoder> encoder;
    int32_t clip_width = 0, clip_height = 0;
    if (format != ClipFormat::None) {
        // ClipSide may adjust a side to suit the format, so the limit is checked on its result and
        // not on the canvas.
        clip_width = ClipSide(format, canvas.right - canvas.left);
        clip_height = ClipSide(format, canvas.bottom - canvas.top);
        if (clip_width > kMaxInputSide || clip_height > kMaxInputSide)
            return fail(ExitTooLarge, "the clip's frames would be " + std::to_string(clip_width) +
                                          " x " + std::to_string(clip_height) +
                                          " pixels; at most " + std::to_string(kMaxInputSide) +
                                          " per side are supported");
        ClipEncoder::Settings settings;
        settings.format = format;
        settings.width = clip_width;
        settings.height = clip_height;
        settings.fps = job.fps;
        settings.gif_width = job.gif_width;
        encoder = ClipEncoder::Start(ffmpeg, output, settings, &error);
        if (encoder == nullptr)
            return fail(ExitOutput, error);
    }

    // Holds the layer's offset inside a rendered image. The zero default is right for keep_size,
    // where the image is the layer itself.
    struct Placement {
        int32_t origin_x = 0, origin_y = 0;
    };
    // Where each frame's layer sits, for placing it on the clip's canvas.
    std::mutex placement_mutex;
    std::map<int64_t, Placement> placements;

    // Turns one finished image into output. For PNG files the work ends here and bytes stays
    // untouched; for a clip it fills bytes for deliver. The encoder pointer is settled before the
    // writer exists, so it is read without the lock.
    const FrameWriter::Prepare prepare = [&](int64_t frame, Image &image,
                                             std::vector<uint8_t> *bytes, std::string *why) {
        if (encoder == nullptr) {
            const std::string path = output_path(frame);
            // Only the first frame's folder was prepared before rendering. A pattern can carry the
            // frame number in a folder name, so each numbered file has its folder checked again.
            if (numbered && !PrepareFolderFor(path, why))
                return false;
            return WritePng(path, image, {job.render.png_level, 0}, why);
        }
        Placement at;
        {
            // The lock covers only the map, leaving the slower crop outside it. Erasing the entry
            // keeps a long clip's map down to the frames still on their way.
            std::lock_guard<std::mutex> lock(placement_mutex);
            at = placements[frame];
            placements.erase(frame);
        }
        // The canvas expressed in this image's coordinates. With canvas.left -20 and an origin_x
        // of 10 it starts at -10, so the image lands 10 pixels in and the layer at 20. A frame
        // with origin_x 20 starts at 0 and its layer is also at 20, which keeps the layer steady.
        const PixelRect rect{canvas.left + at.origin_x, canvas.top + at.origin_y,
                             canvas.left + at.origin_x + clip_width,
                             canvas.top + at.origin_y + clip_height};
        *bytes = ClipFrameBytes(Crop(image, rect), format);
        return true;
    };
    FrameWriter::Deliver deliver;
    if (encoder != nullptr)
        deliver = [&](int64_t, std::vector<uint8_t> &bytes, std::string *why) {
            return encoder->Write(bytes, why);
        };
    const unsigned writers = job.writers != 0 ? job.writers : FrameWriter::DefaultThreads();
    // Declared after the encoder, the map and the callbacks, which it uses by reference: locals
    // are destroyed in reverse order, so on an early return the writer goes first.
    FrameWriter writer(writers, std::size_t{writers} + 2, prepare, deliver);

    const int64_t total = job.last - job.first + 1;
    Progress progress(std::string("ondula ") + command + ":", total,
                      !job.quiet && StderrIsTerminal());
    Image still;
    // A still or the chart is decoded once and serves as the input of every frame.
    if (!sequence) {
        Failure f;
        if (!LoadInput(job.render, &still, &f))
            return fail_with(f);
    }
    // Carries a decode's outcome back from its thread by value, so a failure is reported when its
    // frame's turn comes and not when it happens.
    struct Loaded {
        bool ok = false;
        Image image;
        Failure failure;
    };
    // Works on its own copy of the options with the pattern replaced by one frame's path, so
    // decodes running side by side change nothing in common.
    const auto load = [&job, &input](int64_t frame) {
        Loaded loaded;
        RenderOptions one = job.render;
        one.input_path = FramePath(input, frame);
        loaded.ok = LoadInput(one, &loaded.image, &loaded.failure);
        return loaded;
    };
    // Decoding a large PNG takes longer than rendering it, so a few frames
    // are decoded ahead at once (each a frame's worth of memory).
    const std::size_t readers = std::clamp<std::size_t>(writers / 2, 1, 4);
    // Futures from std::async wait for their task when destroyed, so leaving the loop early still
    // lets pending decodes end while job and input exist.
    std::deque<std::future<Loaded>> ahead;
    int64_t next_to_load = job.first;
    bool first_frame = true;
    for (int64_t frame = job.first; frame <= job.last; ++frame) {
        Image layer;
        if (sequence) {
            // Loads are queued in frame order and one is taken per pass, so the front is the
            // current frame. Near the end of the range the queue is no longer refilled and simply
            // drains.
            while (next_to_load <= job.last && ahead.size() < readers)
                ahead.push_back(std::async(std::launch::async, load, next_to_load++));
            Loaded loaded = ahead.front().get();
            ahead.pop_front();
            if (!loaded.ok)
                return fail_with(loaded.failure);
            layer = std::move(loaded.image);
        }
        FrameRequest request;
        if (!request_for(frame, &request))
            return fail(ExitUsage, "frame " + std::to_string(frame) + ": " + error);
        request.input = sequence ? &layer : &still;
        FrameResult rendered;
        Failure f;
        if (!session.RenderFrame(request, &rendered, &f)) {
            f.message = "frame " + std::to_string(frame) + ": " + f.message;
            return fail_with(f);
        }
        // Read before the image is moved into the writer. A clip reports its own size instead,
        // once it is complete.
        if (first_frame && encoder == nullptr) {
            result->width = rendered.image.width();
            result->height = rendered.image.height();
        }
        first_frame = false;
        {
            // The placement must be stored before Submit, because a writer thread may ask for it
            // as soon as it has the image.
            std::lock_guard<std::mutex> lock(placement_mutex);
            placements[frame] = job.render.keep_size
                                    ? Placement{}
                                    : Placement{rendered.origin_x, rendered.origin_y};
        }
        // A refusal is not reported here: the loop stops and writer.Finish below supplies the
        // error text.
        if (!writer.Submit(frame, std::move(rendered.image)))
            break;
        progress.Set(writer.Done());
    }
    // Waits for the remaining frames. It must come before encoder->Finish, or frames still in the
    // writer would miss the clip.
    if (!writer.Finish(&error))
        return fail(ExitOutput, error);
    progress.Set(total);
    progress.Finish();
    if (encoder != nullptr) {
        if (!encoder->Finish(&error))
            return fail(ExitOutput, error);
        result->width = clip_width;
        result->height = clip_height;
    }
    result->frames = total;
    // Counts from the start of the call, so checks, sizing and the encoder's finish are included
    // as well as rendering.
    result->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}

}  // namespace minihost::cli
