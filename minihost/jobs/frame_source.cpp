/*
 * Supplies the layer of each frame in one of three ways: from a video's decoder, from a still or
 * chart held in memory, or from PNG files decoded ahead by async tasks. Once video_ is set it
 * takes precedence over the other two in Size, Start and Next. Check comes before Size and Start,
 * so that a still that had to be copied is read from its copy through ReadPath, and Start comes
 * before Next, which hands the frames out in order. The image Next points to stays owned by this
 * object.
 */
#include "minihost/jobs/frame_source.h"

#include <new>

#include "minihost/image/png_io.h"
#include "minihost/image/test_chart.h"
#include "minihost/timeline/frames.h"

namespace minihost {

FrameSource::FrameSource(std::string input, int depth)
    : input_(std::move(input)), depth_(depth), sequence_(input_.find('%') != std::string::npos)
{
    if (input_.empty())
        input_depth_ = depth == 16 ? 16 : 8;
}

void FrameSource::UseVideo(VideoInfo video, std::string ffmpeg,
                           std::shared_ptr<const ColorInfo> tags)
{
    input_depth_ = video.depth;
    video_ = std::move(video);
    ffmpeg_ = std::move(ffmpeg);
    tags_ = std::move(tags);
}

bool FrameSource::CheckRange(int64_t first, int64_t last, Failure *failure) const
{
    return !video_ || CheckVideoRange(*video_, first, last, failure);
}

std::string FrameSource::PathOf(int64_t frame) const
{
    return sequence_ ? FramePath(input_, frame) : input_;
}

bool FrameSource::Check(Failure *failure)
{
    if (sequence_ && !CheckFramePattern(input_, failure)) {
        failure->setting = "input";
        return false;
    }
    if (!sequence_ && !input_.empty() &&
        !readable_.Open(input_, failure, uint64_t{1} << 32, kPngSignature, "PNG file"))
        return false;
    return true;
}

void FrameSource::NameInput(Failure *failure) const
{
    const std::string &copy = readable_.path();
    if (!readable_.copied() || copy.empty())
        return;
    const std::string shown = IsStandardStream(input_) ? "standard input" : input_;
    // The search resumes after the inserted name, so an input name that itself contains the copy's
    // path is not replaced again without end.
    for (auto at = failure->message.find(copy); at != std::string::npos;
         at = failure->message.find(copy, at + shown.size()))
        failure->message.replace(at, copy.size(), shown);
}

bool FrameSource::Size(int64_t frame, int32_t *width, int32_t *height, Failure *failure)
{
    std::string short_by;
    if (video_) {
        *width = video_->width;
        *height = video_->height;
    } else if (sequence_) {
        PngInfo info;
        if (!ReadPngInfo(FramePath(input_, frame), &info, failure))
            return false;
        *width = info.width;
        *height = info.height;
        // For a sequence Depth ignores its argument and returns this value, so the last Size call
        // must have been for the same frame.
        last_depth_ = info.depth;
        if (!info.holds_image)
            short_by = info.short_by;
        // Zero means that no frame has been sized yet: with a first file of 8 bits and a second of
        // 16, input_depth_ stays 8 while last_depth_ moves to 16.
        if (input_depth_ == 0)
            input_depth_ = info.depth;
    } else {
        // An empty input skips the header and keeps the chart's 640 by 480 that the still's size
        // fields start with.
        if (!have_size_ && !input_.empty()) {
            PngInfo info;
            if (!ReadPngInfo(ReadPath(), &info, failure)) {
                NameInput(failure);
                return false;
            }
            still_short_by_ = info.holds_image ? std::string() : info.short_by;
            still_width_ = info.width;
            still_height_ = info.height;
            still_depth_ = info.depth;
            input_depth_ = info.depth;
        }
        have_size_ = true;
        *width = still_width_;
        *height = still_height_;
    }
    if (*width > kMaxInputSide || *height > kMaxInputSide) {
        *failure = {FailureKind::TooLarge, TooLargeMessage(PathOf(frame), *width, *height)};
        return false;
    }
    // A file too short for its image is refused as such, before the image's
    // size is weighed against the memory budget.
    if (!sequence_)
        short_by = still_short_by_;
    if (!short_by.empty()) {
        *failure = {FailureKind::Input, short_by};
        NameInput(failure);
        return false;
    }
    return true;
}

int FrameSource::Depth(int64_t) const
{
    if (input_.empty())
        return depth_ == 16 ? 16 : 8;
    if (video_)
        return input_depth_ == 16 ? 16 : 8;
    return sequence_ ? last_depth_ : still_depth_;
}

bool FrameSource::Start(int64_t first, int64_t last, std::size_t readers, Failure *failure)
{
    next_to_load_ = first;
    last_ = last;
    // With no reader at all, Next would start no load and have no future to take.
    readers_ = readers < 1 ? 1 : readers;
    if (video_) {
        decoder_ = VideoSource::Start(ffmpeg_, *video_, first, last, tags_, readers_,
                                      decode_workers_, failure);
        return decoder_ != nullptr;
    }
    if (!sequence_ && !LoadInput(input_.empty() ? input_ : ReadPath(), depth_, &still_, failure)) {
        NameInput(failure);
        return false;
    }
    return true;
}

bool FrameSource::Next(const Image **layer, Failure *failure)
{
    if (decoder_ != nullptr) {
        // The layer rendered last is read into again.
        decoder_->Recycle(std::move(current_));
        // A moved-from image has no promised contents, so the decoder gets a fresh one to fill;
        // the layer handed out by the previous call is gone from here on.
        current_ = Image();
        if (!decoder_->Next(&current_, failure))
            return false;
        *layer = &current_;
        return true;
    }
    if (!sequence_) {
        *layer = &still_;
        return true;
    }
    // Decoding a large PNG takes longer than rendering it, so a few frames
    // are decoded ahead at once (each a frame's worth of memory).
    const auto load = [this](int64_t frame) {
        // Each task writes only its own Loaded and otherwise reads input_ and depth_, which do not
        // change after construction, so no lock is needed.
        Loaded loaded;
        loaded.ok = LoadInput(FramePath(input_, frame), depth_, &loaded.image, &loaded.failure);
        return loaded;
    };
    // With readers_ at 3 and a range from 10, the first call starts 10, 11 and 12 and waits for
    // 10; the next starts 13 and waits for 11. Past last_ nothing new starts and ahead_ drains, so
    // Next may be called once for each frame of the range and no more.
    while (next_to_load_ <= last_ && ahead_.size() < readers_)
        ahead_.push_back(std::async(std::launch::async, load, next_to_load_++));
    // Taking from the front keeps the frame order whichever load ends first, and a failed load is
    // reported only when its frame's turn comes.
    Loaded loaded = ahead_.front().get();
    ahead_.pop_front();
    if (!loaded.ok) {
        *failure = loaded.failure;
        return false;
    }
    current_ = std::move(loaded.image);
    *layer = &current_;
    return true;
}

}  // namespace minihost
