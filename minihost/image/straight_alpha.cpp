/*
 * Converts between straight RGBA bytes and premultiplied ARGB pixels, one pixel at a time in
 * integer arithmetic. One direction rewrites the image's own buffer and must run once only: a
 * second pass would read blue as alpha. The other leaves the image alone and fills the caller's
 * buffer. Both treat a depth other than 8 as 16.
 */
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
            const auto pre = [a](uint32_t c) {
                // Adding 127 before dividing rounds to nearest: c = 200, a = 128 gives 25727 / 255
                // = 100.
                return a == 255 ? uint8_t(c) : uint8_t((c * a + 127u) / 255u);
            };
            // All four channels are read before the copy below overwrites these same bytes in the
            // new order.
            const Pixel8 out{uint8_t(a), pre(p[0]), pre(p[1]), pre(p[2])};
            std::memcpy(p, &out, sizeof out);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            uint8_t *p = bytes + i * 8;
            const auto at = [p](int k) { return uint32_t(p[2 * k]) << 8 | p[2 * k + 1]; };
            const uint32_t a = at(3);
            const auto pre = [a](uint32_t c) {
                // The largest sum, 65535 * 65535 + 32767, still fits in 32 unsigned bits.
                return a == 65535 ? uint16_t(c) : uint16_t((c * a + 32767u) / 65535u);
            };
            const Pixel16 out{uint16_t(a), pre(at(0)), pre(at(1)), pre(at(2))};
            std::memcpy(p, &out, sizeof out);
        }
    }
}

void UnpremultiplyToStraightRgba(const Image &image, uint8_t *rgba) {
    for (int32_t y = 0; y < image.height(); ++y) {
        // Widened before multiplying, so a large image's pixel index cannot overflow int32_t.
        const std::size_t base = std::size_t(y) * std::size_t(image.width());
        if (image.depth() == 8) {
            const Pixel8 *row = image.row8(y);
            for (int32_t x = 0; x < image.width(); ++x) {
                const Pixel8 p = row[x];
                const uint32_t a = p.alpha;
                const auto un = [a](uint32_t c) -> uint8_t {
                    if (a == 255) return uint8_t(c);  // opaque: nothing to undo
                    if (a == 0) return 0;
                    // Doubling both sides keeps the half exact: c = 64, a = 128 gives 32768 / 256
                    // = 128, from 127.5.
                    const uint32_t v = (2u * c * 255u + a) / (2u * a);
                    return uint8_t(v > 255u ? 255u : v);
                };
                uint8_t *q = rgba + (base + std::size_t(x)) * 4;
                q[0] = un(p.red);
                q[1] = un(p.green);
                q[2] = un(p.blue);
                q[3] = uint8_t(a);
            }
        } else {
            const Pixel16 *row = image.row16(y);
            for (int32_t x = 0; x < image.width(); ++x) {
                const Pixel16 p = row[x];
                const uint64_t a = p.alpha;
                const auto un = [a](uint64_t c) -> uint16_t {
                    if (a == 65535) return uint16_t(c);
                    if (a == 0) return 0;
                    // 2 * c * 65535 can exceed 32 bits, hence the uint64_t operands.
                    const uint64_t v = (2u * c * 65535u + a) / (2u * a);
                    return uint16_t(v > 65535u ? 65535u : v);
                };
                const uint16_t channels[4] = {un(p.red), un(p.green), un(p.blue), uint16_t(a)};
                uint8_t *q = rgba + (base + std::size_t(x)) * 8;
                for (int k = 0; k < 4; ++k) {
                    // Shifts put the high byte first whatever the machine's byte order.
                    q[2 * k] = uint8_t(channels[k] >> 8);
                    q[2 * k + 1] = uint8_t(channels[k] & 0xFFu);
                }
            }
        }
    }
}

}  // namespace minihost
