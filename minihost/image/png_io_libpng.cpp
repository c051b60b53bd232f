// The PNG codec over libpng. libpng reports errors by longjmp: every
// function that sets the jump point holds no object with a destructor, and
// everything that must be released lives in the caller.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "minihost/image/png_codec.h"
#include "minihost/platform/memory.h"

namespace minihost::libpng_codec {
namespace {

struct IoState {
    std::FILE *file = nullptr;
    bool truncated = false;
    char message[256] = {};
};

void OnError(png_structp png, png_const_charp message)
{
    auto *state = static_cast<IoState *>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep data, png_size_t size)
{
    auto *state = static_cast<IoState *>(png_get_io_ptr(png));
    if (std::fread(data, 1, size, state->file) == size)
        return;
    if (std::ferror(state->file))
        png_error(png, "read error");
    state->truncated = true;
    png_error(png, "unexpected end of file");
}

void OnWrite(png_structp png, png_bytep data, png_size_t size)
{
    auto *state = static_cast<IoState *>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, size, state->file) != size) {
        std::snprintf(state->message, sizeof state->message, "%s", std::strerror(errno));
        png_longjmp(png, 1);
    }
}

void OnFlush(png_structp) {}

struct ReadGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct WriteGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteGuard() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Reads the chunks before the image data and asks libpng for 8 or 16-bit
// RGBA: palettes and grey expanded, transparency turned into alpha, an
// opaque alpha added where the file has none, interlacing undone.
bool PrepareRead(png_structp png, png_infop info, png_uint_32 *width, png_uint_32 *height,
                 int *bit_depth)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    int colour_type = 0, interlace = 0;
    png_get_IHDR(png, info, width, height, bit_depth, &colour_type, &interlace, nullptr, nullptr);
    const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colour_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && *bit_depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (has_trns)
        png_set_tRNS_to_alpha(png);
    if ((colour_type & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    if ((colour_type & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns)
        png_set_add_alpha(png, *bit_depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool DecodeRows(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

bool WriteHeader(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, int depth,
                 int channels, const png_files::ColorChunk *colour, std::size_t colour_count)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, width, height, depth,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Written as they came, right after the header, which libpng's own
    // setters would not do for a profile (it inflates and deflates it again).
    for (std::size_t i = 0; i < colour_count; ++i)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>(colour[i].type), colour[i].data,
                        colour[i].size);
    return true;
}

// The image data comes deflated in strips on several threads (png_deflate.h),
// which libpng's own writer cannot do: it goes in as IDAT chunks of up to
// 1 MiB, and the file ends with IEND.
bool WriteImageData(png_structp png, const std::vector<uint8_t> &stream)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    static constexpr png_byte kIdat[5] = "IDAT";
    static constexpr png_byte kIend[5] = "IEND";
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (std::size_t at = 0; at < stream.size(); at += kChunk)
        png_write_chunk(png, kIdat, stream.data() + at, std::min(kChunk, stream.size() - at));
    png_write_chunk(png, kIend, nullptr, 0);
    return true;
}

std::string ReadError(const std::string &name, const IoState &state)
{
    if (state.truncated)
        return name + ": truncated PNG file";
    if (std::strcmp(state.message, "read error") == 0)
        return name + ": cannot read the file";
    return name + ": corrupt PNG data (" + state.message + ")";
}

}  // namespace

bool ReadRgba(std::FILE *file, const std::string &name, Image *raw, Failure *failure)
{
    return ReadRgba(file, name, raw, failure, DefaultMemoryBudget());
}

bool ReadRgba(std::FILE *file, const std::string &name, Image *raw, Failure *failure,
              uint64_t budget)
{
    IoState state;
    state.file = file;
    ReadGuard guard;
    guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (guard.png != nullptr)
        guard.info = png_create_info_struct(guard.png);
    if (guard.png == nullptr || guard.info == nullptr) {
        return SetFailure(failure, FailureKind::Input, name + ": out of memory");
    }
    png_set_read_fn(guard.png, &state, OnRead);
    // libpng holds a text or metadata chunk whole while it reads it: a file
    // of a few bytes whose comment claims 2 GB would have it allocate 2 GB.
    // None of them matters to the pixels, so they are skipped unread.
    // The colour chunks travel to the output byte for byte, which libpng,
    // parsing them, would not give (and it keeps a damaged one it does not
    // parse): they are read apart, before libpng starts, and skipped here.
    static constexpr png_byte kUnused[] =
        "tEXt\0zTXt\0iTXt\0eXIf\0iCCP\0sPLT\0pCAL\0sCAL\0gAMA\0cHRM\0sRGB\0sBIT\0cICP";
    png_set_keep_unknown_chunks(guard.png, PNG_HANDLE_CHUNK_NEVER, kUnused,
                                int(sizeof kUnused / 5));

    ColorInfo colour;
    png_files::Header header;
    Failure header_failure;
    if (png_files::ReadHeader(file, name, &header, &header_failure)) {
        if (!png_files::CheckClaim(file, name, header, budget, failure))
            return false;
        png_files::ReadColorChunks(file, header, &colour);
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        return SetFailure(failure, FailureKind::Input, name + ": cannot read the file");
    }
    std::clearerr(file);

    png_uint_32 width = 0, height = 0;
    int bit_depth = 0;
    if (!PrepareRead(guard.png, guard.info, &width, &height, &bit_depth)) {
        return SetFailure(failure, FailureKind::Input, ReadError(name, state));
    }
    const int depth = bit_depth == 16 ? 16 : 8;
    const std::size_t row_bytes = std::size_t(width) * std::size_t(depth / 2);
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
        png_get_rowbytes(guard.png, guard.info) != row_bytes ||
        png_get_channels(guard.png, guard.info) != 4) {
        return SetFailure(failure, FailureKind::Input,
                          name + ": corrupt PNG data (unexpected layout)");
    }

    Image image;
    std::vector<png_bytep> rows;
    try {
        image = Image(int32_t(width), int32_t(height), depth);
        rows.resize(height);
    } catch (const std::exception &) {
        return SetFailure(failure, FailureKind::Input,
                          name + ": image too large (" + std::to_string(width) + " x " +
                              std::to_string(height) + ")");
    }
    auto *bytes = static_cast<png_bytep>(image.buffer().data);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = bytes + std::size_t(y) * row_bytes;
    if (!DecodeRows(guard.png, rows.data())) {
        return SetFailure(failure, FailureKind::Input, ReadError(name, state));
    }
    if (!colour.empty())
        image.set_color_info(std::make_shared<const ColorInfo>(std::move(colour)));
    *raw = std::move(image);
    return true;
}

