// Straight alpha, as PNG files and video tools hold it (bytes R, G, B, A per
// pixel; 16-bit channels big-endian), to and from the premultiplied ARGB of
// images in memory. Every front end converts through these, so a pixel
// comes out the same whichever way it entered.
#pragma once

#include <cstdint>

#include "minihost/image/image.h"

namespace minihost {

// In place: `image`'s storage holds straight RGBA bytes, rows packed, as a
// codec or a caller wrote them; afterwards it is the premultiplied image.
// c * a / max is rounded to nearest; max is odd, so there are no halves.
void PremultiplyStraightRgba(Image *image);

// The image as straight RGBA bytes, rows packed, into `rgba` (width * height
// * 4 bytes at 8 bits, * 8 at 16): c * max / a rounded to nearest, halves
// up; colour above its alpha is clipped to full; a transparent pixel is 0.
void UnpremultiplyToStraightRgba(const Image &image, uint8_t *rgba);

}  // namespace minihost
