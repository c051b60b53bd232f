// Inflating zlib streams of every block type (stored, fixed and dynamic
// Huffman codes), for the page's PNG reader: the file's own image data is
// read as the command reads it, with no copy of it in another form. The
// stream is taken in whatever pieces the caller hands over and gives out
// as much as the caller has room for, as zlib's inflate does: all input is
// taken while there is room for output (bits of an unfinished symbol are
// kept here); when the room runs out, the input read ahead of what was
// decoded is handed back, so that what remains of the stream (its check
// value, at least) stays with the caller until the output it makes is out.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "zlib.h"
#include "zlib_parts.h"

namespace {

constexpr uint32_t kWindow = 32768;
// Decoded bytes not yet handed out, at most: a match of 258 past it at most.
constexpr std::size_t kPendingLimit = 16384;
// Input held at once; a dynamic block's header needs well under 400 bytes.
constexpr std::size_t kInputChunk = 4096;
constexpr int kFastBits = 10;

// A canonical Huffman code: counts of each length and the symbols in code
// order, with a table of every code of at most kFastBits bits, read with
// the bits reversed as they arrive.
struct Code {
    uint16_t count[16] = {};
    uint16_t symbol[320] = {};
    // (symbol << 4) | length, or 0 where the code is longer or not used.
    uint16_t fast[1 << kFastBits] = {};
    int symbols = 0;

    // False when the lengths over-subscribe the code, or leave it
    // incomplete where more than one code is in use (zlib refuses both).
    bool Build(const uint8_t *lengths, int n)
    {
        std::fill(std::begin(count), std::end(count), uint16_t{0});
        std::fill(std::begin(fast), std::end(fast), uint16_t{0});
        symbols = n;
        for (int i = 0; i < n; ++i)
            ++count[lengths[i]];
        if (count[0] == n)
            return true;  // no codes at all: a read of one fails
        int left = 1;
        for (int len = 1; len < 16; ++len) {
            left = (left << 1) - count[len];
            if (left < 0)
                return false;
        }
        uint16_t offset[16] = {};
        for (int len = 1; len < 15; ++len)
            offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
        for (int i = 0; i < n; ++i)
            if (lengths[i] != 0)
                symbol[offset[lengths[i]]++] = static_cast<uint16_t>(i);
        // An incomplete code is allowed for a single code of one bit only.
        if (left > 0 && !(n - count[0] == 1 && count[1] == 1))
            return false;
        // The fast table: every code of length <= kFastBits, bit-reversed.
        uint32_t code = 0;
        int index = 0;
        for (int len = 1; len <= 15; ++len) {
            for (int k = 0; k < count[len]; ++k, ++index, ++code) {
                if (len > kFastBits)
                    continue;
                uint32_t reversed = 0;
                for (int b = 0; b < len; ++b)
                    reversed |= ((code >> b) & 1u) << (len - 1 - b);
                const uint16_t entry = static_cast<uint16_t>(symbol[index] << 4 | len);
                for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len)
                    fast[fill] = entry;
            }
            code <<= 1;
        }
        return true;
    }
};

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

}  // namespace

struct InflateState {
    enum class Step { Header, Block, Stored, Codes, Trailer, Done, Failed };
    Step step = Step::Header;
    bool final_block = false;
    uint32_t stored_left = 0;
    Code lengths, distances;

    // Input taken but not yet decoded, read a bit at a time from the least
    // significant end.
    std::vector<uint8_t> in;
    std::size_t at = 0;           // the next byte of `in` to enter the bit buffer
    std::size_t from_caller = 0;  // the last bytes of `in` came from this call's input
    uint64_t bits = 0;
    int count = 0;

    // Decoded bytes: the last kWindow of them stay for matches; those from
    // `given` on wait for the caller's room.
    std::vector<uint8_t> out;
    std::size_t given = 0;
    uint32_t adler = 1;

    struct Mark {
        std::size_t at;
        uint64_t bits;
        int count;
    };
    Mark Save() const { return {at, bits, count}; }
    void Restore(const Mark &m)
    {
        at = m.at;
        bits = m.bits;
        count = m.count;
    }

    void Refill()
    {
        while (count <= 56 && at < in.size()) {
            bits |= uint64_t{in[at++]} << count;
            count += 8;
        }
    }
    bool Need(int n)
    {
        if (count < n)
            Refill();
        return count >= n;
    }
    uint32_t Take(int n)
    {
        const uint32_t v = static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
        bits >>= n;
        count -= n;
        return v;
    }

