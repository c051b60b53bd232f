// Frames from any video file or image sequence that ffmpeg reads (PNG files
// stay with our own reader). ffprobe says what the input holds; ffmpeg
// decodes it on a pipe, and threads of the source's own read a few frames
// ahead and make premultiplied pixels of them as PNG files are, 16 bits a
// channel when the source has more than 8. Y'CbCr comes through the pipe as
// it decodes and is converted here, by ffmpeg's own scaler (video_scaler.h),
// a frame a thread; anything else ffmpeg converts to straight RGBA itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_interface.h"
#include "minihost/image/colour.h"
#include "minihost/image/image.h"
#include "minihost/jobs/clip_formats.h"
#include "minihost/jobs/video_scaler.h"
#include "minihost/platform/failure.h"
#include "minihost/timeline/rational.h"

namespace minihost {

class Process;

// True for inputs that go through ffmpeg: anything but a .png file or
// pattern (and the built-in chart, the empty path), and an animated PNG
// (one with an acTL chunk) of any name.
bool ReadsThroughFfmpeg(const std::string &input);

struct VideoInfo {
    std::string path;       // a file, or a numbered pattern ("in/%04d.tif")
    bool sequence = false;  // numbered files: frame N reads file N
    int64_t first = 0;      // the first frame (a sequence: the first file's number)
    int64_t frames = 0;     // how many there are
    int32_t width = 0;      // upright: after the rotation is applied
    int32_t height = 0;
    Rational fps{24, 1};  // frame N is at N * fps.den / fps.num seconds
    // Decoded through ffmpeg's fps filter at `fps`: the frames' own
    // presentation times pick each frame (a variable frame rate, or --fps
    // asked for another rate), as `ffmpeg -vf fps=` does.
    bool resampled = false;
    bool variable_rate = false;  // the frames' times are not evenly spaced
    Ratio sample_aspect{1, 1};   // of the pixels (SAR)
    int rotation = 0;            // degrees, as the file's display matrix says
    int depth = 8;               // decoded at: 16 when the source holds more than 8 bits
    std::string pixel_format;
    int stream = 0;  // the video stream's index in the file
    // The decoder asked for by name (libvpx's keeps VP8 and VP9 alpha,
    // which ffmpeg's own drops); empty: ffmpeg's choice.
    std::string decoder;
    // How the decoded numbers are read as colour: the stream's own
    // description, or what players take where it says none.
    Colour colour;
    bool colour_tagged = false;  // the stream says some of it
    bool interlaced = false;     // the frames hold two fields each
    std::string field_order;     // then which comes first, as ffprobe says ("tt", "bt", ...)
    bool deinterlace = false;    // asked for: each frame made whole as it decodes
    unsigned threads = 0;        // the decoder's threads; 0: ffmpeg's choice
    // Seconds from the file's start to its first frame: where frame 0's
    // sound begins.
    double video_start = 0;
    double duration = 0;            // of the video stream, seconds; 0 when unknown
    std::vector<AudioTrack> audio;  // every sound stream, in the file's order
    // What a person should know about how its colour is read, a line each
    // (a colour taken as...); a front end says what its own settings change
    // (a variable rate, interlacing).
    std::vector<std::string> notes;
};

// What `input` holds. `fps`: --fps when given (a video file is then read
// at that rate by its timestamps; a sequence's files simply are frames at
// that rate). `first`: for a sequence, the first frame asked for, or
// nothing to take the first file that exists (0 or 1). False with *failure:
// Input, or NoProgram when ffprobe cannot be started.
bool ProbeVideo(const std::string &ffprobe, const std::string &input, std::optional<Rational> fps,
                std::optional<int64_t> first, VideoInfo *info, Failure *failure);

// Whether frames [first, last] are there: within a video file's frames
// (Usage past its end), or, for a sequence, every file present (Input).
bool CheckVideoRange(const VideoInfo &info, int64_t first, int64_t last, Failure *failure);

// The sound under frames [first, last], for a clip; none for a sequence or
// a file without sound.
ClipAudio AudioFor(const VideoInfo &info, int64_t first, int64_t last);

// One frame of the input, premultiplied, carrying `tags` (what PNG files
// of it say of its colour and pixels: PngChunksFor). False with *failure,
// as VideoSource's.
bool ReadVideoFrame(const std::string &ffmpeg, const VideoInfo &info, int64_t frame,
                    std::shared_ptr<const ColorInfo> tags, Image *image, Failure *failure);

// What the ffmpeg that decodes `info` holds in memory at its peak with
// `threads` threads (0: its own choice), from measurements (H.264 at
// 4000 x 4000): a bound to plan by.
uint64_t DecoderBytes(const VideoInfo &info, unsigned threads);

// The one line shown when an input needs ffmpeg and it is not installed.
std::string VideoInputNeedsFfmpegMessage();

// Decodes frames [first, last] of the input, in order.
class VideoSource {
public:
    // Each frame carries `tags`. `workers` threads read and convert frames
    // (0: DefaultWorkers), and at most `ahead` more wait for the renderer.
    // Null with *failure: TooLarge past the side limit, NoProgram when
    // ffmpeg cannot start.
    static std::unique_ptr<VideoSource> Start(const std::string &ffmpeg, const VideoInfo &info,
                                              int64_t first, int64_t last,
                                              std::shared_ptr<const ColorInfo> tags,
                                              std::size_t ahead, std::size_t workers,
                                              Failure *failure);
    static std::unique_ptr<VideoSource> Start(const std::string &ffmpeg, const VideoInfo &info,
                                              int64_t first, int64_t last,
                                              std::shared_ptr<const ColorInfo> tags,
                                              std::size_t ahead, Failure *failure)
    {
        return Start(ffmpeg, info, first, last, std::move(tags), ahead, 0, failure);
    }

