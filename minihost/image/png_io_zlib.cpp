// A compact PNG codec of our own over zlib, for the build that has no libpng.
// Reading streams the file: chunks are checked (length, CRC, order) as they
// come, IDAT data is inflated row by row, each row is unfiltered and turned
// into RGBA at once, so nothing but the image and two rows is held. It gives
// the pixels libpng gives for the same file, including its lenient answers
// (an invalid tRNS is ignored, a palette index past the palette is opaque
// black, data after the last row is ignored).
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "minihost/image/png_codec.h"
#include "minihost/platform/memory.h"

namespace minihost::zlib_codec {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The PNG limit of 2^31 - 1. ParseHeader holds width and height to it too, which is what lets
// StartImage cast both to int32_t without a sign change.
constexpr uint32_t kMaxChunk = 0x7FFFFFFFu;

// Each byte is widened to 32 bits before its shift, so a first byte of 0x80 or more does not run
// into the sign bit of an int. The bytes 00 00 01 00 give 256.
uint32_t Be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void PutBe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Pixel i of row r in a pass lies at (x0 + i * dx, y0 + r * dy) of the full image.
struct Pass {
    uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
// A plain image is treated as one pass that starts at 0,0 and steps by one, so SetUpPass and Emit
// need no separate case for it.
constexpr Pass kWhole{0, 0, 1, 1};

using png_files::Paeth;

// Why a read stopped: the message names the cause, once.
// Refused: the header claims an image past the limits; refused_ says so
// whole.
enum class Stop { None, Truncated, ReadError, Corrupt, NoMemory, Refused };

// Decodes one file, once. Decode walks the chunks and gives IDAT bytes to Inflate, which fills
// current_; Row then unfilters it, emits it as RGBA and moves on to the next row or pass. A step
// that fails records the cause in stop_ and returns false, and that false is passed straight up to
// Run, which turns it into a message.
class Reader {
public:
    Reader(std::FILE *file, const std::string &name, uint64_t budget)
        : file_(file), name_(name), budget_(budget)
    {
    }
    ~Reader()
    {
        // The zlib state exists only once inflateInit has succeeded; a file that fails before its
        // first IDAT has nothing to free.
        if (inflating_)
            inflateEnd(&zs_);
    }
    // A copy would share the zlib state, and both destructors would then free it.
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // The caller's image is assigned only after the whole file has decoded, so a failure halfway
    // leaves *raw as it was.
    bool Run(Image *raw, Failure *failure)
    {
        const bool ok = Decode();
        if (!ok) {
            // CheckClaim has already filled in a complete Failure, kind and text, so it is handed
            // on unchanged.
            if (stop_ == Stop::Refused)
                *failure = refused_;
            else
                SetFailure(failure, FailureKind::Input, Message());
            return false;
        }
        // This has to come before image_ is moved out, and it is skipped when no colour chunk was
        // kept.
        if (!color_.empty())
            image_.set_color_info(std::make_shared<const ColorInfo>(std::move(color_)));
        *raw = std::move(image_);
        return true;
    }

private:
    // Returns false so that a caller can write return Fail(...). The reason is copied into a
    // string, so text that belongs to zlib does not have to outlive the stream.
    bool Fail(Stop stop, const char *why = "")
    {
        stop_ = stop;
        why_ = why;
        return false;
    }

    std::string Message() const
    {
        switch (stop_) {
        case Stop::Truncated:
            return name_ + ": truncated PNG file";
        case Stop::ReadError:
            return name_ + ": cannot read the file";
        case Stop::NoMemory:
            return name_ + ": " + why_;
        default:
            return name_ + ": corrupt PNG data (" + why_ + ")";
        }
    }

    bool ReadExact(uint8_t *data, std::size_t size)
    {
        // A short count alone does not tell the end of the file from a device error; ferror does.
        if (std::fread(data, 1, size, file_) == size)
            return true;
        return Fail(std::ferror(file_) ? Stop::ReadError : Stop::Truncated);
    }

