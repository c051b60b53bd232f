/*
 * Asks the system for the machine's physical memory, takes a default budget from it, and writes
 * byte counts in short form. A failed query travels as 0, which the budget turns into a fixed 2
 * GB.
 */
#include "minihost/platform/memory.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace minihost {

uint64_t PhysicalMemoryBytes()
{
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    // The call fails unless dwLength holds the structure's size.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? uint64_t(status.ullTotalPhys) : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
#endif
}

uint64_t DefaultMemoryBudget()
{
    const uint64_t machine = PhysicalMemoryBytes();
    if (machine == 0)
        return uint64_t{2} << 30;
    // Whole megabytes, as a person would give it.
    return std::max<uint64_t>(machine / 2 >> 20 << 20, uint64_t{256} << 20);
}

std::string FormatBytes(uint64_t bytes)
{
    const struct {
        uint64_t unit;
        const char *suffix;
    } units[] = {{uint64_t{1} << 40, "T"},
                 {uint64_t{1} << 30, "G"},
                 {uint64_t{1} << 20, "M"},
                 {uint64_t{1} << 10, "K"}};
    // Largest unit first, and only one that divides evenly, so nothing is rounded: 1536 MB gives
    // "1536M", not "1.5G", and 1000 stays "1000".
    for (const auto &u : units)
        if (bytes >= u.unit && bytes % u.unit == 0)
            return std::to_string(bytes / u.unit) + u.suffix;
    return std::to_string(bytes);
}

}  // namespace minihost
