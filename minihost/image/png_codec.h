// The two PNG codecs behind png_io.h: libpng where the system has it, our own
// over zlib for the Windows build. Both speak the same raw form, so that the
// conversions to and from premultiplied ARGB live in one place (png_io.cpp).
//
// Raw form: an Image whose storage holds straight-alpha RGBA in that byte
// order, rows packed; 16-bit channels are big-endian, as in the file. The
// Image's own accessors do not apply until png_io.cpp has converted it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "minihost/image/image.h"
#include "minihost/image/png_deflate.h"
#include "minihost/image/png_io.h"

namespace minihost {

// ReadRgba decodes the file from its start; `name` prefixes messages.
namespace libpng_codec {
bool ReadRgba(std::FILE *file, const std::string &name, Image *raw, std::string *error);
// rgba: width * height pixels of straight RGBA at `depth`, 16-bit big-endian;
// with `channels` 3, RGB without alpha (an opaque image).
bool WriteRgba(std::FILE *file, int32_t width, int32_t height, int depth, int channels,
               const std::vector<uint8_t> &rgba, const png_files::PngWriteOptions &options,
               std::string *error);
}  // namespace libpng_codec

namespace zlib_codec {
bool ReadRgba(std::FILE *file, const std::string &name, Image *raw, std::string *error);
bool WriteRgba(std::FILE *file, int32_t width, int32_t height, int depth, int channels,
               const std::vector<uint8_t> &rgba, const png_files::PngWriteOptions &options,
               std::string *error);
}  // namespace zlib_codec

namespace png_files {
// The file's IHDR, checked (signature, length, CRC, legal field values):
// what both codecs read first and all that ReadPngInfo needs.
struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    int interlace = 0;
};
bool ReadHeader(std::FILE *file, const std::string &name, Header *header, std::string *error);

// Opens `path` for binary reading; null with a one-line *error on failure.
std::FILE *OpenForReading(const std::string &path, std::string *error);
// Writes through `write` into a new file beside `path` and renames it over
// `path` only when everything succeeded; the temporary file is removed on
// every failure.
bool WriteAtomically(const std::string &path,
                     const std::function<bool(std::FILE *, std::string *)> &write,
                     std::string *error);
}  // namespace png_files

}  // namespace minihost