    // Reads a chunk's data (all of it, or streams it to `sink` in pieces)
    // and checks its CRC. `crc_ok` tells whether the stored CRC matched.
    template <typename Sink>
    bool ReadChunkData(const uint8_t type[4], uint32_t length, Sink &&sink, bool *crc_ok)
    {
        // A PNG CRC covers the type and the data but not the length, so it is started with the
        // four type bytes. An empty chunk skips the loop and its CRC is still read and compared.
        uLong crc = crc32(0L, type, 4);
        // The fixed buffer bounds the memory used here, whatever length up to 2 GiB the chunk
        // claims.
        std::array<uint8_t, 65536> piece;
        uint32_t left = length;
        while (left > 0) {
            const uint32_t n = std::min<uint32_t>(left, uint32_t(piece.size()));
            if (!ReadExact(piece.data(), n))
                return false;
            crc = crc32(crc, piece.data(), n);
            // The sink gets each piece before the CRC is known. For IDAT this means rows are
            // already in image_ when a mismatch turns up; the read then fails and Run does not
            // hand the image out.
            if (!sink(piece.data(), n))
                return false;
            left -= n;
        }
        uint8_t stored[4];
        if (!ReadExact(stored, 4))
            return false;
        *crc_ok = Be32(stored) == uint32_t(crc);
        return true;
    }

    // The loop ends at IEND or at the first failure. The three flags hold the chunk order: IHDR
    // first, then everything that affects pixels, then one unbroken run of IDAT.
    bool Decode()
    {
        uint8_t head[8];
        if (!ReadExact(head, 8))
            return false;
        if (std::memcmp(head, kSignature, 8) != 0)
            return Fail(Stop::Corrupt, "not a PNG signature");

        bool seen_ihdr = false, seen_idat = false, idat_closed = false;
        for (;;) {
            uint8_t hdr[8];
            if (!ReadExact(hdr, 8))
                return false;
            const uint32_t length = Be32(hdr);
            const uint8_t *type = hdr + 4;
            if (length > kMaxChunk)
                return Fail(Stop::Corrupt, "chunk length too large");
            for (int i = 0; i < 4; ++i) {
                const uint8_t c = type[i];
                if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                    return Fail(Stop::Corrupt, "invalid chunk type");
            }
            // Bit 0x20 is the ASCII case bit, and a capital first letter marks a chunk a decoder
            // may not skip: 'I' (0x49) gives 0, critical, and 't' (0x74) gives 0x20, ancillary.
            // The letter check above is what makes this bit meaningful.
            const bool critical = (type[0] & 0x20) == 0;
            const auto is = [type](const char *name) { return std::memcmp(type, name, 4) == 0; };

            if (!seen_ihdr && !is("IHDR"))
                return Fail(Stop::Corrupt, "IHDR missing");
            // Any other chunk, even an unknown one that gets skipped, ends the run; a later IDAT
            // is then an error.
            if (seen_idat && !is("IDAT"))
                idat_closed = true;

            bool crc_ok = false;
            if (is("IDAT")) {
                if (idat_closed)
                    return Fail(Stop::Corrupt, "IDAT chunks not contiguous");
                // The image is set up at the first IDAT, not at IHDR, because rows become RGBA as
                // they arrive and need the palette and transparency complete by then.
                if (!seen_idat) {
                    if (header_.colour_type == 3 && palette_size_ == 0)
                        return Fail(Stop::Corrupt, "PLTE missing");
                    if (!StartImage())
                        return false;
                    seen_idat = true;
                }
                if (!ReadChunkData(
                        type, length,
                        [this](const uint8_t *d, uint32_t n) { return Inflate(d, n); }, &crc_ok))
                    return false;
                if (!crc_ok)
                    return Fail(Stop::Corrupt, "IDAT CRC error");
                continue;
            }

            // Every other chunk we read is small but a colour profile; one
            // we do not know is skipped, but its CRC is still checked when
            // it is critical. Colour chunks count only before the image data.
            const bool known = is("IHDR") || is("PLTE") || is("tRNS") || is("IEND");
            // The longest of the four is a palette of 256 entries at 3 bytes, 768. Testing before
            // the read keeps a false length from growing the data vector.
            if (known && length > 768)
                return Fail(Stop::Corrupt, "chunk too long");
            const char *name = reinterpret_cast<const char *>(type);
            // KeepColorChunk is given header_, so the header must have been parsed. A colour chunk
            // over the size limit is read and checked like an unknown one, but not stored.
            const bool colour = seen_ihdr && !seen_idat && png_files::IsColorChunk(name) &&
                                length <= png_files::kMaxColorChunkBytes;
            std::vector<uint8_t> data;
            const auto keep = [&](const uint8_t *d, uint32_t n) {
                // Data that will not be used still passes through the CRC, but takes no memory.
                if (known || colour)
                    data.insert(data.end(), d, d + n);
                return true;
            };
            if (!ReadChunkData(type, length, keep, &crc_ok))
                return false;
            if (!crc_ok) {
                if (critical)
                    return Fail(Stop::Corrupt, "CRC error");
                continue;  // a damaged ancillary chunk is dropped
            }
            if (colour) {
                png_files::KeepColorChunk(name, data.data(), data.size(), header_, &color_);
                continue;
            }

            if (is("IHDR")) {
                // Tested before parsing, so a second IHDR cannot change header_ after the palette
                // or the image was sized from it.
                if (seen_ihdr)
                    return Fail(Stop::Corrupt, "IHDR repeated");
                if (!ParseHeader(data))
                    return false;
                // Done as soon as the size is known and before StartImage allocates, so an
                // oversized claim costs no image memory.
                if (!png_files::CheckClaim(file_, name_, header_, budget_, &refused_)) {
                    stop_ = Stop::Refused;
                    return false;
                }
                seen_ihdr = true;
            } else if (is("PLTE")) {
                if (seen_idat)
                    return Fail(Stop::Corrupt, "PLTE after IDAT");
                if (!ParsePalette(data))
                    return false;
            } else if (is("tRNS")) {
                // After the first IDAT, rows may already have been emitted without it, so a late
                // tRNS is dropped rather than applied to part of the image.
                if (!seen_idat)
                    ParseTransparency(data);
            } else if (is("IEND")) {
                if (!seen_idat)
                    return Fail(Stop::Corrupt, "IDAT missing");
                // libpng's words for it, so that both builds of the command say the same.
                if (!done_)
                    return Fail(Stop::Corrupt, "Not enough image data");
                // Whatever follows IEND in the file is left unread.
                return true;
            } else if (critical) {
                // An unknown ancillary chunk matches no branch and the loop goes on to the next
                // one.
                return Fail(Stop::Corrupt, "unknown critical chunk");
            }
        }
    }

