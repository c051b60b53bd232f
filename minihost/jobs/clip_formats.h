// What each clip format (output_formats.h) asks of ffmpeg: the codec and
// its pixel format, the frame bytes it takes, the sizes it needs, and how
// the sound of a video input travels into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "minihost/image/colour.h"
#include "minihost/image/image.h"
#include "minihost/jobs/output_formats.h"
#include "minihost/jobs/video_scaler.h"
#include "minihost/platform/failure.h"
#include "minihost/timeline/rational.h"

namespace minihost {

struct ClipSettings;

// Frames are sized to what the format needs: even sides for .mp4 and
// .webm (their colour subsampling halves both); .mov, .mkv and .gif take
// any size. An odd side gains a row or column of transparent pixels (black
// where the format has no alpha), never loses one.
int32_t ClipSide(ClipFormat format, int32_t side);

// The pixels ffmpeg is given, decided here alone: premultiplied colour
// over black in 8-bit RGB where the format keeps no alpha; straight RGBA
// for the others, converted as PNG files are, at 16 bits (big-endian) for a
// 16-bit frame to a format that keeps 16, else 8.
struct EncoderInput {
    const char *pixel_format;  // ffmpeg's name
    int channels;              // 3 or 4
    int depth;                 // 8 or 16
};
EncoderInput EncoderInputFor(ClipFormat format, int depth);

// One frame's bytes in that form: how many there are for a frame of
// width x height at `depth`, and the frame written into `out` (that many
// bytes), or returned.
uint64_t ClipFrameSize(int32_t width, int32_t height, ClipFormat format, int depth);
void WriteClipFrame(const Image &image, ClipFormat format, uint8_t *out);
std::vector<uint8_t> ClipFrameBytes(const Image &image, ClipFormat format);

// The Y'CbCr the format's encoder takes, which ffmpeg's `scale` filter
// makes of those bytes with the clip's matrix and range (or this process
// before they go: ClipSettings::converted); null where the encoder takes
// them as they are.
const char *EncoderYuvFormat(ClipFormat format);

// That conversion for a clip of `settings`, as the scale filter is given it
// (or this process makes it); false where the encoder takes the bytes as
// they are.
bool EncoderConversion(const ClipSettings &settings, ScalerSetup *setup);

struct AudioTrack {
    int stream = -1;    // its index in the file
    std::string codec;  // as ffprobe names it
};

// The sound of a video input, for the stretch of it that the frames cover:
// every track it has.
struct ClipAudio {
    std::string source;  // the input file; empty: no sound
    std::vector<AudioTrack> tracks;
    double start = 0;     // seconds from the file's start
    double duration = 0;  // of the frames
    bool whole = false;   // the frames are the whole input from its first frame
};

struct ClipSettings {
    ClipFormat format = ClipFormat::None;
    int32_t width = 0;  // of every frame; ClipSide already applied
    int32_t height = 0;
    Rational fps{24, 1};
    int depth = 8;  // of the frames' bytes: 16 only where the format's depth is 16
    Ratio sample_aspect{1, 1};
    int32_t gif_width = 0;   // a .gif scaled down to this width; 0: as is
    std::optional<int> crf;  // ffmpeg's -crf, for .mp4 and .webm
    std::string bitrate;     // ffmpeg's -b:v ("8M"), for .mp4 and .webm
    // What the frames' numbers mean (the input's colour); a Y'CbCr clip
    // is encoded with its matrix and range, an RGB input's with BT.709's
    // (BT.2020's for BT.2020 colours) in the video range.
    Colour colour = kSrgb;
    ClipAudio audio;
    unsigned threads = 0;  // ffmpeg's encoder threads; 0: its own choice
    // The frames come as EncoderYuvFormat already, converted as the scale
    // filter would convert them (video_scaler.h).
    bool converted = false;
};

// What an ffmpeg that encodes `frames` frames of `settings` holds in
// memory at its peak with `threads` threads (0: as many as it takes of its
// own), from measurements of each encoder (4000 x 4000 frames, Debian's
// ffmpeg 5.1): a bound to plan by, not a promise.
uint64_t EncoderBytes(const ClipSettings &settings, int64_t frames, unsigned threads);

// Whether a sound track is copied as it is (else it is encoded anew).
bool CopiesAudio(const ClipSettings &settings, const AudioTrack &track);

// The colour a clip of `format` is tagged with, for frames of `colour`.
Colour ClipColour(ClipFormat format, const Colour &colour);

// What a file of `format` whose frames keep `out_bits` a channel loses of
// an input of `colour` at `in_bits`, in one line for a note; empty when it
// keeps it. `output` names the file.
std::string ColourLoss(const OutputFormat &format, int out_bits, int in_bits, const Colour &colour,
                       const std::string &output);

// ffmpeg's whole command line: raw frames on its standard input, the clip
// to `output`.
std::vector<std::string> EncoderArguments(const std::string &ffmpeg, const std::string &output,
                                          const ClipSettings &settings);

// "8M", "2500k", "800000": a bit rate as ffmpeg takes it; false with *failure
// (Usage).
bool CheckBitrate(const std::string &text, Failure *failure);

}  // namespace minihost
