// minihost's iteration visits wide rows in strips of columns, a band of rows
// at a time; what a caller sees must stay what a plain row-by-row pass
// gives: every pixel once, and on failure the code of the first failing
// pixel in row order, with everything before it done.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "minihost/image/image.h"
#include "minihost/services/host.h"

namespace minihost {
namespace {

struct Grid {
    int32_t width;
    std::vector<std::atomic<int>> visits;
    // A pixel fails when it is (late_x, late_y), or lies at early_x on a row
    // from early_y on: the first in row order is the late one, far right in
    // its row, and the rows after it fail early in their first strip.
    int32_t late_x, late_y, early_x, early_y;
};

template <typename P>
int32_t Visit(void *refcon, int32_t x, int32_t y, void *, void *out)
{
    auto *g = static_cast<Grid *>(refcon);
    g->visits[static_cast<std::size_t>(y) * static_cast<std::size_t>(g->width) +
              static_cast<std::size_t>(x)]
        .fetch_add(1);
    if ((x == g->late_x && y == g->late_y) || (x == g->early_x && y >= g->early_y))
        return 2000 + y * 10 + (x == g->late_x ? 1 : 0);
    P p{};
    p.red = static_cast<decltype(p.red)>(x);
    std::memcpy(out, &p, sizeof p);
    return ErrNone;
}

TEST(IterationIdentity, StripsKeepRowOrderForEveryPixelAndTheFirstFailure)
{
    constexpr int32_t W = 3000, H = 70;
    for (const int depth : {8, 16}) {
        for (const unsigned threads : {1u, 3u, 16u}) {
            for (const int32_t late_y : {0, 9, 33, 69}) {
                SCOPED_TRACE(::testing::Message() << depth << "-bit, " << threads
                                                  << " threads, failing at row " << late_y);
                Host host;
                host.SetThreads(threads);
                CallContext context = host.MakeContext();
                Image dst(W, H, depth);
                Grid g{W,    std::vector<std::atomic<int>>(std::size_t{W} * H),
                       2900, late_y,
                       3,    late_y + 1};
                const HostServices &s = host.Services();
                const int32_t code = depth == 16 ? s.iterate_16(&context, 0, H, nullptr, nullptr,
                                                                &g, Visit<Pixel16>, &dst.buffer())
                                                 : s.iterate_8(&context, 0, H, nullptr, nullptr, &g,
                                                               Visit<Pixel8>, &dst.buffer());
                EXPECT_EQ(code, 2000 + late_y * 10 + 1);
                const int64_t before = int64_t{late_y} * W + 2900;
                for (int64_t i = 0; i <= before; ++i)
                    ASSERT_EQ(g.visits[static_cast<std::size_t>(i)].load(), 1) << "pixel " << i;
            }
            // Without failures every pixel is visited once.
            Host host;
            host.SetThreads(threads);
            CallContext context = host.MakeContext();
            Image dst(W, H, depth);
            Grid g{W, std::vector<std::atomic<int>>(std::size_t{W} * H), -1, -1, -1, H};
            const HostServices &s = host.Services();
            ASSERT_EQ(depth == 16 ? s.iterate_16(&context, 0, H, nullptr, nullptr, &g,
                                                 Visit<Pixel16>, &dst.buffer())
                                  : s.iterate_8(&context, 0, H, nullptr, nullptr, &g, Visit<Pixel8>,
                                                &dst.buffer()),
                      ErrNone);
            for (std::size_t i = 0; i < g.visits.size(); ++i)
                ASSERT_EQ(g.visits[i].load(), 1) << "pixel " << i;
        }
    }
}

// Iterations that overlap in time, from two threads of the host or from
// inside a pixel function, each visit their own pixels once: one of them has
// the kept worker threads, the others start their own.
struct Nested {
    Host *host;
    Image *inner;
    Grid *inner_grid;
    std::atomic<int> calls{0};
};

int32_t VisitAndIterate(void *refcon, int32_t x, int32_t y, void *, void *out)
{
    auto *n = static_cast<Nested *>(refcon);
    if (x == 0 && y == 0) {
        CallContext context = n->host->MakeContext();
        const int32_t code = n->host->Services().iterate_8(
            &context, 0, 1, nullptr, nullptr, n->inner_grid, Visit<Pixel8>, &n->inner->buffer());
        if (code != ErrNone)
            return code;
    }
    n->calls.fetch_add(1);
    std::memset(out, 0, sizeof(Pixel8));
    return ErrNone;
}

TEST(IterationIdentity, OverlappingIterationsEachVisitTheirPixelsOnce)
{
    constexpr int32_t W = 700, H = 90;
    Host host;
    host.SetThreads(6);
    const auto run = [&host](Image *dst, Grid *g) {
        CallContext context = host.MakeContext();
        return host.Services().iterate_8(&context, 0, H, nullptr, nullptr, g, Visit<Pixel8>,
                                         &dst->buffer());
    };
    for (int round = 0; round < 20; ++round) {
        Image a(W, H, 8), b(W, H, 8);
        Grid ga{W, std::vector<std::atomic<int>>(std::size_t{W} * H), -1, -1, -1, H};
        Grid gb{W, std::vector<std::atomic<int>>(std::size_t{W} * H), -1, -1, -1, H};
        int32_t code_b = -1;
        std::thread other([&] { code_b = run(&b, &gb); });
        const int32_t code_a = run(&a, &ga);
        other.join();
        ASSERT_EQ(code_a, ErrNone);
        ASSERT_EQ(code_b, ErrNone);
        for (std::size_t i = 0; i < ga.visits.size(); ++i) {
            ASSERT_EQ(ga.visits[i].load(), 1) << "round " << round << ", pixel " << i;
            ASSERT_EQ(gb.visits[i].load(), 1) << "round " << round << ", pixel " << i;
        }
    }

    Image outer(W, H, 8), inner(W, H, 8);
    Grid inner_grid{W, std::vector<std::atomic<int>>(std::size_t{W} * H), -1, -1, -1, H};
    Nested n{&host, &inner, &inner_grid};
    CallContext context = host.MakeContext();
    ASSERT_EQ(host.Services().iterate_8(&context, 0, H, nullptr, nullptr, &n, VisitAndIterate,
                                        &outer.buffer()),
              ErrNone);
    EXPECT_EQ(n.calls.load(), W * H);
    for (std::size_t i = 0; i < inner_grid.visits.size(); ++i)
        ASSERT_EQ(inner_grid.visits[i].load(), 1) << "pixel " << i;
}

}  // namespace
}  // namespace minihost
