/*
 * Converts whole images between straight RGBA bytes and premultiplied ARGB pixels. One direction
 * works in place, the other writes to a buffer of the caller's. At 8 bits, groups of four opaque
 * pixels are only reordered with SSE2 where it is available, and the rest goes pixel by pixel
 * through the header's channel functions, so both paths give the same bytes. At 16 bits the
 * straight side is big-endian and the pixel side has the machine's own order.
 */
#include "minihost/image/straight_alpha.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace minihost {

void PremultiplyStraightRgba(Image *image)
{
    auto *bytes = static_cast<uint8_t *>(image->buffer().data);
    const std::size_t count = std::size_t(image->width()) * std::size_t(image->height());
    if (image->depth() == 8) {
        const auto one = [bytes](std::size_t i) {
            uint8_t *p = bytes + i * 4;
            const uint32_t a = p[3];
            // The new pixel is complete before it is copied over the bytes it was read from.
            // Colour 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
            const Pixel8 out{uint8_t(a), Premultiply8(p[0], a), Premultiply8(p[1], a),
                             Premultiply8(p[2], a)};
            std::memcpy(p, &out, sizeof out);
        };
        std::size_t i = 0;
#if defined(__SSE2__)
        // Four opaque pixels at a time keep their colour: each RGBA word
        // turns into ARGB, the alpha byte moved from the end to the front.
        const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
        for (; i + 4 <= count; i += 4) {
            auto *p = reinterpret_cast<__m128i *>(bytes + i * 4);
            const __m128i v = _mm_loadu_si128(p);
            // The mask has 16 bits, one per byte, so 0xFFFF means that all four alphas are 255.
            // One other alpha sends the whole group to the scalar code.
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) == 0xFFFF) {
                // Read as a little-endian word, R, G, B, A is 0xAABBGGRR. The shifts give
                // 0xBBGGRR00 and 0x000000AA, joined 0xBBGGRRAA, which lies in memory as A, R, G,
                // B.
                _mm_storeu_si128(p, _mm_or_si128(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 24)));
            } else {
                for (std::size_t k = i; k < i + 4; ++k)
                    one(k);
            }
        }
#endif
        // The last one to three pixels, or all of them without SSE2.
        for (; i < count; ++i)
            one(i);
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

namespace {

void UnpremultiplyPixel8(const Pixel8 &p, uint8_t *q)
{
    const uint32_t a = p.alpha;
    // Rounding on the way in can lose a step: 200 at alpha 128 was stored as 100 and comes back as
    // 199.
    q[0] = Unpremultiply8(p.red, a);
    q[1] = Unpremultiply8(p.green, a);
    q[2] = Unpremultiply8(p.blue, a);
    q[3] = uint8_t(a);
}

}  // namespace

void UnpremultiplyToStraightRgba(const Image &image, uint8_t *rgba)
{
    UnpremultiplyRowsToStraightRgba(image, 0, image.height(), rgba);
}

void UnpremultiplyRowsToStraightRgba(const Image &image, int32_t first, int32_t count,
                                     uint8_t *rgba)
{
    for (int32_t y = first; y < first + count; ++y) {
        // Counted from first, so row first lands at the start of rgba.
        const std::size_t base = std::size_t(y - first) * std::size_t(image.width());
        if (image.depth() == 8) {
            const Pixel8 *row = image.row8(y);
            uint8_t *q = rgba + base * 4;
            int32_t x = 0;
#if defined(__SSE2__)
            // Four opaque pixels at a time keep their colour: each ARGB word
            // turns into RGBA, the alpha byte moved from the front to the end.
            const __m128i alpha = _mm_set1_epi32(0xFF);
            for (; x + 4 <= image.width(); x += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
                // Alpha is the first byte in memory and so the low byte of the word here.
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) == 0xFFFF) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + std::size_t(x) * 4),
                                     _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24)));
                } else {
                    for (int32_t k = x; k < x + 4; ++k)
                        UnpremultiplyPixel8(row[k], q + std::size_t(k) * 4);
                }
            }
#endif
            for (; x < image.width(); ++x)
                UnpremultiplyPixel8(row[x], q + std::size_t(x) * 4);
        } else {
            const Pixel16 *row = image.row16(y);
            for (int32_t x = 0; x < image.width(); ++x) {
                const Pixel16 p = row[x];
                // 64 bits, because 2 * c * 65535 reaches about 8.6 thousand million and would
                // overflow 32.
                const uint64_t a = p.alpha;
                const uint16_t channels[4] = {Unpremultiply16(p.red, a),
                                              Unpremultiply16(p.green, a),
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
