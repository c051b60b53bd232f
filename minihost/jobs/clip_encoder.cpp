#include "minihost/jobs/clip_encoder.h"

#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "minihost/platform/files.h"
#include "minihost/platform/process.h"

namespace minihost {

std::string FfmpegMissingMessage()
{
    return "clips are encoded by ffmpeg, which is not installed: install the Debian package "
           "ffmpeg (sudo apt-get install ffmpeg), or write PNG frames with --output "
           "DIR/frame_%04d.png";
}

namespace {

// Whether /dev/fd/N names this process's descriptors (where /proc is not
// mounted the link leads nowhere, and ffmpeg is given the name instead).
bool DescriptorsHaveNames()
{
#ifdef _WIN32
    return false;
#else
    struct stat info {};
    return stat("/dev/fd", &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

}  // namespace

std::unique_ptr<ClipEncoder> ClipEncoder::Start(const std::string &ffmpeg, const std::string &path,
                                                const Settings &settings, Failure *failure)
{
    std::unique_ptr<ClipEncoder> encoder(new ClipEncoder());
    encoder->path_ = path;
    // A short temporary name beside the clip's final target (a link is
    // followed, a device written directly), made here and removed on an
    // interrupt.
    if (!encoder->file_.Begin(path, failure, true))
        return nullptr;
    // Frames go in through the pipe; what ffmpeg says goes to a log, for
    // the line a failure shows.
    ProcessOptions options;
    options.stdin_pipe = true;
    options.log = true;
    // ffmpeg opens its output only once the first frames have come, which
    // may be after this process has been killed and a retry has removed
    // the temporary file: by its name it would make the file again, and
    // leave it. So it gets the file we made, open, and writes it through
    // /dev/fd/3: a new open of the same file, seekable for the index an
    // .mp4 or .mov writes at its start, and nothing made by name. Windows
    // passes no descriptors to ffmpeg, which writes there by the name.
    std::string written = encoder->file_.temp_path();
    if (encoder->file_.descriptor() >= 0 && DescriptorsHaveNames()) {
        options.passed_descriptor = encoder->file_.descriptor();
        written = "/dev/fd/" + std::to_string(kPassedDescriptor);
    }
    encoder->process_ =
        Process::Start(EncoderArguments(ffmpeg, written, settings), options, failure);
    // ffmpeg holds its own copy now.
    encoder->file_.CloseDescriptor();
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
