// The machine this process runs on: how much memory it has.
#pragma once

#include <cstdint>

namespace minihost {

// The machine's physical memory in bytes; 0 where it cannot be told.
uint64_t PhysicalMemoryBytes();

}  // namespace minihost
