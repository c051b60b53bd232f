/*
 * Keeps up to capacity_ used images, zeroed by Give, and lets Take reuse the one kept last, or
 * return an empty Image when there is none.
 */
#include "minihost/jobs/image_pool.h"

#include <cstring>

namespace minihost {

void ImagePool::Give(Image image)
{
    if (image.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.size() >= capacity_)
            return;
    }
    // Clearing runs outside the lock, so it holds up no other thread.
    std::memset(image.buffer().data, 0, image.bytes().size());
    image.buffer().extent_hint = PixelRect{0, 0, image.width(), image.height()};
    image.set_offset(0, 0);
    image.set_color_info(nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    // Other threads may have filled the pool during the clearing.
    if (kept_.size() < capacity_)
        kept_.push_back(std::move(image));
}

Image ImagePool::Take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.empty())
        return Image();
    Image image = std::move(kept_.back());
    kept_.pop_back();
    return image;
}

}  // namespace minihost