    // One symbol of `code`: -1 when the input ends inside it, -2 for a code
    // that is not in the table.
    int Decode(const Code &code)
    {
        Refill();
        const uint16_t entry = code.fast[bits & ((1u << kFastBits) - 1)];
        if (entry != 0 && (entry & 15) <= count) {
            Take(entry & 15);
            return entry >> 4;
        }
        // The slow way, a bit at a time: codes longer than the table's.
        int first = 0, index = 0, value = 0;
        for (int len = 1; len <= 15; ++len) {
            if (len > count)
                return -1;
            value |= static_cast<int>((bits >> (len - 1)) & 1u);
            const int n = code.count[len];
            if (value - n < first) {
                Take(len);
                return code.symbol[index + (value - first)];
            }
            index += n;
            first += n;
            first <<= 1;
            value <<= 1;
        }
        return -2;
    }
};

namespace {

void FixedCodes(InflateState *s)
{
    uint8_t lengths[320];
    int i = 0;
    for (; i < 144; ++i)
        lengths[i] = 8;
    for (; i < 256; ++i)
        lengths[i] = 9;
    for (; i < 280; ++i)
        lengths[i] = 7;
    for (; i < 288; ++i)
        lengths[i] = 8;
    s->lengths.Build(lengths, 288);
    for (i = 0; i < 30; ++i)
        lengths[i] = 5;
    s->distances.Build(lengths, 30);
}

enum class Got { Done, More, Bad };

// A dynamic block's code tables, whole or not at all.
Got DynamicCodes(InflateState *s, const char **why)
{
    if (!s->Need(14))
        return Got::More;
    const int nlen = static_cast<int>(s->Take(5)) + 257;
    const int ndist = static_cast<int>(s->Take(5)) + 1;
    const int ncode = static_cast<int>(s->Take(4)) + 4;
    if (nlen > 286 || ndist > 30) {
        *why = "too many length or distance symbols";
        return Got::Bad;
    }
    static constexpr uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
    uint8_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i) {
        if (!s->Need(3))
            return Got::More;
        lengths[order[i]] = static_cast<uint8_t>(s->Take(3));
    }
    Code code_lengths;
    if (!code_lengths.Build(lengths, 19)) {
        *why = "invalid code lengths set";
        return Got::Bad;
    }
    std::memset(lengths, 0, sizeof lengths);
    for (int i = 0; i < nlen + ndist;) {
        const int symbol = s->Decode(code_lengths);
        if (symbol == -1)
            return Got::More;
        if (symbol < 0) {
            *why = "invalid code lengths set";
            return Got::Bad;
        }
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        int repeat = 0;
        uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0) {
                *why = "invalid bit length repeat";
                return Got::Bad;
            }
            if (!s->Need(2))
                return Got::More;
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(s->Take(2));
        } else if (symbol == 17) {
            if (!s->Need(3))
                return Got::More;
            repeat = 3 + static_cast<int>(s->Take(3));
        } else {
            if (!s->Need(7))
                return Got::More;
            repeat = 11 + static_cast<int>(s->Take(7));
        }
        if (i + repeat > nlen + ndist) {
            *why = "invalid bit length repeat";
            return Got::Bad;
        }
        while (repeat-- > 0)
            lengths[i++] = value;
    }
    if (lengths[256] == 0) {
        *why = "invalid code -- missing end-of-block";
        return Got::Bad;
    }
    if (!s->lengths.Build(lengths, nlen)) {
        *why = "invalid literal/lengths set";
        return Got::Bad;
    }
    if (!s->distances.Build(lengths + nlen, ndist)) {
        *why = "invalid distances set";
        return Got::Bad;
    }
    return Got::Done;
}

