// Images as minihost holds them: four channels per pixel in the order alpha,
// red, green, blue, colour premultiplied by alpha, 8 or 16 bits per channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_interface.h"

namespace minihost {

class Image {
public:
    Image() = default;
    // A transparent image; depth is 8 or 16. Throws std::invalid_argument
    // for another depth or a negative size, std::length_error when a row or
    // the whole image cannot be addressed, std::bad_alloc when memory runs out.
    Image(int32_t width, int32_t height, int depth);

    int32_t width() const { return buffer_.width; }
    int32_t height() const { return buffer_.height; }
    int depth() const { return (buffer_.flags & ImageFlagDeep) ? 16 : 8; }
    bool empty() const { return storage_.empty(); }

    // The host record over this image's pixels. extent_hint defaults to the
    // whole image.
    ImageBuffer &buffer() { return buffer_; }
    const ImageBuffer &buffer() const { return buffer_; }

    Pixel8 *row8(int32_t y);
    const Pixel8 *row8(int32_t y) const;
    Pixel16 *row16(int32_t y);
    const Pixel16 *row16(int32_t y) const;

    // Raw pixel bytes, rows packed (row_bytes == width * pixel size).
    const std::vector<uint8_t> &bytes() const { return storage_; }

    Image(const Image &other);
    Image &operator=(const Image &other);
    Image(Image &&other) noexcept;
    Image &operator=(Image &&other) noexcept;

private:
    void Rebind();
    ImageBuffer buffer_{};
    std::vector<uint8_t> storage_;
};

// Same pixels at the other depth (8 -> 16 multiplies by 257; 16 -> 8 rounds
// to nearest); the extent hint is kept.
Image ConvertDepth(const Image &image, int depth);
// The rectangle [left, right) x [top, bottom) of image; outside is transparent.
// An inverted rectangle throws std::invalid_argument.
Image Crop(const Image &image, const PixelRect &rect);

}  // namespace minihost
