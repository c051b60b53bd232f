// Between the host's coordinates and the kit's: render scales and pixel
// aspects as the exact ratios they stand for, canonical rectangles in
// pixels widened to whole ones.
#include "ofx/frame_place.h"

#include <gtest/gtest.h>

namespace ondula_ofx {
namespace {

TEST(FramePlace, ScalesAreTheirRatios)
{
    const struct {
        double x, y;
        bool ok;
        int32_t num;
        uint32_t den;
    } rows[] = {
        {1.0, 1.0, true, 1, 1},         {0.5, 0.5, true, 1, 2},   {0.25, 0.25, true, 1, 4},
        {1.0 / 3, 1.0 / 3, true, 1, 3}, {0.75, 0.75, true, 3, 4}, {0.5, 0.25, false, 0, 0},
        {0.0, 0.0, false, 0, 0},        {2.0, 2.0, false, 0, 0},  {-0.5, -0.5, false, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.x << " x " << row.y);
        Ratio ratio{0, 0};
        ASSERT_EQ(ScaleOf(OfxPointD{row.x, row.y}, &ratio), row.ok);
        if (row.ok) {
            EXPECT_EQ(ratio.num, row.num);
            EXPECT_EQ(ratio.den, row.den);
        }
    }
}

TEST(FramePlace, PixelAspectsAreTheirRatios)
{
    const struct {
        double par;
        int32_t num;
        uint32_t den;
    } rows[] = {{1.0, 1, 1},         {2.0, 2, 1},     {0.9, 9, 10}, {10.0 / 11, 10, 11},
                {59.0 / 54, 59, 54}, {4.0 / 3, 4, 3}, {0.0, 1, 1},  {-1.0, 1, 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.par);
        const Ratio ratio = AspectOf(row.par);
        EXPECT_EQ(ratio.num, row.num);
        EXPECT_EQ(ratio.den, row.den);
    }
}

// A region of definition in pixels covers every pixel the canonical
// rectangle touches; the pixels' rectangle goes back to canonical exactly.
TEST(FramePlace, CanonicalRectanglesWidenToWholePixels)
{
    const auto px = ToPixels(OfxRectD{-3.5, 2.25, 100.5, 60}, OfxPointD{0.5, 0.5}, 1.0);
    EXPECT_EQ(px.x1, -2);
    EXPECT_EQ(px.y1, 1);
    EXPECT_EQ(px.x2, 51);
    EXPECT_EQ(px.y2, 30);
    const auto wide = ToPixels(OfxRectD{0, 0, 192, 64}, OfxPointD{1, 1}, 2.0);
    EXPECT_EQ(wide.x2, 96);
    const OfxRectD back =
        ToCanonical(minihost::kit::YUpRect{-7, 5, 41, 37}, OfxPointD{0.5, 0.5}, 2.0);
    EXPECT_EQ(back.x1, -28.0);
    EXPECT_EQ(back.y1, 10.0);
    EXPECT_EQ(back.x2, 164.0);
    EXPECT_EQ(back.y2, 74.0);
    const auto huge = ToPixels(OfxRectD{-1e300, 0, 1e300, 1}, OfxPointD{1, 1}, 1.0);
    EXPECT_EQ(huge.x1, INT32_MIN);
    EXPECT_EQ(huge.x2, INT32_MAX);
}

}  // namespace
}  // namespace ondula_ofx