    bool ParseHeader(const std::vector<uint8_t> &d)
    {
        if (d.size() != 13)
            return Fail(Stop::Corrupt, "invalid IHDR");
        header_.width = Be32(d.data());
        header_.height = Be32(d.data() + 4);
        header_.bit_depth = d[8];
        header_.colour_type = d[9];
        header_.interlace = d[12];
        // Only certain depths go with each colour type. Sample and Emit rely on this: depths below
        // 8 reach them with one channel only, grey or palette index.
        const int b = header_.bit_depth;
        bool legal = false;
        switch (header_.colour_type) {
        case 0:
            legal = b == 1 || b == 2 || b == 4 || b == 8 || b == 16;
            break;
        case 3:
            legal = b == 1 || b == 2 || b == 4 || b == 8;
            break;
        case 2:
        case 4:
        case 6:
            legal = b == 8 || b == 16;
            break;
        default:
            break;
        }
        // Bytes 10 and 11, the compression and filter methods, have 0 as their one defined value;
        // interlace is 0 for none or 1 for Adam7. A zero width or height is refused because
        // SetUpPass needs at least one pixel.
        if (!legal || header_.width == 0 || header_.height == 0 || header_.width > kMaxChunk ||
            header_.height > kMaxChunk || d[10] != 0 || d[11] != 0 || header_.interlace > 1)
            return Fail(Stop::Corrupt, "invalid IHDR");
        // Samples per pixel as stored in the file, not in the output: a palette image has one, its
        // index, though Emit writes four.
        channels_ = header_.colour_type == 2   ? 3
                    : header_.colour_type == 4 ? 2
                    : header_.colour_type == 6 ? 4
                                               : 1;
        return true;
    }

