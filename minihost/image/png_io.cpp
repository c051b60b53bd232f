#include "minihost/image/png_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "minihost/image/png_codec.h"
#include "minihost/image/straight_alpha.h"
#include "minihost/platform/files.h"
#include "minihost/platform/memory.h"
#include "minihost/platform/paths.h"

namespace minihost {

#ifdef ONDULA_PNG_ZLIB
namespace codec = zlib_codec;
#else
namespace codec = libpng_codec;
#endif

namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

uint32_t BigEndian32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The PNG CRC (the one zlib also offers), here so that reading a header
// needs no library at all.
uint32_t Crc32(const uint8_t *data, std::size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

bool LegalDepth(int colour_type, int bit_depth)
{
    switch (colour_type) {
    case 0:
        return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 ||
               bit_depth == 16;
    case 3:
        return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8;
    case 2:
    case 4:
    case 6:
        return bit_depth == 8 || bit_depth == 16;
    default:
        return false;
    }
}

std::string SystemError(int code)
{
    return std::generic_category().message(code);
}

// The whole stream's size in bytes, the position kept; -1 where it cannot be
// told (a pipe).
int64_t StreamSize(std::FILE *file)
{
#ifdef _WIN32
    const int64_t here = _ftelli64(file);
    if (here < 0 || _fseeki64(file, 0, SEEK_END) != 0)
        return -1;
    const int64_t end = _ftelli64(file);
    if (_fseeki64(file, here, SEEK_SET) != 0)
        return -1;
#else
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0)
        return -1;
#endif
    return end;
}

// The fewest bytes of compressed image data that can hold the header's
// image: its rows carry at least width * height * bits per pixel, and
// deflate packs at best 258 bytes into 2 bits (1032 to 1). A file shorter
// than that is cut short, however large the image it claims, and is
// refused before the image is allocated.
uint64_t LeastImageDataBytes(const png_files::Header &h)
{
    static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
    const double bits =
        double(h.width) * double(h.height) * double(kChannels[h.colour_type] * h.bit_depth);
    return uint64_t(bits / 8.0 / 1032.0);
}

}  // namespace

namespace png_files {

bool WriteWholeImage(RowsWriter write, std::FILE *file, int32_t width, int32_t height, int depth,
                     int channels, const std::vector<uint8_t> &rgba, const PngWriteOptions &options,
                     const ColorInfo *color, int32_t offset_x, int32_t offset_y, Failure *failure)
{
    const bool valid =
        width > 0 && height > 0 && (depth == 8 || depth == 16) && (channels == 3 || channels == 4);
    const std::size_t row_bytes =
        valid ? std::size_t(width) * std::size_t(channels) * std::size_t(depth / 8) : 0;
    if (valid && rgba.size() != row_bytes * std::size_t(height))
        return SetFailure(failure, FailureKind::Output, "pixel count mismatch");
    const RowSource rows = [&](int32_t first, int32_t count, uint8_t *out) {
        std::memcpy(out, rgba.data() + std::size_t(first) * row_bytes,
                    std::size_t(count) * row_bytes);
    };
    return write(file, width, height, depth, channels, rows, options, color, offset_x, offset_y,
                 failure);
}

std::FILE *OpenForReading(const std::string &path, Failure *failure)
{
    std::error_code ec;
    if (std::filesystem::is_directory(PathOf(path), ec)) {
        SetFailure(failure, FailureKind::Input, path + ": cannot read: is a folder");
        return nullptr;
    }
    std::FILE *file = OpenFile(path, "rb");
    if (file == nullptr)
        SetFailure(failure, FailureKind::Input, path + ": cannot open: " + SystemError(errno));
    return file;
}

bool ReadHeader(std::FILE *file, const std::string &name, Header *header, Failure *failure)
{
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t head[33];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    if (std::ferror(file)) {
        return SetFailure(failure, FailureKind::Input,
                          name + ": cannot read: " + SystemError(errno));
    }
    const std::size_t sig = got < 8 ? got : 8;
    if (got == 0 || std::memcmp(head, kSignature, sig) != 0) {
        return SetFailure(failure, FailureKind::Input, name + ": not a PNG file");
    }
    if (got < sizeof head) {
        return SetFailure(failure, FailureKind::Input, name + ": truncated PNG file");
    }
    if (BigEndian32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) {
        return SetFailure(failure, FailureKind::Input, name + ": corrupt PNG data (IHDR missing)");
    }
    if (Crc32(head + 12, 17) != BigEndian32(head + 29)) {
        return SetFailure(failure, FailureKind::Input,
                          name + ": corrupt PNG data (IHDR CRC error)");
    }
    Header h;
    h.width = BigEndian32(head + 16);
    h.height = BigEndian32(head + 20);
    h.bit_depth = head[24];
    h.colour_type = head[25];
    h.interlace = head[28];
    if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu ||
        !LegalDepth(h.colour_type, h.bit_depth) || head[26] != 0 || head[27] != 0 ||
        h.interlace > 1) {
        return SetFailure(failure, FailureKind::Input, name + ": corrupt PNG data (invalid IHDR)");
    }
    *header = h;
    return true;
}

