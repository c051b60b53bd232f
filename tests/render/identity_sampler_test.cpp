// minihost's point samplers against the bilinear sum written out plainly:
// the fast paths (pixel centres copied through, one-axis and four-neighbour
// blends) must give exactly the integer the plain sum rounds to, at both
// depths, inside the image and at its edges.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>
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

// A chart with noise on top, so that neighbours differ in every channel,
// and extremes: full and empty channels next to each other.
Image NoisyChart(int depth, uint32_t *seed_out)
{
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
    *seed_out = seed;
    return image;
}

// Fractions: 0 (a centre on that axis), 1, 1/2, the largest, and
// pseudo-random ones; positions across the image and past its edges.
std::vector<std::pair<Fixed, Fixed>> Positions(const Image &image, uint32_t seed)
{
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<uint32_t> fractions = {0, 1, 0x8000, 0xffff, 0x1000};
    for (int i = 0; i < 12; ++i)
        fractions.push_back(next() & 0xffff);
    std::vector<std::pair<Fixed, Fixed>> at;
    for (int32_t iy = -2; iy <= image.height() + 1; ++iy)
        for (int32_t ix = -2; ix <= image.width() + 1; ix += 3)
            for (const uint32_t fx : fractions)
                for (const uint32_t fy :
                     {fractions[static_cast<std::size_t>(ix + iy + 40) % fractions.size()], 0u,
                      0xffffu, fx})
                    at.emplace_back(static_cast<Fixed>(static_cast<uint32_t>(ix) << 16 | fx),
                                    static_cast<Fixed>(static_cast<uint32_t>(iy) << 16 | fy));
    return at;
}

TEST(SamplerIdentity, EveryPathGivesThePlainBilinearSum)
{
    for (const int depth : {8, 16}) {
        uint32_t seed = 0;
        const Image image = NoisyChart(depth, &seed);
        SamplingParams params{};
        params.src = &image.buffer();
        int checked = 0;
        for (const auto &[x, y] : Positions(image, seed)) {
            Pixel8 p8{};
            Pixel16 p16{};
            ASSERT_EQ(PointSample8(nullptr, x, y, &params, &p8), ErrNone);
            ASSERT_EQ(PointSample16(nullptr, x, y, &params, &p16), ErrNone);
            const uint64_t got8[4] = {p8.alpha, p8.red, p8.green, p8.blue};
            const uint64_t got16[4] = {p16.alpha, p16.red, p16.green, p16.blue};
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(got8[c], Reference(image, x, y, c, 8))
                    << "depth " << depth << " at " << x << ", " << y << ", channel " << c;
                ASSERT_EQ(got16[c], Reference(image, x, y, c, 16))
                    << "depth " << depth << " at " << x << ", " << y << ", channel " << c;
            }
            ++checked;
        }
        EXPECT_GT(checked, 10000);
    }
}

// During an iteration the samplers may hold samples back and blend them
// together; what lands in each pixel must be what a sample taken at once
// gives: for every position of the table above, from a source of either
// depth into an output of either depth, also when a pixel is sampled twice
// (the second sample is the one that stays) and when the source is the
// output itself (a sample reads what earlier pixels wrote).
struct Sweep {
    const HostServices *services;
    const std::vector<std::pair<Fixed, Fixed>> *at;
    SamplingParams params;
    int32_t width;
    bool deep;
};

int32_t SampleListed(void *refcon, int32_t x, int32_t y, void *, void *out)
{
    const Sweep &s = *static_cast<const Sweep *>(refcon);
    const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) +
                          static_cast<std::size_t>(x);
    if (i >= s.at->size())
        return ErrNone;
    const auto sample = s.deep ? s.services->point_sample_16 : s.services->point_sample_8;
    if (i % 7 == 3) {
        const int32_t code =
            sample(nullptr, (3 << 16) + 0x4321, (4 << 16) + 0x1234, &s.params, out);
        if (code != ErrNone)
            return code;
    }
    return sample(nullptr, (*s.at)[i].first, (*s.at)[i].second, &s.params, out);
}