    bool ParsePalette(const std::vector<uint8_t> &d)
    {
        // A size of zero doubles as "no palette yet", so a PLTE that was ignored below does not
        // count as the first.
        if (palette_size_ != 0)
            return Fail(Stop::Corrupt, "PLTE repeated");
        // Only palette images need the table to get their colours; elsewhere a malformed one is
        // passed over.
        if (d.empty() || d.size() % 3 != 0) {
            if (header_.colour_type == 3)
                return Fail(Stop::Corrupt, "invalid PLTE");
            return true;
        }
        if (header_.colour_type == 0 || header_.colour_type == 4)
            return true;  // ignored
        std::size_t n = d.size() / 3;
        // Entries beyond what the depth can index are cut: at 2 bits, 10 stored entries leave 4.
        // ParseTransparency compares with this reduced size. For the other colour types the
        // 768-byte limit already keeps n within the 256 slots.
        if (header_.colour_type == 3)
            n = std::min<std::size_t>(n, std::size_t{1} << header_.bit_depth);
        for (std::size_t i = 0; i < n; ++i) {
            palette_[i] = {d[3 * i], d[3 * i + 1], d[3 * i + 2], 255};
        }
        palette_size_ = n;
        return true;
    }

    // An invalid tRNS is ignored, as libpng does.
    void ParseTransparency(const std::vector<uint8_t> &d)
    {
        switch (header_.colour_type) {
        // One grey value, at the file's depth, is the transparent one. It is kept unscaled, since
        // Emit compares it with the sample before widening.
        case 0:
            if (d.size() == 2) {
                trns_[0] = uint16_t(d[0] << 8 | d[1]);
                has_trns_ = true;
            }
            break;
        case 2:
            if (d.size() == 6) {
                for (int i = 0; i < 3; ++i)
                    trns_[i] = uint16_t(d[2 * std::size_t(i)] << 8 | d[2 * std::size_t(i) + 1]);
                has_trns_ = true;
            }
            break;
        case 3:
            // The palette must have come first. A list shorter than the palette is valid and
            // leaves the later entries at the 255 ParsePalette gave them; a longer one is ignored
            // whole.
            if (palette_size_ != 0 && !d.empty() && d.size() <= palette_size_) {
                for (std::size_t i = 0; i < d.size(); ++i)
                    palette_[i][3] = d[i];
            }
            break;
        default:
            break;
        }
    }

    bool StartImage()
    {
        // Depths of 1, 2 and 4 are stored at 8 bits; 16 stays 16.
        depth_ = header_.bit_depth == 16 ? 16 : 8;
        try {
            image_ = Image(int32_t(header_.width), int32_t(header_.height), depth_);
        } catch (const std::exception &) {
            // The reason is set directly because it is built at run time, while Fail takes a C
            // string.
            why_ = "image too large (" + std::to_string(header_.width) + " x " +
                   std::to_string(header_.height) + ")";
            stop_ = Stop::NoMemory;
            return false;
        }
        // zs_ starts zeroed, which tells zlib to use its own allocator and that no input is
        // waiting.
        if (inflateInit(&zs_) != Z_OK)
            return Fail(Stop::NoMemory, "out of memory");
        inflating_ = true;
        if (header_.interlace)
            return EnterPass(0);
        // Minus one marks a plain image; CurrentPass and Row both test for it.
        pass_ = -1;
        return SetUpPass();
    }

    const Pass &CurrentPass() const { return pass_ < 0 ? kWhole : kAdam7[pass_]; }

    // Enters the first Adam7 pass from `from` on that has pixels; a small
    // image leaves some passes empty.
    bool EnterPass(int from)
    {
        // In a 3 x 3 image pass 0 has a pixel, passes 1 and 2 start at column or row 4 and are
        // skipped, and pass 3 starts at column 2. Empty passes have no bytes in the stream, not
        // even filter bytes, so entering one would put every later row out of step.
        for (pass_ = from; pass_ < 7; ++pass_) {
            const Pass &p = kAdam7[pass_];
            if (header_.width > p.x0 && header_.height > p.y0)
                return SetUpPass();
        }
        // No pass is left with pixels, so the row just finished was the last one.
        done_ = true;
        return true;
    }

