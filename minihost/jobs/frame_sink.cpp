#include "minihost/jobs/frame_sink.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "minihost/image/png_io.h"
#include "minihost/jobs/frame_source.h"
#include "minihost/platform/paths.h"
#include "minihost/platform/process.h"
#include "minihost/timeline/frames.h"

namespace minihost {

namespace {

namespace fs = std::filesystem;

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

}  // namespace

bool PrepareFolderFor(const std::string &file, std::string *error)
{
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
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        const fs::path probe = base / (".ondula-" + std::to_string(ProcessId()) + "-" +
                                       std::to_string(tick) + "-" + std::to_string(attempt) +
                                       ".probe");
        bool written = false;
        {
            std::ofstream out(probe, std::ios::binary);
            written = out.good();
        }
        if (written) {
            fs::remove(probe, ec);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "cannot write " + file + ": the folder " +
             (folder.empty() ? std::string(".") : TextOf(folder)) + " is not writable";
    return false;
}

std::unique_ptr<FrameSink> FrameSink::For(const std::string &output, int64_t first, int64_t last,
                                          int png_level, Failure *failure)
{
    std::unique_ptr<FrameSink> sink(new FrameSink());
    sink->output_ = output;
    sink->png_level_ = png_level;
    sink->format_ = ClipFormatFor(output);
    // Any "%" makes a pattern, so that a mistyped field is reported, not
    // taken as part of a file name.
    sink->numbered_ =
        sink->format_ == ClipFormat::None && output.find('%') != std::string::npos;
    std::string error;
    if (sink->format_ == ClipFormat::None) {
        if (sink->numbered_ && !CheckFramePattern(output, &error)) {
            *failure = {FailureKind::Usage, "--output: " + error};
            return nullptr;
        }
        if (!EndsWithPng(output)) {
            *failure = {FailureKind::Usage,
                        "--output: expected a numbered PNG pattern such as "
                        "out/frame_%04d.png or a clip (.mp4, .webm, .mov, .mkv, .gif), got \"" +
                            output + "\""};
            return nullptr;
        }
        if (!sink->numbered_ && first != last) {
            *failure = {FailureKind::Usage,
                        "--output: " + output + " holds one frame; for " +
                            std::to_string(last - first + 1) +
                            " frames give a numbered pattern such as frame_%04d.png"};
            return nullptr;
        }
    } else {
        sink->ffmpeg_ = FindProgram("ffmpeg");
        if (sink->ffmpeg_.empty()) {
            *failure = {FailureKind::NoEncoder, FfmpegMissingMessage()};
            return nullptr;
        }
    }
    return sink;
}

std::string FrameSink::PathOf(int64_t frame) const
{
    return numbered_ ? FramePath(output_, frame) : output_;
}

bool FrameSink::Open(int64_t first, const Rect &canvas, ClipSettings settings, Failure *failure)
{
    if (!settings.bitrate.empty() || settings.crf) {
        const char *flag = settings.crf ? "--crf" : "--b:v";
        if (!ClipTakesQuality(format_)) {
            *failure = {FailureKind::Usage, std::string(flag) +
                                                " sets the quality of .mp4 and .webm clips; " +
                                                output_ + " has none to set"};
            return false;
        }
        if (settings.crf && format_ == ClipFormat::Mp4 && *settings.crf > 51) {
            *failure = {FailureKind::Usage,
                        "--crf: H.264 in .mp4 takes 0 to 51, got " + std::to_string(*settings.crf)};
            return false;
        }
    }
    std::string error;
    // Only a job that will run makes the output's folder.
    if (!PrepareFolderFor(PathOf(first), &error)) {
        *failure = {FailureKind::Output, error};
        return false;
    }
    canvas_ = canvas;
    if (!clip())
        return true;
    clip_width_ = ClipSide(format_, canvas.right - canvas.left);
    clip_height_ = ClipSide(format_, canvas.bottom - canvas.top);
    if (clip_width_ > kMaxInputSide || clip_height_ > kMaxInputSide) {
        *failure = {FailureKind::TooLarge,
                    "the clip's frames would be " + std::to_string(clip_width_) + " x " +
                        std::to_string(clip_height_) + " pixels; at most " +
                        std::to_string(kMaxInputSide) + " per side are supported"};
        return false;
    }
    settings.format = format_;
    settings.width = clip_width_;
    settings.height = clip_height_;
    if (!ClipHolds16Bits(format_))
        settings.depth = 8;
    encoder_ = ClipEncoder::Start(ffmpeg_, output_, settings, &error);
    if (encoder_ == nullptr) {
        *failure = {FailureKind::Output, error};
        return false;
    }
    return true;
}

FrameWriter::Prepare FrameSink::Prepare()
{
    return [this](Frame &frame, std::vector<uint8_t> *bytes, std::string *why) {
        if (encoder_ == nullptr) {
            const std::string path = PathOf(frame.number);
            if (numbered_ && !PrepareFolderFor(path, why))
                return false;
            // Frames are written side by side, so each deflates on the
            // threads the others leave.
            return WritePng(path, frame.image, {png_level_, 0}, why);
        }
        const PixelRect rect{canvas_.left + frame.origin_x, canvas_.top + frame.origin_y,
                             canvas_.left + frame.origin_x + clip_width_,
                             canvas_.top + frame.origin_y + clip_height_};
        *bytes = ClipFrameBytes(Crop(frame.image, rect), format_);
        return true;
    };
}

FrameWriter::Deliver FrameSink::Deliver()
{
    if (encoder_ == nullptr)
        return {};
    return [this](int64_t, std::vector<uint8_t> &bytes, std::string *why) {
        return encoder_->Write(bytes, why);
    };
}

bool FrameSink::Finish(Failure *failure)
{
    std::string error;
    if (encoder_ != nullptr && !encoder_->Finish(&error)) {
        *failure = {FailureKind::Output, error};
        return false;
    }
    return true;
}

}  // namespace minihost