uint64_t ChannelOut(const Image &out, std::size_t i, int c)
{
    const int32_t x = static_cast<int32_t>(i % static_cast<std::size_t>(out.width()));
    const int32_t y = static_cast<int32_t>(i / static_cast<std::size_t>(out.width()));
    return ChannelAt(out, x, y, c);
}

TEST(SamplerIdentity, SamplesHeldBackInAnIterationGiveThePlainSum)
{
    Host host;
    for (const int src_depth : {8, 16}) {
        uint32_t seed = 0;
        const Image image = NoisyChart(src_depth, &seed);
        const std::vector<std::pair<Fixed, Fixed>> at = Positions(image, seed);
        for (const int out_depth : {8, 16}) {
            for (const unsigned threads : {1u, 4u}) {
                SCOPED_TRACE(::testing::Message() << src_depth << "-bit source, " << out_depth
                                                  << "-bit output, " << threads << " threads");
                host.SetThreads(threads);
                constexpr int32_t W = 700;
                const int32_t rows = static_cast<int32_t>(at.size() / W) + 1;
                Image out(W, rows, out_depth);
                Sweep sweep{&host.Services(), &at, {}, W, out_depth == 16};
                sweep.params.src = &image.buffer();
                CallContext context = host.MakeContext();
                const auto iterate =
                    out_depth == 16 ? host.Services().iterate_16 : host.Services().iterate_8;
                ASSERT_EQ(iterate(&context, 0, rows, nullptr, nullptr, &sweep, SampleListed,
                                  &out.buffer()),
                          ErrNone);
                for (std::size_t i = 0; i < at.size(); ++i)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(ChannelOut(out, i, c),
                                  Reference(image, at[i].first, at[i].second, c, out_depth))
                            << "pixel " << i << ", channel " << c;
            }
        }
    }

    // The output as its own source, on one thread (row order): each pixel
    // reads from the row above it and the two pixels to its left, so every sample
    // needs the ones before it to have landed.
    for (const int depth : {8, 16}) {
        SCOPED_TRACE(::testing::Message() << depth << "-bit, output as source");
        host.SetThreads(1);
        uint32_t seed = 0;
        Image out = NoisyChart(depth, &seed);
        Image expected = out;
        std::vector<std::pair<Fixed, Fixed>> at;
        for (int32_t y = 0; y < out.height(); ++y)
            for (int32_t x = 0; x < out.width(); ++x)
                at.emplace_back(((x - 2) << 16) + 0x8000, ((y - 1) << 16) + 0x2000);
        Sweep sweep{&host.Services(), &at, {}, out.width(), depth == 16};
        sweep.params.src = &out.buffer();
        CallContext context = host.MakeContext();
        const auto iterate = depth == 16 ? host.Services().iterate_16 : host.Services().iterate_8;
        ASSERT_EQ(iterate(&context, 0, out.height(), nullptr, nullptr, &sweep, SampleListed,
                          &out.buffer()),
                  ErrNone);
        // The same in plain order, one pixel after the other.
        for (std::size_t i = 0; i < at.size(); ++i) {
            const int32_t x = static_cast<int32_t>(i % static_cast<std::size_t>(out.width()));
            const int32_t y = static_cast<int32_t>(i / static_cast<std::size_t>(out.width()));
            uint64_t v[4];
            for (int c = 0; c < 4; ++c)
                v[c] = Reference(expected, at[i].first, at[i].second, c, depth);
            if (depth == 16)
                expected.row16(y)[x] = {static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]),
                                        static_cast<uint16_t>(v[2]), static_cast<uint16_t>(v[3])};
            else
                expected.row8(y)[x] = {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                                       static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3])};
        }
        ASSERT_TRUE(out.bytes() == expected.bytes());
    }
}

