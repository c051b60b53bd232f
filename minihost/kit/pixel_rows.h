// Rows of 8-bit host pixels to the effect's and back, eight pixels a
// register where the processor has AVX2 (four in the page's WebAssembly
// SIMD), and the host's threads sharing an image's rows. The vector rows
// give the bytes of the scalar conversions (Premultiply8 and
// Unpremultiply8) for every value of every pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "minihost/kit/host_image.h"
#include "minihost/services/host.h"

namespace minihost::kit {

// Where channel k (0 red, 1 green, 2 blue, 3 alpha) lies among a pixel's.
constexpr int ChannelPlace(ChannelOrder order, int k)
{
    constexpr int rgba[3][4] = {{0, 1, 2, 3}, {2, 1, 0, 3}, {1, 2, 3, 0}};
    return rgba[static_cast<int>(order)][k];
}

// `count` host pixels at `in` as the effect's premultiplied (alpha, red,
// green, blue) at `out`; the effect's pixels in `row` turned into the
// host's layout in place.
using ImportRow8 = void (*)(const uint8_t *in, int32_t count, uint8_t *out);
using ExportRow8 = void (*)(uint8_t *row, int32_t count);

struct VectorRows8 {
    ImportRow8 import_row = nullptr;
    ExportRow8 export_row = nullptr;
};
// The vector rows of an 8-bit layout where this processor has them (both
// null where it has not), whatever ONDULA_SIMD says.
VectorRows8 VectorRowsOf(ChannelOrder order, Alpha alpha);
// The rows the conversions use: the vector rows, unless ONDULA_SIMD pins
// the baseline ("baseline" or "off": the scalar rows then serve).
VectorRows8 ChosenRowsOf(ChannelOrder order, Alpha alpha);

// Calls band(context, first, last) for the rows first <= y < last, over
// all `rows`: in bands on up to four threads of `host` (its worker pool, or
// the threads its front end handed over) where the image is large enough to
// share, else on the caller's thread alone. Bands run at once and in no
// order, each row in one band; `row_bytes` (what a row moves) sizes them.
using RowBand = void (*)(void *context, int32_t first, int32_t last);
void ForRowBands(Host *host, int32_t rows, std::size_t row_bytes, RowBand band, void *context);

template <typename Band>
void ForRowBands(Host *host, int32_t rows, std::size_t row_bytes, const Band &band)
{
    ForRowBands(
        host, rows, row_bytes,
        [](void *context, int32_t first, int32_t last) {
            (*static_cast<const Band *>(context))(first, last);
        },
        const_cast<Band *>(&band));
}

}  // namespace minihost::kit
