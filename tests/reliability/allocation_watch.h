// This program's own allocator, watching the reads of hostile files: while a
// Watch is alive on a thread, every block that thread asks for is counted
// (the largest, and all of them together), and one that would take it past
// kWatchLimit in all, or one block past it, fails with std::bad_alloc as a
// full heap does. A reader that sized its buffers from a file's claims then
// fails its test instead of taking the machine's memory. Include it in one
// source file of a test program: it replaces the global operator new.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace allocation_watch {

constexpr std::size_t kWatchLimit = std::size_t{256} << 20;

struct Counts {
    bool watching = false;
    std::size_t largest = 0;  // the largest block asked for
    std::size_t total = 0;    // every block asked for, freed or not
};
inline thread_local Counts t_counts;

// Counts from its start to its end (or to counts()).
class Watch {
public:
    Watch() { t_counts = Counts{true, 0, 0}; }
    ~Watch() { t_counts.watching = false; }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    const Counts &counts() const { return t_counts; }
};

inline void *Allocate(std::size_t size)
{
    Counts &c = t_counts;
    if (c.watching) {
        if (size > c.largest)
            c.largest = size;
        c.total += size;
        if (size > kWatchLimit || c.total > kWatchLimit)
            throw std::bad_alloc();
    }
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

}  // namespace allocation_watch

void *operator new(std::size_t size)
{
    return allocation_watch::Allocate(size);
}
void *operator new[](std::size_t size)
{
    return allocation_watch::Allocate(size);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