    // Inflates into the current row and hands over each full row. After the
    // last row only the end of the stream is looked for: whatever else comes
    // (more data, damage) ends the inflating and is ignored, so a tail of
    // extra data costs no time.
    bool Inflate(const uint8_t *data, uint32_t size)
    {
        if (stream_end_)
            return true;
        // The cast is for zlib builds whose next_in is not const; inflate does not write to its
        // input.
        zs_.next_in = const_cast<Bytef *>(data);
        zs_.avail_in = size;
        while (zs_.avail_in > 0) {
            if (done_) {
                uint8_t sink[64];
                zs_.next_out = sink;
                zs_.avail_out = sizeof sink;
                const int rc = inflate(&zs_, Z_NO_FLUSH);
                // No progress can be made with the input left, so wait for the next piece.
                if (rc == Z_BUF_ERROR)
                    break;
                // Anything but a quiet Z_OK settles it: the end of the stream, an error, or a byte
                // written to the scratch buffer, which means surplus data. A Z_OK without output
                // only used up input, such as part of the checksum, and the loop goes on.
                if (rc != Z_OK || zs_.avail_out != sizeof sink)
                    stream_end_ = true;
                if (stream_end_)
                    return true;
                continue;
            }
            // The output room is exactly the rest of the row, so one call cannot run into the
            // next. filled_ lasts between calls, which lets a row span pieces and IDAT chunks. The
            // pointer is taken afresh each time because Row swaps the buffers.
            zs_.next_out = current_.data() + filled_;
            zs_.avail_out = uInt(current_.size() - filled_);
            const uInt before = zs_.avail_out;
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            // Z_BUF_ERROR only means that no progress was possible, so it is not damage. A request
            // for a preset dictionary does fail here. zlib may leave msg null, hence the fallback
            // text.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return Fail(Stop::Corrupt, zs_.msg ? zs_.msg : "invalid compressed data");
            filled_ += before - zs_.avail_out;
            // Handled before the stream-end test, because the call that ends the stream can also
            // complete the last row.
            if (filled_ == current_.size() && !Row())
                return false;
            if (rc == Z_STREAM_END) {
                stream_end_ = true;
                return true;
            }
            if (rc == Z_BUF_ERROR)
                break;  // no progress possible
        }
        return true;
    }

    // The order matters: Emit needs the unfiltered bytes, and the swap must come after it so that
    // this row becomes the one above for the next Unfilter. The swap exchanges buffers without
    // copying.
    bool Row()
    {
        if (!Unfilter())
            return false;
        Emit();
        std::swap(current_, previous_);
        filled_ = 0;
        if (++row_ == pass_h_) {
            // Pass 6 is the last of the seven, and a plain image has just one.
            if (pass_ < 0 || pass_ == 6) {
                done_ = true;
                return true;
            }
            return EnterPass(pass_ + 1);
        }
        return true;
    }

    bool SetUpPass()
    {
        const Pass &p = CurrentPass();
        // Rounds up to count the columns of the pass. For width 10 and pass 5 (x0 1, dx 2) it is
        // (10 - 1 + 1) / 2 = 5: columns 1, 3, 5, 7, 9. The unsigned subtraction needs x0 below the
        // width, which EnterPass checks.
        pass_w_ = (header_.width - p.x0 + p.dx - 1) / p.dx;
        pass_h_ = (header_.height - p.y0 + p.dy - 1) / p.dy;
        // 64 bits are needed: a width near 2^31 at 64 bits per pixel overflows 32. The row is then
        // padded to whole bytes, so 10 pixels at 1 bit take 2.
        const uint64_t bits = uint64_t(pass_w_) * uint64_t(channels_) * uint64_t(header_.bit_depth);
        row_bytes_ = std::size_t((bits + 7) / 8);
        // How far back the filters look for the left neighbour. It is 3 for 8-bit RGB; at 4-bit
        // grey the division gives 0 and the filters work on the byte before, so 1.
        bpp_ = std::max<std::size_t>(1, std::size_t(channels_ * header_.bit_depth / 8));
        try {
            // The extra byte is the filter type. previous_ must be zeroed again for each pass,
            // because its first row is filtered against zeros and not against the last row of the
            // pass before.
            current_.assign(row_bytes_ + 1, 0);
            previous_.assign(row_bytes_ + 1, 0);
        } catch (const std::bad_alloc &) {
            return Fail(Stop::NoMemory, "out of memory");
        }
        filled_ = 0;
        row_ = 0;
        return true;
    }

