/*
 * Provides the part of zlib's interface defined here for streams made of stored blocks, so data is
 * framed and checksummed but never compressed. Inflating is a step machine that can stop at any
 * byte when a buffer runs out and resume on the next call. Deflating frames its input into a queue
 * and hands that out as the caller's buffer allows. Both keep their place in a StoredStreamState,
 * which the matching init call creates and the end call frees.
 */
#include "zlib.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The largest prime below 65536, the modulus of Adler-32.
constexpr uint32_t kAdlerBase = 65521;
// The most that a stored block's 16-bit length field can hold.
constexpr std::size_t kMaxStored = 65535;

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
    // Inflating goes Header, Block, Length, Copy, then back to Block until the final block leads
    // to Trailer and Done.
    enum class Step { Header, Block, Length, Copy, Trailer, Done } step = Step::Header;
    // Tells which init call made the state; inflate and deflate each refuse the other's.
    bool deflating = false;
    uint8_t field[4] = {};   // bytes of the header, length or trailer read so far
    // Must return to 0 before another field is read, or collect would take the old bytes for the
    // new field.
    int field_used = 0;
    bool final_block = false;
    uint32_t left = 0;       // bytes of the current stored block still to copy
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

// Allocation failure comes back as a code and not as an exception. The old state pointer is
// overwritten, so a stream in use needs inflateEnd first.
int inflateInit(z_stream *stream)
{
    stream->state = new (std::nothrow) StoredStreamState;
    stream->msg = nullptr;
    return stream->state != nullptr ? Z_OK : Z_MEM_ERROR;
}

int inflateEnd(z_stream *stream)
{
    delete stream->state;
    stream->state = nullptr;
    return Z_OK;
}

// Runs until a buffer gives out, the stream ends or the data is wrong. Z_OK means that something
// moved, Z_BUF_ERROR that nothing could. After a data error the step and its field stay put, so
// another call reports the same error.
int inflate(z_stream *stream, int)
{
    StoredStreamState *s = stream->state;
    if (s == nullptr || s->deflating)
        return Z_STREAM_ERROR;
    using Step = StoredStreamState::Step;
    bool progress = false;
    const auto fail = [stream](const char *why) {
        stream->msg = why;
        return Z_DATA_ERROR;
    };
    // Collects `size` bytes of a fixed field; true once it is complete.
    const auto collect = [&](int size) {
        while (s->field_used < size && stream->avail_in > 0) {
            s->field[s->field_used++] = *stream->next_in++;
            --stream->avail_in;
            progress = true;
        }
        return s->field_used == size;
    };
    for (;;) {
        switch (s->step) {
        case Step::Header:
            if (!collect(2))
                return progress ? Z_OK : Z_BUF_ERROR;
            // The low four bits name the method, 8 for deflate, and both bytes read as one number
            // must divide by 31: 0x78 0x01 is 30721, or 31 * 991.
            if ((s->field[0] & 0x0F) != 8 || (s->field[0] * 256 + s->field[1]) % 31 != 0)
                return fail("incorrect header check");
            if ((s->field[1] & 0x20) != 0)
                return fail("need dictionary");
            s->field_used = 0;
            s->step = Step::Block;
            break;
        case Step::Block:
            if (!collect(1))
                return progress ? Z_OK : Z_BUF_ERROR;
            // Stored blocks only, which start on a byte: the final bit and
            // type 0, then padding to the byte's end.
            if ((s->field[0] & 0x06) != 0)
                return fail("compressed block in data the page did not inflate");
            s->final_block = (s->field[0] & 1) != 0;
            s->field_used = 0;
            s->step = Step::Length;
            break;
        case Step::Length: {
            if (!collect(4))
                return progress ? Z_OK : Z_BUF_ERROR;
            const uint32_t len = s->field[0] | uint32_t(s->field[1]) << 8;
            const uint32_t nlen = s->field[2] | uint32_t(s->field[3]) << 8;
            // The second length is the first with its bits inverted.
            if ((len ^ 0xFFFFu) != nlen)
                return fail("invalid stored block lengths");
            s->left = len;
            s->field_used = 0;
            s->step = Step::Copy;
            break;
        }
        case Step::Copy: {
            // An empty block has nothing left to copy and passes straight on, even with no room
            // for output.
            const uInt n = std::min({stream->avail_in, stream->avail_out, uInt(s->left)});
            if (n > 0) {
                std::memcpy(stream->next_out, stream->next_in, n);
                // Has to run before next_out moves, as it reads the bytes just copied there.
                s->adler = Adler32(s->adler, stream->next_out, n);
                stream->next_in += n;
                stream->avail_in -= n;
                stream->next_out += n;
                stream->avail_out -= n;
                s->left -= n;
                progress = true;
            }
            if (s->left > 0)
                return progress ? Z_OK : Z_BUF_ERROR;
            s->step = s->final_block ? Step::Trailer : Step::Block;
            break;
        }
        case Step::Trailer: {
            if (!collect(4))
                return progress ? Z_OK : Z_BUF_ERROR;
            // High byte first, unlike the block lengths.
            const uint32_t stored = uint32_t(s->field[0]) << 24 | uint32_t(s->field[1]) << 16 |
                                    uint32_t(s->field[2]) << 8 | s->field[3];
            if (stored != s->adler)
                return fail("incorrect data check");
            s->step = Step::Done;
            return Z_STREAM_END;
        }
        case Step::Done:
            return Z_STREAM_END;
        }
    }
}

