/*
 * Turns rendered frames into what the job leaves on disk: PNG files, or the raw pixels of a clip
 * that ffmpeg encodes. The work is split in two steps handed to a FrameWriter. The first places a
 * frame on the canvas, then writes its PNG or fills a byte buffer; the second passes that buffer
 * to the encoder. For settles the format and numbering from the output's name, and Open must
 * succeed before either step runs, because it sets the canvas, the clip's size, the scaler and the
 * encoder they read. Finish comes after the last frame.
 */
#include "minihost/jobs/frame_sink.h"

#include <filesystem>
#include <system_error>

#include "minihost/image/png_io.h"
#include "minihost/jobs/frame_source.h"
#include "minihost/platform/files.h"
#include "minihost/platform/paths.h"
#include "minihost/platform/process.h"
#include "minihost/timeline/frames.h"

namespace minihost {

namespace {

namespace fs = std::filesystem;

// Whether the encoder's Y'CbCr is made here: where this build can, and the
// frame it makes is smaller than the bytes ffmpeg would convert (4:2:0, not
// ProRes' 16-bit 4:4:4, which the pipe would carry at twice an 8-bit
// frame's size, for no time saved).
bool EncoderConvertsHere(const ClipSettings &settings, ScalerSetup *setup)
{
    // The order matters: setup is filled by EncoderConversion before its pixel format is measured.
    // For .mp4, yuv420p takes 1.5 bytes a pixel against 3 for rgb24, so it is made here; for .mov,
    // yuva444p10le takes 8 against 4 or 8, so ffmpeg makes it.
    return ScalesInProcess() && EncoderConversion(settings, setup) &&
           RawFrameBytes(setup->to, settings.width, settings.height) <
               ClipFrameSize(settings.width, settings.height, settings.format, settings.depth);
}

}  // namespace

bool TakesPng(const std::string &path)
{
    // A link whose own name lacks the extension is still accepted when its target is a PNG name.
    return IsStreamOrDevice(path) || IsPngName(path) || IsPngName(LinkTarget(path));
}

bool PrepareFolderFor(const std::string &file, Failure *failure)
{
    return CheckOutput(file, true, failure);
}

std::unique_ptr<FrameSink> FrameSink::For(const std::string &output, int64_t first, int64_t last,
                                          int png_level, Failure *failure)
{
    std::unique_ptr<FrameSink> sink(new FrameSink());
    sink->output_ = output;
    sink->png_level_ = png_level;
    // A name with an unknown extension gets the fallback format too; the name checks below then
    // refuse it.
    const OutputFormat *named = OutputFormatFor(output);
    // A device or "-" takes PNG bytes.
    sink->format_ = named != nullptr ? named : &OutputFormats().front();
    // Any "%" makes a pattern, so that a mistyped field is reported, not
    // taken as part of a file name.
    sink->numbered_ = !sink->clip() && output.find('%') != std::string::npos;
    if (!sink->clip()) {
        // The setting is written straight through the pointer, so failure must not be null here.
        if (sink->numbered_ && !CheckFramePattern(output, failure)) {
            failure->setting = "output";
            return nullptr;
        }
        // A pattern must itself be a PNG name; devices, streams and links are accepted only for a
        // single frame.
        if (sink->numbered_ ? !IsPngName(output) : !TakesPng(output)) {
            SetFailure(failure, FailureKind::Usage,
                       "expected a numbered PNG pattern such as out/frame_%04d.png or a clip (" +
                           ClipExtensions() + "), got \"" + output + "\"",
                       "output");
            return nullptr;
        }
        if (!sink->numbered_ && first != last) {
            SetFailure(failure, FailureKind::Usage,
                       output + " holds one frame; for " + std::to_string(last - first + 1) +
                           " frames give a numbered pattern such as frame_%04d.png",
                       "output");
            return nullptr;
        }
    } else {
        sink->ffmpeg_ = FindProgram("ffmpeg");
        if (sink->ffmpeg_.empty()) {
            *failure = {FailureKind::NoProgram, FfmpegMissingMessage()};
            return nullptr;
        }
    }
    return sink;
}

// Tests nothing itself: callers have already found the clash, and return its false result as their
// own.
bool OutputIsInput(const std::string &output, Failure *failure)
{
    return SetFailure(failure, FailureKind::Usage,
                      output + " is also the input; writing it would destroy the input", "output");
}

// Compares only the first frame's paths, so a clash shows before rendering. The function is kept
// for the later numbered frames, which the Prepare step compares from the writers' threads. It is
// called at once, so it must not be empty.
bool FrameSink::SetInput(std::function<std::string(int64_t)> input_of, int64_t first,
                         Failure *failure)
{
    input_of_ = std::move(input_of);
    return !SameFile(input_of_(first), PathOf(first)) || OutputIsInput(PathOf(first), failure);
}

std::string FrameSink::PathOf(int64_t frame) const
{
    return numbered_ ? FramePath(output_, frame) : output_;
}

bool FrameSink::Open(int64_t first, const PixelRect &canvas, ClipSettings settings,
                     Failure *failure)
{
    if (!settings.bitrate.empty() || settings.crf) {
        // The sentence's subject is the flag: the command's own words.
        const char *flag = settings.crf ? "--crf" : "--b:v";
        // A max_crf of 0 marks a format with no quality setting, which refuses a bit rate as well
        // as a crf.
        if (format_->max_crf == 0) {
            std::string takes;
            for (const OutputFormat &f : OutputFormats())
                if (f.max_crf > 0)
                    takes += std::string(takes.empty() ? "" : " and ") + f.extension;
            return SetFailure(failure, FailureKind::Usage,
                              std::string(flag) + " sets the quality of " + takes + " clips; " +
                                  output_ + " has none to set");
        }
        if (settings.crf && *settings.crf > format_->max_crf)
            return SetFailure(failure, FailureKind::Usage,
                              std::string(format_->codec) + " in " + format_->extension +
                                  " takes 0 to " + std::to_string(format_->max_crf) + ", got " +
                                  std::to_string(*settings.crf),
                              "crf");
    }
    // Only a job that will run makes the output's folder.
    if (!PrepareFolderFor(PathOf(first), failure))
        return false;
    canvas_ = canvas;
    if (!clip())
        return true;
    // Rounded before the limit is checked, since rounding can add a pixel: a canvas 101 wide
    // becomes 102 where the format needs even sides.
    clip_width_ = ClipSide(format_->clip, canvas.right - canvas.left);
    clip_height_ = ClipSide(format_->clip, canvas.bottom - canvas.top);
    if (clip_width_ > kMaxInputSide || clip_height_ > kMaxInputSide) {
        *failure = {FailureKind::TooLarge,
                    "the clip's frames would be " + std::to_string(clip_width_) + " x " +
                        std::to_string(clip_height_) + " pixels; at most " +
                        std::to_string(kMaxInputSide) + " per side are supported"};
        return false;
    }
    settings.format = format_->clip;
    settings.width = clip_width_;
    settings.height = clip_height_;
    if (format_->depth < 16)
        settings.depth = 8;
    // The Y'CbCr made here, a frame a writer, where this build can and it
    // is the smaller frame to send: ffmpeg then only encodes.
    ScalerSetup setup;
    if (EncoderConvertsHere(settings, &setup)) {
        scaler_ = VideoScaler::Create(setup, FailureKind::Output, failure);
        if (scaler_ == nullptr)
            return false;
        // Must be set before the encoder starts: EncoderArguments then declares the input as
        // Y'CbCr and leaves out the scale filter. Otherwise ffmpeg would read these frames as RGB.
        settings.converted = true;
    }
    encoder_ = ClipEncoder::Start(ffmpeg_, output_, settings, failure);
    return encoder_ != nullptr;
}

FrameWriter::Prepare FrameSink::Prepare()
{
    // The step captures this, so the sink must outlive the writer that runs it.
    return [this](Frame &frame, std::vector<uint8_t> *bytes, Failure *failure) {
        if (!clip()) {
            const std::string path = PathOf(frame.number);
            if (numbered_ && !PrepareFolderFor(path, failure))
                return false;
            if (numbered_ && input_of_ && SameFile(input_of_(frame.number), path))
                return OutputIsInput(path, failure);
            // Frames are written side by side, so each deflates on the
            // threads the others leave.
            const png_files::PngWriteOptions options{png_level_, 0};
            const int32_t w = canvas_.right - canvas_.left, h = canvas_.bottom - canvas_.top;
            // A frame already lying exactly on the canvas needs no crop, which saves a copy.
            const bool placed = -frame.origin_x == canvas_.left && -frame.origin_y == canvas_.top &&
                                frame.image.width() == w && frame.image.height() == h;
            if (!common_ || placed)
                return WritePng(path, frame.image, options, failure);
            // A canvas position plus the frame's origin is a pixel of its image. With canvas.left
            // -10 and origin_x 4, the crop starts at -6, six columns left of the image.
            const PixelRect rect{canvas_.left + frame.origin_x, canvas_.top + frame.origin_y,
                                 canvas_.left + frame.origin_x + w,
                                 canvas_.top + frame.origin_y + h};
            return WritePng(path, Crop(frame.image, rect), options, failure);
        }
        // Uses the clip's rounded size, not the canvas's, so an added column or row falls at the
        // right or bottom.
        const PixelRect rect{canvas_.left + frame.origin_x, canvas_.top + frame.origin_y,
                             canvas_.left + frame.origin_x + clip_width_,
                             canvas_.top + frame.origin_y + clip_height_};
        // A frame that is the clip's whole picture goes as it is.
        const bool whole = rect.left == 0 && rect.top == 0 && frame.image.width() == clip_width_ &&
                           frame.image.height() == clip_height_;
        Image cut;
        if (!whole)
            cut = Crop(frame.image, rect);
        const Image &picture = whole ? frame.image : cut;
        if (scaler_ == nullptr) {
            *bytes = ClipFrameBytes(picture, format_->clip);
            return true;
        }
        AlignedBytes in(static_cast<std::size_t>(scaler_->input_bytes()));
        WriteClipFrame(picture, format_->clip, in.data());
        // Frees the cropped copy before the output buffer is allocated; picture may refer to it
        // and must not be read after this.
        cut = Image();
        bytes->resize(static_cast<std::size_t>(scaler_->output_bytes()));
        return scaler_->Convert(in.data(), bytes->data(), failure);
    };
}

uint64_t FrameSink::FrameCost(const Image &image) const
{
    return FrameCostFor(image.width(), image.height(), image.depth());
}

// Adds up the buffers a frame may need in the Prepare step, counting the crop even if the frame
// goes whole. An 8-bit 1920 x 1080 frame for a clip without alpha costs 8,294,400 twice plus
// 6,220,800, so 22,809,600 bytes before any Y'CbCr.
uint64_t FrameSink::FrameCostFor(int32_t width, int32_t height, int depth) const
{
    const uint64_t image = uint64_t(width) * uint64_t(height) * 4 * uint64_t(depth / 8);
    if (!clip())
        return 2 * image;
    // Before Open the clip's size is still unset, so the frame's own size stands in for it.
    const int32_t w = clip_width_ > 0 ? clip_width_ : ClipSide(format_->clip, width);
    const int32_t h = clip_height_ > 0 ? clip_height_ : ClipSide(format_->clip, height);
    const uint64_t cut = uint64_t(w) * uint64_t(h) * 4 * uint64_t(depth / 8);
    const EncoderInput input = EncoderInputFor(format_->clip, depth);
    // WriteClipFrame makes an 8-bit copy of a 16-bit frame when the format takes 8 bits.
    const uint64_t converted = input.depth != depth ? uint64_t(w) * uint64_t(h) * 4 : 0;
    const uint64_t bytes = ClipFrameSize(w, h, format_->clip, depth);
    // Sized before the scaler is made: where the Y'CbCr is made here, that
    // frame and the scaler's context that makes it too.
    ClipSettings settings;
    settings.format = format_->clip;
    settings.width = w;
    settings.height = h;
    // Narrowed as in Open, so that both reach the same choice about converting here. Colour stays
    // at its default because it does not affect the sizes.
    settings.depth = format_->depth < 16 ? 8 : depth;
    ScalerSetup setup;
    const uint64_t made = EncoderConvertsHere(settings, &setup)
                              ? RawFrameBytes(setup.to, w, h) + ScalerContextBytes(w)
                              : 0;
    return image + cut + converted + bytes + made;
}

FrameWriter::Deliver FrameSink::Deliver()
{
    // PNG files are already written by the Prepare step, so there is nothing left to deliver.
    if (!clip())
        return {};
    // The frame number is ignored and the raw stream carries none, so calls must come one at a
    // time in frame order.
    return [this](int64_t, std::vector<uint8_t> &bytes, Failure *failure) {
        return encoder_->Write(bytes, failure);
    };
}

bool FrameSink::Finish(Failure *failure)
{
    // For a clip, only this call renames the temporary file into place; without it the encoder's
    // destructor discards the clip.
    return !clip() || encoder_->Finish(failure);
}

}  // namespace minihost
