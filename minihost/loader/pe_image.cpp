/*
 * Parses a Windows PE file from its bytes, without loading it, and lists its resources, exported
 * names and imported DLLs. Parse must come first: it checks the headers and keeps the data
 * directories and sections, which the other methods then use. Those methods go from a directory's
 * RVA through RvaToOffset to a place in the file, with ResourceTree walking the resource levels
 * and ReadCString fetching names. A directory that is absent gives an empty list and success; one
 * that is malformed gives a Failure. PeChecksum stands apart and works on the raw bytes alone.
 */
#include "minihost/loader/pe_image.h"

#include <algorithm>
#include <cstdio>

namespace minihost {
namespace {

// The optional header's magic number, which tells the 32-bit layout from the 64-bit one (PE32+).
constexpr uint16_t PeMagic32 = 0x10b;
constexpr uint16_t PeMagic64 = 0x20b;
// Indexes into the table of data directories. The table can be shorter than these, so its size is
// tested before each use.
constexpr uint32_t DirectoryExport = 0;
constexpr uint32_t DirectoryImport = 1;
constexpr uint32_t DirectoryResource = 2;
// In a resource entry's first field this bit marks a name rather than a number, in its second a
// subdirectory rather than a data entry. The other 31 bits are then the offset.
constexpr uint32_t HighBit = 0x80000000u;
// A crafted tree can point many entries at one subdirectory; the walk stops
// well before that multiplies into a hang.
constexpr size_t MaxResourceEntries = 1 << 16;
// Entries can also share one long name: each copy is held, so the names'
// length is bounded in all (real resource names are a few characters).
constexpr size_t MaxResourceNameUnits = size_t{1} << 20;
constexpr uint32_t MaxExportNames = 1 << 16;
// Export names can share their text in the same way.
constexpr size_t MaxExportNameBytes = size_t{16} << 20;
// Bounds the walk of an import table that has no closing entry.
constexpr size_t MaxImports = 4096;
constexpr uint16_t MaxSections = 96;

// Folds ASCII letters only; other characters must match exactly when resource names are compared.
char16_t AsciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// A name and a number never match, even if they look alike: the name "16" is not the identifier
// 16.
bool SameKey(const ResourceKey &a, const ResourceKey &b)
{
    if (a.is_name != b.is_name)
        return false;
    if (!a.is_name)
        return a.id == b.id;
    if (a.name.size() != b.name.size())
        return false;
    for (size_t i = 0; i < a.name.size(); ++i)
        if (AsciiUpper(a.name[i]) != AsciiUpper(b.name[i]))
            return false;
    return true;
}

std::string Hex(uint64_t value)
{
    // The longest result is 18 characters and the terminator, for a 64-bit value.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The resource tree: offsets inside it count from its root.
class ResourceTree {
public:
    // Holds a reference to the image and views of the file, so it must not outlive them. Use one
    // tree for a whole walk, since its running totals are what bound the work.
    ResourceTree(const PeImage &image, ByteReader tree, uint64_t tree_offset,
                 std::span<const uint8_t> file)
        : image_(image), tree_(tree), tree_offset_(tree_offset), file_(file)
    {
    }

    struct Entry {
        ResourceKey key;
        bool subdirectory = false;
        uint32_t offset = 0;
    };

    // Reads one directory: a 16-byte header that ends in two 16-bit counts, then 8 bytes for each
    // entry, named and numbered alike. *entries is replaced, so a caller must not pass a vector it
    // is still going through.
    bool Entries(uint32_t offset, std::vector<Entry> *entries, Failure *failure)
    {
        uint16_t named = 0, numbered = 0;
        if (!tree_.U16(uint64_t{offset} + 12, &named) ||
            !tree_.U16(uint64_t{offset} + 14, &numbered)) {
            return SetFailure(failure, FailureKind::Plugin,
                              "resource directory at " + Hex(offset) +
                                  " lies outside the resource section");
        }
        const size_t count = size_t{named} + numbered;
        // With the whole entry array known to be inside, the field reads in the loop cannot fail
        // and are not tested.
        if (!tree_.Contains(uint64_t{offset} + 16, uint64_t{count} * 8)) {
            return SetFailure(failure, FailureKind::Plugin,
                              "resource directory at " + Hex(offset) +
                                  " runs past the resource section");
        }
        // Counts entries on each visit, so a directory reached by several paths is charged every
        // time. The test comes before any entry is read.
        visited_ += count;
        if (visited_ > MaxResourceEntries) {
            return SetFailure(failure, FailureKind::Plugin, "resource tree has too many entries");
        }
        entries->clear();
        for (size_t i = 0; i < count; ++i) {
            const uint64_t at = uint64_t{offset} + 16 + uint64_t{i} * 8;
            uint32_t name_field = 0, data_field = 0;
            tree_.U32(at, &name_field);
            tree_.U32(at + 4, &data_field);
            Entry entry;
            if (name_field & HighBit) {
                // A field of 0x80000120 means a name at offset 0x120 of the tree: a 16-bit length,
                // then that many UTF-16 units.
                const uint32_t name_offset = name_field & ~HighBit;
                uint16_t length = 0;
                if (!tree_.U16(name_offset, &length) ||
                    !tree_.Contains(uint64_t{name_offset} + 2, uint64_t{length} * 2)) {
                    return SetFailure(failure, FailureKind::Plugin,
                                      "resource name at " + Hex(name_offset) +
                                          " runs past the resource section");
                }
                // Charged before the name is copied, so a refused name costs no memory.
                name_units_ += length;
                if (name_units_ > MaxResourceNameUnits) {
                    return SetFailure(failure, FailureKind::Plugin,
                                      "resource names are too long in all (over " +
                                          std::to_string(MaxResourceNameUnits) + " characters)");
                }
                entry.key.is_name = true;
                entry.key.name.reserve(length);
                for (uint16_t c = 0; c < length; ++c) {
                    uint16_t unit = 0;
                    tree_.U16(uint64_t{name_offset} + 2 + uint64_t{c} * 2, &unit);
                    entry.key.name.push_back(static_cast<char16_t>(unit));
                }
            } else {
                // Identifiers are 16 bits wide; a larger value is refused, as the cast below would
                // turn it into some other identifier.
                if (name_field > 0xffff) {
                    return SetFailure(failure, FailureKind::Plugin,
                                      "resource identifier " + Hex(name_field) +
                                          " is out of range");
                }
                entry.key.id = static_cast<uint16_t>(name_field);
            }
            entry.subdirectory = (data_field & HighBit) != 0;
            entry.offset = data_field & ~HighBit;
            entries->push_back(std::move(entry));
        }
        return true;
    }

    // Fills in the resource from its data entry. The caller sets type and name first, because the
    // failure text quotes them.
    bool Leaf(uint32_t offset, PeResource *resource, Failure *failure)
    {
        uint32_t rva = 0, size = 0, code_page = 0;
        // The entry is 16 bytes long though only 12 are used, and it must be inside as a whole.
        if (!tree_.U32(offset, &rva) || !tree_.U32(uint64_t{offset} + 4, &size) ||
            !tree_.U32(uint64_t{offset} + 8, &code_page) || !tree_.Contains(offset, 16)) {
            return SetFailure(failure, FailureKind::Plugin,
                              "resource data entry at " + Hex(offset) +
                                  " lies outside the resource section");
        }
        uint64_t data_offset = 0;
        // Offsets in the tree count from its root, but a data entry gives an RVA, so the data can
        // lie in another section and is looked up through the image.
        if (!image_.RvaToOffset(rva, size, &data_offset)) {
            return SetFailure(failure, FailureKind::Plugin,
                              "resource " + resource->type.ToString() + "/" +
                                  resource->name.ToString() + " points outside the file (RVA " +
                                  Hex(rva) + ", " + std::to_string(size) + " bytes)");
        }
        resource->rva = rva;
        resource->code_page = code_page;
        // Made an offset in the file, so that it can be used without the tree.
        resource->data_entry_offset = tree_offset_ + offset;
        // A view into the file's bytes, not a copy; RvaToOffset has checked the whole range.
        resource->data = file_.subspan(static_cast<size_t>(data_offset), size);
        return true;
    }

private:
    const PeImage &image_;
    ByteReader tree_;
    uint64_t tree_offset_;
    std::span<const uint8_t> file_;
    size_t visited_ = 0;
    size_t name_units_ = 0;
};

}  // namespace

ResourceKey ResourceKey::Id(uint16_t id)
{
    ResourceKey key;
    key.id = id;
    return key;
}

ResourceKey ResourceKey::Name(const std::string &ascii)
{
    ResourceKey key;
    key.is_name = true;
    // Widened through unsigned char, as a negative char would be sign-extended: byte 0xe9 must
    // give 0x00e9, not 0xffe9.
    for (char c : ascii)
        key.name.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return key;
}

// For messages only: the quotes tell a name from a number, and characters outside printable ASCII
// become '?', so different names can give the same text.
std::string ResourceKey::ToString() const
{
    if (!is_name)
        return std::to_string(id);
    std::string text = "\"";
    for (char16_t c : name)
        text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    return text + "\"";
}

bool PeImage::LooksLikePe(std::span<const uint8_t> file)
{
    return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z';
}

std::optional<PeImage> PeImage::Parse(std::span<const uint8_t> file, Failure *failure)
{
    PeImage image;
    image.file_ = ByteReader(file);
    const ByteReader &r = image.file_;
    uint32_t pe_offset = 0, signature = 0;
    // The 32-bit value at 0x3c is the file offset of the PE signature.
    if (!LooksLikePe(file) || !r.U32(0x3c, &pe_offset)) {
        SetFailure(failure, FailureKind::Plugin, "not a PE file (no MZ header)");
        return std::nullopt;
    }
    // The bytes 'P', 'E', 0, 0 read as a little-endian number.
    if (!r.U32(pe_offset, &signature) || signature != 0x00004550) {
        SetFailure(failure, FailureKind::Plugin,
                   "not a PE file (no PE signature at " + Hex(pe_offset) + ")");
        return std::nullopt;
    }
    // From here offsets are 64-bit, so a large pe_offset cannot wrap. With pe_offset 0x80 the file
    // header is at 0x84, the optional header at 0x98 and the checksum field at 0xd8.
    const uint64_t coff = uint64_t{pe_offset} + 4;
    uint16_t section_count = 0, optional_size = 0;
    if (!r.U16(coff, &image.machine_) || !r.U16(coff + 2, &section_count) ||
        !r.U16(coff + 16, &optional_size) || !r.U16(coff + 18, &image.characteristics_)) {
        SetFailure(failure, FailureKind::Plugin, "truncated PE file header");
        return std::nullopt;
    }
    const uint64_t optional = coff + 20;
    uint16_t magic = 0;
    if (!r.U16(optional, &magic) || (magic != PeMagic32 && magic != PeMagic64)) {
        SetFailure(failure, FailureKind::Plugin,
                   "PE optional header is missing or of an unknown kind");
        return std::nullopt;
    }
    image.pe32_plus_ = magic == PeMagic64;
    // The directory count comes 16 bytes later in PE32+, whose header has wider fields before it.
    const uint64_t count_at = optional + (image.pe32_plus_ ? 108 : 92);
    uint32_t directory_count = 0;
    // The least sizes, 96 and 112, take in the count itself, so the subtraction that gives `room`
    // below cannot go under zero.
    if (optional_size < (image.pe32_plus_ ? 112 : 96) || !r.U32(count_at, &directory_count) ||
        !r.Contains(optional, optional_size)) {
        SetFailure(failure, FailureKind::Plugin, "truncated PE optional header");
        return std::nullopt;
    }
    image.checksum_offset_ = optional + 64;
    const uint64_t directories_at = count_at + 4;
    const uint64_t room = (optional + optional_size - directories_at) / 8;
    // The count is cut to what the header has room for rather than refused: a PE32+ header of 240
    // bytes leaves (240 - 112) / 8 = 16 entries.
    if (directory_count > room)
        directory_count = static_cast<uint32_t>(room);
    for (uint32_t i = 0; i < directory_count && i < 16; ++i) {
        Directory d;
        r.U32(directories_at + uint64_t{i} * 8, &d.rva);
        r.U32(directories_at + uint64_t{i} * 8 + 4, &d.size);
        image.directories_.push_back(d);
    }
    // More sections than the Windows loader takes would only make every
    // address lookup (one a resource, one an export name) cost their count.
    if (section_count > MaxSections) {
        SetFailure(failure, FailureKind::Plugin,
                   "the PE file has " + std::to_string(section_count) +
                       " sections, more than the " + std::to_string(MaxSections) +
                       " a Windows library may have");
        return std::nullopt;
    }
    // The section table follows the optional header's declared size, not the last directory read.
    const uint64_t sections_at = optional + optional_size;
    if (!r.Contains(sections_at, uint64_t{section_count} * 40)) {
        SetFailure(failure, FailureKind::Plugin, "PE section table runs past the end of the file");
        return std::nullopt;
    }
    for (uint16_t i = 0; i < section_count; ++i) {
        const uint64_t at = sections_at + uint64_t{i} * 40;
        PeSection s;
        // Within the file (checked above), so within size_t.
        const uint8_t *name = file.data() + static_cast<size_t>(at);
        // A name of the full eight characters has no terminator, so the length must stop the loop
        // too.
        for (int c = 0; c < 8 && name[c] != 0; ++c)
            s.name += static_cast<char>(name[c]);
        r.U32(at + 8, &s.virtual_size);
        r.U32(at + 12, &s.virtual_address);
        r.U32(at + 16, &s.raw_size);
        r.U32(at + 20, &s.raw_offset);
        // A section without raw data takes nothing from the file, so its offset is not checked.
        if (s.raw_size != 0 && !r.Contains(s.raw_offset, s.raw_size)) {
            SetFailure(failure, FailureKind::Plugin,
                       "PE section " + PrintableText(s.name) +
                           " runs past the end of the file (the file is truncated)");
            return std::nullopt;
        }
        image.sections_.push_back(s);
    }
    return image;
}

// Maps an address to a file offset through the first section whose raw bytes hold the whole range.
// For a section at 0x1000 with 0x200 raw bytes at 0x400, RVA 0x1010 gives 0x410, while 16 bytes at
// 0x11f8 would end at 0x208 and do not fit. A range is never pieced together from two sections,
// and the headers before the first section are not mapped.
bool PeImage::RvaToOffset(uint32_t rva, uint32_t length, uint64_t *offset) const
{
    for (const PeSection &s : sections_) {
        if (rva < s.virtual_address)
            continue;
        const uint64_t inside = uint64_t{rva} - s.virtual_address;
        // Raw size counts here, not virtual size: the part of a section that exists only in memory
        // has no bytes to point at.
        if (inside + length > s.raw_size)
            continue;
        const uint64_t at = uint64_t{s.raw_offset} + inside;
        // Parse has checked the sections that have raw data; this covers an empty range in one
        // that has none.
        if (!file_.Contains(at, length))
            return false;
        *offset = at;
        return true;
    }
    return false;
}

// Flattens the three levels, type, then name, then language, into one list in the order of the
// file. On failure the list can hold the resources found so far.
bool PeImage::Resources(std::vector<PeResource> *resources, Failure *failure) const
{
    resources->clear();
    if (directories_.size() <= DirectoryResource || directories_[DirectoryResource].rva == 0)
        return true;
    const Directory &d = directories_[DirectoryResource];
    uint64_t tree_offset = 0;
    std::span<const uint8_t> tree_bytes;
    if (!RvaToOffset(d.rva, d.size, &tree_offset) ||
        !file_.Slice(tree_offset, d.size, &tree_bytes)) {
        return SetFailure(failure, FailureKind::Plugin,
                          "the resource directory lies outside the file");
    }
    ResourceTree tree(*this, ByteReader(tree_bytes), tree_offset, file_.bytes());
    // One vector for each level: Entries clears the one it fills while the loops outside are still
    // going through theirs.
    std::vector<ResourceTree::Entry> types, names, languages;
    if (!tree.Entries(0, &types, failure))
        return false;
    for (const auto &type : types) {
        if (!type.subdirectory) {
            return SetFailure(failure, FailureKind::Plugin,
                              "resource type " + type.key.ToString() + " is not a directory");
        }
        if (!tree.Entries(type.offset, &names, failure))
            return false;
        for (const auto &name : names) {
            if (!name.subdirectory) {
                return SetFailure(failure, FailureKind::Plugin,
                                  "resource " + type.key.ToString() + "/" + name.key.ToString() +
                                      " is not a directory");
            }
            if (!tree.Entries(name.offset, &languages, failure))
                return false;
            for (const auto &language : languages) {
                // The third level must be plain data under a numeric language; a deeper tree or a
                // named language is refused.
                if (language.subdirectory || language.key.is_name) {
                    return SetFailure(failure, FailureKind::Plugin,
                                      "resource " + type.key.ToString() + "/" +
                                          name.key.ToString() + " has a malformed language entry");
                }
                PeResource resource;
                resource.type = type.key;
                resource.name = name.key;
                resource.language = language.key.id;
                if (!tree.Leaf(language.offset, &resource, failure))
                    return false;
                resources->push_back(std::move(resource));
            }
        }
    }
    return true;
}

// Lists all the resources before it searches, so a malformed entry elsewhere in the tree fails the
// lookup even if the wanted one is sound. The language must match exactly; there is no fallback to
// another.
bool PeImage::FindResourceEntry(const ResourceKey &type, const ResourceKey &name, uint16_t language,
                                PeResource *resource, Failure *failure) const
{
    std::vector<PeResource> all;
    if (!Resources(&all, failure))
        return false;
    if (all.empty()) {
        return SetFailure(failure, FailureKind::Plugin,
                          "the file has no " + type.ToString() +
                              " resource (it has no resources at all)");
    }
    for (PeResource &r : all) {
        if (SameKey(r.type, type) && SameKey(r.name, name) && r.language == language) {
            *resource = std::move(r);
            return true;
        }
    }
    return SetFailure(failure, FailureKind::Plugin,
                      "the file has no resource of type " + type.ToString() + ", identifier " +
                          name.ToString() + ", language " + std::to_string(language));
}

// Succeeds only when the terminator is among the first max_length bytes, so with 4096 the longest
// name is 4095 characters. On failure *text keeps what was read.
bool PeImage::ReadCString(uint32_t rva, size_t max_length, std::string *text) const
{
    text->clear();
    // The section is found once for the run of bytes it holds, not once a
    // byte: a file of many sections would otherwise cost their count for
    // every character.
    size_t i = 0;
    while (i < max_length) {
        const uint64_t here = uint64_t{rva} + i;
        uint64_t at = 0;
        // The sum is 64-bit so that a string running past the top of the address space is refused
        // instead of going on from address 0.
        if (here > 0xffffffffu || !RvaToOffset(static_cast<uint32_t>(here), 1, &at))
            return false;
        // At least 1 here, since RvaToOffset has just found the byte by the same rules, so the
        // outer loop moves on each time. When a run ends without a terminator the next address is
        // looked up anew, and a string can go on into another section.
        const uint64_t run = RunInSection(static_cast<uint32_t>(here));
        for (uint64_t k = 0; k < run && i < max_length; ++k, ++i) {
            const uint8_t c = file_.bytes()[static_cast<size_t>(at + k)];
            if (c == 0)
                return true;
            text->push_back(static_cast<char>(c));
        }
    }
    return false;
}

uint64_t PeImage::RunInSection(uint32_t rva) const
{
    // The bytes from rva on that RvaToOffset maps to the same section, the
    // first that holds rva: up to that section's end, the file's end, or
    // the start of a section listed before it (which takes the bytes from
    // there on, overlapping sections being possible in a hostile file).
    uint64_t limit = UINT64_MAX;
    for (const PeSection &s : sections_) {
        const uint64_t inside = uint64_t{rva} - s.virtual_address;
        // The order of the tests matters: `inside` has wrapped when rva is below the section, and
        // is then not looked at.
        if (rva < s.virtual_address || inside + 1 > s.raw_size) {
            // A section listed earlier that starts further on takes over from its start: for rva
            // 0x1700 and such a section at 0x1800, the run is at most 0x100 bytes.
            if (s.raw_size != 0 && s.virtual_address > rva)
                limit = std::min<uint64_t>(limit, uint64_t{s.virtual_address} - rva);
            continue;
        }
        const uint64_t at = uint64_t{s.raw_offset} + inside;
        if (!file_.Contains(at, 1))
            return 0;
        return std::min({limit, uint64_t{s.raw_size} - inside, uint64_t{file_.size()} - at});
    }
    return 0;
}

// Lists the entries of the export name table in its order; functions exported by number alone have
// no entry there and do not appear.
bool PeImage::ExportNames(std::vector<std::string> *names, Failure *failure) const
{
    names->clear();
    if (directories_.size() <= DirectoryExport || directories_[DirectoryExport].rva == 0)
        return true;
    uint64_t at = 0;
    // The directory's 40 bytes are checked at once, so the two reads at 24 and 32 cannot fail.
    if (!RvaToOffset(directories_[DirectoryExport].rva, 40, &at)) {
        return SetFailure(failure, FailureKind::Plugin,
                          "the export directory lies outside the file");
    }
    uint32_t count = 0, names_rva = 0;
    file_.U32(at + 24, &count);
    file_.U32(at + 32, &names_rva);
    uint64_t names_at = 0;
    // The limit is tested first, which keeps count * 4 within 32 bits: at most 65536 * 4 = 262144.
    // An empty table needs no valid address.
    if (count > MaxExportNames || (count > 0 && !RvaToOffset(names_rva, count * 4, &names_at))) {
        return SetFailure(failure, FailureKind::Plugin,
                          "the export name table lies outside the file");
    }
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t name_rva = 0;
        file_.U32(names_at + uint64_t{i} * 4, &name_rva);
        std::string name;
        if (!ReadCString(name_rva, 4096, &name)) {
            return SetFailure(failure, FailureKind::Plugin,
                              "export name " + std::to_string(i) + " lies outside the file");
        }
        // The whole text is counted for each name, even where several entries point at the same
        // bytes.
        total += name.size();
        if (total > MaxExportNameBytes) {
            return SetFailure(failure, FailureKind::Plugin,
                              "the export names are too long in all (over " +
                                  std::to_string(MaxExportNameBytes >> 20) + " MB)");
        }
        names->push_back(std::move(name));
    }
    return true;
}

// Walks the 20-byte import descriptors and takes each one's DLL name, in table order and with
// repeats kept. Delay-loaded DLLs have a directory of their own and are not listed.
bool PeImage::ImportedDlls(std::vector<std::string> *dlls, Failure *failure) const
{
    dlls->clear();
    if (directories_.size() <= DirectoryImport || directories_[DirectoryImport].rva == 0)
        return true;
    const uint32_t table = directories_[DirectoryImport].rva;
    for (size_t i = 0; i < MaxImports; ++i) {
        uint64_t at = 0;
        // Each descriptor is looked up by itself, so the table needs no size from the directory;
        // its end is found from the contents.
        if (!RvaToOffset(static_cast<uint32_t>(table + i * 20), 20, &at)) {
            return SetFailure(failure, FailureKind::Plugin,
                              "the import table lies outside the file");
        }
        uint32_t name_rva = 0, lookup = 0;
        file_.U32(at + 12, &name_rva);
        file_.U32(at, &lookup);
        // Both fields must be zero to end the table; with only one of them zero the entry is still
        // read as an import.
        if (name_rva == 0 && lookup == 0)
            return true;
        std::string name;
        if (!ReadCString(name_rva, 1024, &name)) {
            return SetFailure(failure, FailureKind::Plugin,
                              "an imported DLL's name lies outside the file");
        }
        dlls->push_back(std::move(name));
    }
    return SetFailure(failure, FailureKind::Plugin, "the import table has no end");
}

// Adds the file up as little-endian 16-bit words with the carry folded back in, then adds the
// file's length. Bytes 01 02 03, with the checksum field elsewhere, give 0x0201 + 0x0003 = 0x0204,
// plus 3 is 0x0207.
uint32_t PeChecksum(std::span<const uint8_t> file, uint64_t checksum_offset)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < file.size(); i += 2) {
        // The stored checksum is left out of its own sum: with the field at 0xd8 the words at 0xd8
        // and 0xda are skipped.
        if (i >= checksum_offset && i < checksum_offset + 4)
            continue;
        uint32_t word = file[i];
        // In a file of odd length the last byte counts as a word whose high byte is zero.
        if (i + 1 < file.size())
            word |= uint32_t{file[i + 1]} << 8;
        sum += word;
        // The fold keeps the sum to 16 bits: 0xffff + 2 = 0x10001 becomes 2.
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    // The length is added unfolded, so the result can be wider than 16 bits.
    return static_cast<uint32_t>(sum + file.size());
}

}  // namespace minihost
