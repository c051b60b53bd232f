// PNG files hold straight alpha; images in memory are premultiplied.
#pragma once

#include <string>

#include "minihost/image/image.h"
#include "minihost/image/png_deflate.h"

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
// At the image's depth. Written to a temporary name beside `path` and
// renamed when complete: no half-written file is ever left.
// Each row filtered as suits it, deflated at the options' level on several
// threads; an opaque image is stored as RGB.
bool WritePng(const std::string &path, const Image &image, std::string *error);
bool WritePng(const std::string &path, const Image &image,
              const png_files::PngWriteOptions &options, std::string *error);

}  // namespace minihost
