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

#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) &&    \
    !defined(__EMSCRIPTEN__)
constexpr uint32_t kBlueStep = 1;  // every pixel value
#else
// Unoptimised and sanitizer builds, and WebAssembly under Node.js, many
// times slower: every red, green and alpha with 16 blues.
constexpr uint32_t kBlueStep = 17;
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
                const auto at =
                    std::mismatch(out.begin(), out.end(), expected.begin()).first - out.begin();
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
                const auto at =
                    std::mismatch(row.begin(), row.end(), expected.begin()).first - row.begin();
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

// Every layout, every colour at every alpha in each channel, a whole row
// from an odd address and rows of every length up to two registers and a
// few pixels more from places along it (the last pixels go through the
// tail's path, and nothing past the row is written): the scalar
// conversions' bytes.
TEST(PixelRows, EveryLayoutLaneAndTailAsTheScalarConversion)
{
    if (VectorRowsOf(ChannelOrder::Rgba, Alpha::Straight).import_row == nullptr)
        GTEST_SKIP() << "no vector rows on this processor";
    // Pixel i: alpha i >> 8, red i & 255, green and blue other colours.
    constexpr std::size_t kPixels = 65536;
    std::vector<std::array<uint8_t, 4>> channels(kPixels);  // red, green, blue, alpha
    for (uint32_t i = 0; i < kPixels; ++i)
        channels[i] = {uint8_t(i), uint8_t(i * 7 + 3), uint8_t(255 - i), uint8_t(i >> 8)};
    const Tables &table = Table();
    for (ChannelOrder order : kOrders)
        for (Alpha alpha : {Alpha::Straight, Alpha::Premultiplied}) {
            SCOPED_TRACE(NameOf(order, alpha));
            const bool straight = alpha == Alpha::Straight;
            const VectorRows8 rows = VectorRowsOf(order, alpha);
            const auto place = [&](std::size_t i, int k) {
                return i * 4 + static_cast<std::size_t>(ChannelPlace(order, k));
            };
            // The host's pixels (one byte in, at an odd address), the
            // effect's, and each converted by the scalar functions.
            std::vector<uint8_t> host(kPixels * 4 + 1), effect(kPixels * 4);
            std::vector<uint8_t> host_to_effect(kPixels * 4), effect_to_host(kPixels * 4);
            for (std::size_t i = 0; i < kPixels; ++i) {
                const std::array<uint8_t, 4> &c = channels[i];
                const auto &p = table.premultiplied[c[3]];
                const auto &u = table.straight[c[3]];
                for (int k = 0; k < 4; ++k) {
                    const uint8_t v = c[static_cast<std::size_t>(k)];
                    const std::size_t e = i * 4 + static_cast<std::size_t>(k == 3 ? 0 : k + 1);
                    host[1 + place(i, k)] = v;
                    effect[e] = v;
                    host_to_effect[e] = straight && k < 3 ? p[v] : v;
                    effect_to_host[place(i, k)] = straight && k < 3 ? u[v] : v;
                }
            }
            for (std::size_t count = 0; count <= 19; ++count) {
                SCOPED_TRACE(std::to_string(count) + " pixels");
                const std::size_t from = count * 997 % (kPixels - 20) * 4;
                std::vector<uint8_t> out(count * 4 + 4, 0xA5);
                rows.import_row(host.data() + 1 + from, static_cast<int32_t>(count), out.data());
                EXPECT_EQ(FirstDifference(out.data(), host_to_effect.data() + from, count * 4), -1);
                EXPECT_EQ(out.back(), 0xA5) << "written past the row";
                std::vector<uint8_t> part(effect.begin() + static_cast<std::ptrdiff_t>(from),
                                          effect.begin() +
                                              static_cast<std::ptrdiff_t>(from + count * 4 + 4));
                rows.export_row(part.data(), static_cast<int32_t>(count));
                EXPECT_EQ(FirstDifference(part.data(), effect_to_host.data() + from, count * 4),
                          -1);
                EXPECT_EQ(
                    FirstDifference(part.data() + count * 4, effect.data() + from + count * 4, 4),
                    -1)
                    << "written past the row";
            }
            std::vector<uint8_t> out(kPixels * 4);
            rows.import_row(host.data() + 1, static_cast<int32_t>(kPixels), out.data());
            EXPECT_EQ(FirstDifference(out, host_to_effect), -1);
            rows.export_row(effect.data(), static_cast<int32_t>(kPixels));
            EXPECT_EQ(FirstDifference(effect, effect_to_host), -1);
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
        {0, 7680, 0, false, false},   {1, 7680, 0, false, false},   {8, 7680, 0, false, false},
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
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(),
                                [](const std::atomic<int> &n) { return n == 1; }));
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
            const HostImage image{host_pixels.data(),
                                  int64_t{width} * int64_t(pixel),
                                  {3, -2, width + 3, height - 2},
                                  layout};
            Image alone, shared;
            ImportLayer(image, width + 5, height, depth, &alone);
            ImportLayer(image, width + 5, height, depth, &shared, &host);
            EXPECT_EQ(FirstDifference(shared.bytes(), alone.bytes()), -1);
            for (bool rows_up : {false, true}) {
                std::vector<uint8_t> one(alone.bytes()), many(alone.bytes());
                const int64_t row_bytes = int64_t{width + 5} * int64_t(pixel);
                ExportInPlace(one.data(), row_bytes, width + 5, height, rows_up, depth, layout);
                ExportInPlace(many.data(), row_bytes, width + 5, height, rows_up, depth, layout,
                              &host);
                EXPECT_EQ(FirstDifference(many, one), -1) << (rows_up ? "rows up" : "rows down");
            }
        }
}

}  // namespace
}  // namespace minihost::kit
