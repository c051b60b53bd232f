// The vector rows against the scalar conversions, every value, and rows
// shared over a host's threads: each row once, the bytes of one thread.
#include "minihost/kit/pixel_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "minihost/image/straight_alpha.h"

namespace minihost::kit {
namespace {

constexpr ChannelOrder kOrders[] = {ChannelOrder::Rgba, ChannelOrder::Bgra, ChannelOrder::Argb};

std::string NameOf(ChannelOrder order, Alpha alpha)
{
    const char *names[] = {"RGBA", "BGRA", "ARGB"};
    return std::string(names[static_cast<int>(order)]) +
           (alpha == Alpha::Straight ? " straight" : " premultiplied");
}

// c * a / 255 and back for every pair, from the scalar conversions.
struct Tables {
    std::array<std::array<uint8_t, 256>, 256> premultiplied{}, straight{};  // [a][c]
    Tables()
    {
        for (uint32_t a = 0; a < 256; ++a)
            for (uint32_t c = 0; c < 256; ++c) {
                premultiplied[a][c] = Premultiply8(c, a);
                straight[a][c] = Unpremultiply8(c, a);
            }
    }
};
const Tables &Table()
{
    static const Tables tables;
    return tables;
}

// Where two byte strings first differ, -1 where they do not: a failure
// names a byte, not 256 kB of them.
int64_t FirstDifference(const uint8_t *a, const uint8_t *b, std::size_t size)
{
    const auto at = std::mismatch(a, a + size, b).first - a;
    return static_cast<std::size_t>(at) == size ? -1 : at;
}
int64_t FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    return a.size() != b.size() ? 0 : FirstDifference(a.data(), b.data(), a.size());
}

// Runs one(a) for a = 0 to 255 over a few threads; each returns its first
// fault, or an empty string.
template <typename One>
std::string EveryAlpha(const One &one)
{
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::atomic<int> next{0};
    std::vector<std::string> faults(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int a; faults[t].empty() && (a = next.fetch_add(1)) < 256;)
                faults[t] = one(static_cast<uint32_t>(a));
        });
    for (std::thread &thread : pool)
        thread.join();
    for (const std::string &fault : faults)
        if (!fault.empty())
            return fault;
    return {};
}

#if defined(__OPTIMIZE__)
constexpr uint32_t kBlueStep = 1;  // every pixel value
#else
constexpr uint32_t kBlueStep = 17;  // unoptimised builds: every red, green and alpha, 16 blues
#endif

// All 2^32 straight RGBA pixels in, as 65536 rows of 65536 (red and green
// running through a row, a row for each blue at each alpha): the effect's
// pixels are those of the scalar conversion.
TEST(PixelRows, EveryStraightPixelInAsTheScalarConversion)
{
    const ImportRow8 import_row = VectorRowsOf(ChannelOrder::Rgba, Alpha::Straight).import_row;
    if (import_row == nullptr)
        GTEST_SKIP() << "no vector rows on this processor";
    const Tables &table = Table();
    const std::string fault = EveryAlpha([&](uint32_t a) -> std::string {
        const auto &p = table.premultiplied[a];
        std::vector<uint32_t> in(65536), out(65536), expected(65536);
        for (uint32_t b = 0; b < 256; b += kBlueStep) {
            for (uint32_t i = 0; i < 65536; ++i) {
                const uint32_t r = i & 0xFF, g = i >> 8;
                in[i] = r | g << 8 | b << 16 | a << 24;
                expected[i] = a | uint32_t{p[r]} << 8 | uint32_t{p[g]} << 16 | uint32_t{p[b]} << 24;
            }
            import_row(reinterpret_cast<const uint8_t *>(in.data()), 65536,
                       reinterpret_cast<uint8_t *>(out.data()));
            if (out != expected) {
                const auto at = std::mismatch(out.begin(), out.end(), expected.begin()).first - out.begin();
                return "RGBA " + std::to_string(in[static_cast<std::size_t>(at)]) + " in as " +
                       std::to_string(out[static_cast<std::size_t>(at)]);
            }
        }
        return {};
    });
    EXPECT_EQ(fault, "");
}