    // current_[0] is the filter type; previous_ holds the row above,
    // unfiltered (zeros for a pass's first row).
    bool Unfilter()
    {
        // Works in place from left to right, so cur[i - bpp] already holds its final value when it
        // is used. All sums are taken modulo 256.
        uint8_t *cur = current_.data() + 1;
        const uint8_t *up = previous_.data() + 1;
        const std::size_t n = row_bytes_, bpp = bpp_;
        switch (current_[0]) {
        case 0:
            break;
        // Starts at bpp: the first pixel has no left neighbour and stays as stored.
        case 1:
            for (std::size_t i = bpp; i < n; ++i)
                cur[i] = uint8_t(cur[i] + cur[i - bpp]);
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i)
                cur[i] = uint8_t(cur[i] + up[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < n; ++i) {
                // The sum is kept wider than a byte so that its carry survives the halving: 200
                // and 101 give 301 >> 1 = 150.
                const unsigned left = i >= bpp ? cur[i - bpp] : 0u;
                cur[i] = uint8_t(cur[i] + ((left + up[i]) >> 1));
            }
            break;
        case 4:
            for (std::size_t i = 0; i < n; ++i) {
                const uint8_t left = i >= bpp ? cur[i - bpp] : 0;
                const uint8_t corner = i >= bpp ? up[i - bpp] : 0;
                cur[i] = uint8_t(cur[i] + Paeth(left, up[i], corner));
            }
            break;
        default:
            return Fail(Stop::Corrupt, "bad filter type");
        }
        return true;
    }

    // Channel k of pixel i of the unfiltered row, at the file's bit depth.
    uint32_t Sample(const uint8_t *row, std::size_t i, int k) const
    {
        const std::size_t index = i * std::size_t(channels_) + std::size_t(k);
        switch (header_.bit_depth) {
        case 16:
            return uint32_t(row[2 * index]) << 8 | row[2 * index + 1];
        case 8:
            return row[index];
        default: {
            // Packed samples start at the high bits of a byte. At depth 2, index 5 begins at bit
            // 10: byte 1, shift 6 - 2 = 4, mask 3.
            const std::size_t bit = index * std::size_t(header_.bit_depth);
            const unsigned shift = unsigned(8 - header_.bit_depth) - unsigned(bit % 8);
            return (row[bit / 8] >> shift) & ((1u << header_.bit_depth) - 1u);
        }
        }
    }

    // Writes straight R, G, B, A bytes into the image's storage, the layout
    // PremultiplyStraightRgba expects. In an interlaced image the pixels of a row are spread dx
    // columns apart, and later passes fill the gaps.
    void Emit()
    {
        const uint8_t *row = current_.data() + 1;
        const Pass &p = CurrentPass();
        const uint32_t y = p.y0 + row_ * p.dy;
        auto *out = static_cast<uint8_t *>(image_.buffer().data) +
                    std::size_t(y) * std::size_t(image_.buffer().row_bytes);
        const int b = header_.bit_depth;
        const uint32_t max = (1u << b) - 1u;
        // Low-depth grey is widened to 8 bits by replication (v * 255 / max).
        const uint32_t widen = b < 8 ? 255u / max : 1u;
        for (uint32_t i = 0; i < pass_w_; ++i) {
            const uint32_t x = p.x0 + i * p.dx;
            // Opaque black is the starting value; a palette index past the end keeps it.
            uint32_t rgba[4] = {0, 0, 0, depth_ == 16 ? 65535u : 255u};
            switch (header_.colour_type) {
            case 0: {
                const uint32_t g = Sample(row, i, 0);
                // At depth 2 the factor is 255 / 3 = 85, so grey 2 becomes 170. From 8 bits up it
                // is 1.
                rgba[0] = rgba[1] = rgba[2] = g * widen;
                // tRNS stores 16 bits at any depth, so only the bits the depth has are compared:
                // at depth 2 a stored 6 matches grey 2.
                if (has_trns_ && g == (trns_[0] & max))
                    rgba[3] = 0;
                break;
            }
            case 2:
                for (int k = 0; k < 3; ++k)
                    rgba[k] = Sample(row, i, k);
                if (has_trns_ && rgba[0] == (trns_[0] & max) && rgba[1] == (trns_[1] & max) &&
                    rgba[2] == (trns_[2] & max))
                    rgba[3] = 0;
                break;
            case 3: {
                const uint32_t index = Sample(row, i, 0);
                if (index < palette_size_) {
                    for (int k = 0; k < 4; ++k)
                        rgba[k] = palette_[index][std::size_t(k)];
                }
                break;
            }
            case 4: {
                const uint32_t g = Sample(row, i, 0);
                rgba[0] = rgba[1] = rgba[2] = g;
                rgba[3] = Sample(row, i, 1);
                break;
            }
            default:
                for (int k = 0; k < 4; ++k)
                    rgba[k] = Sample(row, i, k);
                break;
            }
            // 16-bit samples go out high byte first, whatever the byte order of the machine.
            if (depth_ == 16) {
                uint8_t *q = out + std::size_t(x) * 8;
                for (int k = 0; k < 4; ++k) {
                    q[2 * k] = uint8_t(rgba[k] >> 8);
                    q[2 * k + 1] = uint8_t(rgba[k]);
                }
            } else {
                uint8_t *q = out + std::size_t(x) * 4;
                for (int k = 0; k < 4; ++k)
                    q[k] = uint8_t(rgba[k]);
            }
        }
    }

