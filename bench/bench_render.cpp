// Google Benchmark cases for the render's hot paths and the whole frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/render_fixture.h"
#include "minihost/services/host.h"
#include "render/fast_distance.h"
#include "render/pixel_functions.h"
#include "render/wave_render_state.h"
#include "render/wave_tables.h"

namespace {

// Offsets in sixteenths of a pixel, as the pixel functions hand them over
// for a 4K frame: spread over the whole wave, in a fixed pseudo-random order
// so that the branch on the larger operand is not learned.
std::vector<int32_t> Offsets(std::size_t count)
{
    std::vector<int32_t> v(count);
    uint32_t s = 12345;
    for (int32_t &o : v) {
        s = s * 1664525u + 1013904223u;
        o = static_cast<int32_t>(s >> 16) % 32000 - 16000;
    }
    return v;
}

void BM_FastDistance(benchmark::State &state)
{
    ondula::HypotTable table;
    ondula::FillHypotTable(&table);
    const std::vector<int32_t> dx = Offsets(4096), dy = Offsets(4097);
    for (auto _ : state) {
        int64_t sum = 0;
        for (std::size_t i = 0; i < dx.size(); ++i)
            sum += ondula::FastDistance(&table, static_cast<int16_t>(dx[i]),
                                        static_cast<int16_t>(dy[i + 1]));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_FastDistance);

void BM_FastDistanceWide(benchmark::State &state)
{
    ondula::HypotTable table;
    ondula::FillHypotTable(&table);
    const std::vector<int32_t> dx = Offsets(4096), dy = Offsets(4097);
    for (auto _ : state) {
        int64_t sum = 0;
        for (std::size_t i = 0; i < dx.size(); ++i)
            sum += ondula::FastDistanceWide(&table, dx[i], dy[i + 1]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_FastDistanceWide);

// A state as the render driver fills it for a 3840 x 2160 layer, Radius 100
// (every pixel displaced), over minihost's real sampler and envelope.
struct PixelBench {
    PixelBench(int depth, int32_t conversion, bool table)
        : input(minihost::TestChart(3840, 2160, depth)), pixels(3840 * 8)
    {
        const HostServices &services = host.Services();
        context = host.MakeContext();
        s.samplers = depth == 16 ? SamplerPair{&services, services.point_sample_16, &services,
                                               services.area_sample_16}
                                 : SamplerPair{&services, services.point_sample_8, &services,
                                               services.area_sample_8};
        s.sampler = &s.samplers;
        ondula::FillHypotTable(&s.hypot_storage);
        s.hypot_table = &s.hypot_storage;
        s.sin_fn = services.sin_fn;
        EnvelopeFunction envelope = nullptr;
        services.get_callback(context.effect_handle, 1, 0, CallbackEnvelope, &envelope);
        s.effect_handle = context.effect_handle;
        s.sampling.src = &input.buffer();
        s.center_x = 1920 << 16;
        s.center_y = 1080 << 16;
        const double diagonal = std::hypot(3840.0, 2160.0);
        s.wide_radius = static_cast<int64_t>(diagonal * 65536.0 + 0.5);
        s.radius = static_cast<Fixed>(s.wide_radius);
        s.half_wavelength = 20.0;
        s.amplitude = 25 << 16;
        s.phase = 1.0;
        s.conversion = conversion;
        s.x_scale = FIXED_ONE;
        const int64_t entries = ondula::TableEntries(s.wide_radius);
        envelope_table.resize(static_cast<std::size_t>(entries));
        ondula::FillEnvelopeTable(envelope_table.data(), entries, envelope);
        s.envelope_table = envelope_table.data();
        if (table) {
            wave_table.resize(static_cast<std::size_t>(entries));
            ondula::FillWaveTable(wave_table.data(), entries, s.phase, s.half_wavelength,
                                  s.amplitude, s.conversion, s.sin_fn);
            s.wave_table = wave_table.data();
            // A 25-pixel wave over a 4406-pixel radius keeps every product
            // of the table function far below 2^53, as the driver finds.
            s.exact_products = true;
        }
    }

    minihost::Host host;
    CallContext context{};
    minihost::Image input;
    ondula::WaveRenderState s{};
    std::vector<Fixed> envelope_table, wave_table;
    std::vector<Pixel16> pixels;  // room for a row of either depth
};

// A sampler that only writes a transparent pixel: shows what the pixel
// function costs without minihost's bilinear sampler.
int32_t NullSample(void *, Fixed, Fixed, const SamplingParams *, void *pixel)
{
    std::memset(pixel, 0, sizeof(Pixel8));
    return ErrNone;
}

// One call per pixel over rows 1000 to 1007 (inside the wave, through its
// center), as the iteration would make them.
void PixelCase(benchmark::State &state, int depth, int32_t conversion, bool table,
               bool null_sampler = false)
{
    PixelBench b(depth, conversion, table);
    if (null_sampler)
        b.s.samplers.point_sample = NullSample;
    const PixelFunction fn = table ? ondula::HeldTablePixelFunction : ondula::FallbackPixelFunction;
    const std::size_t size = depth == 16 ? sizeof(Pixel16) : sizeof(Pixel8);
    auto *out = reinterpret_cast<uint8_t *>(b.pixels.data());
    for (auto _ : state) {
        for (int32_t y = 1000; y < 1008; ++y) {
            uint8_t *o = out;
            for (int32_t x = 0; x < 3840; ++x, o += size)
                benchmark::DoNotOptimize(fn(&b.s, x, y, nullptr, o));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 3840 * 8);
}
BENCHMARK_CAPTURE(PixelCase, table_sym_8, 8, 2, true);
BENCHMARK_CAPTURE(PixelCase, table_asym_8, 8, 1, true);
BENCHMARK_CAPTURE(PixelCase, table_sym_16, 16, 2, true);
BENCHMARK_CAPTURE(PixelCase, table_sym_8_no_sampler, 8, 2, true, true);
BENCHMARK_CAPTURE(PixelCase, fallback_sym_8, 8, 2, false);
BENCHMARK_CAPTURE(PixelCase, fallback_asym_8, 8, 1, false);
BENCHMARK_CAPTURE(PixelCase, fallback_sym_16, 16, 2, false);

// The whole Render: tables, state and the host's iteration and sampler.
// Arguments: width, height, depth, radius (percent), threads (0: all).
void BM_Render(benchmark::State &state)
{
    bench::RenderFixture f(static_cast<int32_t>(state.range(0)),
                           static_cast<int32_t>(state.range(1)), static_cast<int>(state.range(2)),
                           static_cast<double>(state.range(3)),
                           static_cast<unsigned>(state.range(4)));
    for (auto _ : state) {
        if (f.Render() != ErrNone) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) *
                            state.range(1));
}
BENCHMARK(BM_Render)
    ->ArgNames({"w", "h", "bits", "radius", "threads"})
    ->ArgsProduct({{1920}, {1080}, {8, 16}, {100, 20}, {1, 0}})
    ->ArgsProduct({{3840}, {2160}, {8, 16}, {100, 20}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
