// Paths are UTF-8 text on every system; these convert between that text
// and the library's path type.
#pragma once

#include <filesystem>
#include <string>

namespace minihost {

std::filesystem::path PathOf(const std::string &utf8);
std::string TextOf(const std::filesystem::path &path);

}  // namespace minihost
