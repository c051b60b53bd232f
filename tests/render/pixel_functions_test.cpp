// The pixel functions on a state set up by hand. The sampler here records the
// position it is asked for: the real one blends colours and cannot show a
// difference of one Fixed unit, which is what these cases are about.
#include "render/pixel_functions.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "minihost/services/host.h"
#include "render/wave_render_state.h"
#include "render/wave_tables.h"

namespace {

using ondula::FallbackPixelFunction;
using ondula::HeldTablePixelFunction;
using ondula::WaveRenderState;

constexpr int32_t Px = 65536;
constexpr int32_t W = 5 * Px;  // the constant wave value of most cases

// What the sampler was asked; `out` of the pixel function is one of these.
struct Recorded {
    Fixed x = std::numeric_limits<int32_t>::min();
    Fixed y = std::numeric_limits<int32_t>::min();
    int calls = 0;
    int32_t code = ErrNone;
};

int32_t RecordPoint(void *, Fixed x, Fixed y, const SamplingParams *, void *pixel)
{
    auto *r = static_cast<Recorded *>(pixel);
    r->x = x;
    r->y = y;
    ++r->calls;
    return r->code;
}

int32_t AreaSample(void *, Fixed, Fixed, const SamplingParams *, void *)
{
    ADD_FAILURE() << "the area sampler is never called";
    return 99;
}

struct Case {
    const char *name;
    int32_t x, y;  // the iteration's pixel
    Fixed expect_x, expect_y;
};

class PixelFunctionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s.center_x = 100 * Px;
        s.center_y = 100 * Px;
        s.x_scale = 65536;
        s.conversion = 1;
        s.samplers = {nullptr, RecordPoint, nullptr, AreaSample};
        s.sampler = &s.samplers;
        ondula::FillHypotTable(&s.hypot_storage);
        s.hypot_table = &s.hypot_storage;
        s.sin_fn = host.Services().sin_fn;
        SetRadius(10 * Px, W);
    }

    // Both tables sized for the radius as the driver sizes them; the wave
    // constant, the envelope passing it unchanged.
    void SetRadius(Fixed radius, Fixed wave_value)
    {
        s.radius = radius;
        s.wide_radius = radius;
        const auto entries = static_cast<std::size_t>(ondula::TableEntries(radius));
        wave.assign(entries, wave_value);
        envelope.assign(entries, 65536);
        s.wave_table = wave.data();
        s.envelope_table = envelope.data();
    }

    Recorded Run(PixelFunction fn, int32_t x, int32_t y, int32_t code = ErrNone)
    {
        Recorded r;
        r.code = code;
        EXPECT_EQ(fn(&s, x, y, nullptr, &r), code);
        EXPECT_EQ(r.calls, 1);
        return r;
    }

    void Check(PixelFunction fn, const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const Recorded r = Run(fn, c.x, c.y);
            EXPECT_EQ(r.x, c.expect_x);
            EXPECT_EQ(r.y, c.expect_y);
        }
    }

    minihost::Host host;
    WaveRenderState s{};
    std::vector<Fixed> wave, envelope;
};

TEST_F(PixelFunctionTest, WhichPixelsMove)
{
    Check(HeldTablePixelFunction,
          {
              {"the center stays", 100, 100, 100 * Px, 100 * Px},
              {"inside moves by the wave on both axes", 105, 100, 105 * Px + W, 100 * Px + W},
              {"above and left alike", 97, 96, 97 * Px + W, 96 * Px + W},
              {"at the radius stays", 110, 100, 110 * Px, 100 * Px},
              {"past the square stays", 111, 100, 111 * Px, 100 * Px},
          });

    // Pixels of the expanded border (negative coordinates) like any other.
    s.center_x = 0;
    s.center_y = 0;
    Check(HeldTablePixelFunction, {{"border pixel", -3, -2, -3 * Px + W, -2 * Px + W}});

    // The origin places output pixel (x, y) over input pixel (x - 3, y + 2).
    s.center_x = 100 * Px;
    s.center_y = 100 * Px;
    s.origin_x = 3;
    s.origin_y = -2;
    Check(HeldTablePixelFunction,
          {{"center through the origin", 103, 98, 100 * Px, 100 * Px},
           {"moved through the origin", 108, 98, 105 * Px + W, 100 * Px + W}});
}

// The offsets go to sixteenths of a pixel by an arithmetic shift: [0, 1/16)
// is distance 0, (-1/16, 0) is 1/16.
TEST_F(PixelFunctionTest, SixteenthsRoundTowardMinusInfinity)
{
    s.center_x = 100 * Px - 100;  // the pixel lies 100 units right of it
    Check(HeldTablePixelFunction, {{"just right of the center", 100, 100, 100 * Px, 100 * Px}});
    s.center_x = 100 * Px;
    s.center_y = 100 * Px - 4095;
    Check(HeldTablePixelFunction, {{"just below the center", 100, 100, 100 * Px, 100 * Px}});
    s.center_y = 100 * Px + 100;  // 100 units above it
    Check(HeldTablePixelFunction,
          {{"just above the center", 100, 100, 100 * Px + W, 100 * Px + W}});
}

// With every table entry halved, FastDistance would put a pixel just past the
// square well inside the radius: only the square test keeps it in place.
TEST_F(PixelFunctionTest, BoundingSquareComesBeforeTheDistance)
{
    for (uint16_t &entry : s.hypot_storage.entries)
        entry = 8192;
    Check(HeldTablePixelFunction, {
                                      {"dx = radius goes on", 110, 100, 110 * Px + W, 100 * Px + W},
                                      {"dx = -radius goes on", 90, 100, 90 * Px + W, 100 * Px + W},
                                      {"dy = -radius goes on", 100, 90, 100 * Px + W, 90 * Px + W},
                                      {"dx past the radius", 111, 100, 111 * Px, 100 * Px},
                                      {"dy past minus the radius", 100, 89, 100 * Px, 89 * Px},
                                      {"dy past the radius", 100, 111, 100 * Px, 111 * Px},
                                  });
}

