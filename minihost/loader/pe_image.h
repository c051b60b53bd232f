// A read-only view of a Windows PE file (a DLL or an EXE) taken from its
// bytes, without loading it: sections, the resource tree, the export and the
// import tables. Every offset is checked; a malformed file yields a Plugin
// failure naming what is wrong.
#ifndef MINIHOST_LOADER_PE_IMAGE_H
#define MINIHOST_LOADER_PE_IMAGE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "minihost/loader/binary_file.h"

namespace minihost {

// A resource type or name: a number, or a text (compared without regard to
// ASCII case, as the system's resource calls do).
struct ResourceKey {
    bool is_name = false;
    uint16_t id = 0;
    std::u16string name;

    static ResourceKey Id(uint16_t id);
    static ResourceKey Name(const std::string &ascii);
    std::string ToString() const;
};

struct PeResource {
    ResourceKey type;
    ResourceKey name;
    uint16_t language = 0;
    uint32_t rva = 0;
    uint32_t code_page = 0;
    uint64_t data_entry_offset = 0;  // file offset of the 16-byte data entry
    std::span<const uint8_t> data;
};

struct PeSection {
    std::string name;
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;
    uint32_t raw_offset = 0;
    uint32_t raw_size = 0;
};

class PeImage {
public:
    // True when the bytes begin like a PE file ("MZ"); Parse says whether
    // the rest holds.
    static bool LooksLikePe(std::span<const uint8_t> file);
    // The view keeps a reference to file: the bytes must outlive it.
    static std::optional<PeImage> Parse(std::span<const uint8_t> file, Failure *failure);

    uint16_t machine() const { return machine_; }
    bool is_pe32_plus() const { return pe32_plus_; }
    bool is_dll() const { return (characteristics_ & 0x2000) != 0; }
    const std::vector<PeSection> &sections() const { return sections_; }
    uint64_t checksum_offset() const { return checksum_offset_; }

    // File offset of [rva, rva + length), when it lies in one section's
    // file data.
    bool RvaToOffset(uint32_t rva, uint32_t length, uint64_t *offset) const;

    // Every resource leaf (type / name / language), in directory order; an
    // empty list when the file has none. False with *failure (Plugin) when
    // the resource tree is malformed.
    bool Resources(std::vector<PeResource> *resources, Failure *failure) const;
    // The resource of that type, name and language; false with *failure
    // (Plugin) when it is missing or malformed.
    bool FindResourceEntry(const ResourceKey &type, const ResourceKey &name, uint16_t language,
                           PeResource *resource, Failure *failure) const;

    // The names of the export table (an empty list when there is none).
    bool ExportNames(std::vector<std::string> *names, Failure *failure) const;
    // The DLLs the import table names.
    bool ImportedDlls(std::vector<std::string> *dlls, Failure *failure) const;

private:
    struct Directory {
        uint32_t rva = 0;
        uint32_t size = 0;
    };
    bool ReadCString(uint32_t rva, size_t max_length, std::string *text) const;
    // How many bytes from rva on map to the same place in the file as rva
    // does, one after another (0 when rva maps nowhere).
    uint64_t RunInSection(uint32_t rva) const;

    ByteReader file_{{}};
    uint16_t machine_ = 0;
    uint16_t characteristics_ = 0;
    bool pe32_plus_ = false;
    uint64_t checksum_offset_ = 0;
    std::vector<PeSection> sections_;
    std::vector<Directory> directories_;
};

// The PE image checksum, as the header's CheckSum field holds it.
uint32_t PeChecksum(std::span<const uint8_t> file, uint64_t checksum_offset);

}  // namespace minihost

#endif