// All 2^32 of the effect's pixels out, premultiplied colour above its alpha
// too: straight RGBA as the scalar conversion makes it.
TEST(PixelRows, EveryPremultipliedPixelOutAsTheScalarConversion)
{
    const ExportRow8 export_row = VectorRowsOf(ChannelOrder::Rgba, Alpha::Straight).export_row;
    if (export_row == nullptr)
        GTEST_SKIP() << "no vector rows on this processor";
    const Tables &table = Table();
    const std::string fault = EveryAlpha([&](uint32_t a) -> std::string {
        const auto &s = table.straight[a];
        std::vector<uint32_t> row(65536), expected(65536);
        for (uint32_t b = 0; b < 256; b += kBlueStep) {
            for (uint32_t i = 0; i < 65536; ++i) {
                const uint32_t r = i & 0xFF, g = i >> 8;
                row[i] = a | r << 8 | g << 16 | b << 24;  // alpha, red, green, blue
                expected[i] = s[r] | uint32_t{s[g]} << 8 | uint32_t{s[b]} << 16 | a << 24;
            }
            export_row(reinterpret_cast<uint8_t *>(row.data()), 65536);
            if (row != expected) {
                const auto at = std::mismatch(row.begin(), row.end(), expected.begin()).first - row.begin();
                const uint32_t i = static_cast<uint32_t>(at);
                return "alpha " + std::to_string(a) + " red " + std::to_string(i & 0xFF) +
                       " green " + std::to_string(i >> 8) + " blue " + std::to_string(b) +
                       " out as " + std::to_string(row[i]);
            }
        }
        return {};
    });
    EXPECT_EQ(fault, "");
}

// Every layout, every colour at every alpha in each channel, rows of every
// length up to two registers and longer ones, from any byte (the last
// pixels go through the tail's path): the scalar conversions' bytes.
TEST(PixelRows, EveryLayoutLaneAndTailAsTheScalarConversion)
{
    if (VectorRowsOf(ChannelOrder::Rgba, Alpha::Straight).import_row == nullptr)
        GTEST_SKIP() << "no vector rows on this processor";
    // Pixel i: alpha i >> 8, red i & 255, green and blue other colours.
    constexpr int32_t kPixels = 65536;
    std::vector<std::array<uint32_t, 4>> channels(kPixels);  // red, green, blue, alpha
    for (uint32_t i = 0; i < kPixels; ++i)
        channels[i] = {i & 0xFF, (i * 7 + 3) & 0xFF, 255 - (i & 0xFF), i >> 8};
    const Tables &table = Table();
    for (ChannelOrder order : kOrders)
        for (Alpha alpha : {Alpha::Straight, Alpha::Premultiplied}) {
            SCOPED_TRACE(NameOf(order, alpha));
            const bool straight = alpha == Alpha::Straight;
            const VectorRows8 rows = VectorRowsOf(order, alpha);
            std::vector<uint8_t> host(kPixels * 4 + 1), effect(kPixels * 4), expected_effect(kPixels * 4);
            for (std::size_t i = 0; i < kPixels; ++i) {
                const auto &c = channels[i];
                for (int k = 0; k < 4; ++k)
                    host[i * 4 + static_cast<std::size_t>(ChannelPlace(order, k))] = uint8_t(c[static_cast<std::size_t>(k)]);
                const auto &p = table.premultiplied[c[3]];
                const uint8_t e[4] = {uint8_t(c[3]), straight ? p[c[0]] : uint8_t(c[0]),
                                      straight ? p[c[1]] : uint8_t(c[1]), straight ? p[c[2]] : uint8_t(c[2])};
                std::memcpy(&expected_effect[i * 4], e, 4);
            }
            // In: the whole row from an odd byte, then short rows.
            std::vector<uint8_t> shifted(host.begin(), host.end() - 1);
            shifted.insert(shifted.begin(), 0);
            rows.import_row(shifted.data() + 1, kPixels, effect.data());
            EXPECT_EQ(FirstDifference(effect, expected_effect), -1);
            for (int32_t count = 0; count <= 19; ++count) {
                std::vector<uint8_t> out(static_cast<std::size_t>(count) * 4 + 4, 0xA5);
                const std::size_t from = static_cast<std::size_t>(count) * 997 * 4 % (kPixels * 4 - 80);
                rows.import_row(host.data() + from, count, out.data());
                EXPECT_EQ(FirstDifference(out.data(), expected_effect.data() + from, out.size() - 4), -1)
                    << count << " pixels";
                EXPECT_EQ(out.back(), 0xA5) << "written past " << count << " pixels";
            }
            // Out: each effect pixel (its colour premultiplied or not, as
            // it may be from the effect) back to the host's.
            std::vector<uint8_t> row(kPixels * 4), expected_host(kPixels * 4);
            for (std::size_t i = 0; i < kPixels; ++i) {
                const auto &c = channels[i];
                const uint8_t e[4] = {uint8_t(c[3]), uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])};
                std::memcpy(&row[i * 4], e, 4);
                const auto &s = table.straight[c[3]];
                for (int k = 0; k < 3; ++k)
                    expected_host[i * 4 + static_cast<std::size_t>(ChannelPlace(order, k))] =
                        straight ? s[c[static_cast<std::size_t>(k)]] : uint8_t(c[static_cast<std::size_t>(k)]);
                expected_host[i * 4 + static_cast<std::size_t>(ChannelPlace(order, 3))] = uint8_t(c[3]);
            }
            for (int32_t count = 0; count <= 19; ++count) {
                const std::size_t from = static_cast<std::size_t>(count) * 1009 * 4 % (kPixels * 4 - 80);
                std::vector<uint8_t> part(row.begin() + static_cast<std::ptrdiff_t>(from),
                                          row.begin() + static_cast<std::ptrdiff_t>(from) + count * 4 + 4);
                rows.export_row(part.data(), count);
                EXPECT_EQ(FirstDifference(part.data(), expected_host.data() + from, part.size() - 4), -1)
                    << count << " pixels";
                EXPECT_EQ(FirstDifference(part.data() + part.size() - 4, row.data() + from + part.size() - 4, 4), -1)
                    << "written past " << count << " pixels";
            }
            rows.export_row(row.data(), kPixels);
            EXPECT_EQ(FirstDifference(row, expected_host), -1);
        }
}

