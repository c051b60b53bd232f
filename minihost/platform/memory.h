// The machine this process runs on: how much memory it has, and how much a
// job or a decoder takes by default.
#pragma once

#include <cstdint>
#include <string>

namespace minihost {

// The machine's physical memory in bytes; 0 where it cannot be told.
uint64_t PhysicalMemoryBytes();

// Half the machine's memory (at least 256 MB; 2 GB where it cannot be told):
// what a job's frames, or one decoded image, may take unless told otherwise.
uint64_t DefaultMemoryBudget();
// A budget as it is written: "1G", "400M", "64K", or bytes.
std::string FormatBytes(uint64_t bytes);

}  // namespace minihost