    std::FILE *file_;
    // A reference, so the name must outlive the Reader; ReadRgba keeps the Reader within its own
    // call.
    const std::string &name_;
    uint64_t budget_;
    Stop stop_ = Stop::None;
    std::string why_;
    Failure refused_;

    png_files::Header header_;
    int channels_ = 1;
    int depth_ = 8;
    std::array<std::array<uint8_t, 4>, 256> palette_{};  // unset entries: opaque black
    std::size_t palette_size_ = 0;
    uint16_t trns_[3] = {};
    bool has_trns_ = false;
    ColorInfo color_;

    Image image_;
    z_stream zs_{};
    bool inflating_ = false;
    // stream_end_ says that further input is to be ignored, done_ that every row was emitted.
    // Either can come first: a short stream ends without done_, and surplus data can follow it.
    bool stream_end_ = false;
    bool done_ = false;
    int pass_ = -1;
    uint32_t pass_w_ = 0, pass_h_ = 0, row_ = 0;
    // filled_ counts the filter byte too, so a full row is row_bytes_ + 1.
    std::size_t row_bytes_ = 0, bpp_ = 1, filled_ = 0;
    std::vector<uint8_t> current_, previous_;
};

// Writes one PNG in file order: signature, IHDR, colour and offset chunks, IDAT, IEND. The first
// step that fails stores its reason in failure_ and stops the rest, which leaves a partial file
// behind for the caller to deal with.
class Writer {
public:
    explicit Writer(std::FILE *file) : file_(file) {}
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    bool Run(int32_t width, int32_t height, int depth, int channels,
             const png_files::RowSource &rows, const png_files::PngWriteOptions &options,
             const ColorInfo *color, int32_t offset_x, int32_t offset_y, Failure *failure)
    {
        if (!Write(width, height, depth, channels, rows, options, color, offset_x, offset_y)) {
            *failure = failure_;
            return false;
        }
        return true;
    }

private:
    bool Fail(const std::string &why) { return SetFailure(&failure_, FailureKind::Output, why); }

    bool Put(const uint8_t *data, std::size_t size)
    {
        if (std::fwrite(data, 1, size, file_) == size)
            return true;
        return Fail(std::strerror(errno));
    }

    bool Chunk(const char *type, const uint8_t *data, uint32_t size)
    {
        uint8_t head[8];
        PutBe32(head, size);
        std::memcpy(head + 4, type, 4);
        // Starts after the length field, which the CRC leaves out.
        uLong crc = crc32(0L, head + 4, 4);
        // IEND passes a null pointer, and crc32 answers null with its initial value, which would
        // throw away the CRC of the type.
        if (size > 0)
            crc = crc32(crc, data, size);
        uint8_t tail[4];
        PutBe32(tail, uint32_t(crc));
        return Put(head, 8) && (size == 0 || Put(data, size)) && Put(tail, 4);
    }