std::string ShortFileMessage(const std::string &name, const Header &header, uint64_t size)
{
    const uint64_t least = LeastImageDataBytes(header);
    if (size >= least)
        return std::string();
    return name + ": truncated PNG file: " + std::to_string(header.width) + " x " +
           std::to_string(header.height) + " pixels need at least " + std::to_string(least) +
           " bytes of image data, the file has " + std::to_string(size);
}

bool CheckClaim(std::FILE *file, const std::string &name, const Header &header, uint64_t budget,
                Failure *failure)
{
    if (header.width > uint32_t(kMaxInputSide) || header.height > uint32_t(kMaxInputSide)) {
        return SetFailure(failure, FailureKind::TooLarge,
                          TooLargeMessage(name, int32_t(header.width), int32_t(header.height)));
    }
    const int64_t size = StreamSize(file);
    if (size >= 0) {
        const std::string short_by = ShortFileMessage(name, header, uint64_t(size));
        if (!short_by.empty())
            return SetFailure(failure, FailureKind::Input, short_by);
    }
    const int depth = header.bit_depth == 16 ? 16 : 8;
    const uint64_t needs = ImageBytes(header.width, header.height, depth);
    if (needs > budget) {
        const uint64_t mb = (needs + (uint64_t{1} << 20) - 1) >> 20;
        return SetFailure(failure, FailureKind::TooLarge,
                          name + " needs at least " + std::to_string(mb) + " MB (a " +
                              std::to_string(header.width) + " x " + std::to_string(header.height) +
                              " image at " + std::to_string(depth) +
                              " bits), more than the memory budget (--max-memory " +
                              FormatBytes(budget) + ")");
    }
    return true;
}

