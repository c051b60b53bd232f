// minihost's point samplers against the bilinear sum written out plainly:
// the fast paths (pixel centres copied through, one-axis and four-neighbour
// blends) must give exactly the integer the plain sum rounds to, at both
// depths, inside the image and at its edges.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <tuple>
#include <vector>

#include "minihost/image/image.h"
#include "minihost/image/test_chart.h"
#include "minihost/services/host.h"
#include "minihost/services/pixel_services.h"

namespace minihost {
namespace {

// Channel c of pixel (x, y), 0 outside.
uint64_t ChannelAt(const Image &image, int32_t x, int32_t y, int c)
{
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return 0;
    if (image.depth() == 16) {
        const Pixel16 &p = image.row16(y)[x];
        const uint16_t v[4] = {p.alpha, p.red, p.green, p.blue};
        return v[c];
    }
    const Pixel8 &p = image.row8(y)[x];
    const uint8_t v[4] = {p.alpha, p.red, p.green, p.blue};
    return v[c];
}

// The weighted sum of the four neighbours, weights adding up to 2^32,
// rounded half up at the output's depth.
uint64_t Reference(const Image &image, Fixed x, Fixed y, int c, int out_depth)
{
    const int32_t ix = x >> 16, iy = y >> 16;
    const uint64_t fx = static_cast<uint32_t>(x) & 0xffffu, fy = static_cast<uint32_t>(y) & 0xffffu;
    const uint64_t acc = (65536 - fx) * (65536 - fy) * ChannelAt(image, ix, iy, c) +
                         fx * (65536 - fy) * ChannelAt(image, ix + 1, iy, c) +
                         (65536 - fx) * fy * ChannelAt(image, ix, iy + 1, c) +
                         fx * fy * ChannelAt(image, ix + 1, iy + 1, c);
    const uint64_t half = uint64_t{1} << 31;
    if (image.depth() == out_depth)
        return (acc + half) >> 32;
    if (out_depth == 16)
        return (acc * 257 + half) >> 32;
    const uint64_t unit = uint64_t{257} << 32;
    return (acc + unit / 2) / unit;
}

TEST(SamplerIdentity, EveryPathGivesThePlainBilinearSum)
{
    // A chart with noise on top, so that neighbours differ in every channel.
    for (const int depth : {8, 16}) {
        Image image = TestChart(37, 23, depth);
        uint32_t seed = 7;
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        for (int32_t y = 0; y < image.height(); ++y)
            for (int32_t x = 0; x < image.width(); ++x) {
                if (depth == 16) {
                    Pixel16 &p = image.row16(y)[x];
                    p = {static_cast<uint16_t>(next()), static_cast<uint16_t>(next()),
                         static_cast<uint16_t>(next()), static_cast<uint16_t>(next())};
                } else {
                    Pixel8 &p = image.row8(y)[x];
                    p = {static_cast<uint8_t>(next()), static_cast<uint8_t>(next()),
                         static_cast<uint8_t>(next()), static_cast<uint8_t>(next())};
                }
            }
        // Extremes too: full and empty channels next to each other.
        if (depth == 16) {
            image.row16(5)[5] = {65535, 65535, 65535, 65535};
            image.row16(5)[6] = {0, 65535, 0, 65535};
        } else {
            image.row8(5)[5] = {255, 255, 255, 255};
            image.row8(5)[6] = {0, 255, 0, 255};
        }
        SamplingParams params{};
        params.src = &image.buffer();

        // Fractions: 0 (a centre on that axis), 1, 1/2, the largest, and
        // pseudo-random ones; positions across the image and past its edges.
        std::vector<uint32_t> fractions = {0, 1, 0x8000, 0xffff, 0x1000};
        for (int i = 0; i < 12; ++i)
            fractions.push_back(next() & 0xffff);
        int checked = 0;
        for (int32_t iy = -2; iy <= image.height() + 1; ++iy)
            for (int32_t ix = -2; ix <= image.width() + 1; ix += 3)
                for (const uint32_t fx : fractions)
                    for (const uint32_t fy : {fractions[static_cast<std::size_t>(ix + iy + 40) % fractions.size()],
                                              0u, 0xffffu, fx}) {
                        const Fixed x = static_cast<Fixed>(static_cast<uint32_t>(ix) << 16 | fx);
                        const Fixed y = static_cast<Fixed>(static_cast<uint32_t>(iy) << 16 | fy);
                        Pixel8 p8{};
                        Pixel16 p16{};
                        ASSERT_EQ(PointSample8(nullptr, x, y, &params, &p8), ErrNone);
                        ASSERT_EQ(PointSample16(nullptr, x, y, &params, &p16), ErrNone);
                        const uint64_t got8[4] = {p8.alpha, p8.red, p8.green, p8.blue};
                        const uint64_t got16[4] = {p16.alpha, p16.red, p16.green, p16.blue};
                        for (int c = 0; c < 4; ++c) {
                            ASSERT_EQ(got8[c], Reference(image, x, y, c, 8))
                                << "depth " << depth << " at " << ix << "+" << fx << "/65536, "
                                << iy << "+" << fy << "/65536, channel " << c;
                            ASSERT_EQ(got16[c], Reference(image, x, y, c, 16))
                                << "depth " << depth << " at " << ix << "+" << fx << "/65536, "
                                << iy << "+" << fy << "/65536, channel " << c;
                        }
                        ++checked;
                    }
        EXPECT_GT(checked, 10000);
    }
}

// The fast path must not take a malformed image for a usable one, nor do
// arithmetic on its sizes that overflows.
TEST(SamplerIdentity, MalformedImagesAreRefusedOnEveryPath)
{
    Image image = TestChart(8, 8, 8);
    for (const auto &[width, height, row_bytes] :
         {std::tuple{INT32_MIN, 8, 32}, std::tuple{8, INT32_MIN, 32}, std::tuple{-1, -1, 32},
          std::tuple{8, 8, 31}, std::tuple{8, 8, INT32_MIN}}) {
        ImageBuffer broken = image.buffer();
        broken.width = width;
        broken.height = height;
        broken.row_bytes = row_bytes;
        SamplingParams params{};
        params.src = &broken;
        Pixel8 p8{};
        Pixel16 p16{};
        for (const Fixed at : {Fixed{0}, Fixed{(2 << 16) + 0x8000}}) {
            EXPECT_EQ(PointSample8(nullptr, at, at, &params, &p8), ErrHostBadArgument)
                << width << " x " << height << ", rows " << row_bytes;
            EXPECT_EQ(PointSample16(nullptr, at, at, &params, &p16), ErrHostBadArgument)
                << width << " x " << height << ", rows " << row_bytes;
        }
    }
    {
        ImageBuffer no_data = image.buffer();
        no_data.data = nullptr;
        SamplingParams params{};
        params.src = &no_data;
        Pixel8 p8{};
        EXPECT_EQ(PointSample8(nullptr, 3 << 16, 3 << 16, &params, &p8), ErrHostBadArgument);
    }
}

}  // namespace
}  // namespace minihost
