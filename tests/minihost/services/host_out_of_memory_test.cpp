// Memory running out inside a host service: the service answers with its
// failure value (ErrOutOfMemory, or null), nothing leaves it as an exception
// for the effect's frames, and nothing is left behind. This program's
// allocator can be told to fail: the k-th allocation from now on the calling
// thread throws std::bad_alloc, as a full heap does, so the services' own
// allocations fail where they really are.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "minihost/services/host.h"

namespace {

thread_local long t_until_failure = -1;  // allocations to let through; -1: all
thread_local bool t_failed = false;

void *Allocate(std::size_t size, std::size_t alignment)
{
    if (t_until_failure >= 0 && t_until_failure-- == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    if (size == 0)
        size = 1;
    void *p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else {
#ifdef _WIN32
        p = _aligned_malloc(size, alignment);
#else
        p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
    }
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void ReleaseAligned(void *p)
{
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

// The k-th allocation from now on this thread fails (k = 0: the next one).
void FailAllocation(long k)
{
    t_failed = false;
    t_until_failure = k;
}

// Ends the failing; true when an allocation did fail.
bool AllocationFailed()
{
    t_until_failure = -1;
    return t_failed;
}

}  // namespace

void *operator new(std::size_t size)
{
    return Allocate(size, 0);
}
void *operator new(std::size_t size, std::align_val_t a)
{
    return Allocate(size, std::size_t(a));
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    ReleaseAligned(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    ReleaseAligned(p);
}

namespace minihost {
namespace {

// Every service call below is made with each of its allocations failing in
// turn, until one runs through without a failure: k counts up from 0.
template <typename Call>
void ForEveryAllocation(Call &&call)
{
    for (long k = 0;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        bool done = false;
        call([&] { FailAllocation(k); },
             [&] {
                 done = !AllocationFailed();
                 return !done;
             });
        if (done)
            break;
        ASSERT_LT(k, 1000);
    }
}

TEST(HostOutOfMemory, NewHandleAnswersNullAndKeepsNothing)
{
    Host host;
    const HostServices &s = host.Services();
    ForEveryAllocation([&](auto arm, auto failed) {
        arm();
        Handle handle = s.new_handle(64);
        if (failed()) {
            EXPECT_EQ(handle, nullptr);
            EXPECT_EQ(host.LiveHandles(), 0u);
            return;
        }
        ASSERT_NE(handle, nullptr);
        s.dispose_handle(handle);
    });
    EXPECT_EQ(host.LiveHandles(), 0u);
    EXPECT_EQ(host.HandleMisuse(), 0u);
}

TEST(HostOutOfMemory, AddParamAnswersOutOfMemoryAndKeepsTheDeclarations)
{
    Host host;
    CallContext context = host.MakeContext();
    ParamRecord record{};
    record.type = ParamTypeSlider;
    std::strcpy(record.name, "Radius");
    std::size_t declared = 0;
    // Enough declarations for the list to grow more than once.
    for (int i = 0; i < 9; ++i) {
        ForEveryAllocation([&](auto arm, auto failed) {
            arm();
            const int32_t code = context.add_param(context.effect_handle, -1, &record);
            if (failed()) {
                EXPECT_EQ(code, ErrOutOfMemory);
            } else {
                EXPECT_EQ(code, ErrNone);
                ++declared;
            }
            EXPECT_EQ(host.Parameters().size(), declared);
        });
    }
    EXPECT_EQ(declared, 9u);
}

TEST(HostOutOfMemory, StringTableLoadAnswersOutOfMemoryAndClearsTheReference)
{
    static const char group[] = "FX\0";
    static const char radius[] = "$$$/KV/Test/0001=Radius";
    static const char choices[] = "$$$/KV/Test/0002=One|Two";
    struct Descriptor {
        uint64_t slots[4];
        uint64_t entries[3][4];
    } d{};
    d.slots[0] = reinterpret_cast<uintptr_t>(group);
    d.slots[1] = 3;
    d.slots[2] = reinterpret_cast<uintptr_t>(&d.entries[0][0]);
    d.entries[0][0] = reinterpret_cast<uintptr_t>(radius);
    d.entries[1][0] = reinterpret_cast<uintptr_t>(choices);

    Host host;
    // A localization makes the load copy texts: more allocations to fail.
    host.SetLocalization(
        {{"$$$/KV/Test/0001", "A radius of many more characters than fit inline"}});
    CallContext context = host.MakeContext();
    ForEveryAllocation([&](auto arm, auto failed) {
        const void *ref = &d;
        arm();
        const int32_t code = context.load_string_table(&ref, 4030);
        if (failed()) {
            EXPECT_EQ(code, ErrOutOfMemory);
            EXPECT_EQ(ref, nullptr);
            EXPECT_EQ(host.LiveStringTables(), 0u);
            return;
        }
        ASSERT_EQ(code, ErrNone);
        arm();
        EXPECT_STREQ(context.get_string(ref, 0, 0, 0),
                     "A radius of many more characters than fit inline");
        EXPECT_STREQ(context.get_string(ref, 1, 0, 0), "One|Two");
        failed();
        context.release_string_table(&ref);
        EXPECT_EQ(ref, nullptr);
    });
    EXPECT_EQ(host.LiveStringTables(), 0u);
    EXPECT_EQ(host.HandleMisuse(), 0u);
}

// An iteration that cannot start its threads still answers: an iteration
// started from inside another one's pixel function, while the worker pool is
// busy, starts threads of its own, and each allocation that takes can fail.
struct Nested {
    CallContext *context = nullptr;
    ImageBuffer *inner = nullptr;
    std::atomic<bool> ran{false};
    std::vector<int32_t> codes;  // of the inner iteration, failures first
};

int32_t Fill(void *, int32_t x, int32_t y, void *, void *out)
{
    auto *p = static_cast<Pixel8 *>(out);
    *p = Pixel8{255, uint8_t(x), uint8_t(y), 7};
    return ErrNone;
}

int32_t Outer(void *refcon, int32_t, int32_t, void *, void *out)
{
    auto *n = static_cast<Nested *>(refcon);
    *static_cast<Pixel8 *>(out) = Pixel8{};
    if (n->ran.exchange(true))
        return ErrNone;
    const HostServices &s = *n->context->services;
    for (long k = 0; k < 1000; ++k) {
        FailAllocation(k);
        const int32_t code =
            s.iterate_8(n->context, 0, 0, nullptr, nullptr, nullptr, Fill, n->inner);
        const bool failed = AllocationFailed();
        n->codes.push_back(failed ? code : code + 1000);
        if (!failed)
            break;
    }
    return ErrNone;
}

TEST(HostOutOfMemory, IterationAnswersOutOfMemoryOrTheWholeResult)
{
    Host host;
    host.SetThreads(4);
    CallContext context = host.MakeContext();
    std::vector<Pixel8> outer_pixels(4 * 8), inner_pixels(4 * 8);
    ImageBuffer outer{0, 4, 8, 4 * int32_t(sizeof(Pixel8)), outer_pixels.data(), {0, 0, 4, 8}};
    ImageBuffer inner{0, 4, 8, 4 * int32_t(sizeof(Pixel8)), inner_pixels.data(), {0, 0, 4, 8}};
    Nested nested;
    nested.context = &context;
    nested.inner = &inner;
    ASSERT_EQ(host.Services().iterate_8(&context, 0, 0, nullptr, nullptr, &nested, Outer, &outer),
              ErrNone);
    ASSERT_FALSE(nested.codes.empty());
    for (std::size_t i = 0; i + 1 < nested.codes.size(); ++i)
        EXPECT_TRUE(nested.codes[i] == ErrOutOfMemory || nested.codes[i] == ErrNone)
            << i << ": " << nested.codes[i];
    EXPECT_EQ(nested.codes.back(), ErrNone + 1000);  // the run without a failure
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(inner_pixels[std::size_t(y * 4 + x)].red, uint8_t(x));
}

}  // namespace
}  // namespace minihost
