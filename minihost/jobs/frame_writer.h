// Finished frames are encoded and written by a small pool of threads while
// the next frame renders. At most `capacity` frames, and at most the byte
// capacity, are in flight (queued, encoding or waiting for their turn), so
// memory stays bounded whatever the clip's length; Submit waits for room.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "minihost/image/image.h"
#include "minihost/platform/failure.h"

namespace minihost {

// A rendered frame on its way out. It carries its own origin, so that a
// clip's writer places the layer without asking the render loop.
struct Frame {
    int64_t number = 0;
    Image image;
    // Where the layer's pixel (0, 0) lies in the image.
    int32_t origin_x = 0;
    int32_t origin_y = 0;
};

class FrameWriter {
public:
    // Runs on a pool thread, frames in parallel: encodes (and, for files of
    // their own, writes) one frame; may leave bytes for `deliver`.
    using Prepare =
        std::function<bool(Frame &frame, std::vector<uint8_t> *bytes, Failure *failure)>;
    // Optional: takes the prepared bytes strictly in the order the frames
    // were submitted (a clip's pipe), one frame at a time.
    using Deliver =
        std::function<bool(int64_t frame, std::vector<uint8_t> &bytes, Failure *failure)>;

    FrameWriter(unsigned threads, std::size_t capacity, Prepare prepare, Deliver deliver = {});
    // Finish()es.
    ~FrameWriter();
    FrameWriter(const FrameWriter &) = delete;
    FrameWriter &operator=(const FrameWriter &) = delete;

    // Optional: takes each frame's image once it is written (the frames' own
    // memory, for a later frame to render into), on the writer's thread.
    using Recycle = std::function<void(Image &&image)>;
    void SetRecycle(Recycle recycle) { recycle_ = std::move(recycle); }

    // At most `bytes` of frames in flight, each counted at `cost` bytes
    // (its image and what encoding it takes); a frame larger than the
    // whole budget still goes alone. 0: no bound but the frame count.
    void SetByteCapacity(uint64_t bytes) { byte_capacity_ = bytes; }

    // Hands a frame over; false (and nothing taken) once a frame has failed.
    // `cost`: the bytes the frame holds until written (0: its image's).
    bool Submit(Frame frame, uint64_t cost = 0);
    // Waits for every frame and stops the threads; false with the first
    // failure, as `prepare` or `deliver` gave it (Output when memory ran
    // out).
    bool Finish(Failure *failure);
    // Frames completely written so far.
    int64_t Done() const;

private:
    struct Job {
        uint64_t sequence;
        Frame frame;
        uint64_t cost;
    };
    void Work();
    void Fail(const Failure &failure);

    Prepare prepare_;
    Deliver deliver_;
    Recycle recycle_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::size_t in_flight_ = 0;
    uint64_t byte_capacity_ = 0;
    uint64_t bytes_in_flight_ = 0;
    uint64_t next_sequence_ = 0;
    uint64_t next_delivery_ = 0;
    int64_t done_ = 0;
    bool closing_ = false;
    bool failed_ = false;
    Failure failure_;
    std::vector<std::thread> threads_;
};

}  // namespace minihost