bool IsColorChunk(const char *type)
{
    for (const char *name : {"gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "cICP"})
        if (std::memcmp(type, name, 4) == 0)
            return true;
    return false;
}

void KeepColorChunk(const char *type, const uint8_t *data, std::size_t size, const Header &header,
                    ColorInfo *info)
{
    const auto is = [type](const char *name) { return std::memcmp(type, name, 4) == 0; };
    const auto keep = [&](std::vector<uint8_t> *field, std::size_t wanted) {
        if (field->empty() && size > 0 && (wanted == 0 || size == wanted))
            field->assign(data, data + size);
    };
    if (is("gAMA")) {
        keep(&info->gama, 4);
    } else if (is("cHRM")) {
        keep(&info->chrm, 32);
    } else if (is("sRGB")) {
        keep(&info->srgb, 1);
    } else if (is("cICP")) {
        // RGB pixels only have no matrix (0); another is not ours to read.
        if (size == 4 && data[2] == 0 && data[3] <= 1)
            keep(&info->cicp, 4);
    } else if (is("iCCP")) {
        // A name of 1 to 79 bytes, its terminating zero, then the
        // compression method, of which 0 is the only one.
        // An empty chunk has no data to search (its pointer may be null).
        const void *zero =
            size > 0 ? std::memchr(data, 0, std::min<std::size_t>(size, 80)) : nullptr;
        const std::size_t name =
            zero != nullptr ? std::size_t(static_cast<const uint8_t *>(zero) - data) : 0;
        if (name > 0 && size > name + 2 && data[name + 1] == 0 && size <= kMaxColorChunkBytes)
            keep(&info->iccp, 0);
    } else if (is("sBIT") && !info->has_sbit()) {
        // One value a channel of the file, each within its sample depth;
        // widened to RGBA as the pixels are. An alpha the file does not
        // have is opaque, every bit of it significant.
        const int sample_depth = header.colour_type == 3 ? 8 : header.bit_depth;
        const uint8_t alpha = header.bit_depth == 16 ? 16 : 8;
        std::size_t wanted = 0;
        switch (header.colour_type) {
        case 0:
            wanted = 1;
            break;
        case 2:
        case 3:
            wanted = 3;
            break;
        case 4:
            wanted = 2;
            break;
        case 6:
            wanted = 4;
            break;
        default:
            return;
        }
        if (size != wanted)
            return;
        for (std::size_t i = 0; i < size; ++i)
            if (data[i] == 0 || data[i] > sample_depth)
                return;
        switch (header.colour_type) {
        case 0:
            info->sbit = {data[0], data[0], data[0], alpha};
            break;
        case 4:
            info->sbit = {data[0], data[0], data[0], data[1]};
            break;
        case 6:
            info->sbit = {data[0], data[1], data[2], data[3]};
            break;
        default:
            info->sbit = {data[0], data[1], data[2], alpha};
            break;
        }
    }
}

void ReadColorChunks(std::FILE *file, const Header &header, ColorInfo *info)
{
    // Past the signature and IHDR; the chunks up to the image data.
    if (std::fseek(file, 33, SEEK_SET) != 0)
        return;
    std::vector<uint8_t> chunk;
    for (;;) {
        uint8_t head[8];
        if (std::fread(head, 1, 8, file) != 8)
            return;
        const uint32_t length = BigEndian32(head);
        const char *type = reinterpret_cast<const char *>(head + 4);
        if (length > 0x7FFFFFFFu || std::memcmp(type, "IDAT", 4) == 0 ||
            std::memcmp(type, "IEND", 4) == 0)
            return;
        if (!IsColorChunk(type) || length > kMaxColorChunkBytes) {
            // Skipped unread, however much it claims.
            if (std::fseek(file, long(length), SEEK_CUR) != 0 || std::fseek(file, 4, SEEK_CUR) != 0)
                return;
            continue;
        }
        // The CRC covers the type and the data. Read in pieces, so that what
        // is held grows with what the file really has, not with what the
        // chunk claims.
        chunk.assign(head + 4, head + 8);
        for (std::size_t left = std::size_t(length) + 4; left > 0;) {
            uint8_t piece[65536];
            const std::size_t n = std::min(left, sizeof piece);
            if (std::fread(piece, 1, n, file) != n)
                return;
            chunk.insert(chunk.end(), piece, piece + n);
            left -= n;
        }
        const uint8_t *data = chunk.data() + 4;
        if (Crc32(chunk.data(), 4 + std::size_t(length)) == BigEndian32(data + length))
            KeepColorChunk(type, data, length, header, info);
    }
}

void ColorChunksFor(const ColorInfo *info, int depth, int channels, ColorChunks *out)
{
    out->chunks.clear();
    if (info == nullptr)
        return;
    const auto add = [out](const char *type, const std::vector<uint8_t> &data) {
        if (!data.empty())
            out->chunks.push_back({type, data.data(), uint32_t(data.size())});
    };
    add("gAMA", info->gama);
    add("cHRM", info->chrm);
    add("sRGB", info->srgb);
    add("iCCP", info->iccp);
    if (info->has_sbit()) {
        // The input's significant bits stay true of a wider image; a
        // narrower one has no more bits than its depth.
        for (std::size_t i = 0; i < 4; ++i)
            out->sbit[i] = uint8_t(std::min<int>(info->sbit[i], depth));
        // An RGB file's sBIT names red, green and blue only.
        out->chunks.push_back({"sBIT", out->sbit.data(), uint32_t(channels == 3 ? 3 : 4)});
    }
    add("cICP", info->cicp);
    add("pHYs", info->phys);
}

void AddOffsetChunk(int32_t x, int32_t y, ColorChunks *out)
{
    if (x == 0 && y == 0)
        return;
    const auto put = [](uint8_t *at, int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);  // two's complement, big-endian
        at[0] = uint8_t(u >> 24);
        at[1] = uint8_t(u >> 16);
        at[2] = uint8_t(u >> 8);
        at[3] = uint8_t(u);
    };
    put(out->offs.data(), x);
    put(out->offs.data() + 4, y);
    out->offs[8] = 0;  // unit: pixels
    out->chunks.push_back({"oFFs", out->offs.data(), 9});
}

}  // namespace png_files

