// A PNG file's image data (the zlib stream that its IDAT chunks carry),
// filtered and deflated in strips of rows on several threads. Each strip is
// deflated on its own, primed with the 32 KiB before it, and ends on a byte
// boundary, so that the strips join into one zlib stream; their Adler-32
// sums combine into the stream's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "minihost/platform/failure.h"

namespace minihost::png_files {

// zlib levels, 0 (stored) to 9. The default was chosen from measurements of
// time and size on photo-like 4000 x 3000 frames (bench/README.md).
constexpr int kDefaultPngLevel = 1;

struct PngWriteOptions {
    int level = kDefaultPngLevel;
    unsigned threads = 0;  // 0: every hardware thread
};

// The predictor of filter type 4.
inline uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c)
{
    const int p = int(a) + int(b) - int(c);
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// One filtered row into out (row_bytes + 1 bytes): the filter type whose
// residuals, taken as signed bytes, sum smallest over every fourth pixel
// (ties to the lower type), then the row less its prediction. up is the row
// above (zeros for the first); bpp the bytes of a pixel. FilterRowPlain is
// the same, one byte at a time: what the quick form must equal.
void FilterRow(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
               uint8_t *out);
void FilterRowPlain(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
                    uint8_t *out);

// rgba: height rows of `row_bytes` bytes (straight RGBA or RGB at 8 or 16
// bits, as in the file), pixel_bytes a pixel. Each row takes the filter
// whose residuals look smallest. False with *failure (Output: out of
// memory, or a level out of range).
bool DeflateImageData(const uint8_t *rgba, std::size_t row_bytes, int32_t height,
                      std::size_t pixel_bytes, const PngWriteOptions &options,
                      std::vector<uint8_t> *stream, Failure *failure);

// The rows as the file holds them, made as they are deflated: writes rows
// [first, first + count), packed, to out. Called from several threads at
// once, for ranges that may overlap (a strip makes again the rows before it
// that its window reaches back into).
using RowSource = std::function<void(int32_t first, int32_t count, uint8_t *out)>;

// The same stream, byte for byte, from rows made strip by strip: no copy of
// the whole image in the file's form is ever held, and making it runs on
// the strips' threads.
bool DeflateImageData(const RowSource &rows, std::size_t row_bytes, int32_t height,
                      std::size_t pixel_bytes, const PngWriteOptions &options,
                      std::vector<uint8_t> *stream, Failure *failure);

}  // namespace minihost::png_files
