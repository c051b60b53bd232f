/*
 * Drives the host's 8- and 16-bit pixel iteration and checks which pixels are visited, what lands
 * in the destination and which code comes back. The fixture's Run passes Paint as the pixel
 * function with a Visits as its refcon; Paint may run on several threads, so it counts atomically
 * and its colour depends on the coordinates alone. Counts and pixels are read only after the call
 * has returned. The last two tests watch the process-wide worker pool, so they need every earlier
 * host to be gone when they start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "minihost/image/image.h"
#include "minihost/services/host.h"
#include "minihost/services/pixel_services.h"
#include "minihost/services/worker_pool.h"

namespace {

using minihost::Host;
using minihost::Image;

// Per-pixel visit counts and the colour the pixel function writes: a
// function of (x, y) only, so that any order of calls gives the same bytes.
struct Visits {
    // Row stride of count: pixel (x, y) sits at y * width + x, so a Visits must have the size of
    // the destination it is used with.
    int32_t width = 0;
    // Sized once in the constructor, since atomics can be neither copied nor moved and the vector
    // could not grow; each count starts at 0.
    std::vector<std::atomic<int>> count;
    // The default -1 equals no column, so Paint fails only where a test sets fail_x.
    int32_t fail_x = -1, fail_from_y = 0;  // fail at x, on rows >= fail_from_y
    explicit Visits(int32_t w, int32_t h) : width(w), count(std::size_t(w) * std::size_t(h)) {}
};

// P selects the depth, and the channel type is taken from its alpha member. The visit is counted
// before the failure check, so a failing pixel counts as visited but its output stays unwritten.
template <typename P>
int32_t Paint(void *refcon, int32_t x, int32_t y, void *, void *out)
{
    auto *v = static_cast<Visits *>(refcon);
    v->count[std::size_t(y) * std::size_t(v->width) + std::size_t(x)].fetch_add(1);
    // The row is part of the code, so a caller can tell which of several failing rows was
    // reported: row 5 gives 1005.
    if (x == v->fail_x && y >= v->fail_from_y)
        return 1000 + y;
    // At (3, 2) this is 21 + 26 = 47. Red and green carry x and y themselves, which lets a test
    // read back where a pixel was written from.
    const auto value = static_cast<decltype(P{}.alpha)>((x * 7 + y * 13) & 0xFF);
    const P p{value, static_cast<decltype(P{}.alpha)>(x & 0xFF),
              static_cast<decltype(P{}.alpha)>(y & 0xFF), 1};
    std::memcpy(out, &p, sizeof p);
    return ErrNone;
}

class Iterate : public ::testing::Test {
protected:
    // A null area stands for the whole destination, and a null src hands the iteration no input.
    // Any depth other than 16 takes the 8-bit path, so dst has to match.
    int32_t Run(int depth, Image &dst, const PixelRect *area, Visits &v, unsigned threads,
                const Image *src = nullptr)
    {
        host_.SetThreads(threads);
        CallContext context = host_.MakeContext();
        const HostServices &s = host_.Services();
        const ImageBuffer *in = src ? &src->buffer() : nullptr;
        return depth == 16
                   ? s.iterate_16(&context, 0, 1, in, area, &v, Paint<Pixel16>, &dst.buffer())
                   : s.iterate_8(&context, 0, 1, in, area, &v, Paint<Pixel8>, &dst.buffer());
    }
    // Built anew for each test and destroyed with it, so thread counts and injected faults do not
    // carry over.
    Host host_;
};

TEST_F(Iterate, VisitsEveryPixelOfTheAreaOnceAndWritesItsOwnPixel)
{
    for (int depth : {8, 16}) {
        for (unsigned threads : {1u, 3u, 0u}) {
            SCOPED_TRACE(::testing::Message() << depth << " bits, " << threads << " threads");
            Image dst(37, 29, depth);
            Visits v(37, 29);
            // Left, top, right, bottom, with right and bottom exclusive: 27 x 25 = 675 pixels are
            // inside.
            const PixelRect area{3, 2, 30, 27};
            ASSERT_EQ(Run(depth, dst, &area, v, threads), ErrNone);
            for (int32_t y = 0; y < 29; ++y) {
                for (int32_t x = 0; x < 37; ++x) {
                    const bool inside = x >= 3 && x < 30 && y >= 2 && y < 27;
                    ASSERT_EQ(v.count[std::size_t(y * 37 + x)].load(), inside ? 1 : 0)
                        << x << ", " << y;
                    // Inside the area x is at least 3 and y at least 2, so a written pixel cannot
                    // be mistaken for an untouched one, which must still hold 0.
                    const uint32_t red = depth == 16 ? dst.row16(y)[x].red : dst.row8(y)[x].red;
                    const uint32_t green =
                        depth == 16 ? dst.row16(y)[x].green : dst.row8(y)[x].green;
                    EXPECT_EQ(red, inside ? uint32_t(x) : 0u);
                    EXPECT_EQ(green, inside ? uint32_t(y) : 0u);
                }
            }
        }
    }
}

TEST_F(Iterate, SameBytesWhateverTheThreadCount)
{
    // Filled by the single-threaded run, which comes first in the list; the later runs are held
    // against it.
    std::vector<uint8_t> first;
    for (unsigned threads : {1u, 2u, 7u, 64u, 0u}) {
        Image dst(301, 97, 16);
        Visits v(301, 97);
        ASSERT_EQ(Run(16, dst, nullptr, v, threads), ErrNone);
        if (first.empty())
            first = dst.bytes();
        EXPECT_TRUE(dst.bytes() == first) << threads << " threads";
    }
}

// From row `from` down, every row fails at column 17, so several threads can meet different
// failures at once. With from = 5 the codes 1005 to 1063 are all possible, and only the lowest
// row's 1005 is accepted.
TEST_F(Iterate, ReturnsTheCodeOfTheFirstFailingPixelInRowOrder)
{
    for (unsigned threads : {1u, 4u, 16u}) {
        for (int32_t from : {0, 5, 60}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, failing from row " << from);
            Image dst(40, 64, 8);
            Visits v(40, 64);
            v.fail_x = 17;
            v.fail_from_y = from;
            // For from = 5 the first 5 * 40 + 17 = 217 pixels must be counted once each. Later
            // pixels are not checked, since other threads may already have reached them.
            EXPECT_EQ(Run(8, dst, nullptr, v, threads), 1000 + from);
            // Everything before the failing pixel in row order was done.
            for (int32_t i = 0; i < from * 40 + 17; ++i)
                ASSERT_EQ(v.count[std::size_t(i)].load(), 1) << i;
        }
    }
}

TEST_F(Iterate, ClipsTheAreaToTheDestination)
{
    struct Row {
        const char *name;
        PixelRect area;
        int visits;
    };
    // The second area keeps columns 0 to 3 of rows 1 and 2, hence 4 * 2. In the last one, right
    // minus left does not fit in 32 bits, so a width taken before clipping would overflow.
    const Row rows[] = {
        {"over every edge", {-5, -7, 100, 100}, 10 * 6},
        {"left part outside", {-3, 1, 4, 3}, 4 * 2},
        {"all outside", {20, 0, 30, 6}, 0},
        {"empty", {4, 4, 4, 9}, 0},
        {"inverted", {8, 5, 2, 1}, 0},
        {"far off", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 60},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Image dst(10, 6, 8);
        Visits v(10, 6);
        // An area with nothing left after clipping is a success with no visits, not an error.
        EXPECT_EQ(Run(8, dst, &row.area, v, 3), ErrNone);
        int total = 0;
        for (const auto &c : v.count)
            total += c.load();
        EXPECT_EQ(total, row.visits);
    }
}

TEST_F(Iterate, HandsOverTheSourcePixelOfTheSameCoordinates)
{
    // The destination sticks out of the source by one column and two rows: of its 36 pixels 20
    // have a source pixel and 16 must be given null.
    Image src(5, 4, 8), dst(6, 6, 8);
    struct Seen {
        const Image *src;
        std::atomic<int> wrong{0};
    } seen{&src};
    // Without captures the lambda converts to a plain function pointer, so its state has to travel
    // through refcon. Addresses are compared, not colours, so an equal-looking neighbour would not
    // pass.
    const auto fn = [](void *refcon, int32_t x, int32_t y, void *in, void *) -> int32_t {
        auto *s = static_cast<Seen *>(refcon);
        const bool inside = x < 5 && y < 4;
        const void *want = inside ? static_cast<const void *>(&s->src->row8(y)[x]) : nullptr;
        if (in != want)
            s->wrong.fetch_add(1);
        return ErrNone;
    };
    CallContext context = host_.MakeContext();
    EXPECT_EQ(host_.Services().iterate_8(&context, 0, 6, &src.buffer(), nullptr, &seen, fn,
                                         &dst.buffer()),
              ErrNone);
    EXPECT_EQ(seen.wrong.load(), 0);
}

TEST_F(Iterate, RefusesMismatchedCallsAndHonoursInjectedFaults)
{
    Image deep(4, 4, 16), eight(4, 4, 8);
    Visits v(4, 4);
    CallContext context = host_.MakeContext();
    const HostServices &s = host_.Services();
    EXPECT_EQ(s.iterate_8(&context, 0, 4, nullptr, nullptr, &v, Paint<Pixel8>, &deep.buffer()),
              minihost::ErrHostBadArgument);
    EXPECT_EQ(s.iterate_16(&context, 0, 4, nullptr, nullptr, &v, Paint<Pixel16>, &eight.buffer()),
              minihost::ErrHostBadArgument);
    EXPECT_EQ(s.iterate_8(&context, 0, 4, nullptr, nullptr, &v, nullptr, &eight.buffer()),
              minihost::ErrHostBadArgument);
    EXPECT_EQ(s.iterate_8(&context, 0, 4, nullptr, nullptr, &v, Paint<Pixel8>, nullptr),
              minihost::ErrHostBadArgument);

    // The 1 picks the next call of that service, although refused calls were made before it.
    host_.FailCall(minihost::Service::Iterate8, 1, 55);
    host_.FailCall(minihost::Service::Iterate16, 1, 56);
    EXPECT_EQ(s.iterate_8(&context, 0, 4, nullptr, nullptr, &v, Paint<Pixel8>, &eight.buffer()),
              55);
    EXPECT_EQ(s.iterate_16(&context, 0, 4, nullptr, nullptr, &v, Paint<Pixel16>, &deep.buffer()),
              56);
    // The refused calls were given the same v, so a total of 0 also shows that none of them
    // reached Paint.
    int total = 0;
    for (const auto &c : v.count)
        total += c.load();
    EXPECT_EQ(total, 0);  // a failed call visits nothing
    host_.ClearFaults();
}

// The pool's threads live while some host does: the last host to go joins
// them, and the next host's iteration starts them anew. Iterations without
// any host still run on threads of their own.
TEST(WorkerPool, ThreadsEndWithTheLastHost)
{
    minihost::WorkerPool &pool = minihost::WorkerPool::Instance();
    // Holds only while no host is alive; a host kept in a static by another test of this program
    // could break it.
    ASSERT_EQ(pool.Threads(), 0u);
    // The threads by their name, as a host that carries the pool in a
    // module sees them.
    const auto named = [] {
        int count = 0;
#if defined(__linux__)
        // Linux lists each thread of the process here, with its name in comm. The kernel keeps at
        // most 15 characters of a name, so a longer kThreadName would never match.
        for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            count += name == minihost::WorkerPool::kThreadName;
        }
#else
        // Marks that threads cannot be counted on this platform; the callers skip their check on a
        // negative value.
        count = -1;
#endif
        return count;
    };
    // With a null host the context is null too, which is the case of an iteration without any
    // host.
    const auto iterate = [](Host *host) {
        Image dst(16, 12, 8);
        Visits v(16, 12);
        CallContext context{};
        if (host != nullptr) {
            host->SetThreads(4);
            context = host->MakeContext();
        }
        return minihost::Iterate8(host ? &context : nullptr, 0, 1, nullptr, nullptr, &v,
                                  Paint<Pixel8>, &dst.buffer());
    };
    // The second round shows that the pool can start again after its threads were joined.
    for (int round = 0; round < 2; ++round) {
        {
            Host first;
            {
                Host second;
                ASSERT_EQ(iterate(&second), ErrNone);
                // The pool holds one thread fewer than the four asked for.
                EXPECT_EQ(pool.Threads(), 3u);
                if (named() >= 0) {
                    EXPECT_EQ(named(), 3);
                }
            }
            EXPECT_EQ(pool.Threads(), 3u);  // the first host still holds them
            ASSERT_EQ(iterate(&first), ErrNone);
        }
        EXPECT_EQ(pool.Threads(), 0u) << "round " << round;
        if (named() >= 0) {
            EXPECT_EQ(named(), 0) << "round " << round;
        }
    }
    EXPECT_EQ(iterate(nullptr), ErrNone);
    EXPECT_EQ(pool.Threads(), 0u);
}

// A front end whose host has threads of its own (OpenFX's multithread
// suite) runs the iteration on them: the same pixels, no pool thread.
TEST(WorkerPool, AHostsOwnThreadsRunTheIterationWhenHandedOver)
{
    std::atomic<int> calls{0};
    Host host;
    host.SetThreads(5);
    // Runs work(arg) once on each requested thread and joins them all before returning, so nothing
    // still uses arg or calls afterwards.
    host.SetThreadRunner([&calls](unsigned threads, void (*work)(void *), void *arg) {
        std::vector<std::thread> own;
        for (unsigned i = 0; i < threads; ++i)
            own.emplace_back([&calls, work, arg] {
                calls.fetch_add(1);
                work(arg);
            });
        for (std::thread &t : own)
            t.join();
        return true;
    });
    Image dst(16, 12, 8), alone(16, 12, 8);
    // The second run gets its own w; sharing v would raise its counts to 2 and fail the last
    // check.
    Visits v(16, 12), w(16, 12);
    CallContext context = host.MakeContext();
    ASSERT_EQ(
        minihost::Iterate8(&context, 0, 1, nullptr, nullptr, &v, Paint<Pixel8>, &dst.buffer()),
        ErrNone);
    // All five threads come from the runner, where the pool would have held one fewer.
    EXPECT_EQ(calls.load(), 5);
    EXPECT_EQ(minihost::WorkerPool::Instance().Threads(), 0u);
    // A single-threaded run gives the reference picture for the comparison below.
    host.SetThreads(1);
    ASSERT_EQ(
        minihost::Iterate8(&context, 0, 1, nullptr, nullptr, &w, Paint<Pixel8>, &alone.buffer()),
        ErrNone);
    EXPECT_EQ(dst.bytes(), alone.bytes());
    for (const auto &c : v.count)
        EXPECT_EQ(c.load(), 1);
}

}  // namespace
