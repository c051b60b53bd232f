// The render drivers against minihost's real services: handles, envelope,
// samplers, iteration and image copy.
#include "render/render_driver.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "minihost/image/image.h"
#include "minihost/image/test_chart.h"
#include "minihost/services/host.h"
#include "tests/fixed_units.h"

namespace {

using minihost::Image;
using minihost::Service;

constexpr int32_t Px = 65536;

// One render call: the host, its context, the eight parameter records, the
// input layer and an output of the same size and depth.
struct Frame {
    explicit Frame(Image layer)
        : input(std::move(layer)), output(input.width(), input.height(), input.depth())
    {
        context = host.MakeContext();
        for (int i = 0; i < ParamCount; ++i)
            list[i] = &records[i];
        records[ParamInput].u.layer = input.buffer();
        Set(10.0, input.width() / 2.0, input.height() / 2.0, 1, 1.0, 20.0, 20.0, 0.0);
    }

    void Set(double radius, double cx, double cy, int32_t conversion, double speed, double width,
             double height, double phase)
    {
        records[ParamRadius].u.slider.value = FixedUnits(radius);
        records[ParamCenter].u.point.x_value = FixedUnits(cx);
        records[ParamCenter].u.point.y_value = FixedUnits(cy);
        records[ParamConversion].u.popup.value = conversion;
        records[ParamWaveSpeed].u.slider.value = FixedUnits(speed);
        records[ParamWaveWidth].u.slider.value = FixedUnits(width);
        records[ParamWaveHeight].u.slider.value = FixedUnits(height);
        records[ParamPhase].u.angle.value = FixedUnits(phase);
    }

    int32_t Render()
    {
        return output.depth() == 16 ? ondula::Render16(&context, &result, list, &output.buffer())
                                    : ondula::Render8(&context, &result, list, &output.buffer());
    }

    minihost::Host host;
    CallContext context{};
    CallResult result{};
    ParamRecord records[ParamCount]{};
    ParamRecord *list[ParamCount]{};
    Image input;
    Image output;
};

// The four channels of a pixel, whatever the depth.
std::vector<int> PixelAt(const Image &image, int32_t x, int32_t y)
{
    if (image.depth() == 16) {
        const Pixel16 &p = image.row16(y)[x];
        return {p.alpha, p.red, p.green, p.blue};
    }
    const Pixel8 &p = image.row8(y)[x];
    return {p.alpha, p.red, p.green, p.blue};
}

// Where the sampler was asked to read, for each output pixel, found from the
// pixel's address. The real sampler blends colours and cannot show a single
// Fixed unit; this one takes its place in a copy of the host's table, with
// every other service real.
struct PositionLog {
    const uint8_t *base = nullptr;
    std::size_t pixel_size = 0;
    std::vector<std::pair<Fixed, Fixed>> at;
};
PositionLog *g_log = nullptr;

constexpr std::pair<Fixed, Fixed> NotSampled{std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::min()};

int32_t LogPoint(void *, Fixed x, Fixed y, const SamplingParams *params, void *pixel)
{
    // Only the source is set; the rest keeps the host's neutral zeros.
    EXPECT_TRUE(params->src != nullptr && params->x_radius == 0 && params->y_radius == 0 &&
                params->area == 0 && params->quality == 0 && params->mode_flags == 0 &&
                params->reserved == 0);
    const auto offset = static_cast<std::size_t>(static_cast<const uint8_t *>(pixel) - g_log->base);
    g_log->at[offset / g_log->pixel_size] = {x, y};
    return ErrNone;
}

struct LoggedFrame : Frame {
    explicit LoggedFrame(Image layer) : Frame(std::move(layer))
    {
        services = host.Services();
        services.point_sample_8 = LogPoint;
        services.point_sample_16 = LogPoint;
        context.services = &services;
    }

    int32_t RenderLogged()
    {
        log.base = static_cast<const uint8_t *>(output.buffer().data);
        log.pixel_size = output.depth() == 16 ? sizeof(Pixel16) : sizeof(Pixel8);
        log.at.assign(static_cast<std::size_t>(output.width()) *
                          static_cast<std::size_t>(output.height()),
                      NotSampled);
        g_log = &log;
        const int32_t code = Render();
        g_log = nullptr;
        return code;
    }

