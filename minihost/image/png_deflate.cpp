#include "minihost/image/png_deflate.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace minihost::png_files {
namespace {

constexpr std::size_t kWindow = 32768;
// Input per strip: enough to keep deflate's cost per strip (setup, the
// primed window, the flush marker) small, few enough bytes that a 4K frame
// still splits into dozens of strips.
constexpr std::size_t kStripBytes = std::size_t{1} << 20;

// The residual of one byte as deflate sees it: small when near 0 either way.
inline unsigned Cost(uint8_t r)
{
    return r < 128 ? r : 256u - r;
}

// Branch-free Paeth, the same choice as Paeth(): lets the loop below
// vectorise.
inline uint8_t PaethSelect(uint8_t a, uint8_t b, uint8_t c)
{
    const int p = int(a) + int(b) - int(c);
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    const uint8_t bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

// Row `cur` less a prediction from its left neighbour a, the byte above b and
// the one above left c (0 before the row's first pixel), into out.
template <typename Predict>
void Residuals(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
               uint8_t *out, Predict predict)
{
    for (std::size_t i = 0; i < bpp; ++i)
        out[i] = uint8_t(cur[i] - predict(uint8_t(0), up[i], uint8_t(0)));
    for (std::size_t i = bpp; i < row_bytes; ++i)
        out[i] = uint8_t(cur[i] - predict(cur[i - bpp], up[i], up[i - bpp]));
}

// The residuals' cost of one filter type, from every fourth pixel: enough
// to tell the types apart at a fraction of filtering the row five times.
template <typename Predict>
uint64_t SampledCost(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
                     Predict predict)
{
    uint64_t cost = 0;
    for (std::size_t at = bpp; at < row_bytes; at += 4 * bpp)
        for (std::size_t i = at; i < at + bpp && i < row_bytes; ++i)
            cost += Cost(uint8_t(cur[i] - predict(cur[i - bpp], up[i], up[i - bpp])));
    return cost;
}

int BestFilter(const uint64_t costs[5])
{
    int best = 0;
    for (int type = 1; type <= 4; ++type)
        if (costs[type] < costs[best])
            best = type;
    return best;
}

void WriteFiltered(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
                   int type, uint8_t *out);

#if defined(__SSE2__)
// Sixteen bytes at a time. Each predictor reads the row's own bytes, never
// its residuals, so every lane stands alone. Paeth's distances are formed
// in 16-bit lanes: |b - c|, |a - c| and |a + b - 2c| are those of p = a + b
// - c to a, b and c.
template <int Type>
inline __m128i Predict(__m128i a, __m128i b, __m128i c)
{
    if constexpr (Type == 1) {
        return a;
    } else if constexpr (Type == 2) {
        return b;
    } else if constexpr (Type == 3) {
        // (a + b) / 2 rounded down: the rounding-up average less the odd bit.
        return _mm_sub_epi8(_mm_avg_epu8(a, b),
                            _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    } else {
        const __m128i zero = _mm_setzero_si128();
        const auto half = [&](__m128i a16, __m128i b16, __m128i c16) {
            const __m128i bc = _mm_sub_epi16(b16, c16), ac = _mm_sub_epi16(a16, c16);
            const auto magnitude = [&](__m128i v) {
                return _mm_max_epi16(v, _mm_sub_epi16(zero, v));
            };
            const __m128i pa = magnitude(bc), pb = magnitude(ac),
                          pc = magnitude(_mm_add_epi16(bc, ac));
            // pa <= pb && pa <= pc: a; else pb <= pc: b; else c.
            const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
            const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
            const __m128i b_or_c =
                _mm_or_si128(_mm_andnot_si128(not_b, b16), _mm_and_si128(not_b, c16));
            return _mm_or_si128(_mm_andnot_si128(not_a, a16), _mm_and_si128(not_a, b_or_c));
        };
        const __m128i lo = half(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                _mm_unpacklo_epi8(c, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                _mm_unpackhi_epi8(c, zero));
        return _mm_packus_epi16(lo, hi);
    }
}

inline __m128i Load16(const uint8_t *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// The sampled bytes of a row: those of pixels 1, 5, 9, ... (0xFF), as the
// plain cost reads them.
std::vector<uint8_t> SampleMask(std::size_t row_bytes, std::size_t bpp)
{
    std::vector<uint8_t> mask(row_bytes + 16, 0);
    for (std::size_t at = bpp; at < row_bytes; at += 4 * bpp)
        for (std::size_t i = at; i < at + bpp && i < row_bytes; ++i)
            mask[i] = 0xFF;
    return mask;
}

// The sampled costs of the four predicting types from byte `from` on, in
// blocks of 16 while whole blocks fit; the bytes left are added plainly.
void QuickCosts(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
                const uint8_t *mask, uint64_t costs[5])
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum[5] = {zero, zero, zero, zero, zero};
    std::size_t i = bpp;
    // Cost of a residual byte: r or 256 - r, whichever is smaller.
    const auto add = [&](__m128i &to, __m128i r, __m128i m) {
        const __m128i cost = _mm_min_epu8(r, _mm_sub_epi8(zero, r));
        to = _mm_add_epi64(to, _mm_sad_epu8(_mm_and_si128(cost, m), zero));
    };
    for (; i + 16 <= row_bytes; i += 16) {
        const __m128i x = Load16(cur + i), a = Load16(cur + i - bpp);
        const __m128i b = Load16(up + i), c = Load16(up + i - bpp);
        const __m128i m = Load16(mask + i);
        add(sum[0], x, m);
        add(sum[1], _mm_sub_epi8(x, Predict<1>(a, b, c)), m);
        add(sum[2], _mm_sub_epi8(x, Predict<2>(a, b, c)), m);
        add(sum[3], _mm_sub_epi8(x, Predict<3>(a, b, c)), m);
        add(sum[4], _mm_sub_epi8(x, Predict<4>(a, b, c)), m);
    }
    for (int t = 0; t < 5; ++t) {
        alignas(16) uint64_t parts[2];
        _mm_store_si128(reinterpret_cast<__m128i *>(parts), sum[t]);
        costs[t] = parts[0] + parts[1];
    }
    for (; i < row_bytes; ++i) {
        if (mask[i] == 0)
            continue;
        const uint8_t a = cur[i - bpp], b = up[i], c = up[i - bpp];
        costs[0] += Cost(cur[i]);
        costs[1] += Cost(uint8_t(cur[i] - a));
        costs[2] += Cost(uint8_t(cur[i] - b));
        costs[3] += Cost(uint8_t(cur[i] - uint8_t((unsigned(a) + b) / 2)));
        costs[4] += Cost(uint8_t(cur[i] - PaethSelect(a, b, c)));
    }
}

template <int Type>
void QuickResiduals(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
                    uint8_t *out)
{
    std::size_t i = bpp;
    for (; i + 16 <= row_bytes; i += 16) {
        const __m128i r =
            _mm_sub_epi8(Load16(cur + i), Predict<Type>(Load16(cur + i - bpp), Load16(up + i),
                                                        Load16(up + i - bpp)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), r);
    }
    for (; i < row_bytes; ++i) {
        const uint8_t a = cur[i - bpp], b = up[i], c = up[i - bpp];
        uint8_t p = 0;
        if constexpr (Type == 1)
            p = a;
        else if constexpr (Type == 2)
            p = b;
        else if constexpr (Type == 3)
            p = uint8_t((unsigned(a) + b) / 2);
        else
            p = PaethSelect(a, b, c);
        out[i] = uint8_t(cur[i] - p);
    }
}

// The row filtered with a sample mask made for its length and pixel size.
void FilterRowMasked(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
                     const uint8_t *mask, uint8_t *out)
{
    uint64_t costs[5];
    QuickCosts(cur, up, row_bytes, bpp, mask, costs);
    const int best = BestFilter(costs);
    out[0] = uint8_t(best);
    uint8_t *row = out + 1;
    // The first pixel has no left neighbour: a = c = 0.
    const std::size_t first = std::min(bpp, row_bytes);
    for (std::size_t i = 0; i < first; ++i) {
        uint8_t p = 0;
        if (best == 2 || best == 4)
            p = up[i];  // Paeth of (0, b, 0) is b
        else if (best == 3)
            p = uint8_t(up[i] / 2);
        row[i] = uint8_t(cur[i] - p);
    }
    switch (best) {
    case 0:
        std::memcpy(row, cur, row_bytes);
        break;
    case 1:
        QuickResiduals<1>(cur, up, row_bytes, bpp, row);
        break;
    case 2:
        QuickResiduals<2>(cur, up, row_bytes, bpp, row);
        break;
    case 3:
        QuickResiduals<3>(cur, up, row_bytes, bpp, row);
        break;
    default:
        QuickResiduals<4>(cur, up, row_bytes, bpp, row);
        break;
    }
}
#endif

}  // namespace

void FilterRowPlain(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
                    uint8_t *out)
{
    const auto none = [](uint8_t, uint8_t, uint8_t) { return uint8_t(0); };
    const auto sub = [](uint8_t a, uint8_t, uint8_t) { return a; };
    const auto above = [](uint8_t, uint8_t b, uint8_t) { return b; };
    const auto average = [](uint8_t a, uint8_t b, uint8_t) {
        return uint8_t((unsigned(a) + b) / 2);
    };
    const uint64_t costs[5] = {
        SampledCost(cur, up, row_bytes, bpp, none), SampledCost(cur, up, row_bytes, bpp, sub),
        SampledCost(cur, up, row_bytes, bpp, above), SampledCost(cur, up, row_bytes, bpp, average),
        SampledCost(cur, up, row_bytes, bpp, PaethSelect)};
    WriteFiltered(cur, up, row_bytes, bpp, BestFilter(costs), out);
}

void FilterRow(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
               uint8_t *out)
{
#if defined(__SSE2__)
    const std::vector<uint8_t> mask = SampleMask(row_bytes, bpp);
    FilterRowMasked(cur, up, row_bytes, bpp, mask.data(), out);
#else
    FilterRowPlain(cur, up, row_bytes, bpp, out);
#endif
}

namespace {

void WriteFiltered(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
                   int type, uint8_t *out)
{
    const auto sub = [](uint8_t a, uint8_t, uint8_t) { return a; };
    const auto above = [](uint8_t, uint8_t b, uint8_t) { return b; };
    const auto average = [](uint8_t a, uint8_t b, uint8_t) {
        return uint8_t((unsigned(a) + b) / 2);
    };
    out[0] = uint8_t(type);
    uint8_t *row = out + 1;
    switch (type) {
    case 0:
        std::memcpy(row, cur, row_bytes);
        break;
    case 1:
        Residuals(cur, up, row_bytes, bpp, row, sub);
        break;
    case 2:
        Residuals(cur, up, row_bytes, bpp, row, above);
        break;
    case 3:
        Residuals(cur, up, row_bytes, bpp, row, average);
        break;
    default:
        Residuals(cur, up, row_bytes, bpp, row, PaethSelect);
        break;
    }
}

#if defined(__SSE2__)
// Adler-32 sixteen bytes at a time: over a block b[0..15] the second sum
// grows by 16 times the first sum before it plus sum (16 - k) * b[k], and
// the first by the bytes' sum. Blocks are summed in 32-bit lanes for as
// long as no lane can overflow, then both sums are reduced modulo 65521.
uLong QuickAdler32(uLong adler, const uint8_t *data, std::size_t size)
{
    constexpr uint32_t kBase = 65521;
    constexpr std::size_t kBlocks = 5552 / 16;  // zlib's bound for unreduced sums
    uint64_t s1 = adler & 0xFFFF, s2 = (adler >> 16) & 0xFFFF;
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weights_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    const auto total = [](__m128i v) {
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), v);
        return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    };
    while (size >= 16) {
        const std::size_t blocks = std::min(size / 16, kBlocks);
        __m128i first = zero, before = zero, second = zero;
        for (std::size_t k = 0; k < blocks; ++k, data += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
            before = _mm_add_epi32(before, first);
            first = _mm_add_epi32(first, _mm_sad_epu8(x, zero));
            second = _mm_add_epi32(second, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), weights_lo));
            second = _mm_add_epi32(second, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), weights_hi));
        }
        s2 += 16 * (blocks * s1 + total(before)) + total(second);
        s1 += total(first);
        s1 %= kBase;
        s2 %= kBase;
        size -= blocks * 16;
    }
    for (std::size_t i = 0; i < size; ++i) {
        s1 += data[i];
        s2 += s1;
    }
    return uLong((s2 % kBase) << 16 | (s1 % kBase));
}
#else
uLong QuickAdler32(uLong adler, const uint8_t *data, std::size_t size)
{
    return adler32(adler, data, uInt(size));
}
#endif

