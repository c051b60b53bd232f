// PNG files hold straight alpha; images in memory are premultiplied.
#pragma once

#include <string>

#include "minihost/image/image.h"
#include "minihost/image/png_deflate.h"
#include "minihost/platform/failure.h"

namespace minihost {

// The eight bytes every PNG file starts with.
inline const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

struct PngInfo {
    int32_t width = 0;
    int32_t height = 0;
    int bit_depth = 0;  // of the file's channels: 1, 2, 4, 8 or 16
    int depth = 0;      // what ReadPng will deliver: 8 or 16
    // False when the file is too short to hold the image its header
    // claims (ReadPng would refuse it): *short_by says so in one line.
    bool holds_image = true;
    std::string short_by;
};

// Whether the file at `path` is a PNG with an animation control chunk
// (acTL) before its image data: an animated PNG, whose frames beyond the
// first only a reader of APNG sees. False for anything else.
bool IsAnimatedPng(const std::string &path);
// Reads only the header, so that a huge image can be refused before decoding.
// False with *failure (Input).
bool ReadPngInfo(const std::string &path, PngInfo *info, Failure *failure);
// Any colour type (grey, grey+alpha, RGB, RGBA, palette with or without
// transparency) and interlacing; files of 16 bits per channel give a 16-bit
// image, all others 8; with `depth` 16 an 8-bit file is widened to 16 bits
// before its colour is premultiplied, so that translucent pixels keep their
// straight colour. False with *failure: Input, or TooLarge for an image
// past the side or the memory a decoded image may take.
bool ReadPng(const std::string &path, Image *image, Failure *failure, int depth = 0);
// At the image's depth, written as WriteFileAtomically writes: no
// half-written file is ever left, a link's target is written, a device or
// "-" (standard output) takes the bytes as they come. Each row filtered as
// suits it, deflated at the options' level on several threads; an opaque
// image is stored as RGB. False with *failure (Output).
bool WritePng(const std::string &path, const Image &image, Failure *failure);
bool WritePng(const std::string &path, const Image &image,
              const png_files::PngWriteOptions &options, Failure *failure);

}  // namespace minihost
