// Any bytes, read as a PNG file by both codecs: each answers with an image
// or a one-line error, and where both decode, they agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "minihost/image/png_codec.h"

namespace {

bool Decode(bool zlib, const uint8_t *data, size_t size, minihost::Image *raw)
{
    std::FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (file == nullptr)
        return false;
    minihost::Failure failure;
    const bool ok = zlib ? minihost::zlib_codec::ReadRgba(file, "fuzz", raw, &failure)
                         : minihost::libpng_codec::ReadRgba(file, "fuzz", raw, &failure);
    std::fclose(file);
    // A refusal is a kind and one line, never an empty or broken one.
    if (!ok && (failure.kind == minihost::FailureKind::None || failure.message.empty() ||
                failure.message.find('\n') != std::string::npos))
        std::abort();
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    minihost::Image ours, theirs;
    const bool ours_ok = Decode(true, data, size, &ours);
    const bool theirs_ok = Decode(false, data, size, &theirs);
    if (ours_ok && theirs_ok && ours.bytes() != theirs.bytes())
        std::abort();
    return 0;
}
