// The Linux plug-in as a file: like the DLL, it exports one function,
// EffectMain, and nothing else a host could find.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "minihost/loader/elf_image.h"
#include "plugin_files.h"

namespace {

using namespace testing_files;
using minihost::Failure;

struct Symbol {
    std::string name;
    unsigned type;  // 1: object, 2: function
    bool operator==(const Symbol &) const = default;
};

template <typename T>
[[maybe_unused]] T Read(const std::vector<uint8_t> &file, uint64_t at)
{
    T value{};
    if (at <= file.size() && sizeof(T) <= file.size() - at)
        std::memcpy(&value, file.data() + at, sizeof(T));
    return value;
}

// The defined symbols of the dynamic symbol table that another module can
// bind to (global, weak or unique; default or protected visibility), read
// here from the section headers on, apart from the loader's reader.
[[maybe_unused]] std::vector<Symbol> DynamicExports(const std::vector<uint8_t> &file)
{
    std::vector<Symbol> out;
    const uint64_t sections = Read<uint64_t>(file, 0x28);
    const uint16_t entry = Read<uint16_t>(file, 0x3A), count = Read<uint16_t>(file, 0x3C);
    for (uint16_t i = 0; i < count; ++i) {
        const uint64_t header = sections + uint64_t{i} * entry;
        if (Read<uint32_t>(file, header + 4) != 11)
            continue;  // SHT_DYNSYM
        const uint64_t offset = Read<uint64_t>(file, header + 0x18);
        const uint64_t size = Read<uint64_t>(file, header + 0x20);
        const uint32_t link = Read<uint32_t>(file, header + 0x28);
        const uint64_t strings = Read<uint64_t>(file, sections + uint64_t{link} * entry + 0x18);
        for (uint64_t at = offset; at + 24 <= offset + size; at += 24) {
            const uint32_t name = Read<uint32_t>(file, at);
            const uint8_t info = Read<uint8_t>(file, at + 4), other = Read<uint8_t>(file, at + 5);
            const uint16_t section = Read<uint16_t>(file, at + 6);
            const unsigned binding = info >> 4, visibility = other & 3u;
            if (section == 0 || (binding != 1 && binding != 2 && binding != 10) ||
                (visibility != 0 && visibility != 3))
                continue;
            std::string text;
            for (uint64_t c = strings + name; c < file.size() && file[c] != 0; ++c)
                text += char(file[c]);
            out.push_back({text, info & 0xFu});
        }
    }
    return out;
}

TEST(ElfFile, LibraryExportsOnlyTheFunctionEffectMain)
{
#ifdef _WIN32
    GTEST_SKIP() << "this build's plug-in is the DLL";
#else
    const std::vector<uint8_t> file = ReadAll(PluginPath());
    ASSERT_TRUE(minihost::LooksLikeElf(file));
    const std::vector<Symbol> only_effect_main = {{"EffectMain", 2}};
    EXPECT_EQ(DynamicExports(file), only_effect_main);
    // The loader's own reader sees the same.
    std::vector<std::string> names;
    Failure failure;
    ASSERT_TRUE(minihost::ElfExportedNames(file, &names, &failure)) << failure.message;
    EXPECT_EQ(names, std::vector<std::string>{"EffectMain"});
#endif
}

}  // namespace
