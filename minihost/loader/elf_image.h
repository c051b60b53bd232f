// Finds a named section in a 64-bit little-endian ELF file (the Linux
// plug-in) from its bytes, without loading it. Every offset is checked.
#ifndef MINIHOST_LOADER_ELF_IMAGE_H
#define MINIHOST_LOADER_ELF_IMAGE_H

#include <cstdint>
#include <span>
#include <string>

namespace minihost {

bool LooksLikeElf(std::span<const uint8_t> file);

// The contents of the section called name; false with a one-line error when
// the file is malformed or has no such section.
bool FindElfSection(std::span<const uint8_t> file, const std::string& name,
                    std::span<const uint8_t>* contents, std::string* error);

}  // namespace minihost

#endif
