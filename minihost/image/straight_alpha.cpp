#include "minihost/image/straight_alpha.h"

#include <cstring>

namespace minihost {

void PremultiplyStraightRgba(Image *image) {
    auto *bytes = static_cast<uint8_t *>(image->buffer().data);
    const std::size_t count = std::size_t(image->width()) * std::size_t(image->height());
    if (image->depth() == 8) {
        for (std::size_t i = 0; i < count; ++i) {
            uint8_t *p = bytes + i * 4;
            const uint32_t a = p[3];
            const Pixel8 out{uint8_t(a), Premultiply8(p[0], a), Premultiply8(p[1], a),
                             Premultiply8(p[2], a)};
            std::memcpy(p, &out, sizeof out);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            uint8_t *p = bytes + i * 8;
            const auto at = [p](int k) { return uint32_t(p[2 * k]) << 8 | p[2 * k + 1]; };
            const uint32_t a = at(3);
            const Pixel16 out{uint16_t(a), Premultiply16(at(0), a), Premultiply16(at(1), a),
                              Premultiply16(at(2), a)};
            std::memcpy(p, &out, sizeof out);
        }
    }
}

void UnpremultiplyToStraightRgba(const Image &image, uint8_t *rgba) {
    for (int32_t y = 0; y < image.height(); ++y) {
        const std::size_t base = std::size_t(y) * std::size_t(image.width());
        if (image.depth() == 8) {
            const Pixel8 *row = image.row8(y);
            for (int32_t x = 0; x < image.width(); ++x) {
                const Pixel8 p = row[x];
                const uint32_t a = p.alpha;
                uint8_t *q = rgba + (base + std::size_t(x)) * 4;
                q[0] = Unpremultiply8(p.red, a);
                q[1] = Unpremultiply8(p.green, a);
                q[2] = Unpremultiply8(p.blue, a);
                q[3] = uint8_t(a);
            }
        } else {
            const Pixel16 *row = image.row16(y);
            for (int32_t x = 0; x < image.width(); ++x) {
                const Pixel16 p = row[x];
                const uint64_t a = p.alpha;
                const uint16_t channels[4] = {Unpremultiply16(p.red, a), Unpremultiply16(p.green, a),
                                              Unpremultiply16(p.blue, a), uint16_t(a)};
                uint8_t *q = rgba + (base + std::size_t(x)) * 8;
                for (int k = 0; k < 4; ++k) {
                    q[2 * k] = uint8_t(channels[k] >> 8);
                    q[2 * k + 1] = uint8_t(channels[k] & 0xFFu);
                }
            }
        }
    }
}

}  // namespace minihost
