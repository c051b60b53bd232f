/*
 * Checks the bilinear point samplers, which take 16.16 fixed-point positions where whole numbers
 * are pixel centres and everything outside the image is transparent. The fixture holds a small
 * picture at both depths, and Sample8 and Sample16 wrap the service calls and widen the answer to
 * Argb, so one comparison serves both. Values worked by hand come first, then random positions
 * against a floating-point formula, then agreement between source depths and with the area
 * samplers. The last test covers refused calls and injected faults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "minihost/image/image.h"
#include "minihost/services/host.h"
#include "minihost/services/pixel_services.h"

namespace {

using minihost::Host;
using minihost::Image;

// 1.0 in 16.16 fixed point, one pixel step; kOne / 2 = 32768 is half a pixel.
constexpr Fixed kOne = 65536;

struct Argb {
    uint32_t a, r, g, b;
    bool operator==(const Argb &) const = default;
};

// Found by GoogleTest through the namespace of Argb, so a failed comparison prints the four
// channels instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Argb &p)
{
    return os << "(" << p.a << ", " << p.r << ", " << p.g << ", " << p.b << ")";
}

class Sampler : public ::testing::Test {
protected:
    // 3 x 2, premultiplied, with neighbours chosen so that halves and
    // quarters of their differences fall on .5.
    Sampler() : image8_(3, 2, 8)
    {
        // Indexed [y][x], channels in the order alpha, red, green, blue. Pixel (1, 1) is fully
        // transparent.
        const Pixel8 px[2][3] = {{{255, 10, 0, 200}, {255, 11, 2, 100}, {128, 128, 0, 64}},
                                 {{255, 13, 4, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                image8_.row8(y)[x] = px[y][x];
        // Has to come before the two pixels set below, which the conversion would overwrite. From
        // then on image16_ is no longer the same picture as image8_, so a test comparing depths
        // must convert afresh.
        image16_ = minihost::ConvertDepth(image8_, 16);
        // A 16-bit image with values an 8-bit one cannot hold.
        image16_.row16(0)[0] = Pixel16{65535, 1000, 0, 65535};
        image16_.row16(0)[1] = Pixel16{65535, 1001, 3, 0};
    }

    Argb Sample8(const Image &src, Fixed x, Fixed y)
    {
        SamplingParams params{};
        params.src = &src.buffer();
        // Primed with 7 so that a sampler which returns ErrNone without writing does not pass for
        // one that answered transparent black.
        Pixel8 out{7, 7, 7, 7};
        EXPECT_EQ(host_.Services().point_sample_8(nullptr, x, y, &params, &out), ErrNone);
        return {out.alpha, out.red, out.green, out.blue};
    }
    Argb Sample16(const Image &src, Fixed x, Fixed y)
    {
        SamplingParams params{};
        params.src = &src.buffer();
        Pixel16 out{7, 7, 7, 7};
        EXPECT_EQ(host_.Services().point_sample_16(nullptr, x, y, &params, &out), ErrNone);
        return {out.alpha, out.red, out.green, out.blue};
    }

    Host host_;
    Image image8_;
    Image image16_;
};

// At a centre both fractions are 0, so the pixel itself has the full weight. In the last row and
// column the neighbours outside weigh 0 and must not darken the result.
TEST_F(Sampler, PixelCentresAreReturnedExactly)
{
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const Pixel8 p = image8_.row8(y)[x];
            const Pixel16 q = image16_.row16(y)[x];
            EXPECT_EQ(Sample8(image8_, x * kOne, y * kOne),
                      (Argb{p.alpha, p.red, p.green, p.blue}));
            EXPECT_EQ(Sample16(image16_, x * kOne, y * kOne),
                      (Argb{q.alpha, q.red, q.green, q.blue}));
        }
    }
}

TEST_F(Sampler, BetweenCentresBlendsAndRoundsHalvesUp)
{
    struct Row {
        const char *name;
        Fixed x, y;
        Argb want8;
    };
    // In the last row alpha is 128 - 127 / 65536, about 127.998, which still rounds to 128; green
    // is 1 / 65536 and rounds to 0.
    const Row rows[] = {
        // (10 + 11) / 2 = 10.5 -> 11; (0 + 2) / 2 = 1; (200 + 100) / 2 = 150.
        {"half way right", kOne / 2, 0, {255, 11, 1, 150}},
        // 0.75 * 10 + 0.25 * 11 = 10.25 -> 10; 0.5 -> 1; 175.
        {"quarter right", kOne / 4, 0, {255, 10, 1, 175}},
        // Down from (0, 0) to (0, 1): 11.5 -> 12, 2, 100.
        {"half way down", 0, kOne / 2, {255, 12, 2, 100}},
        // The four of the top-left square, equally: (255*3 + 0) / 4 = 191.25,
        // (10 + 11 + 13 + 0) / 4 = 8.5 -> 9, 1.5 -> 2, 75.
        {"centre of four", kOne / 2, kOne / 2, {191, 9, 2, 75}},
        // 1/65536 of the way from pixel 2 of row 0 to pixel 2 of row 1.
        {"one step", 2 * kOne, 1, {128, 128, 0, 64}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Sample8(image8_, row.x, row.y), row.want8);
    }
    // 16 bits: (1000 + 1001) / 2 = 1000.5 -> 1001, (0 + 3) / 2 -> 2.
    EXPECT_EQ(Sample16(image16_, kOne / 2, 0), (Argb{65535, 1001, 2, 32768}));
}

TEST_F(Sampler, OutsideIsTransparentAndBlendsInAtTheEdges)
{
    // The ends of the Fixed range: max floors to pixel 32767 with a fraction of 65535, min is
    // exactly pixel -32768. Adding kOne to max to reach the next pixel would overflow.
    const Fixed far = std::numeric_limits<Fixed>::max(),
                near_min = std::numeric_limits<Fixed>::min();
    // The first four lie exactly one pixel beyond an edge, the nearest positions at which the
    // image has no weight left.
    for (auto [x, y] : {std::pair<Fixed, Fixed>{-kOne, 0},
                        {3 * kOne, 0},
                        {0, 2 * kOne},
                        {0, -kOne},
                        {far, far},
                        {near_min, near_min},
                        {near_min, 0},
                        {far, 0}}) {
        SCOPED_TRACE(::testing::Message() << x << ", " << y);
        EXPECT_EQ(Sample8(image8_, x, y), (Argb{0, 0, 0, 0}));
        EXPECT_EQ(Sample16(image16_, x, y), (Argb{0, 0, 0, 0}));
    }
    // Half a pixel left of pixel (0, 0): half of it, halves up.
    EXPECT_EQ(Sample8(image8_, -kOne / 2, 0), (Argb{128, 5, 0, 100}));
    // Half a pixel right of the last column: 64 / 2, 0.5 -> 1.
    EXPECT_EQ(Sample8(image8_, 2 * kOne + kOne / 2, 0), (Argb{64, 64, 0, 32}));
    // Just left of the first centre: the position floors to pixel -1 with
    // a fraction of 65535, so pixel 0 weighs 65535 / 65536.
    EXPECT_EQ(Sample8(image8_, -1, 0), (Argb{255, 10, 0, 200}));
    // 65535 * 65535 / 65536 is just above 65534, so the lost step shows at 16 bits, while the
    // 8-bit 255 comes to 254.996 and rounds back to 255.
    EXPECT_EQ(Sample16(image16_, -1, 0), (Argb{65534, 1000, 0, 65534}));
    // Below the bottom row, transparent pixel (1, 1) and its neighbours.
    EXPECT_EQ(Sample8(image8_, kOne, kOne + kOne / 2), (Argb{0, 0, 0, 0}));
}

// Against the obvious formula in floating point: the sum of weight times
// value, weights the products of 16-bit fractions, rounded half up.
TEST_F(Sampler, MatchesTheBilinearFormulaEverywhere)
{
    // Fixed seeds make the picture and the positions the same on each run, so a failure can be
    // repeated.
    const Image src = [] {
        Image image(9, 7, 16);
        std::mt19937 rng(5);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                const uint16_t a = uint16_t(rng());
                // Draws a colour from 0 to alpha, which keeps the picture premultiplied. The
                // widening to 32 bits matters for alpha 65535, where adding 1 in 16 bits would
                // wrap to 0 and divide by zero.
                const auto c = [&] { return uint16_t(a ? rng() % (uint32_t(a) + 1) : 0); };
                image.row16(y)[x] = Pixel16{a, c(), c(), c()};
            }
        return image;
    }();
    const Image src8 = minihost::ConvertDepth(src, 8);
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        // From -2 up to just under 10 for a width of 9, and below from -2 to just under 8 for a
        // height of 7, so positions fall inside, across each edge and wholly outside.
        const Fixed x = Fixed(int32_t(rng() % (12u << 16)) - (2 << 16));
        const Fixed y = Fixed(int32_t(rng() % (10u << 16)) - (2 << 16));
        for (const Image *image : {&src, &src8}) {
            // The mask also suits negative positions: x = -1 gives 65535 / 65536, the distance
            // from pixel -1, in step with the floor below.
            const double fx = (x & 0xFFFF) / 65536.0, fy = (y & 0xFFFF) / 65536.0;
            // A bare cast would truncate towards zero and put x = -1 in pixel 0 instead of pixel
            // -1.
            const int ix = int(std::floor(x / 65536.0)), iy = int(std::floor(y / 65536.0));
            double sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int px = ix + dx, py = iy + dy;
                    // A neighbour outside adds nothing, and the remaining weights are not scaled
                    // up, which is what fades the picture out at its edges.
                    if (px < 0 || py < 0 || px >= 9 || py >= 7)
                        continue;
                    // Weights are multiples of 1 / 2^32 and values have at most 16 bits, so the
                    // sums need about 48 bits and a double holds them exactly. That is why the
                    // comparison needs no tolerance, even on exact halves.
                    const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
                    uint32_t v[4];
                    if (image->depth() == 16) {
                        const Pixel16 p = image->row16(py)[px];
                        v[0] = p.alpha, v[1] = p.red, v[2] = p.green, v[3] = p.blue;
                    } else {
                        const Pixel8 p = image->row8(py)[px];
                        v[0] = p.alpha, v[1] = p.red, v[2] = p.green, v[3] = p.blue;
                    }
                    for (int k = 0; k < 4; ++k)
                        sum[k] += w * v[k];
                }
            const auto round = [](double v) { return uint32_t(std::floor(v + 0.5)); };
            const Argb want{round(sum[0]), round(sum[1]), round(sum[2]), round(sum[3])};
            const Argb got = image->depth() == 16 ? Sample16(*image, x, y) : Sample8(*image, x, y);
            ASSERT_EQ(got, want) << "at " << x << ", " << y << " depth " << image->depth();
            // Premultiplied stays premultiplied.
            ASSERT_LE(got.r, got.a);
            // Follows from all channels sharing the same weights and a rounding that never
            // reverses order, provided the source pixels, including those converted to 8 bits,
            // have no colour above alpha.
            ASSERT_LE(got.g, got.a);
            ASSERT_LE(got.b, got.a);
        }
    }
}

TEST_F(Sampler, DepthsAgreeWhicheverSourceDepth)
{
    // One picture at both depths: each sampler gives the same answer from
    // either source, so a frame does not depend on the layer's depth.
    const Image deep = minihost::ConvertDepth(image8_, 16);
    // The steps are 8195 and 8197, slightly over an eighth of a pixel, so the fractions drift
    // instead of landing on the same eighths in every pixel.
    for (Fixed y = -kOne; y <= 2 * kOne; y += kOne / 8 + 3) {
        for (Fixed x = -kOne; x <= 3 * kOne; x += kOne / 8 + 5) {
            ASSERT_EQ(Sample8(deep, x, y), Sample8(image8_, x, y)) << x << ", " << y;
            // Sample16 on the 8-bit source has to keep the full 16-bit precision of the blend;
            // rounding to 8 bits first would differ from the deep source.
            ASSERT_EQ(Sample16(image8_, x, y), Sample16(deep, x, y)) << x << ", " << y;
        }
    }
}

TEST_F(Sampler, AreaSamplersAnswerLikePointSamplers)
{
    SamplingParams params{};
    params.src = &image8_.buffer();
    // Covers a position left of the image, a centre column, a half and 1.25 pixels, each a third
    // of a pixel down.
    for (Fixed x : {-kOne / 3, 0, kOne / 2, 5 * kOne / 4}) {
        Pixel8 a{}, b{};
        EXPECT_EQ(host_.Services().area_sample_8(nullptr, x, kOne / 3, &params, &a), ErrNone);
        EXPECT_EQ(host_.Services().point_sample_8(nullptr, x, kOne / 3, &params, &b), ErrNone);
        // A bytewise comparison is enough because a pixel is four channels of one type, with no
        // padding between them.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    }
    params.src = &image16_.buffer();
    Pixel16 c{}, d{};
    EXPECT_EQ(host_.Services().area_sample_16(nullptr, kOne / 3, 0, &params, &c), ErrNone);
    EXPECT_EQ(host_.Services().point_sample_16(nullptr, kOne / 3, 0, &params, &d), ErrNone);
    EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0);
}

TEST_F(Sampler, RefusesMalformedCallsAndHonoursInjectedFaults)
{
    Pixel8 out{};
    SamplingParams params{};
    const HostServices &s = host_.Services();
    EXPECT_EQ(s.point_sample_8(nullptr, 0, 0, nullptr, &out), minihost::ErrHostBadArgument);
    // params was zero-initialised, so here the parameters exist but their src is null.
    EXPECT_EQ(s.point_sample_8(nullptr, 0, 0, &params, &out), minihost::ErrHostBadArgument);
    // A copy of the descriptor, so that spoiling row_bytes leaves image8_ itself usable for the
    // calls below.
    ImageBuffer broken = image8_.buffer();
    // A row of three 8-bit pixels needs 3 * 4 = 12 bytes.
    broken.row_bytes = 4;  // shorter than a row
    params.src = &broken;
    EXPECT_EQ(s.point_sample_8(nullptr, 0, 0, &params, &out), minihost::ErrHostBadArgument);
    // A valid source again, so the null output is the only thing wrong with the next call.
    params.src = &image8_.buffer();
    EXPECT_EQ(s.point_sample_8(nullptr, 0, 0, &params, nullptr), minihost::ErrHostBadArgument);

    // The 2 counts from here, not from the refused calls above: the first call succeeds, the
    // second returns 77 and the third succeeds again, so a fault strikes once.
    host_.FailCall(minihost::Service::PointSample8, 2, 77);
    EXPECT_EQ(s.point_sample_8(nullptr, 0, 0, &params, &out), ErrNone);
    EXPECT_EQ(s.point_sample_8(nullptr, 0, 0, &params, &out), 77);
    EXPECT_EQ(s.point_sample_8(nullptr, 0, 0, &params, &out), ErrNone);
    // The fault is set for the 16-bit service by itself, and its first call is the one that fails.
    host_.FailCall(minihost::Service::PointSample16, 1, 78);
    Pixel16 deep{};
    params.src = &image16_.buffer();
    EXPECT_EQ(s.point_sample_16(nullptr, 0, 0, &params, &deep), 78);
    host_.ClearFaults();
}

}  // namespace
