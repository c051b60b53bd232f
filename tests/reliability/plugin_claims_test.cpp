// Plug-in files, built byte by byte, whose tables make a reader hold far
// more than the file: many entries sharing one long name, many sections
// that every lookup must walk. The registration reader refuses each in one
// line, holding little; the program's allocator (allocation_watch.h)
// refuses more than 256 MB, so a reader that copied every claim fails here
// rather than taking the machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "minihost/loader/registration.h"
#include "tests/reliability/allocation_watch.h"

namespace {

using Bytes = std::vector<uint8_t>;
using minihost::Failure;

void Put16(Bytes *b, std::size_t at, uint16_t v)
{
    (*b)[at] = uint8_t(v);
    (*b)[at + 1] = uint8_t(v >> 8);
}

void Put32(Bytes *b, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*b)[at + std::size_t(i)] = uint8_t(v >> (8 * i));
}

void Put64(Bytes *b, std::size_t at, uint64_t v)
{
    Put32(b, at, uint32_t(v));
    Put32(b, at + 4, uint32_t(v >> 32));
}

// The registration's header with no properties: enough for the reader to
// go on to the exports.
constexpr uint8_t kRegistration[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A 64-bit PE file of one section at RVA 0x1000 (file offset 0x400) that
// holds `section`, `sections` headers (the others empty), the resource
// directory at `resources` and the export directory at `exports` (section
// offsets; 0: none).
Bytes Pe(const Bytes &section, uint16_t sections, uint32_t resources, uint32_t exports)
{
    constexpr std::size_t kPe = 0x40, kOptional = kPe + 24;
    const std::size_t table = kOptional + 240;
    const std::size_t data = std::max<std::size_t>(0x400, table + 40 * std::size_t(sections));
    Bytes b(data + section.size(), 0);
    std::memcpy(b.data(), "MZ", 2);
    Put32(&b, 0x3c, kPe);
    std::memcpy(&b[kPe], "PE\0\0", 4);
    Put16(&b, kPe + 4, 0x8664);
    Put16(&b, kPe + 6, sections);
    Put16(&b, kPe + 20, 240);
    Put16(&b, kPe + 22, 0x2022);  // an executable DLL
    Put16(&b, kOptional, 0x20b);
    Put32(&b, kOptional + 108, 16);
    if (exports != 0) {
        Put32(&b, kOptional + 112, 0x1000 + exports);
        Put32(&b, kOptional + 116, 40);
    }
    if (resources != 0 || exports == 0) {
        Put32(&b, kOptional + 112 + 16, 0x1000 + resources);
        Put32(&b, kOptional + 112 + 20, uint32_t(section.size() - resources));
    }
    std::memcpy(&b[table], ".rsrc", 5);
    Put32(&b, table + 8, uint32_t(section.size()));
    Put32(&b, table + 12, 0x1000);
    Put32(&b, table + 16, uint32_t(section.size()));
    Put32(&b, table + 20, uint32_t(data));
    std::copy(section.begin(), section.end(), b.begin() + std::ptrdiff_t(data));
    return b;
}

// A resource directory at `at` of `named` entries named at `name` and
// `numbered` entries with `id`, each leading to `to` (a subdirectory when
// `subdirectory`).
void Directory(Bytes *s, std::size_t at, uint16_t named, uint32_t name, uint16_t numbered,
               uint32_t id, uint32_t to, bool subdirectory)
{
    Put16(s, at + 12, named);
    Put16(s, at + 14, numbered);
    for (std::size_t i = 0; i < std::size_t(named) + numbered; ++i) {
        Put32(s, at + 16 + 8 * i, i < named ? (0x80000000u | name) : id);
        Put32(s, at + 16 + 8 * i + 4, subdirectory ? (0x80000000u | to) : to);
    }
}

// 65536 resource types, each named by the same name of 65535 characters:
// copied for each entry, 8 GB from a file of 640 KB.
Bytes PeOfSharedResourceNames()
{
    const uint32_t name = 16 + 65536 * 8;
    Bytes section(name + 2 + 65535 * 2, 'a');
    Directory(&section, 0, 65535, name, 1, 7, 0, true);
    Put16(&section, name, 65535);
    return Pe(section, 1, 0, 0);
}

// A registration resource "VREG" / 16000 / 1033, then an export directory
// of 65536 names that all point at one name of 4095 characters: 256 MB of
// names from a file of 260 KB.
Bytes PeOfSharedExportNames()
{
    Bytes section(0x1000, 0);
    // The tree: the type directory, the name directory, the language
    // directory, the leaf, the type's name, the registration.
    Directory(&section, 0, 1, 0x100, 0, 0, 0x40, true);
    Directory(&section, 0x40, 0, 0, 1, 16000, 0x80, true);
    Directory(&section, 0x80, 0, 0, 1, 1033, 0xc0, false);
    Put32(&section, 0xc0, 0x1000 + 0x200);
    Put32(&section, 0xc4, sizeof kRegistration);
    Put16(&section, 0x100, 4);
    for (int i = 0; i < 4; ++i)
        Put16(&section, 0x102 + 2 * std::size_t(i), uint16_t("VREG"[i]));
    std::memcpy(&section[0x200], kRegistration, sizeof kRegistration);
    // The export directory at 0x400, its name table at 0x800, the name at
    // 0x1000 past the table.
    const uint32_t names = 0x800, text = names + 65536 * 4;
    section.resize(text + 4096, 'e');
    section[text + 4095] = 0;
    Put32(&section, 0x400 + 24, 65536);
    Put32(&section, 0x400 + 32, 0x1000 + names);
    for (uint32_t i = 0; i < 65536; ++i)
        Put32(&section, names + 4 * i, 0x1000 + text);
    Bytes pe = Pe(section, 1, 0, 0x400);
    // The resource directory too: the data directories of Pe() name one.
    const std::size_t optional = 0x40 + 24;
    Put32(&pe, optional + 112 + 16, 0x1000);
    Put32(&pe, optional + 112 + 20, 0x400);
    return pe;
}

// A 64-bit ELF file with the registration section and a dynamic symbol
// table of `symbols` global functions, all named by one name of 4095
// characters: 280 MB of names from 1.7 MB.
Bytes ElfOfSharedSymbolNames(uint32_t symbols)
{
    const std::string names("\0.shstrtab\0.ondula_vreg\0.dynsym\0.dynstr\0", 40);
    const std::size_t shstr = 64, vreg = shstr + names.size(), dynstr = vreg + 16;
    const std::size_t dynsym = dynstr + 4096 + 8;
    const std::size_t headers = dynsym + std::size_t(symbols) * 24;
    Bytes b(headers + 5 * 64, 0);
    std::memcpy(&b[0],
                "\x7f"
                "ELF",
                4);
    std::memcpy(&b[4], "\x02\x01\x01", 3);  // 64-bit, little-endian, version 1
    Put64(&b, 0x28, headers);
    Put16(&b, 0x3a, 64);
    Put16(&b, 0x3c, 5);
    Put16(&b, 0x3e, 1);
    std::memcpy(&b[shstr], names.data(), names.size());
    std::memcpy(&b[vreg], kRegistration, sizeof kRegistration);
    std::memset(&b[dynstr + 1], 's', 4095);
    for (uint32_t i = 1; i < symbols; ++i) {
        const std::size_t at = dynsym + std::size_t(i) * 24;
        Put32(&b, at, 1);
        b[at + 4] = 0x12;  // global function
        Put16(&b, at + 6, 2);
    }
    const auto section = [&](int index, uint32_t name, uint32_t type, std::size_t offset,
                             std::size_t size, uint32_t link, uint64_t entry) {
        const std::size_t at = headers + std::size_t(index) * 64;
        Put32(&b, at, name);
        Put32(&b, at + 4, type);
        Put64(&b, at + 0x18, offset);
        Put64(&b, at + 0x20, size);
        Put32(&b, at + 0x28, link);
        Put64(&b, at + 0x38, entry);
    };
    section(1, 1, 3, shstr, names.size(), 0, 0);
    section(2, 11, 1, vreg, sizeof kRegistration, 0, 0);
    section(3, 24, 11, dynsym, std::size_t(symbols) * 24, 4, 24);
    section(4, 32, 3, dynstr, 4096, 0, 0);
    return b;
}

TEST(PluginClaims, TablesThatWouldMultiplyTheFileAreRefusedHoldingLittle)
{
    struct Row {
        const char *name;
        Bytes file;
        const char *reason;
    } rows[] = {
        {"resource entries sharing one long name", PeOfSharedResourceNames(),
         "resource names are too long in all (over 1048576 characters)"},
        {"export names sharing one long name", PeOfSharedExportNames(),
         "the export names are too long in all (over 16 MB)"},
        {"65535 sections", Pe(Bytes(0x200, 0), 65535, 0, 0),
         "the PE file has 65535 sections, more than the 96 a Windows library may have"},
        {"dynamic symbols sharing one long name", ElfOfSharedSymbolNames(70000),
         "the ELF dynamic symbol table exports more than 65536 names or 16 MB of them"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        minihost::Registration registration;
        Failure failure;
        bool read = false;
        std::size_t total = 0;
        {
            const allocation_watch::Watch watch;
            read =
                minihost::ReadRegistrationFromBytes(row.file, "fixture", &registration, &failure);
            total = watch.counts().total;
        }
        EXPECT_FALSE(read);
        EXPECT_EQ(failure.message, std::string("fixture: ") + row.reason);
        // The file itself, a few tables, and names up to the bound.
        EXPECT_LT(total, std::size_t{64} << 20) << total << " bytes asked for";
    }
}

// Within the bounds the same shapes still read: a table of a few long
// shared names is a file's own business.
TEST(PluginClaims, FewSharedNamesStillRead)
{
    minihost::Registration registration;
    Failure failure;
    ASSERT_TRUE(minihost::ReadRegistrationFromBytes(ElfOfSharedSymbolNames(100), "fixture",
                                                    &registration, &failure))
        << failure.message;
    EXPECT_EQ(registration.exports.size(), 99u);
    EXPECT_EQ(registration.exports[0], std::string(4095, 's'));
}

}  // namespace