TEST_F(PixelFunctionTest, HorizontalScale)
{
    Check(HeldTablePixelFunction, {{"15 pixels right, unscaled", 115, 100, 115 * Px, 100 * Px}});
    s.x_scale = 32768;  // the wave reaches twice as far horizontally
    Check(HeldTablePixelFunction,
          {
              {"15 pixels right counts 7.5", 115, 100, 115 * Px + W, 100 * Px + W},
              {"19 pixels left counts 9.5", 81, 100, 81 * Px + W, 100 * Px + W},
              {"21 pixels right counts 10.5", 121, 100, 121 * Px, 100 * Px},
              {"15 pixels down is not scaled", 100, 115, 100 * Px, 115 * Px},
          });
}

// d = 1/16 pixel: i = 0, f = 4096. A step of -3 adds truncate(-0.1875) = 0.
TEST_F(PixelFunctionTest, InterpolationTruncatesTowardZero)
{
    s.center_x = 100 * Px + 100;
    wave[0] = 100;
    wave[1] = 97;
    envelope[0] = 65536;
    envelope[1] = 65533;
    Check(HeldTablePixelFunction,
          {{"falling steps add nothing", 100, 100, 100 * Px + 100, 100 * Px + 100}});
    wave[1] = 132;  // a step of 32 adds 2
    Check(HeldTablePixelFunction, {{"rising step", 100, 100, 100 * Px + 102, 100 * Px + 102}});
}

// The symmetric table holds the wave over the whole-pixel distance: here 2.0
// at 5 pixels, so the (3, 4) offset moves by (6, 8).
TEST_F(PixelFunctionTest, SymmetricMovesAlongTheLineToTheCenter)
{
    s.conversion = 2;
    wave[5] = 2 * Px;
    wave[6] = 2 * Px;
    Check(HeldTablePixelFunction,
          {
              {"offset (3, 4)", 103, 104, 103 * Px + 6 * Px, 104 * Px + 8 * Px},
              {"offset (-3, -4)", 97, 96, 97 * Px - 6 * Px, 96 * Px - 8 * Px},
              {"offset (-4, 3)", 96, 103, 96 * Px - 8 * Px, 103 * Px + 6 * Px},
          });
}

TEST_F(PixelFunctionTest, EnvelopeScalesTheOffsets)
{
    envelope[5] = 32768;
    Check(HeldTablePixelFunction,
          {{"half envelope", 105, 100, 105 * Px + W / 2, 100 * Px + W / 2}});
}

TEST_F(PixelFunctionTest, SamplerCodeIsReturned)
{
    for (PixelFunction fn : {HeldTablePixelFunction, FallbackPixelFunction}) {
        Run(fn, 100, 100, 42);  // not displaced
        Run(fn, 103, 100, 42);  // displaced
        Run(fn, 200, 100, 42);  // outside the square
    }
}

// sin(4 / 8 * pi) = 1: a 25-pixel wave at full strength at 4 pixels.
TEST_F(PixelFunctionTest, FallbackEvaluatesTheSine)
{
    s.wave_table = nullptr;
    s.half_wavelength = 8.0;
    s.phase = 0.0;
    s.amplitude = 25 * Px;
    Check(FallbackPixelFunction,
          {
              {"center", 100, 100, 100 * Px, 100 * Px},
              {"asymmetric", 104, 100, 104 * Px + 25 * Px, 100 * Px + 25 * Px},
              {"outside", 111, 100, 111 * Px, 100 * Px},
          });
    s.conversion = 2;
    Check(FallbackPixelFunction, {
                                     {"symmetric right", 104, 100, 104 * Px + 25 * Px, 100 * Px},
                                     {"symmetric up", 100, 96, 100 * Px, 96 * Px - 25 * Px},
                                 });
}

// 330 pixels out at a 100-pixel amplitude: dx * a / 65536 is 2162688000,
// past 32 bits, before the division by the distance brings it back to 100
// pixels.
TEST_F(PixelFunctionTest, FallbackKeepsTheScaledOffsetWide)
{
    s.center_x = 400 * Px;
    s.center_y = 400 * Px;
    SetRadius(400 * Px, 0);
    s.wave_table = nullptr;
    s.conversion = 2;
    s.half_wavelength = 660.0;  // sin(330 / 660 * pi) = 1
    s.phase = 0.0;
    s.amplitude = 100 * Px;
    Check(FallbackPixelFunction, {
                                     {"right", 730, 400, 730 * Px + 100 * Px, 400 * Px},
                                     {"left", 70, 400, 70 * Px - 100 * Px, 400 * Px},
                                     {"down", 400, 730, 400 * Px, 730 * Px + 100 * Px},
                                 });
}

// A center and a scale that take the offset past 32 bits: it must not wrap
// back into the wave. 60000 pixels right of the center wraps to -5536 in
// Fixed, inside a radius of 6000 pixels.
TEST_F(PixelFunctionTest, FarPixelsDoNotWrapIntoTheWave)
{
    SetRadius(6000 * Px, W);
    s.center_x = -30000 * Px;
    Check(HeldTablePixelFunction, {{"60000 pixels away", 30000, 100, 30000 * Px, 100 * Px}});
    s.center_x = 0;
    s.x_scale = 40 * 65536;  // 1000 pixels scaled by 40
    Check(HeldTablePixelFunction, {{"40000 pixels scaled", 1000, 100, 1000 * Px, 100 * Px}});
}

}  // namespace
