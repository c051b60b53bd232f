/*
 * Reads the section table of a 64-bit little-endian ELF file straight from its bytes and answers
 * two questions from it: where a named section's contents lie, and which names the file exports.
 * Both public lookups first call Sections, which checks the header and table and copies out the
 * fields they need, then take slices of the file through ByteReader. Nothing is kept between
 * calls, so each lookup parses the table afresh. Section contents are handed back as views into
 * the caller's bytes, while exported names are copies.
 */
#include "minihost/loader/elf_image.h"

#include <vector>

#include "minihost/loader/binary_file.h"

namespace minihost {
namespace {

// A section of this type takes no room in the file, so its offset and size describe no bytes to
// read.
constexpr uint32_t SectionNoBits = 8;
constexpr uint32_t SectionDynamicSymbols = 11;
// Longer section names are cut here, which bounds the copying when many headers point at one long
// run of text.
constexpr size_t MaxSectionName = 256;
constexpr size_t MaxSymbolName = 4096;
// Symbols can share one long name, each copy held: the exports are bounded
// in number, as a PE file's are, and in their names' length in all.
constexpr size_t MaxExportNames = size_t{1} << 16;
constexpr size_t MaxExportNameBytes = size_t{16} << 20;

struct Section {
    std::string name;
    uint32_t type = 0;
    uint32_t link = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t entry_size = 0;
};

// Works in two passes, since the section that holds the names can stand anywhere in the table: the
// first copies the headers, the second resolves their names.
bool Sections(std::span<const uint8_t> file, std::vector<Section> *sections, Failure *failure)
{
    const ByteReader r(file);
    if (!LooksLikeElf(file)) {
        return SetFailure(failure, FailureKind::Plugin, "not an ELF file");
    }
    uint8_t elf_class = 0, data = 0;
    // These results need no test: in a file too short for them the zeros stay and the check below
    // refuses it.
    r.U8(4, &elf_class);
    r.U8(5, &data);
    if (elf_class != 2 || data != 1) {
        return SetFailure(failure, FailureKind::Plugin, "not a 64-bit little-endian ELF file");
    }
    uint64_t table = 0;
    uint16_t entry_size = 0, count = 0, names_index = 0;
    if (!r.U64(0x28, &table) || !r.U16(0x3a, &entry_size) || !r.U16(0x3c, &count) ||
        !r.U16(0x3e, &names_index)) {
        return SetFailure(failure, FailureKind::Plugin, "truncated ELF header");
    }
    // At least 64 bytes an entry covers the last field read, 8 bytes at 0x38, and the whole table
    // is within the file, so the reads in the loop cannot fail. The product is formed in 64 bits,
    // as two 16-bit values can exceed an int.
    if (count == 0 || entry_size < 64 || names_index >= count ||
        !r.Contains(table, uint64_t{count} * entry_size)) {
        return SetFailure(failure, FailureKind::Plugin,
                          "the ELF section table is missing or runs past the end of the file");
    }
    sections->assign(count, Section{});
    std::vector<uint32_t> name_offsets(count);
    for (uint16_t i = 0; i < count; ++i) {
        // The file's own entry size is the stride, so entries longer than 64 bytes are stepped
        // over correctly.
        const uint64_t at = table + uint64_t{i} * entry_size;
        Section &s = (*sections)[i];
        r.U32(at, &name_offsets[i]);
        r.U32(at + 4, &s.type);
        r.U64(at + 0x18, &s.offset);
        r.U64(at + 0x20, &s.size);
        r.U32(at + 0x28, &s.link);
        r.U64(at + 0x38, &s.entry_size);
    }
    std::span<const uint8_t> names;
    const Section &names_section = (*sections)[names_index];
    if (!r.Slice(names_section.offset, names_section.size, &names)) {
        return SetFailure(failure, FailureKind::Plugin,
                          "the ELF section names lie outside the file");
    }
    for (uint16_t i = 0; i < count; ++i) {
        // An offset past the name bytes leaves the name empty rather than failing the file; a name
        // with no terminator ends with the section.
        for (size_t c = name_offsets[i];
             c < names.size() && names[c] != 0 && (*sections)[i].name.size() < MaxSectionName; ++c)
            (*sections)[i].name.push_back(static_cast<char>(names[c]));
    }
    return true;
}

}  // namespace

bool LooksLikeElf(std::span<const uint8_t> file)
{
    return file.size() >= 4 && file[0] == 0x7f && file[1] == 'E' && file[2] == 'L' &&
           file[3] == 'F';
}

// The first section of that name decides: if its bytes are not in the file the search fails, even
// if a later one has the same name. *contents points into `file`, which must outlive it.
bool FindElfSection(std::span<const uint8_t> file, const std::string &name,
                    std::span<const uint8_t> *contents, Failure *failure)
{
    std::vector<Section> sections;
    if (!Sections(file, &sections, failure))
        return false;
    const ByteReader r(file);
    for (const Section &s : sections) {
        if (s.name != name)
            continue;
        if (s.type == SectionNoBits || !r.Slice(s.offset, s.size, contents)) {
            return SetFailure(failure, FailureKind::Plugin,
                              "ELF section " + name +
                                  " lies outside the file (the file is truncated)");
        }
        return true;
    }
    return SetFailure(failure, FailureKind::Plugin, "the file has no " + name + " section");
}

bool ElfExportedNames(std::span<const uint8_t> file, std::vector<std::string> *names,
                      Failure *failure)
{
    names->clear();
    std::vector<Section> sections;
    if (!Sections(file, &sections, failure))
        return false;
    const ByteReader r(file);
    for (const Section &s : sections) {
        if (s.type != SectionDynamicSymbols)
            continue;
        std::span<const uint8_t> symbols, strings;
        // The link field is the index of the section that holds this table's strings, so it is
        // checked against the section count before use.
        if (s.entry_size < 24 || s.link >= sections.size() ||
            !r.Slice(s.offset, s.size, &symbols) ||
            !r.Slice(sections[s.link].offset, sections[s.link].size, &strings)) {
            return SetFailure(failure, FailureKind::Plugin,
                              "the ELF dynamic symbol table lies outside the file");
        }
        const ByteReader table(symbols);
        size_t total = 0;
        // Stops when fewer than the 24 bytes of a symbol remain, so a partial last entry is
        // ignored.
        for (uint64_t at = 0; at + 24 <= symbols.size(); at += s.entry_size) {
            uint32_t name_offset = 0;
            uint8_t info = 0, other = 0;
            uint16_t section_index = 0;
            table.U32(at, &name_offset);
            table.U8(at + 4, &info);
            table.U8(at + 5, &other);
            table.U16(at + 6, &section_index);
            // The binding is the high four bits: info 0x12 gives 1, a global symbol.
            const unsigned binding = info >> 4;
            const bool global = binding == 1 || binding == 2;           // global or weak
            const bool visible = (other & 3) == 0 || (other & 3) == 3;  // default, protected
            // Section index 0 marks a symbol the file needs but does not define. The reserved
            // first entry of the table drops out the same way.
            if (!global || !visible || section_index == 0 || name_offset >= strings.size())
                continue;
            std::string symbol;
            for (size_t c = name_offset;
                 c < strings.size() && strings[c] != 0 && symbol.size() < MaxSymbolName; ++c)
                symbol.push_back(static_cast<char>(strings[c]));
            total += symbol.size();
            // Tested before the name is added, so the list never passes either limit. Names
            // already collected stay in *names on failure.
            if (names->size() == MaxExportNames || total > MaxExportNameBytes) {
                return SetFailure(failure, FailureKind::Plugin,
                                  "the ELF dynamic symbol table exports more than " +
                                      std::to_string(MaxExportNames) + " names or " +
                                      std::to_string(MaxExportNameBytes >> 20) + " MB of them");
            }
            names->push_back(std::move(symbol));
        }
        // Only the first dynamic symbol section is read.
        return true;
    }
    return true;  // no dynamic symbols: nothing is exported
}

}  // namespace minihost
