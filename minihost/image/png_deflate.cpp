#include "minihost/image/png_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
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
inline unsigned Cost(uint8_t r) { return r < 128 ? r : 256u - r; }

// Branch-free Paeth, the same choice as Paeth(): lets the loop below
// vectorise.
inline uint8_t PaethSelect(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    const uint8_t bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

// Row `cur` less a prediction from its left neighbour a, the byte above b and
// the one above left c (0 before the row's first pixel), into out.
template <typename Predict>
void Residuals(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
               uint8_t *out, Predict predict) {
    for (std::size_t i = 0; i < bpp; ++i) out[i] = uint8_t(cur[i] - predict(uint8_t(0), up[i], uint8_t(0)));
    for (std::size_t i = bpp; i < row_bytes; ++i)
        out[i] = uint8_t(cur[i] - predict(cur[i - bpp], up[i], up[i - bpp]));
}

// The residuals' cost of one filter type, from every fourth pixel: enough
// to tell the types apart at a fraction of filtering the row five times.
template <typename Predict>
uint64_t SampledCost(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes,
                     std::size_t bpp, Predict predict) {
    uint64_t cost = 0;
    for (std::size_t at = bpp; at < row_bytes; at += 4 * bpp)
        for (std::size_t i = at; i < at + bpp && i < row_bytes; ++i)
            cost += Cost(uint8_t(cur[i] - predict(cur[i - bpp], up[i], up[i - bpp])));
    return cost;
}

// One filtered row: the filter type, then the row less its prediction. The
// type is chosen per row, as most writers do, by the smallest sum of the
// residuals taken as signed bytes: Paeth wins on smooth rows, none on noise.
void FilterRow(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
               uint8_t *out) {
    const auto none = [](uint8_t, uint8_t, uint8_t) { return uint8_t(0); };
    const auto sub = [](uint8_t a, uint8_t, uint8_t) { return a; };
    const auto above = [](uint8_t, uint8_t b, uint8_t) { return b; };
    const auto average = [](uint8_t a, uint8_t b, uint8_t) {
        return uint8_t((unsigned(a) + b) / 2);
    };
    const uint64_t costs[5] = {SampledCost(cur, up, row_bytes, bpp, none),
                               SampledCost(cur, up, row_bytes, bpp, sub),
                               SampledCost(cur, up, row_bytes, bpp, above),
                               SampledCost(cur, up, row_bytes, bpp, average),
                               SampledCost(cur, up, row_bytes, bpp, PaethSelect)};
    int best = 0;
    for (int type = 1; type <= 4; ++type)
        if (costs[type] < costs[best]) best = type;
    out[0] = uint8_t(best);
    uint8_t *row = out + 1;
    switch (best) {
        case 0: std::memcpy(row, cur, row_bytes); break;
        case 1: Residuals(cur, up, row_bytes, bpp, row, sub); break;
        case 2: Residuals(cur, up, row_bytes, bpp, row, above); break;
        case 3: Residuals(cur, up, row_bytes, bpp, row, average); break;
        default: Residuals(cur, up, row_bytes, bpp, row, PaethSelect); break;
    }
}

struct Strip {
    int32_t first = 0, rows = 0;
    std::vector<uint8_t> deflated;
    uLong adler = 1;
    std::size_t filtered_bytes = 0;
    bool ok = false;
};

class StripDeflater {
public:
    StripDeflater(const uint8_t *rgba, std::size_t row_bytes, int32_t height, std::size_t bpp,
                  int level)
        : rgba_(rgba), row_bytes_(row_bytes), height_(height), bpp_(bpp), level_(level),
          zero_(row_bytes, 0) {}

    // Filters rows [first, first + rows) into `out`.
    void Filter(int32_t first, int32_t rows, uint8_t *out) const {
        for (int32_t y = first; y < first + rows; ++y) {
            const uint8_t *cur = rgba_ + std::size_t(y) * row_bytes_;
            const uint8_t *up = y > 0 ? cur - row_bytes_ : zero_.data();
            FilterRow(cur, up, row_bytes_, bpp_, out);
            out += row_bytes_ + 1;
        }
    }

    bool Run(Strip *strip) const {
        const std::size_t line = row_bytes_ + 1;
        // The rows before the strip that its window reaches back into,
        // filtered again here: strips depend on nothing another thread makes.
        const int32_t back = strip->first == 0
            ? 0
            : int32_t(std::min<std::size_t>(std::size_t(strip->first),
                                            (kWindow + line - 1) / line));
        std::vector<uint8_t> filtered(std::size_t(back + strip->rows) * line);
        Filter(strip->first - back, back + strip->rows, filtered.data());
        const uint8_t *own = filtered.data() + std::size_t(back) * line;
        const std::size_t own_bytes = std::size_t(strip->rows) * line;
        strip->filtered_bytes = own_bytes;
        strip->adler = adler32(1L, own, uInt(own_bytes));

        z_stream zs{};
        if (deflateInit2(&zs, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        bool ok = true;
        if (back > 0) {
            const std::size_t primed = std::min(kWindow, std::size_t(back) * line);
            ok = deflateSetDictionary(&zs, own - primed, uInt(primed)) == Z_OK;
        }
        const bool last = strip->first + strip->rows == height_;
        strip->deflated.resize(deflateBound(&zs, uLong(own_bytes)) + 16);
        zs.next_in = const_cast<Bytef *>(own);
        zs.avail_in = uInt(own_bytes);
        zs.next_out = strip->deflated.data();
        zs.avail_out = uInt(strip->deflated.size());
        // A sync flush ends the strip on a byte boundary with no final
        // block; the last strip finishes the stream.
        const int rc = ok ? deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
        ok = ok && (last ? rc == Z_STREAM_END : rc == Z_OK && zs.avail_in == 0);
        strip->deflated.resize(strip->deflated.size() - zs.avail_out);
        deflateEnd(&zs);
        return ok;
    }

private:
    const uint8_t *rgba_;
    std::size_t row_bytes_;
    int32_t height_;
    std::size_t bpp_;
    int level_;
    std::vector<uint8_t> zero_;
};

// Helper threads of all the writes under way, against one budget of the
// hardware's threads: frames written side by side (an animation's writers)
// share the cores instead of each starting as many helpers as there are.
std::atomic<unsigned> helpers_in_use{0};

unsigned TakeHelpers(unsigned wanted) {
    const unsigned budget = std::max(std::thread::hardware_concurrency(), 1u) - 1;
    unsigned in_use = helpers_in_use.load(std::memory_order_relaxed);
    unsigned taken = 0;
    do {
        taken = std::min(wanted, in_use < budget ? budget - in_use : 0);
    } while (!helpers_in_use.compare_exchange_weak(in_use, in_use + taken,
                                                   std::memory_order_relaxed));
    return taken;
}

}  // namespace

bool DeflateImageData(const uint8_t *rgba, std::size_t row_bytes, int32_t height,
                      std::size_t pixel_bytes, const PngWriteOptions &options,
                      std::vector<uint8_t> *stream, std::string *error) {
    if (options.level < 0 || options.level > 9) {
        *error = "compression level " + std::to_string(options.level) + " is not 0 to 9";
        return false;
    }
    if (height <= 0 || row_bytes == 0) {
        *error = "nothing to write";
        return false;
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
        const StripDeflater deflater(rgba, row_bytes, height, pixel_bytes, options.level);

        std::atomic<std::size_t> next{0};
        std::atomic<bool> out_of_memory{false};
        const auto work = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < strips.size();) {
                try {
                    strips[i].ok = deflater.Run(&strips[i]);
                } catch (const std::bad_alloc &) {
                    out_of_memory = true;
                }
            }
        };
        unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
        threads = unsigned(std::clamp<std::size_t>(threads, 1, strips.size()));
        std::vector<std::thread> helpers;
        helpers.reserve(threads);  // no allocation once helpers run
        const unsigned taken = TakeHelpers(threads - 1);
        for (unsigned t = 0; t < taken; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error &) {
                break;  // fewer threads, the same stream
            }
        }
        work();
        for (std::thread &t : helpers) t.join();
        helpers_in_use.fetch_sub(taken, std::memory_order_relaxed);
        if (out_of_memory) {
            *error = "out of memory";
            return false;
        }

        // The zlib header: deflate with a 32 KiB window, the level's class,
        // and the check bits that make the first two bytes a multiple of 31.
        const int level_class = options.level < 2 ? 0 : options.level < 6 ? 1
                                : options.level == 6 ? 2 : 3;
        const unsigned cmf = 0x78, flg0 = unsigned(level_class) << 6;
        const unsigned flg = flg0 + (31 - (cmf * 256 + flg0) % 31) % 31;
        std::size_t total = 6;
        for (const Strip &s : strips) {
            if (!s.ok) {
                *error = "compression failed";
                return false;
            }
            total += s.deflated.size();
        }
        std::vector<uint8_t> out;
        out.reserve(total);
        out.push_back(uint8_t(cmf));
        out.push_back(uint8_t(flg));
        uLong adler = 1;
        for (const Strip &s : strips) {
            out.insert(out.end(), s.deflated.begin(), s.deflated.end());
            adler = adler32_combine(adler, s.adler, z_off_t(s.filtered_bytes));
        }
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(adler >> shift));
        *stream = std::move(out);
        return true;
    } catch (const std::bad_alloc &) {
        *error = "out of memory";
        return false;
    }
}

}  // namespace minihost::png_files
