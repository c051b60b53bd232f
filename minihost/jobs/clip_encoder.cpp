#include "minihost/jobs/clip_encoder.h"

#include <cstdio>
#include <cstring>

#include "minihost/platform/files.h"
#include "minihost/platform/process.h"

namespace minihost {

std::string FfmpegMissingMessage()
{
    return "clips are encoded by ffmpeg, which is not installed: install the Debian package "
           "ffmpeg (sudo apt-get install ffmpeg), or write PNG frames with --output "
           "DIR/frame_%04d.png";
}

std::unique_ptr<ClipEncoder> ClipEncoder::Start(const std::string &ffmpeg, const std::string &path,
                                                const Settings &settings, Failure *failure)
{
    std::unique_ptr<ClipEncoder> encoder(new ClipEncoder());
    encoder->path_ = path;
    // A short temporary name beside the clip's final target (a link is
    // followed, a device written directly), removed on an interrupt.
    if (!encoder->file_.Begin(path, failure))
        return nullptr;
    // Frames go in through the pipe; what ffmpeg says goes to a log, for
    // the line a failure shows.
    ProcessOptions options;
    options.stdin_pipe = true;
    options.log = true;
    encoder->process_ = Process::Start(
        EncoderArguments(ffmpeg, encoder->file_.temp_path(), settings), options, failure);
    if (encoder->process_ == nullptr)
        return nullptr;
    // An interrupt stops ffmpeg before the temporary clip is removed, so
    // that it cannot finish the file after it is gone.
    encoder->child_slot_ = RegisterChild(encoder->process_->Id());
    return encoder;
}

bool ClipEncoder::Write(const std::vector<uint8_t> &bytes, Failure *failure)
{
    if (process_->Write(bytes.data(), bytes.size()))
        return true;
    const std::string why = process_->LastLogLine();
    return SetFailure(failure, FailureKind::Output,
                      "ffmpeg stopped taking frames" + (why.empty() ? std::string() : ": " + why));
}

bool ClipEncoder::Finish(Failure *failure)
{
    const int code = process_->Wait();
    UnregisterChild(child_slot_);
    child_slot_ = -1;
    if (code != 0) {
        const std::string why = process_->LastLogLine();
        return SetFailure(failure, FailureKind::Output,
                          "ffmpeg failed to encode " + path_ +
                              (why.empty() ? std::string() : ": " + why));
    }
    return file_.Commit(failure);
}

ClipEncoder::~ClipEncoder()
{
    // ffmpeg is stopped before its file (file_, unless committed) is removed.
    process_.reset();
    UnregisterChild(child_slot_);
}

}  // namespace minihost