// Bytes that are written before they are read, so not cleared first
// (std::make_unique_for_overwrite, which the page's C++ library lacks).
std::unique_ptr<uint8_t[]> Uncleared(std::size_t size)
{
    return std::unique_ptr<uint8_t[]>(new uint8_t[size]);
}

// A worker's buffers, kept from one strip to the next: fresh memory for
// every strip costs a page fault every 4 KiB.
struct Scratch {
    std::unique_ptr<uint8_t[]> rows, filtered;
    std::size_t rows_size = 0, filtered_size = 0;
    static uint8_t *Of(std::unique_ptr<uint8_t[]> *buffer, std::size_t *size, std::size_t wanted)
    {
        if (*size < wanted) {
            buffer->reset();
            *buffer = Uncleared(wanted);
            *size = wanted;
        }
        return buffer->get();
    }
};

struct Strip {
    int32_t first = 0, rows = 0;
    // Written by deflate before it is read: not cleared first.
    std::unique_ptr<uint8_t[]> deflated;
    std::size_t deflated_size = 0;
    uLong adler = 1;
    std::size_t filtered_bytes = 0;
    bool ok = false;
};

class StripDeflater {
public:
    // Rows from `rgba` (the whole image) or, where it is null, from `source`.
    StripDeflater(const uint8_t *rgba, const RowSource *source, std::size_t row_bytes,
                  int32_t height, std::size_t bpp, int level)
        : rgba_(rgba), source_(source), row_bytes_(row_bytes), height_(height), bpp_(bpp),
          level_(level), zero_(row_bytes, 0)
#if defined(__SSE2__)
          ,
          mask_(SampleMask(row_bytes, bpp))
#endif
    {
    }

