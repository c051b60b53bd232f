// Straight alpha, as PNG files and video tools hold it (bytes R, G, B, A per
// pixel; 16-bit channels big-endian), to and from the premultiplied ARGB of
// images in memory. Every front end converts through these, so a pixel
// comes out the same whichever way it entered.
#pragma once

#include <cstdint>

#include "minihost/image/image.h"

namespace minihost {

// One colour channel `c` of a pixel of alpha `a`, straight to premultiplied
// and back: c * a / max rounded to nearest (max is odd, so there are no
// halves); c * max / a rounded to nearest, halves up, clipped to full, a
// transparent pixel 0. Opaque pixels keep their colour both ways.
inline uint8_t Premultiply8(uint32_t c, uint32_t a)
{
    return a == 255 ? uint8_t(c) : uint8_t((c * a + 127u) / 255u);
}
inline uint16_t Premultiply16(uint32_t c, uint32_t a)
{
    return a == 65535 ? uint16_t(c) : uint16_t((c * a + 32767u) / 65535u);
}
inline uint8_t Unpremultiply8(uint32_t c, uint32_t a)
{
    if (a == 255)
        return uint8_t(c);
    if (a == 0)
        return 0;
    const uint32_t v = (2u * c * 255u + a) / (2u * a);
    return uint8_t(v > 255u ? 255u : v);
}
inline uint16_t Unpremultiply16(uint64_t c, uint64_t a)
{
    if (a == 65535)
        return uint16_t(c);
    if (a == 0)
        return 0;
    const uint64_t v = (2u * c * 65535u + a) / (2u * a);
    return uint16_t(v > 65535u ? 65535u : v);
}

// In place: `image`'s storage holds straight RGBA bytes, rows packed, as a
// codec or a caller wrote them; afterwards it is the premultiplied image.
// c * a / max is rounded to nearest; max is odd, so there are no halves.
void PremultiplyStraightRgba(Image *image);

// The image as straight RGBA bytes, rows packed, into `rgba` (width * height
// * 4 bytes at 8 bits, * 8 at 16): c * max / a rounded to nearest, halves
// up; colour above its alpha is clipped to full; a transparent pixel is 0.
void UnpremultiplyToStraightRgba(const Image &image, uint8_t *rgba);
// The same for rows [first, first + count) only, packed into `rgba` from
// its start.
void UnpremultiplyRowsToStraightRgba(const Image &image, int32_t first, int32_t count,
                                     uint8_t *rgba);

}  // namespace minihost