int deflateInit(z_stream *stream, int)
{
    stream->state = new (std::nothrow) StoredStreamState;
    stream->msg = nullptr;
    if (stream->state == nullptr)
        return Z_MEM_ERROR;
    stream->state->deflating = true;
    // Queued here, so the first deflate call hands it out ahead of any block.
    stream->state->pending = {0x78, 0x01};  // deflate, 32K window, no dictionary
    return Z_OK;
}

int deflateEnd(z_stream *stream)
{
    delete stream->state;
    stream->state = nullptr;
    return Z_OK;
}

// Takes in all the input whatever the room for output, so pending can grow to the size of the
// data. To end a stream, call with Z_FINISH until Z_STREAM_END comes back.
int deflate(z_stream *stream, int flush)
{
    StoredStreamState *s = stream->state;
    if (s == nullptr || !s->deflating)
        return Z_STREAM_ERROR;
    // Everything given goes into pending at once, as non-final stored
    // blocks; the caller's buffer takes as much as it holds.
    const auto block = [s](const Bytef *data, std::size_t size, bool final) {
        // The size must not exceed kMaxStored, or this cast would cut it. A size of 300, 0x012C,
        // gives the non-final head 00 2C 01 D3 FE.
        const auto len = static_cast<uint16_t>(size);
        const uint8_t head[5] = {uint8_t(final ? 1 : 0), uint8_t(len & 0xFFu), uint8_t(len >> 8),
                                 uint8_t(~len & 0xFFu), uint8_t((~len >> 8) & 0xFFu)};
        s->pending.insert(s->pending.end(), head, head + 5);
        if (size > 0)
            s->pending.insert(s->pending.end(), data, data + size);
    };
    while (stream->avail_in > 0 && !s->finished) {
        // 100000 bytes become blocks of 65535 and 34465.
        const std::size_t n = std::min<std::size_t>(stream->avail_in, kMaxStored);
        s->adler = Adler32(s->adler, stream->next_in, n);
        block(stream->next_in, n, false);
        stream->next_in += n;
        stream->avail_in -= static_cast<uInt>(n);
    }
    // The data blocks were all marked non-final, so an empty final one closes the stream. The
    // finished flag keeps repeated Z_FINISH calls from adding it twice.
    if (flush == Z_FINISH && !s->finished) {
        block(nullptr, 0, true);
        const uint32_t a = s->adler;
        const uint8_t trailer[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8),
                                    uint8_t(a)};
        s->pending.insert(s->pending.end(), trailer, trailer + 4);
        s->finished = true;
    }
    const std::size_t n = std::min<std::size_t>(stream->avail_out,
                                                s->pending.size() - s->pending_at);
    std::memcpy(stream->next_out, s->pending.data() + s->pending_at, n);
    stream->next_out += n;
    stream->avail_out -= static_cast<uInt>(n);
    s->pending_at += n;
    // The queue is emptied only once all of it is handed out; until then the index alone moves.
    // The end is reported after the last trailer byte has left.
    if (s->pending_at == s->pending.size()) {
        s->pending.clear();
        s->pending_at = 0;
        if (s->finished)
            return Z_STREAM_END;
    }
    return Z_OK;
}