// The samplers keep what they know of a source between calls; the effect
// may change any of it between two calls of one iteration: the record its
// params point at (rewritten behind the same pointer: width, height, rows,
// data, flags), the params pointer itself, or a fault armed and cleared. Each
// pixel must come out as the source stood at its own call.

// Channel c of pixel (x, y) of a record as it stands, 0 outside.
uint64_t RecordChannel(const ImageBuffer &r, int32_t x, int32_t y, int c)
{
    if (x < 0 || y < 0 || x >= r.width || y >= r.height)
        return 0;
    const bool deep = r.flags & ImageFlagDeep;
    const uint8_t *at = static_cast<const uint8_t *>(r.data) +
                        static_cast<std::ptrdiff_t>(y) * r.row_bytes +
                        static_cast<std::ptrdiff_t>(x) * (deep ? 8 : 4);
    if (deep) {
        uint16_t v;
        std::memcpy(&v, at + 2 * c, sizeof v);
        return v;
    }
    return at[c];
}

uint64_t RecordReference(const ImageBuffer &r, Fixed x, Fixed y, int c, int out_depth)
{
    const int32_t ix = x >> 16, iy = y >> 16;
    const uint64_t fx = static_cast<uint32_t>(x) & 0xffffu, fy = static_cast<uint32_t>(y) & 0xffffu;
    const uint64_t acc = (65536 - fx) * (65536 - fy) * RecordChannel(r, ix, iy, c) +
                         fx * (65536 - fy) * RecordChannel(r, ix + 1, iy, c) +
                         (65536 - fx) * fy * RecordChannel(r, ix, iy + 1, c) +
                         fx * fy * RecordChannel(r, ix + 1, iy + 1, c);
    const uint64_t half = uint64_t{1} << 31;
    const int in_depth = (r.flags & ImageFlagDeep) ? 16 : 8;
    if (in_depth == out_depth)
        return (acc + half) >> 32;
    if (out_depth == 16)
        return (acc * 257 + half) >> 32;
    const uint64_t unit = uint64_t{257} << 32;
    return (acc + unit / 2) / unit;
}

struct Changing {
    const HostServices *services;
    Host *host;
    const std::vector<std::pair<Fixed, Fixed>> *at;
    std::vector<ImageBuffer> configs;  // what the record is rewritten to, in turn
    const ImageBuffer *other;          // the record the third params block names
    std::vector<ImageBuffer> seen;     // per pixel: the record its call sampled
    int32_t width;
    bool deep;
    int64_t arm_at = -1, clear_at = -1;  // pixels where a fault is armed, cleared
    uint64_t arm_after = 0;
    int64_t failed_at = -1;  // the pixel whose sample failed (one thread)
};

// Every thread rewrites records of its own: the batch is the thread's.
thread_local ImageBuffer t_record;
thread_local SamplingParams t_params[3];

int32_t SampleWhileChanging(void *refcon, int32_t x, int32_t y, void *, void *out)
{
    Changing &s = *static_cast<Changing *>(refcon);
    const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) +
                          static_cast<std::size_t>(x);
    if (i >= s.at->size())
        return ErrNone;
    const Service service = s.deep ? Service::PointSample16 : Service::PointSample8;
    if (static_cast<int64_t>(i) == s.arm_at)
        s.host->FailCall(service, s.arm_after, 77);
    if (static_cast<int64_t>(i) == s.clear_at)
        s.host->ClearFaults();
    // Runs of irregular length: a record change every few calls, a params
    // block change on another rhythm.
    const std::size_t run = (i * 7 + i / 13) / 5;
    t_record = s.configs[(run * 2654435761u >> 7) % s.configs.size()];
    t_params[0].src = &t_record;
    t_params[1].src = &t_record;
    t_params[2].src = s.other;
    const SamplingParams &params = t_params[(i / 3 + i / 17) % 3];
    s.seen[i] = *params.src;
    const auto sample = s.deep ? s.services->point_sample_16 : s.services->point_sample_8;
    const int32_t code = sample(nullptr, (*s.at)[i].first, (*s.at)[i].second, &params, out);
    if (code != ErrNone)
        s.failed_at = static_cast<int64_t>(i);
    return code;
}

