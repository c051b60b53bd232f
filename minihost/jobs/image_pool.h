// Rendered frames' images handed back once written and handed out again,
// cleared, for a later frame to render into: a job of many frames of one
// size then takes no new memory for each, whose pages the system would
// otherwise clear and map anew on the thread that renders, between frames.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "minihost/image/image.h"

namespace minihost {

class ImagePool {
public:
    // At most `capacity` images are kept (0: none, every image is freed).
    explicit ImagePool(std::size_t capacity) : capacity_(capacity) {}

    // Keeps `image`, made as a new one of its size is (transparent, no
    // offset, no colour metadata, its whole rectangle its extent), unless
    // the pool is full. Any thread; the clearing is the giver's work.
    void Give(Image image);
    // A kept image, or an empty one.
    Image Take();

private:
    std::size_t capacity_;
    std::mutex mutex_;
    std::vector<Image> kept_;
};

}  // namespace minihost