    // Whether the input's frames come through the pipe as they decode, to
    // be converted here.
    static bool ConvertsHere(const VideoInfo &info);
    // The threads that read and convert: a few where frames convert here
    // (the conversion of a frame takes longer than reading it), else one.
    static std::size_t DefaultWorkers(const VideoInfo &info);
    // A worker's own: the raw frame and the scaler's context, where frames
    // convert here.
    static uint64_t WorkerBytes(const VideoInfo &info);
    ~VideoSource();
    VideoSource(const VideoSource &) = delete;
    VideoSource &operator=(const VideoSource &) = delete;

    // The next frame, premultiplied, at info.depth. False with *failure
    // (Input) when the input ends early or cannot be decoded.
    bool Next(Image *frame, Failure *failure);

    // Hands back a frame Next gave, once it is no longer used, for a later
    // frame to be read into (every byte of it is written anew).
    void Recycle(Image frame);

    // The decoder's command line, for tests and messages.
    static std::vector<std::string> Arguments(const std::string &ffmpeg, const VideoInfo &info,
                                              int64_t first, int64_t last);

private:
    VideoSource() = default;
    // A worker: takes the pipe's next frame in turn, converts it, and puts
    // it in its place; the last one out waits for ffmpeg.
    void Work();
    bool Convert(const uint8_t *raw, Image *image, Failure *failure) const;
    void Finish();

    VideoInfo info_;
    std::shared_ptr<const ColorInfo> tags_;
    std::size_t ahead_ = 2;
    std::size_t workers_ = 1;
    int64_t first_ = 0;
    int64_t count_ = 0;
    std::unique_ptr<Process> process_;
    std::unique_ptr<VideoScaler> scaler_;  // null: ffmpeg gives straight RGBA
    bool premultiply_ = true;              // frames may hold alpha
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int64_t, Image> ready_;  // by frame, from 0
    Image spare_;                     // a frame handed back, to read the next into
    int64_t next_read_ = 0;           // the frame the pipe gives next
    bool reading_ = false;            // a worker is reading it
    int64_t taken_ = 0;               // frames handed to Next
    int64_t end_ = 0;                 // frames there are: count_, less once one fails
    std::string failed_;              // why frame end_ failed here (memory, the scaler)
    std::size_t running_ = 0;
    bool finished_ = false;  // every worker has stopped and ffmpeg is waited for
    bool stopping_ = false;  // asked to stop
    std::string error_;
    std::vector<std::thread> threads_;
};

}  // namespace minihost
