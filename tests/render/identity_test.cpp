// Rendered frames, byte for byte, through the real plug-in and minihost's
// real services: the hashes below were taken from the straightforward
// implementation, so any change to the render's speed (tables, pixel
// functions, sampler, iteration) must leave every one of them unchanged.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#if !defined(ONDULA_PLUGIN_PATH)
#include "entry/effect_main.h"
#endif
#include "minihost/image/test_chart.h"
#include "minihost/session/session.h"
#include "render/fast_distance.h"
#include "render/pixel_functions.h"
#include "render/pixel_runs.h"
#include "render/wave_render_state.h"
#include "render/wave_tables.h"
#include "tests/fixed_units.h"

namespace minihost {
namespace {

// 64-bit FNV-1a over the frame's size, origin and pixel bytes.
uint64_t FrameHash(const FrameResult &frame)
{
    uint64_t h = 0xcbf29ce484222325u;
    const auto mix = [&h](uint8_t byte) {
        h ^= byte;
        h *= 0x100000001b3u;
    };
    for (const int32_t v : {frame.image.width(), frame.image.height(), frame.origin_x,
                            frame.origin_y, frame.image.depth()})
        for (int shift = 0; shift < 32; shift += 8)
            mix(static_cast<uint8_t>(static_cast<uint32_t>(v) >> shift));
    for (const uint8_t byte : frame.image.bytes())
        mix(byte);
    return h;
}

struct Case {
    const char *name;
    int32_t width, height;
    int depth;
    double radius;       // percent of the diagonal
    double cx, cy;       // center, layer pixels
    int32_t conversion;  // 1 Asymmetric, 2 Symmetric
    double speed, wave_width, wave_height, phase;
    int32_t time;
    uint32_t time_scale;
    int32_t downsample;
    Ratio pixel_aspect;
    bool fallback;  // the wave table cannot be allocated
    EnvelopeShape envelope;
    unsigned threads;  // 0: all
    uint64_t hash;
};

constexpr EnvelopeShape Smooth = EnvelopeShape::Smooth;
constexpr EnvelopeShape Flat = EnvelopeShape::Flat;

// The cases span both depths, both conversions, both pixel functions, both
// envelopes, proxies, non-square pixels (a horizontal scale), a center off
// the layer, a travelling phase, radii past 2048 pixels (the wide distance)
// and layers of a few pixels.
const Case kCases[] = {
    // name            w     h   dep  rad   cx      cy    cv  speed  wid   hgt   phase  t   ts  ds
    // par      fb     env     thr
    {"sym8", 211, 149, 8, 30, 105.5,  74.5,  2,      1.0, 20,
     60,     0,   0,   1, 1,  {1, 1}, false, Smooth, 0,   0xc2dee9f5533de220u},
    {"sym16", 211, 149, 16, 30, 105.5,  74.5,  2,      1.0, 20,
     60,      0,   0,   1,  1,  {1, 1}, false, Smooth, 0,   0x92f5d47f90c3a35cu},
    {"asym8", 211, 149, 8,  45, 60.0,   90.25, 1,      -3.0, 13,
     80,      45,  7,   24, 1,  {1, 1}, false, Smooth, 0,    0x6900aaff2da16453u},
    {"asym16", 211, 149, 16, 45, 60.0,   90.25, 1,      -3.0, 13,
     80,       45,  7,   24, 1,  {1, 1}, false, Smooth, 0,    0x96d1007cae89e76au},
    {"full8", 160, 120, 8, 100, 80.0,   60.0,  2,      15.0, 2,
     400,     270, 5,   3, 1,   {1, 1}, false, Smooth, 0,    0xafa864b74639a8cdu},
    {"full16", 160,  120, 16, 100, 80.0,   60.0,  1,      15.0, 2,
     400,      -270, 5,   3,  1,   {1, 1}, false, Smooth, 3,    0x2d176f5c3a60c7ccu},
    {"offcenter8", 150, 100, 8, 80, -40.0,  10.0,  2,      0.5, 30,
     150,          -33, 1,   1, 1,  {1, 1}, false, Smooth, 0,   0x5ca146e7ac90ae1bu},
    {"aspect8", 180, 120, 8, 40, 90.0,   60.0,  2,      1.0, 20,
     100,       0,   0,   1, 1,  {2, 1}, false, Smooth, 0,   0x692557d2fa292832u},
    {"aspect16", 180, 120, 16, 40, 90.0,     60.0,  1,      1.0, 20,
     100,        10,  0,   1,  1,  {10, 11}, false, Smooth, 0,   0x7ed44d10ccbfe778u},
    {"proxy8", 300, 200, 8, 50, 150.0,  100.0, 2,      2.0, 25,
     120,      0,   1,   2, 3,  {1, 1}, false, Smooth, 0,   0x9e4103fc8c1c82c2u},
    {"flat16", 170, 130, 16, 35, 85.0,   65.0,  2,    1.0, 20,
     90,       0,   0,   1,  1,  {1, 1}, false, Flat, 0,   0xd1f529434d3d0f4cu},
    {"fallsym8", 211, 149, 8, 30, 105.5,  74.5, 2,      1.0, 20,
     60,         0,   0,   1, 1,  {1, 1}, true, Smooth, 0,   0x153df9a1c9997526u},
    {"fallsym16", 211, 149, 16, 45, 60.0,   90.25, 2,      -3.0, 13,
     80,          45,  7,   24, 1,  {1, 1}, true,  Smooth, 0,    0x87af1302db95c7ecu},
    {"fallasym8", 160, 120, 8, 100, 80.0,   60.0, 1,      15.0, 2,
     400,         270, 5,   3, 1,   {2, 1}, true, Smooth, 0,    0xb249238e4b7fa7a4u},
    {"fallaspect16",
     180,
     120,
     16,
     40,
     90.0,
     60.0,
     2,
     1.0,
     20,
     100,
     10,
     0,
     1,
     1,
     {10, 11},
     true,
     Smooth,
     0,
     0xef947df1af1a2c6bu},
    {"wide8", 3000, 40, 8, 100, 100.0,  20.0,  2,      1.0, 40,
     100,     0,    0,  1, 1,   {1, 1}, false, Smooth, 0,   0x992cc5c3ad93b4bbu},
    {"wide16", 3000, 40, 16, 100, 200.0,  20.0,  1,      1.0, 40,
     100,      0,    0,  1,  1,   {1, 1}, false, Smooth, 0,   0xc98b2f08efffbffbu},
    {"widefall8", 3000, 40, 8, 100, 2900.0, 20.0, 2,      1.0, 40,
     100,         0,    0,  1, 1,   {1, 1}, true, Smooth, 0,   0x8f0d0f36b3415db3u},
    {"tiny8", 3, 2, 8, 100, 1.5,    1.0,   2,      1.0, 2,
     400,     0, 0, 1, 1,   {1, 1}, false, Smooth, 0,   0x2dbd09204ab7325bu},
    {"one16", 1, 1, 16, 100, 0.5,    0.5,   1,      1.0, 2,
     400,     0, 0, 1,  1,   {1, 1}, false, Smooth, 0,   0x4094875c78dcda15u},
};

TEST(RenderIdentity, FramesMatchTheirRecordedHashes)
{
    std::string table;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        SessionOptions options;
#if defined(ONDULA_PLUGIN_PATH)
        options.plugin_path = ONDULA_PLUGIN_PATH;
#else
        options.entry = &EffectMain;  // the page's build: the effect linked in
#endif
        options.envelope = c.envelope;
        options.threads = c.threads;
        options.show_message = [](const std::string &text) { ADD_FAILURE() << "shown: " << text; };
        Failure failure;
        auto session = Session::Open(options, &failure);
        ASSERT_NE(session, nullptr) << failure.message;

        const Image chart = TestChart(c.width, c.height, c.depth);
        FrameRequest request;
        request.input = &chart;
        request.time = c.time;
        request.time_scale = c.time_scale;
        request.downsample = c.downsample;
        request.pixel_aspect = c.pixel_aspect;
        request.values.resize(ParamCount);
        request.values[ParamRadius] = ParamValue{FixedUnits(c.radius), 0, 0, 0};
        request.values[ParamCenter] = ParamValue{0, FixedUnits(c.cx), FixedUnits(c.cy), 0};
        request.values[ParamConversion] = ParamValue{0, 0, 0, c.conversion};
        request.values[ParamWaveSpeed] = ParamValue{FixedUnits(c.speed), 0, 0, 0};
        request.values[ParamWaveWidth] = ParamValue{FixedUnits(c.wave_width), 0, 0, 0};
        request.values[ParamWaveHeight] = ParamValue{FixedUnits(c.wave_height), 0, 0, 0};
        request.values[ParamPhase] = ParamValue{FixedUnits(c.phase), 0, 0, 0};
        // In a render the envelope table is the first handle, the wave table
        // the second.
        const uint64_t handles_before = session->host().Calls(Service::NewHandle);
        if (c.fallback)
            session->host().FailCall(Service::NewHandle, 2);

        FrameResult frame;
        ASSERT_TRUE(session->RenderFrame(request, &frame, &failure)) << failure.message;
        if (c.fallback) {
            EXPECT_EQ(session->host().Calls(Service::NewHandle), handles_before + 2);
        }
        const uint64_t hash = FrameHash(frame);
        EXPECT_EQ(hash, c.hash) << "frame " << frame.image.width() << " x " << frame.image.height();
        char line[96];
        std::snprintf(line, sizeof line, "%-14s 0x%016" PRIx64 "u\n", c.name, hash);
        table += line;
    }
    if (HasFailure())
        std::printf("hashes as rendered now:\n%s", table.c_str());
}

// Where the sampler is asked to read.
struct Position {
    Fixed x = 0, y = 0;
};

int32_t RecordPosition(void *, Fixed x, Fixed y, const SamplingParams *, void *pixel)
{
    *static_cast<Position *>(pixel) = {x, y};
    return ErrNone;
}

// The table function's integer path against its double path, on states the
// driver would mark exact: large radii, large wave values of both signs,
// envelopes above one, a horizontal scale, centers off the pixel grid.
TEST(RenderIdentity, IntegerPathGivesTheDoublePathsPositions)
{
    struct StateCase {
        const char *name;
        int32_t radius_px;
        int32_t conversion;
        Fixed amplitude;      // wave entries alternate around this size
        Fixed envelope_peak;  // envelope entries fall from this to 0
        Fixed x_scale;
        Fixed cx, cy;
        bool exact;  // whether the driver lets this render use integers
    };
    const StateCase cases[] = {
        {"sym", 300, 2, 25 << 16, 65536, 65536, 150 << 16, 150 << 16, true},
        {"asym", 300, 1, 25 << 16, 65536, 65536, (150 << 16) + 12345, 150 << 16, true},
        {"sym-strong", 1800, 2, 2000 << 16, 65536 * 3, 65536, 0, 0, true},
        {"asym-strong", 1800, 1, 2000 << 16, 65536 * 2, 65536, 0, 0, true},
        {"sym-scaled", 900, 2, 400 << 16, 65536, 40000, (3 << 16) + 1, -(7 << 16), true},
        // Displacements past 2^31 (they saturate) keep the double path.
        {"asym-past-32-bits", 1800, 1, 20000 << 16, 65536 * 2, 65536, 0, 0, false},
        {"sym-past-32-bits", 1800, 2, 30000 << 16, 65536 * 2, 65536, 0, 0, false},
    };
    Host host;
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.name);
        ondula::WaveRenderState s{};
        s.samplers = {nullptr, RecordPosition, nullptr, nullptr};
        s.sampler = &s.samplers;
        ondula::FillHypotTable(&s.hypot_storage);
        s.hypot_table = &s.hypot_storage;
        s.radius = c.radius_px << 16;
        s.wide_radius = s.radius;
        s.conversion = c.conversion;
        s.x_scale = c.x_scale;
        s.center_x = c.cx;
        s.center_y = c.cy;
        s.sin_fn = host.Services().sin_fn;
        const int64_t entries = ondula::TableEntries(s.wide_radius);
        std::vector<Fixed> wave(static_cast<std::size_t>(entries)),
            envelope(static_cast<std::size_t>(entries));
        ondula::FillWaveTable(wave.data(), entries, 0.3, 7.0, c.amplitude, c.conversion, s.sin_fn);
        for (int64_t i = 0; i < entries; ++i)
            envelope[static_cast<std::size_t>(i)] =
                static_cast<Fixed>(c.envelope_peak - c.envelope_peak / entries * i);
        s.wave_table = wave.data();
        s.envelope_table = envelope.data();
        ASSERT_EQ(
            ondula::TableProductsExact(wave.data(), envelope.data(), s.wide_radius, c.conversion),
            c.exact);
        if (!c.exact)
            continue;

