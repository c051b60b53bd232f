// What each clip format asks of ffmpeg: the codec and its pixel format, the
// frame bytes it takes, the sizes it needs, and how the sound of a video
// input travels into it.
//   .mp4   H.264, 8 bits, no alpha; sound copied (AAC, MP3, ALAC, AC-3) or AAC
//   .webm  VP9 with alpha, 8 bits; sound copied (Opus, Vorbis) or Opus
//   .mov   ProRes 4444 with alpha, 16-bit frames at 16 bits; sound copied
//          (AAC, ALAC, PCM, MP3) or 24-bit PCM
//   .mkv   FFV1, lossless, alpha kept, 16 bits kept; sound copied (nearly
//          any codec) or FLAC
//   .gif   a palette per clip, no sound
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "minihost/image/image.h"
#include "minihost/timeline/rational.h"

namespace minihost {

enum class ClipFormat { None, Mp4, Webm, Gif, Mov, Mkv };

// By the file name's extension, in any case; None for anything else.
ClipFormat ClipFormatFor(const std::string &path);

// Frames are sized to what the format needs: even sides for .mp4 and
// .webm (their colour subsampling halves both); .mov, .mkv and .gif take
// any size. An odd side gains a row or column of transparent pixels (black
// where the format has no alpha), never loses one.
int32_t ClipSide(ClipFormat format, int32_t side);

// Whether the format holds 16 bits a channel (and frames go to it so).
bool ClipHolds16Bits(ClipFormat format);
// Whether --crf and --b:v mean anything to its encoder.
bool ClipTakesQuality(ClipFormat format);

// One frame's bytes as the encoder takes them: premultiplied colour over
// black in 8-bit RGB for .mp4 and .gif (they keep no alpha); straight RGBA
// for the others, converted as PNG files are, at 16 bits (big-endian) for a
// 16-bit frame to .mov and .mkv, else 8.
std::vector<uint8_t> ClipFrameBytes(const Image &image, ClipFormat format);

// The sound of a video input, for the stretch of it that the frames cover.
struct ClipAudio {
    std::string source;  // the input file; empty: no sound
    int stream = -1;     // its index in the file
    std::string codec;   // as ffprobe names it
    double start = 0;    // seconds from the file's start
    double duration = 0; // of the frames
    bool whole = false;  // the frames are the whole input from its first frame
};

struct ClipSettings {
    ClipFormat format = ClipFormat::None;
    int32_t width = 0;  // of every frame; ClipSide already applied
    int32_t height = 0;
    Rational fps{24, 1};
    int depth = 8;      // of the frames' bytes: 16 only where ClipHolds16Bits
    Ratio sample_aspect{1, 1};
    int32_t gif_width = 0;  // a .gif scaled down to this width; 0: as is
    std::optional<int> crf; // ffmpeg's -crf, for .mp4 and .webm
    std::string bitrate;    // ffmpeg's -b:v ("8M"), for .mp4 and .webm
    ClipAudio audio;
};

// Whether the sound is copied as it is (else it is encoded anew).
bool CopiesAudio(const ClipSettings &settings);

// ffmpeg's whole command line: raw frames on its standard input, the clip
// to `output`.
std::vector<std::string> EncoderArguments(const std::string &ffmpeg, const std::string &output,
                                          const ClipSettings &settings);

// "8M", "2500k", "800000": what --b:v takes; false with a one-line *error.
bool CheckBitrate(const std::string &text, std::string *error);

}  // namespace minihost
