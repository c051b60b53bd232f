// The Windows PNG codec; until it is written, reading and writing PNG files
// is refused there with a clear message.
#include "minihost/image/png_codec.h"

namespace minihost::zlib_codec {

bool ReadRgba(std::FILE *, const std::string &name, Image *, std::string *error) {
    *error = name + ": PNG files are not supported in this build yet";
    return false;
}

bool WriteRgba(std::FILE *, int32_t, int32_t, int, const std::vector<uint8_t> &, std::string *error) {
    *error = "PNG files are not supported in this build yet";
    return false;
}

}  // namespace minihost::zlib_codec