// Symbols of the current block until it ends, the input ends or enough
// waits for the caller, written from out[*end] on (the caller made room
// for kPendingLimit and one match more). Done: the block's end was read.
Got SymbolsInto(InflateState *s, uint8_t *out, std::size_t *end, const char **why)
{
    std::size_t at = *end;
    Got got = Got::More;
    while (at - s->given < kPendingLimit) {
        const InflateState::Mark mark = s->Save();
        const int symbol = s->Decode(s->lengths);
        if (symbol == -1) {
            s->Restore(mark);
            break;
        }
        if (symbol < 0) {
            *why = "invalid literal/length code";
            got = Got::Bad;
            break;
        }
        if (symbol < 256) {
            out[at++] = static_cast<uint8_t>(symbol);
            continue;
        }
        if (symbol == 256) {
            got = Got::Done;
            break;
        }
        if (symbol > 285) {
            *why = "invalid literal/length code";
            got = Got::Bad;
            break;
        }
        const int li = symbol - 257;
        if (!s->Need(kLengthExtra[li])) {
            s->Restore(mark);
            break;
        }
        const uint32_t length = kLengthBase[li] + s->Take(kLengthExtra[li]);
        const int di = s->Decode(s->distances);
        if (di == -1) {
            s->Restore(mark);
            break;
        }
        if (di < 0 || di > 29) {
            *why = "invalid distance code";
            got = Got::Bad;
            break;
        }
        if (!s->Need(kDistExtra[di])) {
            s->Restore(mark);
            break;
        }
        const uint32_t distance = kDistBase[di] + s->Take(kDistExtra[di]);
        if (distance > at) {
            *why = "invalid distance too far back";
            got = Got::Bad;
            break;
        }
        // A match may overlap what it writes: then byte by byte, or a run
        // of one byte.
        uint8_t *to = out + at;
        const uint8_t *from = to - distance;
        if (distance >= length)
            std::memcpy(to, from, length);
        else if (distance == 1)
            std::memset(to, *from, length);
        else
            for (uint32_t k = 0; k < length; ++k)
                to[k] = from[k];
        at += length;
    }
    *end = at;
    return got;
}

Got Symbols(InflateState *s, const char **why)
{
    std::size_t end = s->out.size();
    s->out.resize(end + kPendingLimit + 258);
    const Got got = SymbolsInto(s, s->out.data(), &end, why);
    s->out.resize(end);
    return got;
}

}  // namespace

int inflateInit(z_stream *stream)
{
    stream->state = nullptr;
    stream->inflater = new (std::nothrow) InflateState;
    stream->msg = nullptr;
    return stream->inflater != nullptr ? Z_OK : Z_MEM_ERROR;
}

int inflateEnd(z_stream *stream)
{
    delete stream->inflater;
    stream->inflater = nullptr;
    return Z_OK;
}