        // Every 7th pixel of the wave's square and a ring past it.
        const int32_t reach = c.radius_px + 8;
        int compared = 0;
        for (int32_t y = -reach; y <= reach; y += 7)
            for (int32_t x = -reach * 2; x <= reach * 2; x += 7) {
                Position slow, fast;
                s.exact_products = false;
                ASSERT_EQ(ondula::HeldTablePixelFunction(&s, x, y, nullptr, &slow), ErrNone);
                s.exact_products = true;
                ASSERT_EQ(ondula::HeldTablePixelFunction(&s, x, y, nullptr, &fast), ErrNone);
                ASSERT_EQ(fast.x, slow.x) << "pixel " << x << ", " << y;
                ASSERT_EQ(fast.y, slow.y) << "pixel " << x << ", " << y;
                ++compared;
            }
        EXPECT_GT(compared, 1000);

        // Runs of positions, where this render's bounds allow them, against
        // the per-pixel path: every pixel of every 7th row in row order,
        // then in reverse under a new render id at the same address with the
        // center moved, whose first calls lie in the run kept for the old
        // one and must not be served from it.
        // The same where the runs read a table of their own (the levels
        // that have one), built as the driver builds it.
        if (!ondula::RunBoundsHold(s, wave.data(), envelope.data()))
            continue;
        for (int i = 0; i <= 256; ++i)
            s.hypot_wide[i] = s.hypot_storage.entries[i];
        s.runs = true;
        std::vector<double> run_table(static_cast<std::size_t>(2 * ondula::RunTableEntries(s)));
        ondula::FillRunTable(s, run_table.data(), ondula::RunTableEntries(s));
        for (const double *table : {static_cast<const double *>(nullptr),
                                    static_cast<const double *>(run_table.data())}) {
            if (table != nullptr && run_table.empty())
                continue;
            SCOPED_TRACE(table != nullptr ? "run table" : "wave and envelope tables");
            s.run_table = table;
            for (int32_t y = -reach; y <= reach; y += 7)
                for (const int32_t step : {1, -1}) {
                    s.center_x = step > 0 ? c.cx : c.cx + (3 << 16);
                    s.render_id += 1;
                    for (int32_t k = 0; k <= reach * 4; ++k) {
                        const int32_t x = step > 0 ? -reach * 2 + k : reach * 2 - k;
                        Position slow, run;
                        s.runs = false;
                        ASSERT_EQ(ondula::HeldTablePixelFunction(&s, x, y, nullptr, &slow),
                                  ErrNone);
                        s.runs = true;
                        ASSERT_EQ(ondula::HeldTablePixelFunction(&s, x, y, nullptr, &run), ErrNone);
                        ASSERT_EQ(run.x, slow.x) << "pixel " << x << ", " << y;
                        ASSERT_EQ(run.y, slow.y) << "pixel " << x << ", " << y;
                    }
                }
        }
        s.center_x = c.cx;
        s.run_table = nullptr;
        s.runs = false;
    }
}

}  // namespace
}  // namespace minihost
