// The rest of our zlib subset: checksums, and deflating into stored
// blocks (the browser's CompressionStream deflates what we write).
#include "zlib.h"
#include "zlib_parts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace ondula_zlib {

constexpr uint32_t kAdlerBase = 65521;

// Continues from an earlier result, so data may come in pieces; a new stream starts from 1. For
// the single byte 0x61, a becomes 98 and b becomes 98, giving 0x00620062.
uint32_t Adler32(uint32_t adler, const Bytef *data, std::size_t size)
{
    uint32_t a = adler & 0xFFFFu, b = adler >> 16;
    while (size > 0) {
        // 5552 bytes is the most that cannot overflow 32 bits before the
        // sums are reduced.
        const std::size_t n = std::min<std::size_t>(size, 5552);
        for (std::size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        a %= kAdlerBase;
        b %= kAdlerBase;
        data += n;
        size -= n;
    }
    return b << 16 | a;
}

}  // namespace ondula_zlib

namespace {

using ondula_zlib::Adler32;
// The most that a stored block's 16-bit length field can hold.
constexpr std::size_t kMaxStored = 65535;

const std::array<uint32_t, 256> &CrcTable()
{
    // Built on the first call and shared afterwards. The mask in the inner loop is all ones when
    // the low bit is set and zero otherwise, which replaces a branch. Entry 128 shifts down to 1
    // in seven rounds, and the eighth makes it 0xEDB88320.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[n] = c;
        }
        return t;
    }();
    return table;
}

}  // namespace

// Where a stream stands between calls.
struct StoredStreamState {
    bool deflating = false;
    bool raw = false;  // no header, no checksum
    uint32_t adler = 1;
    std::vector<uint8_t> pending;  // deflate: written, not yet handed out
    // Index in pending of the first byte not yet handed out.
    std::size_t pending_at = 0;
    // Set once the final block and trailer are queued, though they may still wait in pending.
    bool finished = false;
};

uLong crc32(uLong crc, const Bytef *data, uInt size)
{
    // A null pointer yields 0, the value a new checksum starts from.
    if (data == nullptr)
        return 0;
    const auto &table = CrcTable();
    // Undoes the inversion of the previous call's result, so checksumming data in pieces equals
    // doing it in one go.
    uint32_t c = static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
    for (uInt i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uLong adler32(uLong adler, const Bytef *data, uInt size)
{
    if (data == nullptr)
        return 1;
    return Adler32(static_cast<uint32_t>(adler), data, size);
}

uLong adler32_combine(uLong adler1, uLong adler2, z_off_t size2)
{
    if (size2 < 0)
        return 0xFFFFFFFFu;
    // The second piece's sums started from a = 1; from adler1's a instead,
    // each of its a grows by a1 - 1, and b by that for each of its bytes.
    constexpr uint64_t base = ondula_zlib::kAdlerBase;
    const uint64_t a1 = adler1 & 0xFFFFu, b1 = (adler1 >> 16) & 0xFFFFu;
    const uint64_t a2 = adler2 & 0xFFFFu, b2 = (adler2 >> 16) & 0xFFFFu;
    const uint64_t size = static_cast<uint64_t>(size2) % base;
    const uint64_t a = (a1 + a2 + base - 1) % base;
    const uint64_t b = (b1 + b2 + size * ((a1 + base - 1) % base)) % base;
    return static_cast<uLong>(b << 16 | a);
}

int deflateInit(z_stream *stream, int level)
{
    return deflateInit2(stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
}

int deflateInit2(z_stream *stream, int, int method, int window_bits, int memory_level, int strategy)
{
    stream->state = nullptr;
    stream->msg = nullptr;
    if (method != Z_DEFLATED || window_bits == 0 || window_bits < -15 || window_bits > 15 ||
        memory_level < 1 || memory_level > 9 || strategy != Z_DEFAULT_STRATEGY)
        return Z_STREAM_ERROR;
    stream->state = new (std::nothrow) StoredStreamState;
    if (stream->state == nullptr)
        return Z_MEM_ERROR;
    stream->state->deflating = true;
    stream->state->raw = window_bits < 0;
    if (!stream->state->raw)
        stream->state->pending = {0x78, 0x01};  // deflate, 32K window, no dictionary
    return Z_OK;
}

int deflateSetDictionary(z_stream *stream, const Bytef *, uInt)
{
    const StoredStreamState *s = stream->state;
    return s != nullptr && s->deflating && s->raw ? Z_OK : Z_STREAM_ERROR;
}

uLong deflateBound(z_stream *, uLong size)
{
    // Five bytes a stored block of up to 65535, the final empty block, and
    // the header and checksum of a wrapped stream.
    return size + 5 * (size / static_cast<uLong>(kMaxStored) + 1) + 5 + 6;
}

int deflateEnd(z_stream *stream)
{
    delete stream->state;
    stream->state = nullptr;
    return Z_OK;
}

int deflate(z_stream *stream, int flush)
{
    StoredStreamState *s = stream->state;
    if (s == nullptr || !s->deflating)
        return Z_STREAM_ERROR;
    // Everything given goes into pending at once, as non-final stored
    // blocks; the caller's buffer takes as much as it holds.
    const auto block = [s](const Bytef *data, std::size_t size, bool final) {
        const auto len = static_cast<uint32_t>(size);
        const uint32_t inverse = ~len & 0xFFFFu;
        const uint8_t head[5] = {uint8_t(final ? 1 : 0), uint8_t(len & 0xFFu), uint8_t(len >> 8),
                                 uint8_t(inverse & 0xFFu), uint8_t(inverse >> 8)};
        s->pending.insert(s->pending.end(), head, head + 5);
        if (size > 0)
            s->pending.insert(s->pending.end(), data, data + size);
    };
    while (stream->avail_in > 0 && !s->finished) {
        const std::size_t n = std::min<std::size_t>(stream->avail_in, kMaxStored);
        s->adler = Adler32(s->adler, stream->next_in, n);
        block(stream->next_in, n, false);
        stream->next_in += n;
        stream->avail_in -= static_cast<uInt>(n);
    }
    // A sync flush needs nothing more: stored blocks end on a byte.
    if (flush == Z_FINISH && !s->finished) {
        block(nullptr, 0, true);
        if (!s->raw) {
            const uint32_t a = s->adler;
            const uint8_t trailer[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8),
                                        uint8_t(a)};
            s->pending.insert(s->pending.end(), trailer, trailer + 4);
        }
        s->finished = true;
    }
    const std::size_t n =
        std::min<std::size_t>(stream->avail_out, s->pending.size() - s->pending_at);
    std::memcpy(stream->next_out, s->pending.data() + s->pending_at, n);
    stream->next_out += n;
    stream->avail_out -= static_cast<uInt>(n);
    s->pending_at += n;
    if (s->pending_at == s->pending.size()) {
        s->pending.clear();
        s->pending_at = 0;
        if (s->finished)
            return Z_STREAM_END;
    }
    return Z_OK;
}