TEST(SamplerIdentity, ChangesPartWayThroughAnIterationAreSeenAtTheirCall)
{
    uint32_t seed = 0;
    const Image a8 = NoisyChart(8, &seed);
    const std::vector<std::pair<Fixed, Fixed>> at = Positions(a8, seed);
    const Image a16 = NoisyChart(16, &seed);
    Image b8 = TestChart(29, 31, 8);
    const ImageBuffer a = a8.buffer();
    const auto with = [&](ImageBuffer r, auto change) {
        change(r);
        return r;
    };
    const std::vector<ImageBuffer> configs = {
        a,
        with(a, [](ImageBuffer &r) { r.width -= 3; }),  // narrower, the same data
        with(a, [](ImageBuffer &r) { r.height = 12; }),
        with(a,
             [](ImageBuffer &r) {
                 r.row_bytes *= 2;
                 r.height /= 2;
             }),  // every other row
        with(a,
             [](ImageBuffer &r) {  // one row further down
                 r.data = static_cast<uint8_t *>(r.data) + r.row_bytes;
                 r.height -= 1;
             }),
        with(a, [](ImageBuffer &r) { r.flags |= 2; }),  // a flag the samplers do not read
        b8.buffer(),
        a16.buffer(),  // the other depth
    };

    constexpr int32_t W = 300;
    const int32_t rows = static_cast<int32_t>(at.size() / W) + 1;
    struct Case {
        const char *name;
        unsigned threads;
        int64_t arm_at, clear_at;
        uint64_t arm_after;
        int32_t code;  // expected from the iteration
    };
    const int64_t mid = static_cast<int64_t>(at.size() / 2);
    const Case cases[] = {
        {"records and params change", 1, -1, -1, 0, ErrNone},
        {"records and params change, 4 threads", 4, -1, -1, 0, ErrNone},
        {"a fault armed and cleared again", 4, mid - 3000, mid, 1u << 30, ErrNone},
        {"a fault armed that fires", 1, mid, -1, 40, 77},
    };
    Host host;
    for (const int out_depth : {8, 16}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << out_depth << "-bit output, " << c.name);
            host.SetThreads(c.threads);
            host.ClearFaults();
            Image out(W, rows, out_depth);
            Changing state{&host.Services(), &host, &at, configs,
                           &configs[6],      {},    W,   out_depth == 16};
            state.seen.resize(at.size());
            state.arm_at = c.arm_at;
            state.clear_at = c.clear_at;
            state.arm_after = c.arm_after;
            CallContext context = host.MakeContext();
            const auto iterate =
                out_depth == 16 ? host.Services().iterate_16 : host.Services().iterate_8;
            EXPECT_EQ(iterate(&context, 0, rows, nullptr, nullptr, &state, SampleWhileChanging,
                              &out.buffer()),
                      c.code);
            host.ClearFaults();
            // One thread goes in row order: the failing call is the 40th
            // from the arming one, and every pixel before it is done.
            const std::size_t done =
                c.code == ErrNone ? at.size() : static_cast<std::size_t>(c.arm_at) + 39;
            if (c.code != ErrNone) {
                EXPECT_EQ(state.failed_at, static_cast<int64_t>(done));
            }
            for (std::size_t i = 0; i < done; ++i)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_EQ(ChannelOut(out, i, ch), RecordReference(state.seen[i], at[i].first,
                                                                      at[i].second, ch, out_depth))
                        << "pixel " << i << ", channel " << ch << ", record " << state.seen[i].width
                        << " x " << state.seen[i].height << " rows " << state.seen[i].row_bytes;
        }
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
