// Where a job's frames go: numbered PNG files, one PNG for a single frame,
// or a clip encoded by ffmpeg. PNG files and clips are written to temporary
// names and renamed when complete, so that a failed job leaves no file
// half-written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "minihost/jobs/clip_encoder.h"
#include "minihost/jobs/frame_writer.h"
#include "minihost/jobs/video_scaler.h"
#include "minihost/platform/failure.h"

namespace minihost {

// Makes the folder that will hold `file` and checks that the file can be
// written there, so that a job does not render for minutes and then fail.
bool PrepareFolderFor(const std::string &file, Failure *failure);

// Whether a still's PNG can be written to `path`: a name that ends in .png
// (in any case; a link's target's name counts too), standard output "-",
// or a device such as /dev/null.
bool TakesPng(const std::string &path);

class FrameSink {
public:
    // Chooses by the output's name (output_formats.h): a clip, a numbered
    // PNG pattern, or one .png for a range of one frame. FailureKind::Usage
    // for a name that is none of them, NoProgram when a clip needs ffmpeg and
    // it is not installed.
    // PNG files are deflated at `png_level`.
    static std::unique_ptr<FrameSink> For(const std::string &output, int64_t first, int64_t last,
                                          int png_level, Failure *failure);
    FrameSink(const FrameSink &) = delete;
    FrameSink &operator=(const FrameSink &) = delete;

    bool clip() const { return format_->clip != ClipFormat::None; }
    const OutputFormat &format() const { return *format_; }
    // The file frame `frame` goes to (the clip's for every frame).
    std::string PathOf(int64_t frame) const;

    // The file each frame is read from: no frame is written over its own
    // input (FailureKind::Usage, checked for `first` at once and for every
    // numbered frame as it is written).
    bool SetInput(std::function<std::string(int64_t)> input_of, int64_t first, Failure *failure);

    // Makes the output's folder; a clip sizes its frames to hold `canvas`
    // (the union of every frame's rectangle) and starts ffmpeg with
    // `settings` (their format and size are the sink's own).
    bool Open(int64_t first, const PixelRect &canvas, ClipSettings settings, Failure *failure);
    // What the writer pool runs: a frame's PNG file, or its clip bytes on
    // the layer's place in the canvas (Prepare); the bytes to ffmpeg in
    // order (Deliver, for a clip only).
    FrameWriter::Prepare Prepare();
    FrameWriter::Deliver Deliver();
    // What a frame holds on its way out, its image included: for a PNG, the
    // straight pixels deflated; for a clip, the layer's place cut from it,
    // the bytes for ffmpeg and the Y'CbCr made of them.
    uint64_t FrameCost(const Image &image) const;
    uint64_t FrameCostFor(int32_t width, int32_t height, int depth) const;
    // Ends a clip (ffmpeg finishes and the clip is renamed into place).
    bool Finish(Failure *failure);

    // PNG frames placed on the canvas given to Open (the layer at the same
    // place in each) instead of each at its own size.
    void SetCommonCanvas(bool common) { common_ = common; }

    // The size every frame is written at, with a common canvas.
    int32_t canvas_width() const { return clip() ? clip_width_ : canvas_.right - canvas_.left; }
    int32_t canvas_height() const { return clip() ? clip_height_ : canvas_.bottom - canvas_.top; }

private:
    FrameSink() = default;

    std::string output_;
    const OutputFormat *format_ = nullptr;
    bool numbered_ = false;
    bool common_ = false;
    int png_level_ = 0;
    std::string ffmpeg_;
    PixelRect canvas_{};  // layer coordinates: the layer's pixel (0, 0) is at (0, 0)
    int32_t clip_width_ = 0;
    int32_t clip_height_ = 0;
    std::unique_ptr<ClipEncoder> encoder_;
    // Makes the Y'CbCr the encoder takes, on the writers' threads; null:
    // ffmpeg converts.
    std::unique_ptr<VideoScaler> scaler_;
    std::function<std::string(int64_t)> input_of_;
};

// Refuses an output that is its own input (Usage, about the output); false.
bool OutputIsInput(const std::string &output, Failure *failure);

}  // namespace minihost
