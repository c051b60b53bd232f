// Frames between ffmpeg's raw video and the bytes our frames are made of,
// converted in this process by ffmpeg's own scaler library (libswscale),
// set up as ffmpeg's `scale` filter sets it up, with the same flags, so that
// every byte is what the ffmpeg program would have made. Done here, a
// frame converts on one of our threads while others convert the next ones,
// and the pipes carry the smaller Y'CbCr frames. Builds without the library
// (Windows, the page) leave the conversion to the ffmpeg program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "minihost/platform/failure.h"

struct SwsContext;

namespace minihost {

// The scaler's flags for every conversion, here and in the ffmpeg program:
// exact rounding, chroma interpolated at full resolution, the same bytes on
// every machine.
constexpr const char *kScalerFlags = "accurate_rnd+full_chroma_int+bitexact";

// True where this build converts in this process.
bool ScalesInProcess();

// Bytes at an address that is a multiple of 64, as ffmpeg's own frame
// buffers are: its scaler chooses its routines by the alignment of what it
// reads, so what it converts here must sit as it would in the program.
class AlignedBytes {
public:
    AlignedBytes() = default;
    // `size` bytes, uninitialised, and 64 zero bytes after them, as ffmpeg
    // pads its packets. Throws std::bad_alloc.
    explicit AlignedBytes(std::size_t size);
    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    struct Free {
        void operator()(uint8_t *p) const;
    };
    std::unique_ptr<uint8_t, Free> block_;
    uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

// One conversion, as ffmpeg's `scale` filter would run it: `from` and `to`
// are ffmpeg's pixel format names, both frames width x height; `in_matrix`
// and `in_range` say how Y'CbCr input is read ("bt709", "tv"), `out_matrix`
// and `out_range` how Y'CbCr output is made; empty: the filter's default.
struct ScalerSetup {
    std::string from, to;
    int32_t width = 0, height = 0;
    std::string in_matrix, in_range;
    std::string out_matrix, out_range;
};

// Whether frames of `pixel_format` (ffprobe's name) are converted here as
// they decode: planar Y'CbCr of 8 to 16 bits a sample, with or without
// alpha, in the byte order of this machine, and a build that scales here.
bool DecodesInProcess(const std::string &pixel_format);

// Whether the chroma of `pixel_format` is subsampled alike across and down
// (4:2:0, 4:4:4), so that a quarter turn keeps the format.
bool ChromaSubsampledAlike(const std::string &pixel_format);

// Whether frames of `pixel_format` hold alpha.
bool PixelFormatHasAlpha(const std::string &pixel_format);

// The bytes of one raw frame as ffmpeg writes it (planes one after another,
// rows packed); 0 for a format it does not know.
uint64_t RawFrameBytes(const std::string &pixel_format, int32_t width, int32_t height);

// What one conversion's context holds besides the frames, at most, for
// frames `width` pixels wide (its filters and rows of lines: measured, 0.5
// MB at 1920 and 1 MB at 3840 for every conversion here).
uint64_t ScalerContextBytes(int32_t width);

class VideoScaler {
public:
    // Null with *failure, of `kind` (the frames' side: Input as a video is
    // read, Output as a clip is made), when the formats are not known or
    // the library refuses them (or the build has none); a frame that fails
    // later says so with the same kind.
    static std::unique_ptr<VideoScaler> Create(const ScalerSetup &setup, FailureKind kind,
                                               Failure *failure);
    ~VideoScaler();
    VideoScaler(const VideoScaler &) = delete;
    VideoScaler &operator=(const VideoScaler &) = delete;

    uint64_t input_bytes() const { return input_bytes_; }
    uint64_t output_bytes() const { return output_bytes_; }
    // One frame: `in` holds input_bytes() raw bytes at a 64-byte boundary,
    // `out` gets output_bytes(), rows packed. Any number of threads may
    // convert at once (each takes a context of its own).
    bool Convert(const uint8_t *in, uint8_t *out, Failure *failure);

private:
    VideoScaler() = default;
    SwsContext *Take(Failure *failure);
    void Give(SwsContext *context);

    ScalerSetup setup_;
    FailureKind kind_ = FailureKind::Input;
    [[maybe_unused]] int from_ = -1;  // AVPixelFormat; unused where the build has no scaler
    [[maybe_unused]] int to_ = -1;
    uint64_t input_bytes_ = 0, output_bytes_ = 0;
    std::mutex mutex_;
    std::vector<SwsContext *> idle_;
};

}  // namespace minihost