    std::pair<Fixed, Fixed> At(int32_t x, int32_t y) const
    {
        return log.at[static_cast<std::size_t>(y) * static_cast<std::size_t>(output.width()) +
                      static_cast<std::size_t>(x)];
    }

    HostServices services{};
    PositionLog log;
};

TEST(RenderDriver, ZeroRadiusOrHeightCopiesTheInput)
{
    const struct {
        const char *name;
        double radius, height;
        int depth;
    } rows[] = {
        {"radius 0, 8 bits", 0.0, 20.0, 8},
        {"height 0, 8 bits", 10.0, 0.0, 8},
        {"radius 0, 16 bits", 0.0, 20.0, 16},
        {"both 0, 16 bits", 0.0, 0.0, 16},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Frame frame(minihost::TestChart(40, 30, row.depth));
        frame.Set(row.radius, 20, 15, 2, 1.0, 20.0, row.height, 0.0);
        const uint64_t handles = frame.host.Calls(Service::NewHandle);
        EXPECT_EQ(frame.Render(), ErrNone);
        EXPECT_EQ(frame.host.Calls(Service::NewHandle), handles);
        EXPECT_TRUE(frame.output.bytes() == frame.input.bytes());
        EXPECT_EQ(frame.result.flags, 0u);
        EXPECT_EQ(frame.host.LiveHandles(), 0u);
    }
}

TEST(RenderDriver, CopyFailureIsReturned)
{
    Frame frame(minihost::TestChart(8, 8, 8));
    frame.Set(0.0, 4, 4, 1, 1.0, 20.0, 20.0, 0.0);
    frame.host.FailCall(Service::CopyImage, 1, 61);
    EXPECT_EQ(frame.Render(), 61);
}

TEST(RenderDriver, EnvelopeTableFailureIsReported)
{
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        Frame frame(minihost::TestChart(40, 30, depth));
        frame.result.flags = OutFlagTimeVarying;
        frame.host.FailCall(Service::NewHandle, 1);
        EXPECT_EQ(frame.Render(), ErrOutOfMemory);
        EXPECT_EQ(frame.result.flags, unsigned{OutFlagTimeVarying | OutFlagShowMessage});
        EXPECT_STREQ(frame.result.message, "Couldn't allocate buffer for ondula.");
        EXPECT_EQ(frame.host.Calls(Service::NewHandle), 1u);
        EXPECT_EQ(frame.host.LiveHandles(), 0u);
        EXPECT_EQ(frame.host.Calls(Service::Iterate8) + frame.host.Calls(Service::Iterate16), 0u);
    }
}

TEST(RenderDriver, EnvelopeFetchFailureComesFirst)
{
    Frame frame(minihost::TestChart(40, 30, 8));
    frame.host.FailCall(Service::GetCallback, 1, 77);
    EXPECT_EQ(frame.Render(), 77);
    EXPECT_EQ(frame.host.Calls(Service::NewHandle), 0u);
    EXPECT_EQ(frame.result.flags, 0u);
}

// A host that answers the fetch without a function: the frame renders and
// nothing moves.
TEST(RenderDriver, MissingEnvelopeFunctionMovesNothing)
{
    Frame frame(minihost::TestChart(40, 30, 8));
    frame.Set(40.0, 20, 15, 1, 1.0, 10.0, 100.0, 0.0);
    frame.host.FailCall(Service::GetCallback, 1, ErrNone);
    EXPECT_EQ(frame.Render(), ErrNone);
    EXPECT_TRUE(frame.output.bytes() == frame.input.bytes());
    EXPECT_EQ(frame.host.LiveHandles(), 0u);
}

TEST(RenderDriver, IterationCodeIsReturnedAfterBothTablesAreFreed)
{
    for (Service iterate : {Service::Iterate8, Service::Iterate16}) {
        Frame frame(minihost::TestChart(40, 30, iterate == Service::Iterate16 ? 16 : 8));
        frame.host.FailCall(iterate, 1, 55);
        EXPECT_EQ(frame.Render(), 55);
        EXPECT_EQ(frame.host.Calls(Service::NewHandle), 2u);
        EXPECT_EQ(frame.host.LiveHandles(), 0u);
        EXPECT_EQ(frame.host.LockedHandles(), 0u);
    }
}

