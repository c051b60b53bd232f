// The plug-in's registration: the record a host reads from the library file
// before running any of its code, to learn the kind of plug-in, its name and
// category, the export name of its entry point, its version word and its
// capability flags.
//
// Windows libraries carry it as the resource of type "VREG", identifier
// 16000, language 1033; the Linux library carries the same bytes in the ELF
// section ".ondula_vreg".
//
// Layout (little-endian): a 10-byte header (16-bit 1, 32-bit 0, 32-bit
// property count), then per property the vendor code, the key, a 32-bit
// identifier and a 32-bit length, the data, and zero fill up to a multiple of
// 4 counted from the data's start. Four-character codes are 32-bit numbers
// whose most significant byte is the first character, so "kind" lies in the
// file as "dnik".
#ifndef MINIHOST_LOADER_REGISTRATION_H
#define MINIHOST_LOADER_REGISTRATION_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "minihost/platform/failure.h"

namespace minihost {

constexpr uint32_t FourCC(const char (&code)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}
// The four characters, most significant byte first; bytes outside printable
// ASCII are shown as \xNN.
std::string FourCCText(uint32_t code);

inline constexpr char RegistrationResourceType[] = "VREG";
inline constexpr uint16_t RegistrationResourceId = 16000;
inline constexpr uint16_t RegistrationLanguage = 1033;
inline constexpr uint32_t RegistrationCodePage = 1252;
inline constexpr char RegistrationElfSection[] = ".ondula_vreg";
inline constexpr uint32_t KindEffect = FourCC("eFKT");

struct RegistrationProperty {
    uint32_t vendor = 0;
    uint32_t key = 0;
    uint32_t identifier = 0;
    size_t offset = 0;       // of the property's first byte
    size_t data_offset = 0;  // of its data
    std::vector<uint8_t> data;
};

struct Registration {
    // Where the bytes came from, e.g. "ELF section .ondula_vreg".
    std::string source;
    bool from_pe = false;        // a Windows DLL, not a Linux library
    bool has_code_page = false;  // PE resources name one; ELF sections do not
    uint32_t code_page = 0;
    uint16_t language = 0;

    std::vector<uint8_t> bytes;
    uint16_t format = 0;  // the header's first word
    std::vector<RegistrationProperty> properties;
    size_t end = 0;  // where the walk over the properties ended

    // Decoded properties; a flag says whether the key was present.
    bool has_kind = false;
    uint32_t kind = 0;        // "kind"
    std::string name;         // "name", as stored: key=default
    std::string category;     // "catg", as stored: key=default
    std::string entry_point;  // "8664": export name on x86-64
    bool has_entry_point = false;
    uint32_t pvr = 0;  // "ePVR"
    uint32_t svr = 0;  // "eSVR"
    bool has_version = false;
    uint32_t version = 0;  // "eVER"
    uint16_t info = 0;     // "eINF"
    bool has_flags = false;
    uint32_t flags = 0;            // "eGLO"
    std::string identifying_name;  // "eMNA"
    uint32_t kv_flags = 0;         // "kvFL"

    // What the file's export table offers (PE exports, ELF dynamic
    // symbols), when the registration was read from a file.
    bool has_exports = false;
    std::vector<std::string> exports;
};

// Decodes registration bytes. False with *failure (Plugin) when they are
// malformed: a property running past the end, a known property of the wrong
// length, a text running past its property.
bool DecodeRegistration(std::span<const uint8_t> bytes, Registration *registration,
                        Failure *failure);

// Reads the registration from a plug-in file without loading it: a PE file's
// "VREG" resource or an ELF file's ".ondula_vreg" section, whichever the
// file is. The failure names the file.
bool ReadRegistration(const std::string &path, Registration *registration, Failure *failure);
// The same on a file's bytes already in memory; `name` starts the message.
bool ReadRegistrationFromBytes(std::span<const uint8_t> file, const std::string &name,
                               Registration *registration, Failure *failure);

// The checks a host makes before loading: an effect ("eFKT") that names an
// entry point, which the file exports (when its exports were read).
bool CheckRegistration(const Registration &registration, Failure *failure);

#ifdef _WIN32
// Reads the registration the way a Windows host does: maps the DLL as a data
// file and asks the system's resource calls for the "VREG" resource.
bool ReadRegistrationThroughSystem(const std::string &path, Registration *registration,
                                   Failure *failure);
#endif

// The text after the first "=" of a "key=default" text (all of it without
// one).
std::string DefaultText(const std::string &keyed);

// Capability flags by name, e.g. "OutFlagTimeVarying | OutFlagDeepColor";
// bits without a name are shown in hex.
std::string OutFlagNames(uint32_t flags);

// The registration as `ondula info` prints it; with raw, also every property
// with its offset, length and data bytes.
std::string DescribeRegistration(const Registration &registration, bool raw);

}  // namespace minihost

#endif
