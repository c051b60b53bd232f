// Finds a named section in a 64-bit little-endian ELF file (the Linux
// plug-in) from its bytes, without loading it. Every offset is checked.
#ifndef MINIHOST_LOADER_ELF_IMAGE_H
#define MINIHOST_LOADER_ELF_IMAGE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "minihost/platform/failure.h"

namespace minihost {

bool LooksLikeElf(std::span<const uint8_t> file);

// The contents of the section called name; false with *failure (Plugin, as
// every refusal of the loader) when the file is malformed or has no such
// section.
bool FindElfSection(std::span<const uint8_t> file, const std::string &name,
                    std::span<const uint8_t> *contents, Failure *failure);

// The names of the defined, visible global symbols of the dynamic symbol
// table: what dlsym can find.
bool ElfExportedNames(std::span<const uint8_t> file, std::vector<std::string> *names,
                      Failure *failure);

}  // namespace minihost

#endif