// Rows shared over a host's threads: every row in exactly one band, also
// where the threads are refused or one thread is set; an image too small to
// share stays on the caller's thread.
TEST(PixelRows, BandsCoverEveryRowOnce)
{
    struct Case {
        int32_t rows;
        std::size_t row_bytes;
        unsigned threads;  // the host's setting, 0 every hardware thread
        bool refused;      // the host's runner refuses the work
        bool shared;       // more than the caller's thread may run bands
    } cases[] = {
        {0, 7680, 0, false, false},   {1, 7680, 0, false, false},  {8, 7680, 0, false, false},
        {1080, 7680, 0, false, true}, {1081, 7680, 3, false, true}, {1080, 7680, 1, false, false},
        {1080, 7680, 0, true, false}, {60000, 1, 0, false, false},  {70000, 64, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows of " + std::to_string(c.row_bytes) + " bytes");
        Host host;
        host.SetThreads(c.threads);
        std::atomic<unsigned> asked{0};
        if (c.refused)
            host.SetThreadRunner([&](unsigned, void (*)(void *), void *) {
                ++asked;
                return false;
            });
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.rows));
        std::atomic<bool> elsewhere{false};
        const std::thread::id caller = std::this_thread::get_id();
        ForRowBands(&host, c.rows, c.row_bytes, [&](int32_t first, int32_t last) {
            if (std::this_thread::get_id() != caller)
                elsewhere = true;
            for (int32_t y = first; y < last; ++y)
                seen[static_cast<std::size_t>(y)].fetch_add(1);
        });
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const std::atomic<int> &n) { return n == 1; }));
        if (!c.shared) {
            EXPECT_FALSE(elsewhere);
        }
        if (c.refused) {
            EXPECT_EQ(asked, std::thread::hardware_concurrency() > 1 ? 1u : 0u);
        }
    }
}

// An image converted on a host's threads is the one converted on one,
// rows down and up in memory, at 8 and 16 bits.
TEST(PixelRows, SharedRowsGiveTheBytesOfOne)
{
    Host host;
    const int32_t width = 1001, height = 523;
    for (int depth : {8, 16})
        for (ChannelOrder order : kOrders) {
            SCOPED_TRACE(std::to_string(depth) + " bits, " + NameOf(order, Alpha::Straight));
            const PixelLayout layout{depth == 8 ? Sample::U8 : Sample::U16, order, Alpha::Straight};
            const std::size_t pixel = depth == 8 ? 4 : 8;
            std::vector<uint8_t> host_pixels(std::size_t{width} * std::size_t{height} * pixel);
            for (std::size_t i = 0; i < host_pixels.size(); ++i)
                host_pixels[i] = uint8_t((i * 2654435761u) >> 13);
            const HostImage image{host_pixels.data(), int64_t{width} * int64_t(pixel),
                                  {3, -2, width + 3, height - 2}, layout};
            Image alone, shared;
            ImportLayer(image, width + 5, height, depth, &alone);
            ImportLayer(image, width + 5, height, depth, &shared, &host);
            EXPECT_EQ(FirstDifference(shared.bytes(), alone.bytes()), -1);
            for (bool rows_up : {false, true}) {
                std::vector<uint8_t> one(alone.bytes()), many(alone.bytes());
                const int64_t row_bytes = int64_t{width + 5} * int64_t(pixel);
                ExportInPlace(one.data(), row_bytes, width + 5, height, rows_up, depth, layout);
                ExportInPlace(many.data(), row_bytes, width + 5, height, rows_up, depth, layout, &host);
                EXPECT_EQ(FirstDifference(many, one), -1) << (rows_up ? "rows up" : "rows down");
            }
        }
}

}  // namespace
}  // namespace minihost::kit
