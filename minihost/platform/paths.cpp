/*
 * Copies bytes through char8_t strings, the type std::filesystem takes as UTF-8 rather than the
 * system's own narrow encoding.
 */
#include "minihost/platform/paths.h"

namespace minihost {

std::filesystem::path PathOf(const std::string &utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string TextOf(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace minihost
