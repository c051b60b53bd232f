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

// One filtered row: the filter type, then the row less its prediction. The
// type is chosen per row, as most writers do, by the smallest sum of the
// residuals taken as signed bytes: Paeth wins on smooth rows, none on noise.
void FilterRow(const uint8_t *cur, const uint8_t *up, std::size_t row_bytes, std::size_t bpp,
               uint8_t *out, uint8_t *scratch) {
    uint8_t *best = out + 1;
    uint64_t best_cost = UINT64_MAX;
    int best_type = 0;
    for (int type = 0; type <= 4; ++type) {
        uint8_t *row = type == 0 ? out + 1 : scratch + std::size_t(type - 1) * row_bytes;
        uint64_t cost = 0;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const uint8_t a = i >= bpp ? cur[i - bpp] : 0, b = up[i];
            const uint8_t c = i >= bpp ? up[i - bpp] : 0;
            uint8_t predicted = 0;
            switch (type) {
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = uint8_t((unsigned(a) + b) / 2); break;
                case 4: predicted = Paeth(a, b, c); break;
                default: break;
            }
            const uint8_t r = uint8_t(cur[i] - predicted);
            row[i] = r;
            cost += r < 128 ? r : 256u - r;
        }
        if (cost < best_cost) {
            best_cost = cost;
            best = row;
            best_type = type;
        }
    }
    out[0] = uint8_t(best_type);
    if (best != out + 1) std::memcpy(out + 1, best, row_bytes);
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
        std::vector<uint8_t> scratch(4 * row_bytes_);
        for (int32_t y = first; y < first + rows; ++y) {
            const uint8_t *cur = rgba_ + std::size_t(y) * row_bytes_;
            const uint8_t *up = y > 0 ? cur - row_bytes_ : zero_.data();
            FilterRow(cur, up, row_bytes_, bpp_, out, scratch.data());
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
        for (unsigned t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error &) {
                break;  // fewer threads, the same stream
            }
        }
        work();
        for (std::thread &t : helpers) t.join();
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
