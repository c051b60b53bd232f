/*
 * Checks the generated test chart in three ways: its two depths agree, its landmarks can be told
 * apart, and its bytes match recorded hashes. The hashes catch any change at all, while the other
 * tests say which property was lost.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "minihost/image/image.h"
#include "minihost/image/test_chart.h"

namespace {

using minihost::Image;
using minihost::TestChart;

// Each byte is XORed in before the multiplication, so the order of bytes counts as well as their
// values. The product wraps modulo 2^64, which unsigned arithmetic defines.
uint64_t Fnv1a(const std::vector<uint8_t> &bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 0x100000001b3ull;
    return h;
}

TEST(TestChart, OpaqueAndTheEightBitChartIsTheSixteenBitOneRounded)
{
    // The tiny and very narrow sizes leave the chart's marks almost no room, yet each pixel must
    // still be opaque.
    for (auto [w, h] : {std::pair<int32_t, int32_t>{320, 200}, {1, 1}, {2, 3}, {31, 500}}) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        const Image deep = TestChart(w, h, 16);
        const Image eight = TestChart(w, h, 8);
        ASSERT_EQ(deep.width(), w);
        ASSERT_EQ(eight.height(), h);
        EXPECT_TRUE(minihost::ConvertDepth(deep, 8).bytes() == eight.bytes());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(deep.row16(y)[x].alpha, 65535);
    }
    EXPECT_TRUE(TestChart(0, 0, 8).empty());
}

TEST(TestChart, MarksTheCentreAndEachCornerApart)
{
    const Image chart = TestChart(400, 300, 8);
    const Pixel8 centre = chart.row8(150)[200];
    EXPECT_GT(centre.red, 200);
    EXPECT_LT(centre.green, 40);
    const Pixel8 corners[4] = {chart.row8(0)[0], chart.row8(0)[399], chart.row8(299)[0],
                               chart.row8(299)[399]};
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            EXPECT_NE(std::memcmp(&corners[i], &corners[j], sizeof(Pixel8)), 0) << i << " " << j;
}

// The chart is drawn in integers only, so every platform draws these very
// bytes; a change of the design changes the numbers on purpose.
TEST(TestChart, SameBytesOnEveryPlatform)
{
    // A mismatch says only that some byte differs, not where.
    EXPECT_EQ(Fnv1a(TestChart(257, 161, 16).bytes()), 0x6f52aa690bdc35a6ull);
    EXPECT_EQ(Fnv1a(TestChart(640, 480, 8).bytes()), 0xac0347050cf30842ull);
}

}  // namespace