    // The image data, deflated in strips on several threads, as IDAT
    // chunks of up to 1 MiB.
    bool WriteImageData(int32_t height, std::size_t bpp, const png_files::RowSource &rows,
                        std::size_t row_bytes, const png_files::PngWriteOptions &options)
    {
        std::vector<uint8_t> stream;
        // The whole compressed stream is held in memory before the first IDAT is written. A
        // failure in there goes directly into failure_.
        if (!png_files::DeflateImageData(rows, row_bytes, height, bpp, options, &stream, &failure_))
            return false;
        constexpr std::size_t kChunk = std::size_t{1} << 20;
        for (std::size_t at = 0; at < stream.size(); at += kChunk) {
            // A stream of 2.5 MiB becomes chunks of 1, 1 and 0.5 MiB. The cut can fall anywhere,
            // since readers join the IDAT data into one stream.
            const std::size_t size = std::min(kChunk, stream.size() - at);
            if (!Chunk("IDAT", stream.data() + at, uint32_t(size)))
                return false;
        }
        return true;
    }

    bool Write(int32_t width, int32_t height, int depth, int channels,
               const png_files::RowSource &rows, const png_files::PngWriteOptions &options,
               const ColorInfo *color, int32_t offset_x, int32_t offset_y)
    {
        // Checked before the first byte is written, and before the casts below, which would turn a
        // negative size into a huge one.
        if (width <= 0 || height <= 0 || (depth != 8 && depth != 16) ||
            (channels != 3 && channels != 4))
            return Fail("nothing to write");
        const std::size_t bpp = std::size_t(channels) * std::size_t(depth / 8);
        const std::size_t row_bytes = std::size_t(width) * bpp;

        if (!Put(kSignature, 8))
            return false;
        uint8_t ihdr[13];
        PutBe32(ihdr, uint32_t(width));
        PutBe32(ihdr + 4, uint32_t(height));
        ihdr[8] = uint8_t(depth);
        ihdr[9] = channels == 4 ? 6 : 2;  // RGBA or RGB
        // Compression and filter method 0, not interlaced.
        ihdr[10] = ihdr[11] = ihdr[12] = 0;
        if (!Chunk("IHDR", ihdr, 13))
            return false;
        png_files::ColorChunks colour;
        png_files::ColorChunksFor(color, depth, channels, &colour);
        png_files::AddOffsetChunk(offset_x, offset_y, &colour);
        // These must come before IDAT; our own Reader ignores colour chunks after it.
        for (const png_files::ColorChunk &c : colour.chunks)
            if (!Chunk(c.type, c.data, c.size))
                return false;
        if (!WriteImageData(height, bpp, rows, row_bytes, options))
            return false;
        return Chunk("IEND", nullptr, 0);
    }

    std::FILE *file_;
    Failure failure_;
};

}  // namespace

bool ReadRgba(std::FILE *file, const std::string &name, Image *raw, Failure *failure)
{
    return ReadRgba(file, name, raw, failure, DefaultMemoryBudget());
}

bool ReadRgba(std::FILE *file, const std::string &name, Image *raw, Failure *failure,
              uint64_t budget)
{
    // Catches what the inner handlers do not, such as a chunk's data vector growing. The Reader is
    // destroyed on the way out and frees its zlib state.
    try {
        Reader reader(file, name, budget);
        return reader.Run(raw, failure);
    } catch (const std::bad_alloc &) {
        return SetFailure(failure, FailureKind::Input, name + ": out of memory");
    }
}

bool WriteRgba(std::FILE *file, int32_t width, int32_t height, int depth, int channels,
               const std::vector<uint8_t> &rgba, const png_files::PngWriteOptions &options,
               const ColorInfo *color, int32_t offset_x, int32_t offset_y, Failure *failure)
{
    // The function pointer type selects the overload that takes a RowSource; the bare name would
    // be ambiguous as an argument.
    const png_files::RowsWriter rows_writer = WriteRgba;
    return png_files::WriteWholeImage(rows_writer, file, width, height, depth, channels, rgba,
                                      options, color, offset_x, offset_y, failure);
}

bool WriteRgba(std::FILE *file, int32_t width, int32_t height, int depth, int channels,
               const png_files::RowSource &rows, const png_files::PngWriteOptions &options,
               const ColorInfo *color, int32_t offset_x, int32_t offset_y, Failure *failure)
{
    try {
        Writer writer(file);
        return writer.Run(width, height, depth, channels, rows, options, color, offset_x, offset_y,
                          failure);
    } catch (const std::bad_alloc &) {
        return SetFailure(failure, FailureKind::Output, "out of memory");
    }
}

}  // namespace minihost::zlib_codec