// A 25-pixel Asymmetric wave at full strength 4 pixels from the center
// (sin(4 / 8 * pi + phase) = +-1, flat envelope): those pixels take the input
// pixel 25 pixels down and right (or up and left), exactly, through the real
// sampler, on the table path and on the fallback path, at both depths.
TEST(RenderDriver, WholePixelDisplacementThroughTheRealSampler)
{
    const struct {
        const char *name;
        double phase;
        int32_t time;
        uint32_t scale;
        double speed;
        int32_t shift;
    } waves[] = {
        {"time 0: the phase angle alone", -90.0, 0, 1, 1.0, 25},
        {"a quarter second on, outward", 0.0, 1, 4, 1.0, 25},
        {"a quarter second on, inward", 0.0, 1, 4, -1.0, -25},
    };
    for (int depth : {8, 16}) {
        for (bool fallback : {false, true}) {
            for (const auto &wave : waves) {
                SCOPED_TRACE(testing::Message()
                             << depth << " bits, " << (fallback ? "fallback, " : "table, ")
                             << wave.name);
                Frame frame(minihost::TestChart(96, 96, depth));
                frame.host.SetEnvelope(minihost::EnvelopeShape::Flat);
                frame.Set(10.0, 40, 40, 1, wave.speed, 8.0, 100.0, wave.phase);
                frame.context.current_time = wave.time;
                frame.context.time_scale = wave.scale;
                if (fallback)
                    frame.host.FailCall(Service::NewHandle, 2);
                ASSERT_EQ(frame.Render(), ErrNone);
                EXPECT_EQ(frame.host.Calls(Service::NewHandle), 2u);
                EXPECT_EQ(frame.host.LiveHandles(), 0u);
                EXPECT_EQ(frame.result.flags, 0u);

                const int32_t s = wave.shift;
                const struct {
                    int32_t x, y;
                } moved[] = {{44, 40}, {36, 40}, {40, 44}, {40, 36}};
                for (const auto &p : moved)
                    EXPECT_EQ(PixelAt(frame.output, p.x, p.y),
                              PixelAt(frame.input, p.x + s, p.y + s))
                        << p.x << ", " << p.y;
                EXPECT_EQ(PixelAt(frame.output, 40, 40), PixelAt(frame.input, 40, 40));
                EXPECT_EQ(PixelAt(frame.output, 90, 90), PixelAt(frame.input, 90, 90));
                EXPECT_EQ(PixelAt(frame.output, 40, 60), PixelAt(frame.input, 40, 60));
            }
        }
    }
}

// One pixel from the center (sin(pi / 8) = 0.38268343...): the table rounds
// the sine to 25080, the fallback truncates it to 25079; times 25 pixels.
TEST(RenderDriver, FallbackTakesTheSineItself)
{
    for (bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "fallback" : "table");
        LoggedFrame frame(minihost::TestChart(48, 48, 8));
        frame.host.SetEnvelope(minihost::EnvelopeShape::Flat);
        frame.Set(20.0, 24, 24, 1, 1.0, 8.0, 100.0, -90.0);
        if (fallback)
            frame.host.FailCall(Service::NewHandle, 2);
        ASSERT_EQ(frame.RenderLogged(), ErrNone);
        const Fixed offset = fallback ? 25079 * 25 : 25080 * 25;
        EXPECT_EQ(frame.At(25, 24), std::make_pair(25 * Px + offset, 24 * Px + offset));
        EXPECT_EQ(frame.host.LiveHandles(), 0u);
    }
}

TEST(RenderDriver, EightAndSixteenBitsSampleAtTheSamePositions)
{
    for (int32_t conversion : {1, 2}) {
        SCOPED_TRACE(conversion);
        std::vector<std::pair<Fixed, Fixed>> positions[2];
        for (int depth : {8, 16}) {
            LoggedFrame frame(minihost::TestChart(64, 48, depth));
            frame.Set(37.0, 30.5, 20.25, conversion, 1.5, 7.5, 140.0, 33.0);
            frame.context.current_time = 1;
            frame.context.time_scale = 3;
            ASSERT_EQ(frame.RenderLogged(), ErrNone);
            positions[depth / 16] = frame.log.at;
            EXPECT_EQ(frame.host.LiveHandles(), 0u);
        }
        EXPECT_TRUE(positions[0] == positions[1]);
        int moved = 0;
        for (std::size_t i = 0; i < positions[0].size(); ++i) {
            const auto x = static_cast<int32_t>(i % 64), y = static_cast<int32_t>(i / 64);
            if (positions[0][i] != std::make_pair(x * Px, y * Px))
                ++moved;
        }
        EXPECT_GT(moved, 1000);
    }
}

