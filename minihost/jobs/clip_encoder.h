// Clips encoded by the ffmpeg program (the formats are in clip_formats.h):
// frames go to it as raw pixels through a pipe. ffmpeg is started with an
// argument vector, never through a shell, and writes to a temporary file
// beside the clip, made here, that is renamed over it only when everything
// succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "minihost/jobs/clip_formats.h"
#include "minihost/platform/files.h"

namespace minihost {

class Process;

// The one line shown when ffmpeg is not installed.
std::string FfmpegMissingMessage();

class ClipEncoder {
public:
    using Settings = ClipSettings;
    // Starts `ffmpeg` writing `path`. Null with *failure: Output, or
    // NoProgram when ffmpeg cannot be started.
    static std::unique_ptr<ClipEncoder> Start(const std::string &ffmpeg, const std::string &path,
                                              const Settings &settings, Failure *failure);
    // Stops ffmpeg and removes the temporary file unless Finish succeeded.
    ~ClipEncoder();
    ClipEncoder(const ClipEncoder &) = delete;
    ClipEncoder &operator=(const ClipEncoder &) = delete;

    // One frame of ClipFrameBytes. False with *failure (Output).
    bool Write(const std::vector<uint8_t> &bytes, Failure *failure);
    // Ends the stream, waits for ffmpeg, and renames the clip into place.
    // False with *failure (Output).
    bool Finish(Failure *failure);

private:
    ClipEncoder() = default;
    std::string path_;
    PendingFile file_;  // declared before the process: it goes after it
    std::unique_ptr<Process> process_;
    int child_slot_ = -1;
};

}  // namespace minihost
