// Clips (.mp4, .webm, .gif) encoded by the ffmpeg program: frames go to it
// as raw pixels through a pipe. ffmpeg is started with an argument vector,
// never through a shell, and writes to a temporary name beside the clip
// that is renamed over it only when everything succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "minihost/image/image.h"
#include "minihost/timeline/rational.h"

namespace minihost {

enum class ClipFormat { None, Mp4, Webm, Gif };

// By the file name's extension, in any case; None for anything else.
ClipFormat ClipFormatFor(const std::string &path);

// The one line shown when ffmpeg is not installed.
std::string FfmpegMissingMessage();

// Frames are sized to what the format needs: even sides for .mp4 and
// .webm (their colour subsampling halves both).
int32_t ClipSide(ClipFormat format, int32_t side);

// One frame's bytes as the encoder takes them: premultiplied colour over
// black, 8 bits (.mp4, .gif: RGB; there is no alpha to keep), or straight
// RGBA (.webm keeps the alpha).
std::vector<uint8_t> ClipFrameBytes(const Image &image, ClipFormat format);

class ClipEncoder {
public:
    struct Settings {
        ClipFormat format = ClipFormat::None;
        int32_t width = 0;  // of every frame; ClipSide already applied
        int32_t height = 0;
        Rational fps{24, 1};
        int32_t gif_width = 0;  // a .gif scaled down to this width; 0: as is
    };
    // Starts `ffmpeg` writing `path`. Null with a one-line *error.
    static std::unique_ptr<ClipEncoder> Start(const std::string &ffmpeg, const std::string &path,
                                              const Settings &settings, std::string *error);
    // Stops ffmpeg and removes the temporary file unless Finish succeeded.
    ~ClipEncoder();
    ClipEncoder(const ClipEncoder &) = delete;
    ClipEncoder &operator=(const ClipEncoder &) = delete;

    // One frame of ClipFrameBytes.
    bool Write(const std::vector<uint8_t> &bytes, std::string *error);
    // Ends the stream, waits for ffmpeg, and renames the clip into place.
    bool Finish(std::string *error);

    struct Process;

private:
    ClipEncoder() = default;
    std::string path_;
    std::string temp_path_;
    std::unique_ptr<Process> process_;
    bool finished_ = false;
};

}  // namespace minihost