// The area is the output's extent hint (input-layer coordinates) moved by the
// output origin; output pixel (x, y) lies over input pixel (x - 4, y - 2).
TEST(RenderDriver, AreaIsTheExtentHintMovedByTheOrigin)
{
    LoggedFrame frame(minihost::TestChart(64, 48, 8));
    frame.output = Image(72, 56, 8);
    frame.output.buffer().extent_hint = PixelRect{0, 0, 64, 48};
    frame.context.output_origin_x = 4;
    frame.context.output_origin_y = 2;
    frame.Set(5.0, 32, 24, 2, 1.0, 20.0, 20.0, 0.0);
    ASSERT_EQ(frame.RenderLogged(), ErrNone);
    for (int32_t y = 0; y < 56; ++y) {
        for (int32_t x = 0; x < 72; ++x) {
            const bool inside = x >= 4 && x < 68 && y >= 2 && y < 50;
            ASSERT_EQ(frame.At(x, y) != NotSampled, inside) << x << ", " << y;
        }
    }
    EXPECT_EQ(frame.At(4, 2), std::make_pair(0, 0));
    EXPECT_EQ(frame.At(67, 49), std::make_pair(63 * Px, 47 * Px));
}

// A radius of about 2074 pixels over a 3400 x 1 layer whose row lies 1242
// pixels below the center: pixels 1656 pixels left and right of it are 2070
// pixels out (offsets in the ratio 3 : 4 give an exact distance), past the
// 2048 pixels that 16 bits of sixteenths can hold. They move like any other:
// with sin(2070 / 45 * pi + pi / 2) = 1, the Symmetric entry is 25 pixels over
// 2070, truncated to 791, and the offsets are (1656, 1242) times 791.
TEST(RenderDriver, RadiusPast1448PixelsDisplacesTheFarPixels)
{
    LoggedFrame frame(Image(3400, 1, 8));
    frame.host.SetEnvelope(minihost::EnvelopeShape::Flat);
    frame.Set(61.0, 1700, -1242, 2, 1.0, 45.0, 100.0, 0.0);
    ASSERT_EQ(frame.RenderLogged(), ErrNone);
    EXPECT_EQ(frame.host.LiveHandles(), 0u);

    EXPECT_EQ(frame.At(3356, 0), std::make_pair(3356 * Px + 1656 * 791, 1242 * 791));
    EXPECT_EQ(frame.At(44, 0), std::make_pair(44 * Px - 1656 * 791, 1242 * 791));
    // 2101 pixels out: past the radius.
    EXPECT_EQ(frame.At(0, 0), std::make_pair(0, 0));

    // Mirror pixels move as mirror images, near the radius as near the center.
    int far_moved = 0;
    for (int32_t k = 1; k < 1700; ++k) {
        const auto right = frame.At(1700 + k, 0), left = frame.At(1700 - k, 0);
        ASSERT_EQ(right.first - (1700 + k) * Px, (1700 - k) * Px - left.first) << k;
        ASSERT_EQ(right.second, left.second) << k;
        if (k >= 1628 && right.second != 0)  // 2048 pixels out and more
            ++far_moved;
    }
    EXPECT_GT(far_moved, 20);
}

// A radius past 32767 pixels, which Fixed cannot hold: a 3000 x 1 layer at a
// pixel aspect of 12 has a diagonal of 36000 pixels, and every horizontal
// offset counts 12 times. With a 60-pixel half wavelength the sine is 1 at
// 1200, 18000 and 33600 pixels, where the Symmetric entries are 25 pixels
// over the distance, truncated: 1365, 91 and 48.
TEST(RenderDriver, RadiusPastFixedStillRenders)
{
    LoggedFrame frame(Image(3000, 1, 8));
    frame.host.SetEnvelope(minihost::EnvelopeShape::Flat);
    frame.context.pixel_aspect_ratio = Ratio{12, 1};
    frame.Set(100.0, 100, 0, 2, 1.0, 60.0, 100.0, 0.0);
    ASSERT_EQ(frame.RenderLogged(), ErrNone);
    EXPECT_EQ(frame.host.LiveHandles(), 0u);

    EXPECT_EQ(frame.At(0, 0), std::make_pair(-1200 * 1365, 0));
    EXPECT_EQ(frame.At(1600, 0), std::make_pair(1600 * Px + 18000 * 91, 0));
    EXPECT_EQ(frame.At(2900, 0), std::make_pair(2900 * Px + 33600 * 48, 0));
}