bool WriteRgba(std::FILE *file, int32_t width, int32_t height, int depth, int channels,
               const std::vector<uint8_t> &rgba, const png_files::PngWriteOptions &options,
               const ColorInfo *color, int32_t offset_x, int32_t offset_y, Failure *failure)
{
    const png_files::RowsWriter rows_writer = WriteRgba;
    return png_files::WriteWholeImage(rows_writer, file, width, height, depth, channels, rgba,
                                      options, color, offset_x, offset_y, failure);
}

bool WriteRgba(std::FILE *file, int32_t width, int32_t height, int depth, int channels,
               const png_files::RowSource &rows, const png_files::PngWriteOptions &options,
               const ColorInfo *color, int32_t offset_x, int32_t offset_y, Failure *failure)
{
    IoState state;
    state.file = file;
    WriteGuard guard;
    guard.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (guard.png != nullptr)
        guard.info = png_create_info_struct(guard.png);
    if (guard.png == nullptr || guard.info == nullptr)
        return SetFailure(failure, FailureKind::Output, "out of memory");
    png_set_write_fn(guard.png, &state, OnWrite, OnFlush);

    const std::size_t bpp = std::size_t(channels) * std::size_t(depth / 8);
    std::vector<uint8_t> stream;
    if (!png_files::DeflateImageData(rows, std::size_t(width) * bpp, height, bpp, options, &stream,
                                     failure))
        return false;
    png_files::ColorChunks colour;
    png_files::ColorChunksFor(color, depth, channels, &colour);
    png_files::AddOffsetChunk(offset_x, offset_y, &colour);
    if (!WriteHeader(guard.png, guard.info, png_uint_32(width), png_uint_32(height), depth,
                     channels, colour.chunks.data(), colour.chunks.size()) ||
        !WriteImageData(guard.png, stream))
        return SetFailure(failure, FailureKind::Output, state.message);
    return true;
}

}  // namespace minihost::libpng_codec