namespace {

// False (with the message in *why) when the file is too short for the image
// its header claims.
bool HoldsImage(const std::string &path, const png_files::Header &header, std::string *why)
{
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(PathOf(path), ec);
    if (ec)
        return true;
    *why = png_files::ShortFileMessage(path, header, size);
    return why->empty();
}

bool ReadInfoUnguarded(const std::string &path, PngInfo *info, Failure *failure)
{
    File file(png_files::OpenForReading(path, failure));
    if (!file)
        return false;
    png_files::Header header;
    if (!png_files::ReadHeader(file.get(), path, &header, failure))
        return false;
    info->holds_image = HoldsImage(path, header, &info->short_by);
    info->width = static_cast<int32_t>(header.width);
    info->height = static_cast<int32_t>(header.height);
    info->bit_depth = header.bit_depth;
    info->depth = header.bit_depth == 16 ? 16 : 8;
    return true;
}

// Raw 8-bit RGBA as raw 16-bit (big-endian): v becomes v * 257, which is v
// in both bytes.
Image WidenRaw(const Image &raw)
{
    Image wide(raw.width(), raw.height(), 16);
    const auto *in = static_cast<const uint8_t *>(raw.buffer().data);
    auto *out = static_cast<uint8_t *>(wide.buffer().data);
    const std::size_t count = std::size_t(raw.width()) * std::size_t(raw.height()) * 4;
    for (std::size_t i = 0; i < count; ++i)
        out[2 * i] = out[2 * i + 1] = in[i];
    wide.set_color_info(raw.color_info());
    return wide;
}

bool ReadUnguarded(const std::string &path, Image *image, Failure *failure, int depth)
{
    File file(png_files::OpenForReading(path, failure));
    if (!file)
        return false;
    png_files::Header header;
    if (!png_files::ReadHeader(file.get(), path, &header, failure))
        return false;
    std::rewind(file.get());
    Image raw;
    if (!codec::ReadRgba(file.get(), path, &raw, failure))
        return false;
    // Widened before premultiplying, a translucent pixel keeps its colour
    // to 16 bits; premultiplied in 8 bits first, it would keep only what 8
    // bits of premultiplied colour can hold.
    if (depth == 16 && raw.depth() == 8)
        raw = WidenRaw(raw);
    PremultiplyStraightRgba(&raw);
    *image = std::move(raw);
    return true;
}

// An image whose every pixel is opaque is written without its alpha
// channel: a quarter fewer bytes to deflate and to store, and the file reads
// back as the same pixels.
template <typename P>
bool AllOpaque(const Image &image)
{
    constexpr auto opaque = decltype(P{}.alpha)(~0u);
    for (int32_t y = 0; y < image.height(); ++y) {
        const P *row =
            reinterpret_cast<const P *>(static_cast<const uint8_t *>(image.buffer().data) +
                                        std::size_t(y) * std::size_t(image.buffer().row_bytes));
        bool all = true;
        for (int32_t x = 0; x < image.width(); ++x)
            all &= row[x].alpha == opaque;
        if (!all)
            return false;
    }
    return true;
}

// The colour of an opaque image as the file stores it, RGB (16-bit channels
// big-endian): premultiplied by full alpha, the colour is the straight one.
// Rows [first, first + count), packed into `rgb` from its start.
void OpaqueRowsToRgb(const Image &image, int32_t first, int32_t count, uint8_t *rgb)
{
    for (int32_t y = first; y < first + count; ++y) {
        if (image.depth() == 8) {
            const Pixel8 *row = image.row8(y);
            for (int32_t x = 0; x < image.width(); ++x, rgb += 3) {
                rgb[0] = row[x].red;
                rgb[1] = row[x].green;
                rgb[2] = row[x].blue;
            }
        } else {
            const Pixel16 *row = image.row16(y);
            for (int32_t x = 0; x < image.width(); ++x, rgb += 6) {
                const uint16_t c[3] = {row[x].red, row[x].green, row[x].blue};
                for (int k = 0; k < 3; ++k) {
                    rgb[2 * k] = uint8_t(c[k] >> 8);
                    rgb[2 * k + 1] = uint8_t(c[k] & 0xFFu);
                }
            }
        }
    }
}

bool WriteUnguarded(const std::string &path, const Image &image,
                    const png_files::PngWriteOptions &options, Failure *failure)
{
    if (image.empty() || image.width() <= 0 || image.height() <= 0)
        return SetFailure(failure, FailureKind::Output, path + ": cannot write an empty image");
    const bool opaque = image.depth() == 8 ? AllOpaque<Pixel8>(image) : AllOpaque<Pixel16>(image);
    const int channels = opaque ? 3 : 4;
    // The file's rows are made strip by strip on the threads that deflate
    // them: no copy of the whole frame in the file's form.
    const png_files::RowSource rows = [&image, opaque](int32_t first, int32_t count, uint8_t *out) {
        if (opaque)
            OpaqueRowsToRgb(image, first, count, out);
        else
            UnpremultiplyRowsToStraightRgba(image, first, count, out);
    };
    return WriteFileAtomically(
        path,
        [&](std::FILE *file, Failure *why) {
            return codec::WriteRgba(file, image.width(), image.height(), image.depth(), channels,
                                    rows, options, image.color_info().get(), image.offset_x(),
                                    image.offset_y(), why);
        },
        failure);
}

// The public calls answer with a failure of `kind`, never with an exception.
template <typename Fn>
bool Guarded(const std::string &path, FailureKind kind, Failure *failure, Fn &&fn)
{
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return SetFailure(failure, kind, path + ": out of memory");
    } catch (const std::exception &e) {
        return SetFailure(failure, kind, path + ": " + e.what());
    }
}

}  // namespace

