// Images as minihost holds them: four channels per pixel in the order alpha,
// red, green, blue, colour premultiplied by alpha, 8 or 16 bits per channel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_interface.h"

namespace minihost {

// The largest side of an image minihost holds: the largest frame the effect
// makes. Larger inputs are refused from their header, before anything is
// decoded, and a frame setup that asks for more is refused.
constexpr int32_t kMaxInputSide = 30000;
// The message for an image at `path` of width x height past kMaxInputSide.
std::string TooLargeMessage(const std::string &path, int32_t width, int32_t height);
// An image's bytes in memory: four channels of depth bits.
uint64_t ImageBytes(int64_t width, int64_t height, int depth);

// How the file the pixels came from says its colours are to be read: the
// effect moves pixels and changes no colour, so this travels unchanged from
// the input to every output. Each field holds the data of one PNG chunk
// exactly as the file held it, empty when the file had none, except sbit,
// which is widened to red, green, blue and alpha (the order of an RGBA
// file's sBIT), the form every output takes. The frames of a video carry
// what their stream says instead (colour.h), and the shape of its pixels
// (pHYs), which a PNG file's own pHYs does not set.
struct ColorInfo {
    std::vector<uint8_t> gama;      // gAMA: 4 bytes
    std::vector<uint8_t> chrm;      // cHRM: 32 bytes
    std::vector<uint8_t> srgb;      // sRGB: 1 byte
    std::vector<uint8_t> iccp;      // iCCP: name, 0, method, compressed profile
    std::array<uint8_t, 4> sbit{};  // significant bits; all 0 without sBIT
    std::vector<uint8_t> cicp;      // cICP: primaries, transfer, matrix 0, full range
    std::vector<uint8_t> phys;      // pHYs: 9 bytes, written only
    bool has_sbit() const { return sbit[0] != 0; }
    bool empty() const
    {
        return gama.empty() && chrm.empty() && srgb.empty() && iccp.empty() && !has_sbit() &&
               cicp.empty() && phys.empty();
    }
};

class Image {
public:
    Image() = default;
    // A transparent image; depth is 8 or 16. Fails only as allocating
    // fails: std::bad_alloc when memory runs out, std::bad_array_new_length
    // (as new[] of a length it cannot allocate) for another depth, a
    // negative size, or a row or whole image that cannot be addressed.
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

    // The colour metadata of the file the pixels came from, or null. Shared
    // and never changed, so copies of an image cost nothing for it.
    const std::shared_ptr<const ColorInfo> &color_info() const { return color_info_; }
    void set_color_info(std::shared_ptr<const ColorInfo> info) { color_info_ = std::move(info); }

    // Where the image's top-left pixel lies in the pixel grid of the layer
    // it was rendered from: (0, 0) for the layer's own rectangle; a frame the
    // effect enlarged starts above and left of the layer, at negative
    // values. PNG files carry it (oFFs), so that a compositor can place
    // frames of different sizes.
    int32_t offset_x() const { return offset_x_; }
    int32_t offset_y() const { return offset_y_; }
    void set_offset(int32_t x, int32_t y)
    {
        offset_x_ = x;
        offset_y_ = y;
    }

    Image(const Image &other);
    Image &operator=(const Image &other);
    Image(Image &&other) noexcept;
    Image &operator=(Image &&other) noexcept;

private:
    void Rebind();
    ImageBuffer buffer_{};
    std::vector<uint8_t> storage_;
    std::shared_ptr<const ColorInfo> color_info_;
    int32_t offset_x_ = 0;
    int32_t offset_y_ = 0;
};

// Same pixels at the other depth (8 -> 16 multiplies by 257; 16 -> 8 rounds
// to nearest); the extent hint, the colour metadata and the offset are kept.
Image ConvertDepth(const Image &image, int depth);
// The rectangle [left, right) x [top, bottom) of image; outside is transparent.
// The colour metadata is kept; the offset moves to the rectangle's corner.
// An inverted rectangle fails as an image that cannot be made.
Image Crop(const Image &image, const PixelRect &rect);

}  // namespace minihost