// Values no sane host sends: the frame still renders, nothing is read outside
// a table (the sanitizer builds watch that), and no handle is left behind.
TEST(RenderDriver, ExtremeHostValuesRenderSafely)
{
    constexpr int32_t Max = std::numeric_limits<int32_t>::max();
    constexpr int32_t Min = std::numeric_limits<int32_t>::min();
    const struct {
        const char *name;
        std::function<void(Frame &)> change;
    } rows[] = {
        {"center at the Fixed limits",
         [](Frame &f) {
             f.records[ParamCenter].u.point.x_value = Min;
             f.records[ParamCenter].u.point.y_value = Max;
         }},
        {"huge origins",
         [](Frame &f) {
             f.context.output_origin_x = Max;
             f.context.output_origin_y = Min;
         }},
        {"origins at the 16-bit edge",
         [](Frame &f) {
             f.context.output_origin_x = 32767;
             f.context.output_origin_y = -32768;
         }},
        {"radius 1000 percent",
         [](Frame &f) { f.records[ParamRadius].u.slider.value = 1000 * Px; }},
        {"largest radius", [](Frame &f) { f.records[ParamRadius].u.slider.value = Max; }},
        {"negative radius", [](Frame &f) { f.records[ParamRadius].u.slider.value = -50 * Px; }},
        {"pixel aspect 0",
         [](Frame &f) {
             f.context.pixel_aspect_ratio = Ratio{0, 1};
         }},
        {"pixel aspect over 0",
         [](Frame &f) {
             f.context.pixel_aspect_ratio = Ratio{1, 0};
         }},
        {"negative pixel aspect",
         [](Frame &f) {
             f.context.pixel_aspect_ratio = Ratio{-3, 1};
         }},
        {"downsample 0 and over 0",
         [](Frame &f) {
             f.context.downsample_x = Ratio{0, 1};
             f.context.downsample_y = Ratio{1, 0};
         }},
        {"horizontal scale 1000",
         [](Frame &f) {
             f.context.downsample_x = Ratio{1, 1000};
         }},
        {"time scale 0",
         [](Frame &f) {
             f.context.current_time = Min;
             f.context.time_scale = 0;
         }},
        {"wave width 0", [](Frame &f) { f.records[ParamWaveWidth].u.slider.value = 0; }},
        {"negative wave width",
         [](Frame &f) { f.records[ParamWaveWidth].u.slider.value = -5 * Px; }},
        {"largest wave height", [](Frame &f) { f.records[ParamWaveHeight].u.slider.value = Max; }},
        {"smallest wave height", [](Frame &f) { f.records[ParamWaveHeight].u.slider.value = Min; }},
        {"smallest phase, fastest speed",
         [](Frame &f) {
             f.records[ParamPhase].u.angle.value = Min;
             f.records[ParamWaveSpeed].u.slider.value = Max;
             f.context.current_time = Max;
         }},
        {"conversion 0", [](Frame &f) { f.records[ParamConversion].u.popup.value = 0; }},
        {"conversion -7", [](Frame &f) { f.records[ParamConversion].u.popup.value = -7; }},
        {"extent hint at the limits",
         [](Frame &f) {
             f.output.buffer().extent_hint = PixelRect{Min, Min, Max, Max};
             f.context.output_origin_x = 5;
             f.context.output_origin_y = -5;
         }},
    };
    for (int depth : {8, 16}) {
        for (bool fallback : {false, true}) {
            for (const auto &row : rows) {
                SCOPED_TRACE(testing::Message() << row.name << ", " << depth << " bits"
                                                << (fallback ? ", fallback" : ""));
                Frame frame(minihost::TestChart(16, 16, depth));
                frame.Set(50.0, 8, 8, 2, 1.0, 4.0, 100.0, 0.0);
                row.change(frame);
                if (fallback)
                    frame.host.FailCall(Service::NewHandle, 2);
                EXPECT_EQ(frame.Render(), ErrNone);
                EXPECT_EQ(frame.host.LiveHandles(), 0u);
                EXPECT_EQ(frame.host.LockedHandles(), 0u);
            }
        }
    }
}

}  // namespace
