// The far ends of what the effect takes, rendered through the built plug-in
// and minihost's session and checked against what they must produce: pixels
// that land where the arithmetic puts them (worked out by hand below), the
// pixels the wave does not reach left exactly as they were, and the relations
// the formulas imply between two renders.
//
// Most cases use the flat envelope, so that a pixel's displacement is the
// wave value alone. With Phase 0 the sine at distance d is cos(d / w * pi)
// (w the half wavelength), so it is exactly +1 or -1 at whole multiples of w;
// with Phase -90 it is sin(d / w * pi). A Wave Height of 100 is a 25-pixel
// wave (1638400 in Fixed). Symmetric divides the wave value by the whole
// distance, truncating, then multiplies the offset by it again; where d
// divides 1638400 that gives back exactly 25 pixels along the line to the
// center, so the pixel takes the colour of an input pixel unblended.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "minihost/image/image.h"
#include "minihost/session/session.h"

namespace minihost {
namespace {

struct Wave {
    double radius = 0;
    double x = 0, y = 0;  // the center, layer pixels at full resolution
    int32_t conversion = 2;
    double speed = 0;
    double width = 64;
    double height = 100;
    double phase = 0;
};

struct Job {
    Wave wave;
    int32_t time = 0;
    uint32_t time_scale = 1;
    int32_t downsample = 1;
    Ratio aspect{1, 1};
    int depth = 0;
};

std::unique_ptr<Session> Open(EnvelopeShape envelope = EnvelopeShape::Flat)
{
    SessionOptions options;
    options.plugin_path = ONDULA_PLUGIN_PATH;
    options.envelope = envelope;
    options.show_message = [](const std::string &text) { ADD_FAILURE() << "shown: " << text; };
    Failure failure;
    auto session = Session::Open(options, &failure);
    EXPECT_NE(session, nullptr) << failure.message;
    return session;
}

FrameResult Render(Session &session, const Image &layer, const Job &job)
{
    std::vector<std::optional<ParamValue>> values(ParamCount);
    const Wave &w = job.wave;
    values[ParamRadius] = ParamValue{NearestFixed(w.radius * FIXED_ONE), 0, 0, 0};
    values[ParamCenter] =
        ParamValue{0, NearestFixed(w.x * FIXED_ONE), NearestFixed(w.y * FIXED_ONE), 0};
    values[ParamConversion] = ParamValue{0, 0, 0, w.conversion};
    values[ParamWaveSpeed] = ParamValue{NearestFixed(w.speed * FIXED_ONE), 0, 0, 0};
    values[ParamWaveWidth] = ParamValue{NearestFixed(w.width * FIXED_ONE), 0, 0, 0};
    values[ParamWaveHeight] = ParamValue{NearestFixed(w.height * FIXED_ONE), 0, 0, 0};
    values[ParamPhase] = ParamValue{NearestFixed(w.phase * FIXED_ONE), 0, 0, 0};
    FrameRequest request;
    request.input = &layer;
    request.values = values;
    request.time = job.time;
    request.time_scale = job.time_scale;
    request.downsample = job.downsample;
    request.pixel_aspect = job.aspect;
    request.depth = job.depth;
    FrameResult frame;
    Failure failure;
    EXPECT_TRUE(session.RenderFrame(request, &frame, &failure)) << failure.message;
    EXPECT_EQ(session.host().LiveHandles(), 1u);  // the global data alone
    EXPECT_EQ(session.host().LockedHandles(), 0u);
    return frame;
}

// alpha, red, green, blue at the image's own depth; transparent outside.
using Rgba = std::array<int, 4>;

Rgba At(const Image &image, int32_t x, int32_t y)
{
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return {0, 0, 0, 0};
    if (image.depth() == 16) {
        const Pixel16 &p = image.row16(y)[x];
        return {p.alpha, p.red, p.green, p.blue};
    }
    const Pixel8 &p = image.row8(y)[x];
    return {p.alpha, p.red, p.green, p.blue};
}

// The frame's pixel over layer pixel (x, y).
Rgba FrameAt(const FrameResult &frame, int32_t x, int32_t y)
{
    return At(frame.image, x + frame.origin_x, y + frame.origin_y);
}

Rgba Times257(Rgba p)
{
    for (int &c : p)
        c *= 257;
    return p;
}

uint32_t Mix(uint32_t x, uint32_t y)
{
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Opaque noise: neighbouring pixels differ, so a pixel's colour tells
// where it was taken from.
Image Noise8(int32_t width, int32_t height)
{
    Image image(width, height, 8);
    for (int32_t y = 0; y < height; ++y) {
        Pixel8 *row = image.row8(y);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t h = Mix(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            row[x] = Pixel8{255, static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                            static_cast<uint8_t>(h >> 16)};
        }
    }
    return image;
}

// Opaque, red = step * x and green = step * y: bilinear sampling of it
// gives step times the sample position, rounded half up, so a pixel's red
// and green read off where it was sampled.
Image Ramp16(int32_t width, int32_t height, int step)
{
    Image image(width, height, 16);
    for (int32_t y = 0; y < height; ++y) {
        Pixel16 *row = image.row16(y);
        for (int32_t x = 0; x < width; ++x)
            row[x] =
                Pixel16{65535, static_cast<uint16_t>(step * x), static_cast<uint16_t>(step * y), 7};
    }
    return image;
}

uint64_t Fnv1a(const std::vector<uint8_t> &bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

struct Moved {
    int32_t x, y;    // layer pixel
    int32_t sx, sy;  // the layer pixel it takes its colour from
};

void ExpectMoves(const FrameResult &frame, const Image &layer, const std::vector<Moved> &moves,
                 bool deep_from_8 = false)
{
    for (const Moved &m : moves) {
        const Rgba want = deep_from_8 ? Times257(At(layer, m.sx, m.sy)) : At(layer, m.sx, m.sy);
        EXPECT_EQ(FrameAt(frame, m.x, m.y), want)
            << "(" << m.x << ", " << m.y << ") should show (" << m.sx << ", " << m.sy << ")";
    }
}

// A 30000 x 4 layer under a 6000-pixel wave centred at (15000, 2): the wave
// does not reach the left or right edge, so the frame keeps the full 30000
// (the most the host takes) and grows only vertically. The search for the
// top edge ends at t = 1/256, 21.4375 pixels out: top -23, bottom 27.
TEST(Extremes, FrameThirtyThousandWideAndFourHigh)
{
    auto session = Open();
    ASSERT_NE(session, nullptr);
    const Image layer = Ramp16(30000, 4, 1);
    Job job;
    job.wave = {20, 15000, 2, 2, 0, 64, 100, 0};
    const FrameResult frame = Render(*session, layer, job);
    ASSERT_EQ(frame.image.width(), 30000);
    ASSERT_EQ(frame.image.height(), 50);
    EXPECT_EQ(frame.origin_x, 0);
    EXPECT_EQ(frame.origin_y, 23);

    // On the center row, at 128 n pixels out the sine is +1 (25 pixels
    // outward), at 64 + 128 n it is -1 (25 pixels inward); 2560 and 5120
    // pixels out lie past what 16 bits of sixteenths hold.
    ExpectMoves(frame, layer,
                {{15128, 2, 15153, 2},
                 {14872, 2, 14847, 2},
                 {15320, 2, 15295, 2},
                 {16600, 2, 16575, 2},
                 {17560, 2, 17585, 2},
                 {9880, 2, 9855, 2},
                 {15000, 2, 15000, 2}});

    // The radius is 6000.00005 pixels: farther out nothing moves, on any row
    // of the frame (rows past the layer's own are transparent).
    int differ = 0;
    for (int32_t y = -frame.origin_y; y < frame.image.height() - frame.origin_y; ++y) {
        for (int32_t x = 0; x < 30000; ++x) {
            const bool beyond = x <= 15000 - 6001 || x >= 15000 + 6001;
            if (beyond)
                ASSERT_EQ(FrameAt(frame, x, y), At(layer, x, y)) << x << ", " << y;
            else if (y == 2 && FrameAt(frame, x, y) != At(layer, x, y))
                ++differ;
        }
    }
    EXPECT_GT(differ, 8000);
}

// A layer whose diagonal, measured with the width scaled by the pixel
// aspect, is 34000 pixels: past 32767, which neither Fixed nor the 16-bit
// sixteenths hold. 17000 x 2 at a pixel aspect of 2 keeps it small in
// memory (a square-pixel layer that wide needs both sides past 13000). With
// the center at the layer's corner, pixel x lies 2x scaled pixels out.
TEST(Extremes, DiagonalPast32768Pixels)
{
    auto session = Open();
    ASSERT_NE(session, nullptr);
    const Image layer = Ramp16(17000, 2, 1);
    const struct {
        double radius;
        int32_t width;  // of the frame: the search moves each edge out 1 or 2 pixels
    } rows[] = {{100, 17003}, {90, 17002}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.radius);
        Job job;
        job.wave = {row.radius, 0, 0, 2, 0, 64, 100, 0};
        job.aspect = Ratio{2, 1};
        const FrameResult frame = Render(*session, layer, job);
        EXPECT_EQ(frame.image.width(), row.width);
        EXPECT_EQ(frame.image.height(), 4);
        EXPECT_EQ(frame.origin_x, 1);
        EXPECT_EQ(frame.origin_y, 1);

        // Scaled distances 128, 1600, 25600: +1, -1, +1.
        std::vector<Moved> moves = {{64, 0, 89, 0}, {800, 0, 775, 0}, {12800, 0, 12825, 0}};
        if (row.radius == 100) {
            // 32768 scaled pixels out, 2^31 in Fixed: +1, 25 pixels outward.
            moves.push_back({16384, 0, 16409, 0});
        } else {
            // The radius is 30600.00005 scaled pixels: x = 15300 still moves
            // (22.9 pixels), from 15301 on nothing does.
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 15301; x < 17000; ++x)
                    ASSERT_EQ(FrameAt(frame, x, y), At(layer, x, y)) << x << ", " << y;
            EXPECT_NE(FrameAt(frame, 15300, 0), At(layer, 15300, 0));
        }
        ExpectMoves(frame, layer, moves);
    }
}

// Radius 100 on a 4096 x 4096 layer: a 5792.6-pixel wave around (2048,
// 2048) that covers the whole layer. With Phase 180 the sine is -cos(d / 64
// * pi): -1 (25 pixels inward) at 128 n, +1 (outward) at 64 + 128 n. Offsets
// in the ratio 3 : 4 have an exact distance; distances of 2048 pixels and
// more do not fit 16 bits of sixteenths.
TEST(Extremes, Radius100OnA4096Square)
{
    auto session = Open();
    ASSERT_NE(session, nullptr);
    const Image layer = Noise8(4096, 4096);
    const std::vector<Moved> moves = {
        {3072, 2048, 3047, 2048},  // 1024 out, -1
        {1984, 2048, 1959, 2048},  // 64 out, +1
        {2048, 3648, 2048, 3673},  // 1600 out, +1
        {2048, 0, 2048, 25},       // 2048 out, -1
        {512, 0, 527, 20},         // (-1536, -2048): 2560 out, -1
        {2816, 3072, 2801, 3052},  // (768, 1024): 1280 out, -1
        {3072, 1280, 3052, 1295},  // (1024, -768)
        {2048, 2048, 2048, 2048},  // the center
    };
    // Hashes of the whole frames, recorded from this build and checked by
    // hand at the pixels above; the Windows build renders the same bytes.
    const struct {
        int depth;
        uint64_t hash;
    } rows[] = {{8, 0x4499389db17b6768ull}, {16, 0xbb1eb7d62b174462ull}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.depth);
        Job job;
        job.wave = {100, 2048, 2048, 2, 0, 64, 100, 180};
        job.depth = row.depth;
        const FrameResult frame = Render(*session, layer, job);
        // Each edge is searched; the search stops 11.1 pixels out.
        EXPECT_EQ(frame.image.width(), 4122);
        EXPECT_EQ(frame.image.height(), 4122);
        EXPECT_EQ(frame.origin_x, 13);
        EXPECT_EQ(frame.origin_y, 13);
        EXPECT_EQ(frame.image.depth(), row.depth);
        ExpectMoves(frame, layer, moves, row.depth == 16);
        EXPECT_EQ(Fnv1a(frame.image.bytes()), row.hash)
            << std::hex << "0x" << Fnv1a(frame.image.bytes());
    }
}

// The phase is the angle plus seconds * speed * -2 pi: speed -15 at time t
// forms exactly the phase of speed 15 at time -t, so the frames are the same
// bytes. At t = 1/60 s, speed 15 takes the 90 degrees of Phase 0 back to a
// phase of exactly 0 (sin(d / 64 * pi): +1 at 32 pixels), speed -15 on to
// pi (-1 there).
TEST(Extremes, WaveSpeedFifteenBothWays)
{
    const Image layer = Noise8(192, 192);
    {
        auto session = Open();
        ASSERT_NE(session, nullptr);
        Job job;
        job.wave = {40, 96, 96, 2, 15, 64, 100, 0};
        job.time = 1;
        job.time_scale = 60;
        const FrameResult forward = Render(*session, layer, job);
        EXPECT_EQ(forward.origin_x, 14);
        ExpectMoves(forward, layer, {{128, 96, 153, 96}, {96, 64, 96, 39}, {64, 96, 39, 96}});
        job.wave.speed = -15;
        const FrameResult backward = Render(*session, layer, job);
        ExpectMoves(backward, layer, {{128, 96, 103, 96}, {96, 64, 96, 89}, {64, 96, 89, 96}});
    }

    auto session = Open(EnvelopeShape::Smooth);
    ASSERT_NE(session, nullptr);
    const struct {
        int32_t time;
        uint32_t scale;
    } times[] = {{1, 60}, {7, 24}, {100000, 7}, {2147483647, 1000}};
    for (int32_t conversion : {1, 2}) {
        for (const auto &t : times) {
            SCOPED_TRACE(testing::Message() << "conversion " << conversion << ", " << t.time << "/"
                                            << t.scale << " s");
            Job job;
            job.wave = {40, 90.5, 101, conversion, -15, 13.25, 150, 21};
            job.time = t.time;
            job.time_scale = t.scale;
            const FrameResult inward = Render(*session, layer, job);
            job.wave.speed = 15;
            job.time = -t.time;
            const FrameResult outward_back = Render(*session, layer, job);
            EXPECT_TRUE(inward.image.bytes() == outward_back.image.bytes());
            job.time = t.time;
            const FrameResult outward = Render(*session, layer, job);
            // 30 t is not whole: the two phases differ.
            EXPECT_FALSE(inward.image.bytes() == outward.image.bytes());
        }
    }
}

// Wave Height 400, the most it takes: a 100-pixel wave, whose table entries
// (6553600 over the distance for Symmetric) and displacements still fit.
// With Phase -90 the sine is sin(d / 64 * pi), exactly +1 at 32 and 160
// pixels. The fallback that evaluates the sine per pixel (when the wave
// table cannot be had) gives the same there. Asymmetric moves both axes by
// the wave value, Symmetric along the line to the center.
TEST(Extremes, LargestWaveHeight)
{
    auto session = Open();
    ASSERT_NE(session, nullptr);
    const Image layer = Noise8(400, 400);
    const struct {
        double radius;
        int32_t origin, size;  // of the square frame
    } radii[] = {{50, 101, 502}, {100, 100, 601}};
    for (const auto &radius : radii) {
        for (int32_t conversion : {1, 2}) {
            for (bool fallback : {false, true}) {
                for (int depth : {8, 16}) {
                    SCOPED_TRACE(testing::Message()
                                 << "radius " << radius.radius << ", conversion " << conversion
                                 << (fallback ? ", fallback, " : ", table, ") << depth << " bits");
                    Job job;
                    job.wave = {radius.radius, 100, 100, conversion, 0, 64, 400, -90};
                    job.depth = depth;
                    if (fallback)
                        session->host().FailCall(Service::NewHandle, 2);  // the wave table
                    const FrameResult frame = Render(*session, layer, job);
                    EXPECT_EQ(frame.origin_x, radius.origin);
                    EXPECT_EQ(frame.origin_y, radius.origin);
                    EXPECT_EQ(frame.image.width(), radius.size);
                    EXPECT_EQ(frame.image.height(), radius.size);
                    std::vector<Moved> moves;
                    if (conversion == 1) {
                        moves = {{132, 100, 232, 200}, {100, 68, 200, 168}, {68, 100, 168, 200}};
                        if (!fallback)  // pixels of the enlarged border pull from inside
                            moves.push_back({-60, 100, 40, 200});
                    } else {
                        // Pulled from outside the layer: transparent.
                        moves = {{132, 100, 232, 100}, {100, 132, 100, 232}, {68, 100, -32, 100}};
                        if (!fallback)
                            moves.push_back({260, 100, 360, 100});
                    }
                    moves.push_back({100, 100, 100, 100});
                    ExpectMoves(frame, layer, moves, depth == 16);
                }
            }
        }
    }
}

// At downsample 1/8 the layer, the center, the radius (a share of the
// layer's diagonal), the half wavelength and the amplitude all shrink by 8.
// Along the axes through the center the distances are exact, the Symmetric
// table entries come out the same (the wave value over 8 over the proxy's
// distance truncates as the full value over the full distance), and each
// displacement is exactly an eighth of the full frame's. On a ramp that
// shows as: the proxy's pixel k from the center reads, less the box
// filter's half step, what the full frame's pixel 8k reads.
TEST(Extremes, DownsampleEighthIsTheFullFrameScaled)
{
    auto session = Open();
    ASSERT_NE(session, nullptr);
    const Image layer = Ramp16(1024, 512, 16);  // the proxy: 128 x + 56, 128 y + 56
    Job job;
    job.wave = {30, 512, 256, 2, 1.5, 37.5, 150, 33};
    job.time = 1;
    job.time_scale = 3;
    const FrameResult full = Render(*session, layer, job);
    job.downsample = 8;
    const FrameResult proxy = Render(*session, layer, job);
    // Worked out from the frame arithmetic: the proxy's border is its own,
    // not the full one's over 8.
    EXPECT_EQ(full.origin_y, 38);
    EXPECT_EQ(full.image.height(), 588);
    EXPECT_EQ(proxy.image.width(), 128);
    EXPECT_EQ(proxy.image.height(), 76);
    EXPECT_EQ(proxy.origin_x, 0);
    EXPECT_EQ(proxy.origin_y, 6);

    const auto less56 = [](Rgba p) {
        p[1] -= 56;
        p[2] -= 56;
        return p;
    };
    int moved = 0;
    // The proxy's radius is 42.9 pixels, the full one 343.5.
    for (int32_t k = -41; k <= 41; ++k) {
        const Rgba row = FrameAt(full, 512 + 8 * k, 256);
        EXPECT_EQ(less56(FrameAt(proxy, 64 + k, 32)), row) << "row, " << k;
        if (row != At(layer, 512 + 8 * k, 256))
            ++moved;
        if (k >= -25 && k <= 25) {
            EXPECT_EQ(less56(FrameAt(proxy, 64, 32 + k)), FrameAt(full, 512, 256 + 8 * k))
                << "column, " << k;
        }
    }
    EXPECT_GT(moved, 60);
}

// A pixel aspect of 2 doubles every horizontal offset from the center
// before its distance is taken, and the offset that Symmetric scales is the
// doubled one: pixel k to the right of the center moves exactly as pixel 2k
// does with square pixels (same distance, same table entry, same offset),
// and the vertical axis is not changed. Beyond 2k = radius nothing moves.
TEST(Extremes, PixelAspectTwo)
{
    auto session = Open();
    ASSERT_NE(session, nullptr);
    const Image layer = Ramp16(512, 384, 16);
    {
        // Phase 0: scaled distance 128 gives +1, 64 gives -1.
        Job job;
        job.wave = {30, 256, 192, 2, 0, 64, 100, 0};
        job.aspect = Ratio{2, 1};
        const FrameResult frame = Render(*session, layer, job);
        EXPECT_EQ(frame.origin_x, 51);  // the search allows twice the displacement across
        EXPECT_EQ(frame.origin_y, 26);
        EXPECT_EQ(frame.image.width(), 614);
        EXPECT_EQ(frame.image.height(), 436);
        ExpectMoves(frame, layer,
                    {{320, 192, 345, 192},
                     {224, 192, 249, 192},
                     {256, 256, 256, 231},
                     {256, 128, 256, 153}});
        // The radius is 328.09 scaled pixels: 164 or more pixels across.
        for (int32_t x = 0; x < 512; ++x)
            if (x <= 256 - 165 || x >= 256 + 165) {
                ASSERT_EQ(FrameAt(frame, x, 192), At(layer, x, 192)) << x;
            }
    }

    for (int32_t conversion : {1, 2}) {
        SCOPED_TRACE(conversion);
        Job job;
        job.wave = {30, 256, 192, conversion, 1.5, 37.5, 150, 33};
        job.time = 1;
        job.time_scale = 3;
        const FrameResult square = Render(*session, layer, job);
        job.aspect = Ratio{2, 1};
        const FrameResult wide = Render(*session, layer, job);
        // Ramp values less the pixel's own: where it was sampled, relative to it.
        const auto offset = [](Rgba p, int32_t x, int32_t y) {
            p[1] -= 16 * x;
            p[2] -= 16 * y;
            return p;
        };
        int moved = 0;
        // The square-pixel radius is 192: within it, both move alike.
        for (int32_t k = -94; k <= 94; ++k) {
            const Rgba a = offset(FrameAt(wide, 256 + k, 192), 256 + k, 192);
            const Rgba b = offset(FrameAt(square, 256 + 2 * k, 192), 256 + 2 * k, 192);
            EXPECT_EQ(a, b) << "row, " << k;
            if (a != offset(At(layer, 0, 0), 0, 0))
                ++moved;
        }
        for (int32_t j = -189; j <= 189; ++j)
            EXPECT_EQ(FrameAt(wide, 256, 192 + j), FrameAt(square, 256, 192 + j))
                << "column, " << j;
        EXPECT_GT(moved, 150);
    }
}

// Symmetric moves each pixel along the line to the center by an amount that
// depends only on its distance, and the distance does not see the offsets'
// signs or order. So an input that is the same under the square's eight
// symmetries about the center renders an output that is too (the bilinear
// sampler's single rounding treats mirror images alike). Asymmetric moves
// every pixel by the same amount on both axes: its output is the same under
// the swap of x and y only. Checked with the host's own smooth envelope.
TEST(Extremes, SymmetricInputGivesSymmetricOutput)
{
    auto session = Open(EnvelopeShape::Smooth);
    ASSERT_NE(session, nullptr);
    constexpr int32_t Size = 257, C = 128;
    Image layer(Size, Size, 16);
    for (int32_t y = 0; y < Size; ++y) {
        for (int32_t x = 0; x < Size; ++x) {
            const uint32_t r2 = static_cast<uint32_t>((x - C) * (x - C) + (y - C) * (y - C));
            const uint32_t h = Mix(r2, 0);
            const auto alpha = static_cast<uint16_t>(32768 + (h & 0x7fff));
            layer.row16(y)[x] = Pixel16{alpha, static_cast<uint16_t>((h >> 8) % alpha),
                                        static_cast<uint16_t>((h >> 16) % alpha),
                                        static_cast<uint16_t>(r2 % alpha)};
        }
    }
    for (int depth : {8, 16}) {
        for (int32_t conversion : {2, 1}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, conversion " << conversion);
            Job job;
            job.wave = {40, C, C, conversion, 2.2, 9.3, 180, 47};
            job.time = 3;
            job.time_scale = 10;
            job.depth = depth;
            const FrameResult frame = Render(*session, layer, job);
            EXPECT_EQ(frame.origin_x, frame.origin_y);
            // As far from the center as the frame reaches on every side.
            const int32_t reach =
                std::min(C + frame.origin_x, frame.image.width() - frame.origin_x - 1 - C);
            int moved = 0, mismatched = 0;
            for (int32_t b = -reach; b <= reach; ++b) {
                for (int32_t a = -reach; a <= reach; ++a) {
                    const Rgba p = FrameAt(frame, C + a, C + b);
                    if (depth == 16 && p != At(layer, C + a, C + b))
                        ++moved;
                    bool same = p == FrameAt(frame, C + b, C + a);
                    if (conversion == 2)
                        same = same && p == FrameAt(frame, C - a, C + b) &&
                               p == FrameAt(frame, C + a, C - b);
                    if (!same && ++mismatched <= 5)
                        ADD_FAILURE() << "not symmetric at offset (" << a << ", " << b << ")";
                }
            }
            EXPECT_EQ(mismatched, 0);
            if (depth == 16) {
                EXPECT_GT(moved, 20000);
            }
        }
    }
}

}  // namespace
}  // namespace minihost
