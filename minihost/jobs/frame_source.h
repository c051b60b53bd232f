// The layer of each frame of a job: one still (the wave moves over it), a
// numbered PNG sequence, the built-in chart, or what ffmpeg decodes: a video
// file or a sequence of other images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "minihost/image/image.h"
#include "minihost/jobs/video_source.h"
#include "minihost/platform/failure.h"
#include "minihost/platform/files.h"

namespace minihost {

// The built-in chart's size when no input is given.
constexpr int32_t kChartWidth = 640;
constexpr int32_t kChartHeight = 480;

// The image at `path`, or the built-in chart at `depth` (8 unless 16 is
// asked for) when `path` is empty. FailureKind::Input, or TooLarge for an
// image past kMaxInputSide a side, found from its header before decoding.
bool LoadInput(const std::string &path, int depth, Image *image, Failure *failure);

class FrameSource {
public:
    // `input`: a still, a numbered pattern ("in/%04d.png") or empty for the
    // chart; `depth` is the chart's.
    FrameSource(std::string input, int depth);
    FrameSource(const FrameSource &) = delete;
    FrameSource &operator=(const FrameSource &) = delete;

    // The layers come from ffmpeg (`ffmpeg` is its program), frame N being
    // the input's frame N, each carrying `tags` (PngChunksFor).
    void UseVideo(VideoInfo video, std::string ffmpeg, std::shared_ptr<const ColorInfo> tags);
    bool video() const { return video_.has_value(); }
    // The threads of the ffmpeg that decodes it (0: its own choice).
    void SetDecodeThreads(unsigned threads)
    {
        if (video_)
            video_->threads = threads;
    }
    // The threads that read and convert its frames here (0: as many as
    // VideoSource::DefaultWorkers).
    void SetDecodeWorkers(std::size_t workers) { decode_workers_ = workers; }

    bool sequence() const { return sequence_; }
    const std::string &input() const { return input_; }
    // The file of frame `frame` (the still's for every frame).
    std::string PathOf(int64_t frame) const;

    // A sequence's pattern must hold one frame number: FailureKind::Usage.
    // A still that is no regular file (standard input "-", a pipe, a FIFO)
    // is read here, once, for every later use.
    bool Check(Failure *failure);
    // Whether frames [first, last] are there. For a video only: a range
    // past its end (Usage), a file of a sequence missing (Input); a PNG
    // sequence's files are read one by one by Size.
    bool CheckRange(int64_t first, int64_t last, Failure *failure) const;
    // The layer's size for frame `frame`, from the file's header (a still's
    // is read once): FailureKind::Input, or TooLarge past kMaxInputSide.
    bool Size(int64_t frame, int32_t *width, int32_t *height, Failure *failure);
    // The bits a channel of the input's layers (of the first Size asked).
    int input_depth() const { return input_depth_; }
    // The depth frame `frame`'s layer is read at (8 or 16), from its header
    // (after Size for that frame).
    int Depth(int64_t frame) const;

    // Loads the still, or starts decoding the sequence's frames from
    // `first` to `last`, `readers` at once ahead of the renders (for a
    // video: frames decoded ahead, besides the one being read).
    bool Start(int64_t first, int64_t last, std::size_t readers, Failure *failure);
    // The next frame's layer, in order from `first`; valid until the next
    // call.
    bool Next(const Image **layer, Failure *failure);

private:
    struct Loaded {
        bool ok = false;
        Image image;
        Failure failure;
    };

    // Where the still's bytes are read: the file itself, or their copy.
    const std::string &ReadPath() const
    {
        return readable_.path().empty() ? input_ : readable_.path();
    }
    // A failure about the copy names the input as given.
    void NameInput(Failure *failure) const;

    std::string input_;
    ReadableFile readable_;
    int depth_ = 0;
    bool sequence_ = false;
    bool have_size_ = false;
    int still_depth_ = 8;
    std::string still_short_by_;
    int last_depth_ = 8;
    int input_depth_ = 0;
    std::optional<VideoInfo> video_;
    std::string ffmpeg_;
    std::shared_ptr<const ColorInfo> tags_;
    std::unique_ptr<VideoSource> decoder_;
    std::size_t decode_workers_ = 0;
    int32_t still_width_ = kChartWidth;
    int32_t still_height_ = kChartHeight;
    Image still_;
    Image current_;
    int64_t next_to_load_ = 0;
    int64_t last_ = 0;
    std::size_t readers_ = 1;
    std::deque<std::future<Loaded>> ahead_;
};

}  // namespace minihost
