#include "minihost/loader/elf_image.h"

#include "minihost/loader/binary_file.h"

namespace minihost {
namespace {

constexpr uint32_t SectionNoBits = 8;
constexpr size_t MaxSectionName = 256;

}  // namespace

bool LooksLikeElf(std::span<const uint8_t> file) {
    return file.size() >= 4 && file[0] == 0x7f && file[1] == 'E' && file[2] == 'L' &&
           file[3] == 'F';
}

bool FindElfSection(std::span<const uint8_t> file, const std::string& name,
                    std::span<const uint8_t>* contents, std::string* error) {
    const ByteReader r(file);
    if (!LooksLikeElf(file)) {
        *error = "not an ELF file";
        return false;
    }
    uint8_t elf_class = 0, data = 0;
    r.U8(4, &elf_class);
    r.U8(5, &data);
    if (elf_class != 2 || data != 1) {
        *error = "not a 64-bit little-endian ELF file";
        return false;
    }
    uint64_t table = 0;
    uint16_t entry_size = 0, count = 0, names_index = 0;
    if (!r.U64(0x28, &table) || !r.U16(0x3a, &entry_size) || !r.U16(0x3c, &count) ||
        !r.U16(0x3e, &names_index)) {
        *error = "truncated ELF header";
        return false;
    }
    if (count == 0 || entry_size < 64 || names_index >= count ||
        !r.Contains(table, uint64_t{count} * entry_size)) {
        *error = "the ELF section table is missing or runs past the end of the file";
        return false;
    }
    auto section = [&](uint16_t index, uint32_t* name_offset, uint32_t* type,
                       uint64_t* offset, uint64_t* size) {
        const uint64_t at = table + uint64_t{index} * entry_size;
        r.U32(at, name_offset);
        r.U32(at + 4, type);
        r.U64(at + 0x18, offset);
        r.U64(at + 0x20, size);
    };
    uint32_t names_name = 0, names_type = 0;
    uint64_t names_offset = 0, names_size = 0;
    section(names_index, &names_name, &names_type, &names_offset, &names_size);
    std::span<const uint8_t> names;
    if (!r.Slice(names_offset, names_size, &names)) {
        *error = "the ELF section names lie outside the file";
        return false;
    }
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t name_offset = 0, type = 0;
        uint64_t offset = 0, size = 0;
        section(i, &name_offset, &type, &offset, &size);
        if (name_offset >= names.size()) continue;
        std::string section_name;
        for (size_t c = name_offset; c < names.size() && names[c] != 0 &&
                                     section_name.size() < MaxSectionName; ++c)
            section_name.push_back(static_cast<char>(names[c]));
        if (section_name != name) continue;
        if (type == SectionNoBits || !r.Slice(offset, size, contents)) {
            *error = "ELF section " + name + " lies outside the file (the file is truncated)";
            return false;
        }
        return true;
    }
    *error = "the file has no " + name + " section";
    return false;
}

}  // namespace minihost