int inflate(z_stream *stream, int)
{
    InflateState *s = stream->inflater;
    if (s == nullptr)
        return Z_STREAM_ERROR;
    using Step = InflateState::Step;
    if (s->step == Step::Failed)
        return Z_DATA_ERROR;
    bool progress = false;
    const char *why = nullptr;
    s->from_caller = 0;
    // Whole bytes read ahead of what was decoded go back to the caller's
    // input, the newest first, as far as they came from it.
    const auto give_back = [&] {
        const std::size_t ahead = (s->in.size() - s->at) + std::size_t(s->count / 8);
        const std::size_t k = std::min(ahead, s->from_caller);
        const std::size_t tail = std::min(k, s->in.size() - s->at);
        s->in.resize(s->in.size() - tail);
        const int rest = static_cast<int>(k - tail);
        s->count -= 8 * rest;
        s->bits &= s->count >= 64 ? ~uint64_t{0} : (uint64_t{1} << s->count) - 1;
        stream->next_in -= k;
        stream->avail_in += static_cast<uInt>(k);
        s->from_caller -= k;
    };
    const auto fail = [&](const char *text) {
        stream->msg = text;
        s->step = Step::Failed;
        return Z_DATA_ERROR;
    };
    for (;;) {
        // What waits goes out first, as far as the caller has room.
        if (s->given < s->out.size()) {
            const std::size_t n =
                std::min<std::size_t>(stream->avail_out, s->out.size() - s->given);
            if (n > 0) {
                std::memcpy(stream->next_out, s->out.data() + s->given, n);
                s->adler = ondula_zlib::Adler32(s->adler, stream->next_out, n);
                stream->next_out += n;
                stream->avail_out -= static_cast<uInt>(n);
                s->given += n;
                progress = true;
            }
            if (s->given < s->out.size()) {
                give_back();
                return Z_OK;  // no room for more
            }
        }
        // The window keeps the last 32 KiB handed out.
        if (s->out.size() > 4 * kWindow) {
            const std::size_t drop = s->out.size() - kWindow;
            s->out.erase(s->out.begin(), s->out.begin() + static_cast<std::ptrdiff_t>(drop));
            s->given -= drop;
        }
        if (s->step == Step::Done)
            return Z_STREAM_END;
        // Input in, a piece at a time, what was decoded dropped.
        if (s->at > 0) {
            s->in.erase(s->in.begin(), s->in.begin() + static_cast<std::ptrdiff_t>(s->at));
            s->at = 0;
        }
        if (s->in.size() < kInputChunk && stream->avail_in > 0) {
            const uInt n = std::min<uInt>(stream->avail_in, uInt(kInputChunk - s->in.size()));
            s->in.insert(s->in.end(), stream->next_in, stream->next_in + n);
            stream->next_in += n;
            stream->avail_in -= n;
            s->from_caller += n;
            progress = true;
        }
        const std::size_t before = s->out.size();
        const InflateState::Mark mark = s->Save();
        Got got = Got::Done;
        switch (s->step) {
        case Step::Header: {
            if (!s->Need(16)) {
                got = Got::More;
                break;
            }
            const uint32_t cmf = s->Take(8), flg = s->Take(8);
            if ((cmf * 256 + flg) % 31 != 0)
                return fail("incorrect header check");
            if ((cmf & 15) != 8)
                return fail("unknown compression method");
            if ((cmf >> 4) + 8 > 15)
                return fail("invalid window size");
            if ((flg & 0x20) != 0)
                return fail("need dictionary");
            s->step = Step::Block;
            break;
        }
        case Step::Block: {
            if (!s->Need(3)) {
                got = Got::More;
                break;
            }
            s->final_block = s->Take(1) != 0;
            const uint32_t type = s->Take(2);
            if (type == 0) {
                s->Take(s->count & 7);  // to the byte's end
                if (!s->Need(32)) {
                    got = Got::More;
                    break;
                }
                const uint32_t len = s->Take(16), nlen = s->Take(16);
                if ((len ^ 0xFFFFu) != nlen)
                    return fail("invalid stored block lengths");
                s->stored_left = len;
                s->step = Step::Stored;
            } else if (type == 1) {
                FixedCodes(s);
                s->step = Step::Codes;
            } else if (type == 2) {
                got = DynamicCodes(s, &why);
                if (got == Got::Bad)
                    return fail(why);
                if (got == Got::Done)
                    s->step = Step::Codes;
            } else {
                return fail("invalid block type");
            }
            break;
        }
        case Step::Stored:
            while (s->stored_left > 0 && s->out.size() - s->given < kPendingLimit) {
                const std::size_t room = kPendingLimit - (s->out.size() - s->given);
                if (s->count >= 8) {  // whole bytes only, once aligned
                    s->out.push_back(static_cast<uint8_t>(s->Take(8)));
                    --s->stored_left;
                    continue;
                }
                // Then straight from what is held, and from the caller's input.
                std::size_t n = std::min<std::size_t>({s->stored_left, s->in.size() - s->at, room});
                if (n > 0) {
                    s->out.insert(s->out.end(), s->in.begin() + static_cast<std::ptrdiff_t>(s->at),
                                  s->in.begin() + static_cast<std::ptrdiff_t>(s->at + n));
                    s->at += n;
                } else {
                    n = std::min<std::size_t>({s->stored_left, stream->avail_in, room});
                    if (n == 0) {
                        got = Got::More;
                        break;
                    }
                    s->out.insert(s->out.end(), stream->next_in, stream->next_in + n);
                    stream->next_in += n;
                    stream->avail_in -= static_cast<uInt>(n);
                    progress = true;
                }
                s->stored_left -= static_cast<uint32_t>(n);
            }
            if (s->stored_left == 0)
                s->step = s->final_block ? Step::Trailer : Step::Block;
            break;
        case Step::Codes:
            got = Symbols(s, &why);
            if (got == Got::Bad)
                return fail(why);
            if (got == Got::Done)
                s->step = s->final_block ? Step::Trailer : Step::Block;
            break;
        case Step::Trailer: {
            s->Take(s->count & 7);
            if (!s->Need(32)) {
                got = Got::More;
                break;
            }
            uint32_t stored = 0;
            for (int i = 0; i < 4; ++i)
                stored = stored << 8 | s->Take(8);
            if (s->given < s->out.size())
                return fail("incorrect data check");  // cannot happen: all was given
            if (stored != s->adler)
                return fail("incorrect data check");
            s->step = Step::Done;
            break;
        }
        case Step::Done:
        case Step::Failed:
            break;
        }
        if (got == Got::More) {
            // A step that could not finish leaves its bits for the next call.
            if (s->step == Step::Header || s->step == Step::Block || s->step == Step::Trailer)
                s->Restore(mark);
            if (s->out.size() != before)
                progress = true;
            if (s->out.size() == before && stream->avail_in == 0 &&
                s->in.size() - s->at < kInputChunk) {
                // Everything given is held; nothing more can be made now.
                if (s->given < s->out.size())
                    continue;
                return progress ? Z_OK : Z_BUF_ERROR;
            }
        }
    }
}
