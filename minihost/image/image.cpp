/*
 * Holds pixels in a byte vector behind the host's image record, and makes converted or cropped
 * copies of them. The record's data pointer points into the image's own vector, so construction,
 * copying and moving each end in Rebind, which sets the pointer and the row stride again. The row
 * accessors and Crop depend on that stride. ConvertDepth and Crop build a new image through the
 * checked constructor, then carry over the colour metadata and the offset.
 */
#include "minihost/image/image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace minihost {
namespace {

std::size_t PixelBytes(int depth)
{
    return depth == 16 ? sizeof(Pixel16) : sizeof(Pixel8);
}

}  // namespace

std::string TooLargeMessage(const std::string &path, int32_t width, int32_t height)
{
    return path + " is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; at most " + std::to_string(kMaxInputSide) + " per side are supported";
}

// Negative sides count as 0. 1920 x 1080 at depth 16 is 1920 * 1080 * 4 * 2 = 16588800 bytes.
uint64_t ImageBytes(int64_t width, int64_t height, int depth)
{
    return uint64_t(std::max<int64_t>(width, 0)) * uint64_t(std::max<int64_t>(height, 0)) * 4u *
           (depth == 16 ? 2u : 1u);
}

Image::Image(int32_t width, int32_t height, int depth)
{
    // Rows are addressed with a 32-bit stride and the whole image with a
    // signed size, so both must fit before anything is allocated.
    const std::size_t pixel = PixelBytes(depth);
    // A negative width wraps to a large value here, but the test below refuses it before the row
    // size is used.
    const uint64_t row = uint64_t(uint32_t(width)) * pixel;
    // Dividing the limit by the height avoids forming a product that could overflow, and the
    // height > 0 test keeps the division from dividing by zero.
    if ((depth != 8 && depth != 16) || width < 0 || height < 0 ||
        row > uint64_t(std::numeric_limits<int32_t>::max()) ||
        (height > 0 &&
         row > uint64_t(std::numeric_limits<std::ptrdiff_t>::max()) / uint32_t(height)))
        throw std::bad_array_new_length();
    // All channels zero is transparent black, which Crop relies on for the area outside its
    // source.
    storage_.assign(static_cast<std::size_t>(row) * static_cast<std::size_t>(height), 0);
    buffer_.flags = depth == 16 ? ImageFlagDeep : 0;
    buffer_.width = width;
    buffer_.height = height;
    buffer_.extent_hint = PixelRect{0, 0, width, height};
    Rebind();
}

// Needs the flags, width and storage to be in place already, since the stride comes from the depth
// flag and the width. An image without pixels gets a null pointer.
void Image::Rebind()
{
    buffer_.row_bytes =
        static_cast<int32_t>(int64_t{buffer_.width} * static_cast<int64_t>(PixelBytes(depth())));
    buffer_.data = storage_.empty() ? nullptr : storage_.data();
}

// The caller must pass y in [0, height) on an 8-bit image; neither is checked. The row is found in
// the storage itself, not through the record's data pointer.
Pixel8 *Image::row8(int32_t y)
{
    return reinterpret_cast<Pixel8 *>(storage_.data() +
                                      static_cast<std::size_t>(y) *
                                          static_cast<std::size_t>(buffer_.row_bytes));
}

const Pixel8 *Image::row8(int32_t y) const
{
    return reinterpret_cast<const Pixel8 *>(storage_.data() +
                                            static_cast<std::size_t>(y) *
                                                static_cast<std::size_t>(buffer_.row_bytes));
}

Pixel16 *Image::row16(int32_t y)
{
    return reinterpret_cast<Pixel16 *>(storage_.data() +
                                       static_cast<std::size_t>(y) *
                                           static_cast<std::size_t>(buffer_.row_bytes));
}

const Pixel16 *Image::row16(int32_t y) const
{
    return reinterpret_cast<const Pixel16 *>(storage_.data() +
                                             static_cast<std::size_t>(y) *
                                                 static_cast<std::size_t>(buffer_.row_bytes));
}

Image::Image(const Image &other)
    : buffer_(other.buffer_), storage_(other.storage_), color_info_(other.color_info_),
      offset_x_(other.offset_x_), offset_y_(other.offset_y_)
{
    // Until this runs, the copied record still points at the other image's pixels.
    Rebind();
}

Image &Image::operator=(const Image &other)
{
    if (this != &other) {
        // The storage goes first because copying it can throw; the record is then still the old
        // one.
        storage_ = other.storage_;
        buffer_ = other.buffer_;
        color_info_ = other.color_info_;
        offset_x_ = other.offset_x_;
        offset_y_ = other.offset_y_;
        Rebind();
    }
    return *this;
}

