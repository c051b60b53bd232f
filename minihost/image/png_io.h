// PNG files hold straight alpha; images in memory are premultiplied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "minihost/image/image.h"

namespace minihost {

struct PngInfo {
    int32_t width = 0;
    int32_t height = 0;
    int bit_depth = 0;   // of the file's channels: 1, 2, 4, 8 or 16
    int depth = 0;       // what ReadPng will deliver: 8 or 16
};

// Reads only the header, so that a huge image can be refused before decoding.
bool ReadPngInfo(const std::string &path, PngInfo *info, std::string *error);
// Any colour type (grey, grey+alpha, RGB, RGBA, palette with or without
// transparency) and interlacing; files of 16 bits per channel give a 16-bit
// image, all others 8. False with a one-line *error on any failure.
bool ReadPng(const std::string &path, Image *image, std::string *error);
// RGBA, at the image's depth. Written to a temporary name beside `path` and
// renamed when complete: no half-written file is ever left.
bool WritePng(const std::string &path, const Image &image, std::string *error);

// The conversions PNG files go through, for other sources and sinks of
// straight alpha (frames to and from ffmpeg). Raw form: an Image whose
// storage holds straight RGBA in that byte order, rows packed, 16-bit
// channels big-endian (ffmpeg's rgba and rgba64be).
// Raw form to premultiplied ARGB, in place.
void PremultiplyStraightRgba(Image &raw);
// Premultiplied ARGB to the raw form's bytes.
std::vector<uint8_t> StraightRgba(const Image &image);

}  // namespace minihost
