// The flags' side of an input that ffmpeg reads: finding ffprobe, probing
// --input, and the exit codes of what goes wrong.
#pragma once

#include <optional>
#include <string>

#include "minihost/cli/options.h"
#include "minihost/jobs/video_source.h"

namespace minihost::cli {

// Probes --input when ffmpeg reads it (anything but PNG and the chart);
// *video stays empty otherwise. --fps, when given, sets the rate it is read
// at; `first` is a sequence's first frame when the flags name one. False
// with *failure: a bad --input or --fps (Usage), ffmpeg missing
// (NoProgram), an input it cannot read (Input).
// --deinterlace asks for whole frames of interlaced ones.
bool ProbeVideoInput(const ParsedArgs &parsed, std::optional<int64_t> first,
                     std::optional<VideoInfo> *video, Failure *failure);

// Shows a note on standard error: "ondula COMMAND: note: TEXT".
void Note(const std::string &command, const std::string &text);

}  // namespace minihost::cli