    // Filters rows [first, first + rows) into `out`; row y lies at
    // `base` + (y - base_row) rows, and so does the row above it.
    void Filter(const uint8_t *base, int32_t base_row, int32_t first, int32_t rows,
                uint8_t *out) const
    {
        for (int32_t y = first; y < first + rows; ++y) {
            const uint8_t *cur = base + std::size_t(y - base_row) * row_bytes_;
            const uint8_t *up = y > 0 ? cur - row_bytes_ : zero_.data();
#if defined(__SSE2__)
            FilterRowMasked(cur, up, row_bytes_, bpp_, mask_.data(), out);
#else
            FilterRowPlain(cur, up, row_bytes_, bpp_, out);
#endif
            out += row_bytes_ + 1;
        }
    }

    bool Run(Strip *strip, Scratch *scratch) const
    {
        const std::size_t line = row_bytes_ + 1;
        // The rows before the strip that its window reaches back into,
        // filtered again here: strips depend on nothing another thread makes.
        const int32_t back = strip->first == 0
                                 ? 0
                                 : int32_t(std::min<std::size_t>(std::size_t(strip->first),
                                                                 (kWindow + line - 1) / line));
        // Every byte is written by Filter: not cleared first.
        uint8_t *const filtered = Scratch::Of(&scratch->filtered, &scratch->filtered_size,
                                              std::size_t(back + strip->rows) * line);
        const int32_t from = strip->first - back;
        if (rgba_ != nullptr) {
            Filter(rgba_, 0, from, back + strip->rows, filtered);
        } else {
            // The strip's rows made here, with the one above the first
            // that the filter predicts from.
            const int32_t above = from > 0 ? 1 : 0;
            const int32_t made = above + back + strip->rows;
            uint8_t *const rows =
                Scratch::Of(&scratch->rows, &scratch->rows_size, std::size_t(made) * row_bytes_);
            (*source_)(from - above, made, rows);
            Filter(rows, from - above, from, back + strip->rows, filtered);
        }
        const uint8_t *own = filtered + std::size_t(back) * line;
        const std::size_t own_bytes = std::size_t(strip->rows) * line;
        strip->filtered_bytes = own_bytes;
        strip->adler = QuickAdler32(1L, own, own_bytes);

        z_stream zs{};
        if (deflateInit2(&zs, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        bool ok = true;
        if (back > 0) {
            const std::size_t primed = std::min(kWindow, std::size_t(back) * line);
            ok = deflateSetDictionary(&zs, own - primed, uInt(primed)) == Z_OK;
        }
        const bool last = strip->first + strip->rows == height_;
        const std::size_t bound = deflateBound(&zs, uLong(own_bytes)) + 16;
        strip->deflated = Uncleared(bound);
        zs.next_in = const_cast<Bytef *>(own);
        zs.avail_in = uInt(own_bytes);
        zs.next_out = strip->deflated.get();
        zs.avail_out = uInt(bound);
        // A sync flush ends the strip on a byte boundary with no final
        // block; the last strip finishes the stream.
        const int rc = ok ? deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
        ok = ok && (last ? rc == Z_STREAM_END : rc == Z_OK && zs.avail_in == 0);
        strip->deflated_size = bound - zs.avail_out;
        deflateEnd(&zs);
        return ok;
    }

private:
    const uint8_t *rgba_;
    const RowSource *source_;
    std::size_t row_bytes_;
    int32_t height_;
    std::size_t bpp_;
    int level_;
    std::vector<uint8_t> zero_;
#if defined(__SSE2__)
    std::vector<uint8_t> mask_;
#endif
};

// Helper threads of all the writes under way, against one budget of the
// hardware's threads: frames written side by side (an animation's writers)
// share the cores instead of each starting as many helpers as there are.
std::atomic<unsigned> helpers_in_use{0};

unsigned TakeHelpers(unsigned wanted)
{
    const unsigned budget = std::max(std::thread::hardware_concurrency(), 1u) - 1;
    unsigned in_use = helpers_in_use.load(std::memory_order_relaxed);
    unsigned taken = 0;
    do {
        taken = std::min(wanted, in_use < budget ? budget - in_use : 0);
    } while (
        !helpers_in_use.compare_exchange_weak(in_use, in_use + taken, std::memory_order_relaxed));
    return taken;
}

bool Deflate(const uint8_t *rgba, const RowSource *source, std::size_t row_bytes, int32_t height,
             std::size_t pixel_bytes, const PngWriteOptions &options, std::vector<uint8_t> *stream,
             Failure *failure)
{
    if (options.level < 0 || options.level > 9) {
        return SetFailure(failure, FailureKind::Output,
                          "compression level " + std::to_string(options.level) + " is not 0 to 9");
    }
    if (height <= 0 || row_bytes == 0) {
        return SetFailure(failure, FailureKind::Output, "nothing to write");
    }
    try {
        const std::size_t line = row_bytes + 1;
        const int32_t per_strip =
            int32_t(std::clamp<std::size_t>(kStripBytes / line, 1, std::size_t(height)));
        std::vector<Strip> strips;
        for (int32_t first = 0; first < height; first += per_strip) {
            Strip s;
            s.first = first;
            s.rows = std::min(per_strip, height - first);
            strips.push_back(std::move(s));
        }
        const StripDeflater deflater(rgba, source, row_bytes, height, pixel_bytes, options.level);

        std::atomic<std::size_t> next{0};
        std::atomic<bool> out_of_memory{false};
        // Runs one strip; false when none is left.
        const auto work = [&](Scratch *scratch) {
            const std::size_t i = next.fetch_add(1);
            if (i >= strips.size())
                return false;
            try {
                strips[i].ok = deflater.Run(&strips[i], scratch);
            } catch (const std::bad_alloc &) {
                out_of_memory = true;
            }
            return true;
        };
        std::atomic<unsigned> running{0};
        const auto helper = [&] {
            Scratch scratch;
            while (work(&scratch)) {
            }
            // Its share of the budget goes back as soon as it has no strip
            // left, for the writes still under way.
            running.fetch_sub(1);
            helpers_in_use.fetch_sub(1, std::memory_order_relaxed);
        };
        unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
        threads = unsigned(std::clamp<std::size_t>(threads, 1, strips.size()));
        std::vector<std::thread> helpers;
        helpers.reserve(threads);  // no allocation once helpers run
        // Starts up to `wanted` helpers, as many as the budget has free.
        const auto recruit = [&](unsigned wanted) {
            const unsigned taken = TakeHelpers(wanted);
            unsigned started = 0;
            for (; started < taken; ++started) {
                running.fetch_add(1);
                try {
                    helpers.emplace_back(helper);
                } catch (const std::system_error &) {
                    running.fetch_sub(1);
                    break;  // fewer threads, the same stream
                }
            }
            helpers_in_use.fetch_sub(taken - started, std::memory_order_relaxed);
        };
        recruit(threads - 1);
        // Between its strips the caller takes on the helpers that other
        // writes gave back meanwhile: a frame whose write began while the
        // others held every helper does not finish alone on one core.
        Scratch scratch;
        while (work(&scratch)) {
            const std::size_t left = strips.size() - std::min(next.load(), strips.size());
            const std::size_t busy = std::size_t(running.load()) + 1;
            const std::size_t room = threads - 1 - helpers.size();
            if (left > busy && room > 0)
                recruit(unsigned(std::min(room, left - busy)));
        }
        for (std::thread &t : helpers)
            t.join();
        if (out_of_memory) {
            return SetFailure(failure, FailureKind::Output, "out of memory");
        }

        // The zlib header: deflate with a 32 KiB window, the level's class,
        // and the check bits that make the first two bytes a multiple of 31.
        const int level_class = options.level < 2    ? 0
                                : options.level < 6  ? 1
                                : options.level == 6 ? 2
                                                     : 3;
        const unsigned cmf = 0x78, flg0 = unsigned(level_class) << 6;
        const unsigned flg = flg0 + (31 - (cmf * 256 + flg0) % 31) % 31;
        std::size_t total = 6;
        for (const Strip &s : strips) {
            if (!s.ok) {
                return SetFailure(failure, FailureKind::Output, "compression failed");
            }
            total += s.deflated_size;
        }
        std::vector<uint8_t> out;
        out.reserve(total);
        out.push_back(uint8_t(cmf));
        out.push_back(uint8_t(flg));
        uLong adler = 1;
        for (const Strip &s : strips) {
            out.insert(out.end(), s.deflated.get(), s.deflated.get() + s.deflated_size);
            adler = adler32_combine(adler, s.adler, z_off_t(s.filtered_bytes));
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(adler >> shift));
        *stream = std::move(out);
        return true;
    } catch (const std::bad_alloc &) {
        return SetFailure(failure, FailureKind::Output, "out of memory");
    }
}

}  // namespace

bool DeflateImageData(const uint8_t *rgba, std::size_t row_bytes, int32_t height,
                      std::size_t pixel_bytes, const PngWriteOptions &options,
                      std::vector<uint8_t> *stream, Failure *failure)
{
    return Deflate(rgba, nullptr, row_bytes, height, pixel_bytes, options, stream, failure);
}

bool DeflateImageData(const RowSource &rows, std::size_t row_bytes, int32_t height,
                      std::size_t pixel_bytes, const PngWriteOptions &options,
                      std::vector<uint8_t> *stream, Failure *failure)
{
    if (!rows)
        return SetFailure(failure, FailureKind::Output, "nothing to write");
    return Deflate(nullptr, &rows, row_bytes, height, pixel_bytes, options, stream, failure);
}

}  // namespace minihost::png_files