Image::Image(Image &&other) noexcept
    : buffer_(other.buffer_), storage_(std::move(other.storage_)),
      color_info_(std::move(other.color_info_)), offset_x_(other.offset_x_),
      offset_y_(other.offset_y_)
{
    Rebind();
    // The source becomes a 0 x 0 image, so its record no longer describes pixels it has given
    // away.
    other.storage_.clear();
    other.buffer_ = ImageBuffer{};
}

Image &Image::operator=(Image &&other) noexcept
{
    if (this != &other) {
        storage_ = std::move(other.storage_);
        buffer_ = other.buffer_;
        color_info_ = std::move(other.color_info_);
        offset_x_ = other.offset_x_;
        offset_y_ = other.offset_y_;
        Rebind();
        other.storage_.clear();
        other.buffer_ = ImageBuffer{};
    }
    return *this;
}

Image ConvertDepth(const Image &image, int depth)
{
    if (image.depth() == depth)
        return image;
    Image out(image.width(), image.height(), depth);
    out.buffer().extent_hint = image.buffer().extent_hint;
    out.set_color_info(image.color_info());
    out.set_offset(image.offset_x(), image.offset_y());
    for (int32_t y = 0; y < image.height(); ++y) {
        // Multiplying by 257 takes 255 to exactly 65535, and cutting gets every 8-bit value back:
        // 128 becomes 32896, and (32896 + 128) / 257 is 128 again. All four channels round alike,
        // so a colour no greater than its alpha stays so.
        if (depth == 16) {
            const Pixel8 *s = image.row8(y);
            Pixel16 *d = out.row16(y);
            for (int32_t x = 0; x < image.width(); ++x)
                d[x] = Pixel16{uint16_t(s[x].alpha * 257u), uint16_t(s[x].red * 257u),
                               uint16_t(s[x].green * 257u), uint16_t(s[x].blue * 257u)};
        } else {
            // Round to nearest: v / 257 never falls on a half.
            const auto cut = [](uint16_t v) { return uint8_t((v + 128u) / 257u); };
            const Pixel16 *s = image.row16(y);
            Pixel8 *d = out.row8(y);
            for (int32_t x = 0; x < image.width(); ++x)
                d[x] = Pixel8{cut(s[x].alpha), cut(s[x].red), cut(s[x].green), cut(s[x].blue)};
        }
    }
    return out;
}

Image Crop(const Image &image, const PixelRect &rect)
{
    // The sides are taken in 64 bits because the difference of two 32-bit corners may not fit in
    // 32.
    const int64_t w = int64_t{rect.right} - rect.left;
    const int64_t h = int64_t{rect.bottom} - rect.top;
    if (w < 0 || h < 0 || w > std::numeric_limits<int32_t>::max() ||
        h > std::numeric_limits<int32_t>::max())
        throw std::bad_array_new_length();
    // Has the rectangle's full size even where it reaches past the source, and its extent hint is
    // the whole new image, not the source's hint.
    Image out(static_cast<int32_t>(w), static_cast<int32_t>(h), image.depth());
    out.set_color_info(image.color_info());
    // Taken wide: an offset and a rectangle's corner are each 32 bits.
    out.set_offset(static_cast<int32_t>(int64_t{image.offset_x()} + rect.left),
                   static_cast<int32_t>(int64_t{image.offset_y()} + rect.top));
    // The part of the rectangle that lies on the source, in source coordinates. For {-10, 5, 90,
    // 105} (left, top, right, bottom) on a 100 x 50 image it is columns 0 to 90 and rows 5 to 50.
    const int64_t left = std::max<int64_t>(rect.left, 0);
    const int64_t right = std::min<int64_t>(rect.right, image.width());
    const int64_t top = std::max<int64_t>(rect.top, 0);
    const int64_t bottom = std::min<int64_t>(rect.bottom, image.height());
    if (left >= right || top >= bottom)
        return out;
    const std::size_t pixel = PixelBytes(image.depth());
    const uint8_t *src = image.bytes().data();
    auto *dst = static_cast<uint8_t *>(out.buffer().data);
    // y counts source rows, so the output position subtracts the rectangle's corner. In that
    // example source row 5 lands in output row 0, starting at column 10, and each of the 45 rows
    // copies 90 pixels.
    for (int64_t y = top; y < bottom; ++y) {
        std::memcpy(
            dst +
                static_cast<std::size_t>(y - rect.top) *
                    static_cast<std::size_t>(out.buffer().row_bytes) +
                static_cast<std::size_t>(left - rect.left) * pixel,
            src + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.buffer().row_bytes) +
                static_cast<std::size_t>(left) * pixel,
            static_cast<std::size_t>(right - left) * pixel);
    }
    return out;
}

}  // namespace minihost
