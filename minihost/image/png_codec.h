// The two PNG codecs behind png_io.h: libpng where the system has it, our own
// over zlib for the Windows build. Both speak the same raw form, so that the
// conversions to and from premultiplied ARGB live in one place (png_io.cpp).
//
// Raw form: an Image whose storage holds straight-alpha RGBA in that byte
// order, rows packed; 16-bit channels are big-endian, as in the file. The
// Image's own accessors do not apply until png_io.cpp has converted it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "minihost/image/image.h"
#include "minihost/image/png_deflate.h"
#include "minihost/image/png_io.h"

namespace minihost {

// ReadRgba decodes the file from its start; `name` prefixes messages. The
// colour chunks before the image data come with the raw image
// (Image::color_info()). Before the image is allocated its header is
// weighed (png_files::CheckClaim) against `budget` bytes, by default
// DefaultMemoryBudget().
namespace libpng_codec {
// False with *failure: Input, or TooLarge for a header CheckClaim refuses.
bool ReadRgba(std::FILE *file, const std::string &name, Image *raw, Failure *failure);
bool ReadRgba(std::FILE *file, const std::string &name, Image *raw, Failure *failure,
              uint64_t budget);
// rgba: width * height pixels of straight RGBA at `depth`, 16-bit big-endian;
// with `channels` 3, RGB without alpha (an opaque image). `color`, when not
// null, and the offset (Image::offset_x/y) are written right after the
// header, before the image data. False with *failure (Output: the reason
// alone, for the file's writer to place).
bool WriteRgba(std::FILE *file, int32_t width, int32_t height, int depth, int channels,
               const std::vector<uint8_t> &rgba, const png_files::PngWriteOptions &options,
               const ColorInfo *color, int32_t offset_x, int32_t offset_y, Failure *failure);
// The same file from rows made as they are deflated (png_files::RowSource).
bool WriteRgba(std::FILE *file, int32_t width, int32_t height, int depth, int channels,
               const png_files::RowSource &rows, const png_files::PngWriteOptions &options,
               const ColorInfo *color, int32_t offset_x, int32_t offset_y, Failure *failure);
}  // namespace libpng_codec

namespace zlib_codec {
bool ReadRgba(std::FILE *file, const std::string &name, Image *raw, Failure *failure);
bool ReadRgba(std::FILE *file, const std::string &name, Image *raw, Failure *failure,
              uint64_t budget);
bool WriteRgba(std::FILE *file, int32_t width, int32_t height, int depth, int channels,
               const std::vector<uint8_t> &rgba, const png_files::PngWriteOptions &options,
               const ColorInfo *color, int32_t offset_x, int32_t offset_y, Failure *failure);
bool WriteRgba(std::FILE *file, int32_t width, int32_t height, int depth, int channels,
               const png_files::RowSource &rows, const png_files::PngWriteOptions &options,
               const ColorInfo *color, int32_t offset_x, int32_t offset_y, Failure *failure);
}  // namespace zlib_codec

namespace png_files {

// Both codecs' WriteRgba of an image held whole, through `write`, their
// WriteRgba of rows: "pixel count mismatch" (Output) when `rgba` is not
// width x height pixels of `channels` x `depth` bits.
using RowsWriter = bool (*)(std::FILE *file, int32_t width, int32_t height, int depth, int channels,
                            const RowSource &rows, const PngWriteOptions &options,
                            const ColorInfo *color, int32_t offset_x, int32_t offset_y,
                            Failure *failure);
bool WriteWholeImage(RowsWriter write, std::FILE *file, int32_t width, int32_t height, int depth,
                     int channels, const std::vector<uint8_t> &rgba, const PngWriteOptions &options,
                     const ColorInfo *color, int32_t offset_x, int32_t offset_y, Failure *failure);
// The file's IHDR, checked (signature, length, CRC, legal field values):
// what both codecs read first and all that ReadPngInfo needs.
struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    int interlace = 0;
};
// False with *failure (Input).
bool ReadHeader(std::FILE *file, const std::string &name, Header *header, Failure *failure);

// What a reader asks of a header before it allocates the image the header
// claims, each refusal in the words the command uses for it: no side past
// kMaxInputSide; a file long enough to hold that image (where its size can
// be told: a pipe's cannot); and the decoded image within `budget` bytes.
// A header of a few bytes can claim gigabytes: this is what keeps it from
// costing them. `file` is left where it was. False with *failure: TooLarge
// past the side or the budget, Input for a file too short.
bool CheckClaim(std::FILE *file, const std::string &name, const Header &header, uint64_t budget,
                Failure *failure);
// The message for a file of `size` bytes too short for its header's image,
// or empty when it is long enough.
std::string ShortFileMessage(const std::string &name, const Header &header, uint64_t size);

// Colour chunks (gAMA, cHRM, sRGB, iCCP, sBIT, cICP) are carried from input to
// output. A profile is the only one that can be large; one past this size
// is dropped unread rather than held, so a chunk that claims 2 GB costs
// nothing. Real profiles are a few kilobytes, the largest a few megabytes.
constexpr uint32_t kMaxColorChunkBytes = uint32_t{8} << 20;
bool IsColorChunk(const char *type);
// Takes the data of a colour chunk read before the image data into *info,
// when it is the first of its kind and well formed; anything else is
// dropped, as a reader drops a damaged ancillary chunk.
void KeepColorChunk(const char *type, const uint8_t *data, std::size_t size, const Header &header,
                    ColorInfo *info);

// The colour chunks of `file` before its image data, read from the start;
// for a reader that does not take them itself. A damaged or truncated
// file gives what came before the damage, and the reader reports it.
void ReadColorChunks(std::FILE *file, const Header &header, ColorInfo *info);

// The colour chunks of an output file at `depth` with `channels` (3: RGB,
// 4: RGBA), in the order they are written; data points into the ColorInfo
// or into `sbit`.
struct ColorChunk {
    const char *type;
    const uint8_t *data;
    uint32_t size;
};
struct ColorChunks {
    std::array<uint8_t, 4> sbit{};
    std::array<uint8_t, 9> offs{};
    std::vector<ColorChunk> chunks;
};
void ColorChunksFor(const ColorInfo *info, int depth, int channels, ColorChunks *out);
// Adds the oFFs chunk of an image whose top-left lies at (x, y) of its
// layer, in pixels: the position of the image's left and top edges
// measured right and down from the layer's pixel (0, 0), so an enlarged
// frame has negative values. None for (0, 0), where a reader without the
// chunk puts the image too (and the bytes of an unmoved frame stay as they
// were). Read files' oFFs chunks are not taken: a frame's place is the
// render's, not the input's.
void AddOffsetChunk(int32_t x, int32_t y, ColorChunks *out);

// Opens `path` for binary reading; null with *failure (Input).
std::FILE *OpenForReading(const std::string &path, Failure *failure);
}  // namespace png_files

}  // namespace minihost