bool IsAnimatedPng(const std::string &path)
{
    Failure failure;
    File file(png_files::OpenForReading(path, &failure));
    png_files::Header header;
    if (!file || !png_files::ReadHeader(file.get(), path, &header, &failure))
        return false;
    // The chunks after IHDR, skipped by their lengths, up to the image data.
    for (int chunks = 0; chunks < 1000; ++chunks) {
        uint8_t head[8];
        if (std::fread(head, 1, 8, file.get()) != 8)
            return false;
        const uint32_t length = BigEndian32(head);
        if (std::memcmp(head + 4, "acTL", 4) == 0)
            return true;
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || length > 0x7FFFFFFFu ||
            std::fseek(file.get(), long(length), SEEK_CUR) != 0 ||
            std::fseek(file.get(), 4, SEEK_CUR) != 0)
            return false;
    }
    return false;
}

bool ReadPngInfo(const std::string &path, PngInfo *info, Failure *failure)
{
    return Guarded(path, FailureKind::Input, failure,
                   [&] { return ReadInfoUnguarded(path, info, failure); });
}

bool ReadPng(const std::string &path, Image *image, Failure *failure, int depth)
{
    return Guarded(path, FailureKind::Input, failure,
                   [&] { return ReadUnguarded(path, image, failure, depth); });
}

bool WritePng(const std::string &path, const Image &image, Failure *failure)
{
    return WritePng(path, image, png_files::PngWriteOptions{}, failure);
}

bool WritePng(const std::string &path, const Image &image,
              const png_files::PngWriteOptions &options, Failure *failure)
{
    return Guarded(path, FailureKind::Output, failure,
                   [&] { return WriteUnguarded(path, image, options, failure); });
}

}  // namespace minihost
