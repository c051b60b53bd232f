/*
 * Finds the registration block inside a plug-in library, decodes it into a Registration, judges it
 * and prints it, without running the library's code. The bytes of the file decide the container: a
 * PE resource or an ELF section yields the block, DecodeRegistration walks its property list, and
 * DecodeProperty copies the known keys into fields. Where the block came from and what the library
 * exports are filled in only after decoding, because decoding starts by clearing the whole
 * Registration. CheckRegistration comes last, since it compares the entry point with those
 * exports. Errors travel in the Failure argument, and the functions that know the path put it in
 * front.
 */
#include "minihost/loader/registration.h"

#include <cstdio>

#include "host/host_interface.h"
#include "minihost/loader/binary_file.h"
#include "minihost/loader/elf_image.h"
#include "minihost/loader/pe_image.h"
#include "minihost/platform/windows_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace minihost {
namespace {

// A block opens with a 16-bit format, a 32-bit word and a 32-bit count: 2 + 4 + 4 = 10 bytes.
constexpr size_t HeaderSize = 10;
// Four 32-bit words stand before each property's data: vendor, key, identifier and data length.
constexpr size_t PropertyHeaderSize = 16;

// The digits are a minimum: Hex(0x200, 8) gives "0x00000200", while the default 0 adds no padding
// and gives "0x200". The longest 32-bit value needs 11 bytes with its end mark, so it fits the
// buffer.
std::string Hex(uint32_t value, int digits = 0)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// Reads the data as one little-endian number, whatever the machine's own byte order. It checks no
// length itself: callers pass NeedLength first, as more than four bytes would push the last ones
// out of the top.
uint32_t Word(const std::vector<uint8_t> &data)
{
    uint32_t value = 0;
    // Starts at the last byte, the most significant one: for 05 02 the value goes 0x02, then
    // 0x0205. The test comes before the decrement, so the unsigned index stops at 0 and empty data
    // gives 0.
    for (size_t i = data.size(); i-- > 0;)
        value = value << 8 | data[i];
    return value;
}

bool Fail(Failure *failure, const std::string &text)
{
    return SetFailure(failure, FailureKind::Plugin, text);
}

// Accepts an exact match with one of the lengths. Otherwise the message lists them all, so {2, 4}
// reads "expected 2 or 4".
bool NeedLength(const RegistrationProperty &p, std::initializer_list<size_t> lengths,
                Failure *failure)
{
    for (size_t length : lengths)
        if (p.data.size() == length)
            return true;
    std::string wanted;
    for (size_t length : lengths)
        wanted += (wanted.empty() ? "" : " or ") + std::to_string(length);
    return Fail(failure, "registration property \"" + FourCCText(p.key) + "\" has length " +
                             std::to_string(p.data.size()) + ", expected " + wanted);
}

// One length byte, then that many characters inside the property.
bool CountedText(const RegistrationProperty &p, std::string *text, Failure *failure)
{
    // The empty test must come first, as the next one reads byte 0. A length byte of 5 needs at
    // least 6 bytes of data; bytes beyond the text are ignored, and a length of 0 is a valid empty
    // text.
    if (p.data.empty() || size_t{p.data[0]} + 1 > p.data.size())
        return Fail(failure, "registration property \"" + FourCCText(p.key) +
                                 "\" holds a text that runs past its length");
    text->assign(p.data.begin() + 1, p.data.begin() + 1 + p.data[0]);
    return true;
}

// Takes the text up to the first zero and ignores what follows it. A zero in the first byte
// succeeds with an empty text, which CheckRegistration later refuses as an entry point.
bool ZeroTerminatedText(const RegistrationProperty &p, std::string *text, Failure *failure)
{
    for (size_t i = 0; i < p.data.size(); ++i) {
        if (p.data[i] == 0) {
            text->assign(p.data.begin(), p.data.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return Fail(failure, "registration property \"" + FourCCText(p.key) +
                             "\" holds a text without its terminating zero");
}

// Chooses by key alone; vendor and identifier play no part. When a key occurs twice, the later
// property overwrites the earlier one. The has_ flags are set only once the value has passed its
// length check, so a reader can tell a missing property from one that holds 0.
bool DecodeProperty(const RegistrationProperty &p, Registration *r, Failure *failure)
{
    switch (p.key) {
    case FourCC("kind"):
        if (!NeedLength(p, {4}, failure))
            return false;
        r->has_kind = true;
        r->kind = Word(p.data);
        return true;
    case FourCC("name"):
        return CountedText(p, &r->name, failure);
    case FourCC("catg"):
        return CountedText(p, &r->category, failure);
    case FourCC("8664"):
        r->has_entry_point = ZeroTerminatedText(p, &r->entry_point, failure);
        return r->has_entry_point;
    case FourCC("ePVR"):
        if (!NeedLength(p, {4}, failure))
            return false;
        r->pvr = Word(p.data);
        return true;
    case FourCC("eSVR"):
        if (!NeedLength(p, {4}, failure))
            return false;
        r->svr = Word(p.data);
        return true;
    case FourCC("eVER"):
        if (!NeedLength(p, {4}, failure))
            return false;
        r->has_version = true;
        r->version = Word(p.data);
        return true;
    case FourCC("eINF"):
        if (!NeedLength(p, {2, 4}, failure))
            return false;
        // Both lengths end in 16 bits: the four bytes 01 00 02 00 make 0x00020001, of which 1 is
        // kept.
        r->info = static_cast<uint16_t>(Word(p.data));
        return true;
    case FourCC("eGLO"):
        if (!NeedLength(p, {4}, failure))
            return false;
        r->has_flags = true;
        r->flags = Word(p.data);
        return true;
    case FourCC("eMNA"):
        return CountedText(p, &r->identifying_name, failure);
    case FourCC("kvFL"):
        if (!NeedLength(p, {4}, failure))
            return false;
        r->kv_flags = Word(p.data);
        return true;
    default:
        return true;  // a key this host does not know is kept, not refused
    }
}

}  // namespace

// Takes the highest byte first, so 0x6b696e64 reads "kind". Codes can come straight from a file,
// hence the pass through PrintableText.
std::string FourCCText(uint32_t code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text.push_back(static_cast<char>(code >> shift & 0xff));
    return PrintableText(text);
}

// Clears *r before filling it, so the bytes must not be a view into r->bytes, and a caller must
// save what it still needs from an earlier read. After a failure *r may hold the properties
// decoded so far.
bool DecodeRegistration(std::span<const uint8_t> bytes, Registration *r, Failure *failure)
{
    const ByteReader reader(bytes);
    *r = Registration{};
    r->bytes.assign(bytes.begin(), bytes.end());
    uint32_t second = 0, count = 0;
    // The second word is read only to prove that the header is whole; its value is not used.
    // Passing here means at least 10 bytes, so the subtraction below cannot wrap.
    if (!reader.U16(0, &r->format) || !reader.U32(2, &second) || !reader.U32(6, &count))
        return Fail(failure, "the registration is " + std::to_string(bytes.size()) +
                                 " bytes long, too short for its header");
    if (r->format != 1)
        return Fail(failure, "the registration has an unknown format (first word " +
                                 std::to_string(r->format) + ", expected 1)");
    // Dividing avoids a product that could overflow. A block of 42 bytes has room for (42 - 10) /
    // 16 = 2 property headers, so a count of 3 fails here. This is only an upper bound, as it
    // leaves out the data; the loop checks each record itself.
    if (count > (bytes.size() - HeaderSize) / PropertyHeaderSize)
        return Fail(failure, "the registration claims " + std::to_string(count) +
                                 " properties, more than its " + std::to_string(bytes.size()) +
                                 " bytes can hold");
    size_t at = HeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        RegistrationProperty p;
        p.offset = at;
        uint32_t length = 0;
        if (!reader.U32(at, &p.vendor) || !reader.U32(at + 4, &p.key) ||
            !reader.U32(at + 8, &p.identifier) || !reader.U32(at + 12, &length))
            return Fail(failure, "registration property " + std::to_string(i + 1) + " of " +
                                     std::to_string(count) + " is cut off at byte " +
                                     std::to_string(bytes.size()));
        // The first record starts at byte 10 and its data at 26. With 5 data bytes the fill rounds
        // the length up to 8, so the next record starts at 34.
        p.data_offset = at + PropertyHeaderSize;
        std::span<const uint8_t> data;
        if (!reader.Slice(p.data_offset, length, &data))
            return Fail(failure, "registration property \"" + FourCCText(p.key) + "\" at byte " +
                                     std::to_string(at) + " claims " + std::to_string(length) +
                                     " data bytes, past the end at byte " +
                                     std::to_string(bytes.size()));
        p.data.assign(data.begin(), data.end());
        // The fill counts from the data's start, not from the record's.
        at = p.data_offset + ((size_t{length} + 3) & ~size_t{3});
        // Decoding reads p, so it has to happen before p is moved into the list.
        if (!DecodeProperty(p, r, failure))
            return false;
        r->properties.push_back(std::move(p));
    }
    // Only the data is checked against the block's size, not the fill after it. If the last
    // property leaves out its fill, this can lie up to three bytes past the end.
    r->end = at;
    return true;
}

// Works on a filled Registration alone and opens nothing, so Plugin::Load can refuse a library
// before loading it.
bool CheckRegistration(const Registration &r, Failure *failure)
{
    if (!r.has_kind)
        return Fail(failure, "the registration has no \"kind\" property");
    if (r.kind != KindEffect)
        return Fail(failure, "the registration's kind is \"" + FourCCText(r.kind) +
                                 "\", not an effect (\"eFKT\")");
    if (!r.has_entry_point || r.entry_point.empty())
        return Fail(failure, "the registration names no x86-64 entry point (\"8664\")");
    // An unknown export list skips the test, but a known and empty one fails it. Names must match
    // exactly, including case.
    if (r.has_exports) {
        bool found = false;
        for (const std::string &name : r.exports)
            found = found || name == r.entry_point;
        if (!found)
            return Fail(failure, "the library exports no \"" + PrintableText(r.entry_point) +
                                     "\", the entry point its registration names");
    }
    return true;
}

// The file's bytes may go when this returns, since decoding copies the block and each property's
// data into *r.
bool ReadRegistration(const std::string &path, Registration *r, Failure *failure)
{
    std::vector<uint8_t> file;
    if (!ReadBinaryFile(path, &file, failure))
        return false;
    return ReadRegistrationFromBytes(file, path, r, failure);
}

bool ReadRegistrationFromBytes(std::span<const uint8_t> file, const std::string &path,
                               Registration *r, Failure *failure)
{
    if (PeImage::LooksLikePe(file)) {
        const auto image = PeImage::Parse(file, failure);
        PeResource resource;
        // When Parse fails, the search is skipped and its failure is the one reported.
        if (!image || !image->FindResourceEntry(ResourceKey::Name(RegistrationResourceType),
                                                ResourceKey::Id(RegistrationResourceId),
                                                RegistrationLanguage, &resource, failure))
            return Within(failure, path + ": ");
        if (!DecodeRegistration(resource.data, r, failure))
            return Within(failure, path + ": ");
        r->source = "resource \"VREG\" " + std::to_string(RegistrationResourceId) + ", language " +
                    std::to_string(resource.language) + ", code page " +
                    std::to_string(resource.code_page);
        r->from_pe = true;
        r->has_code_page = true;
        r->code_page = resource.code_page;
        r->language = resource.language;
        // ExportNames succeeds with an empty list when there is no export table, so has_exports
        // means that the list is known, not that it has entries.
        r->has_exports = image->ExportNames(&r->exports, failure);
        if (!r->has_exports)
            return Within(failure, path + ": ");
        return true;
    }
    if (LooksLikeElf(file)) {
        std::span<const uint8_t> section;
        if (!FindElfSection(file, RegistrationElfSection, &section, failure) ||
            !DecodeRegistration(section, r, failure))
            return Within(failure, path + ": ");
        r->source = std::string("ELF section ") + RegistrationElfSection;
        // A section carries no code page or language, so both are zeroed. from_pe stays as the
        // reset in DecodeRegistration left it.
        r->has_code_page = false;
        r->code_page = 0;
        r->language = 0;
        r->has_exports = ElfExportedNames(file, &r->exports, failure);
        if (!r->has_exports)
            return Within(failure, path + ": ");
        return true;
    }
    return Fail(failure, path + ": not a plug-in library (neither a PE nor an ELF file)");
}

#ifdef _WIN32
// Expects *r as ReadRegistration filled it: the export list is carried over, because the resource
// calls do not supply one.
bool ReadRegistrationThroughSystem(const std::string &path, Registration *r, Failure *failure)
{
    // Mapped as data, the DLL's entry routine does not run and its imports are not resolved.
    HMODULE module = LoadLibraryExW(Widen(path).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return Fail(failure, path + ": cannot map the file: " + SystemErrorText(GetLastError()));
    bool ok = false;
    // Set aside here because DecodeRegistration clears *r.
    const bool had_exports = r->has_exports;
    std::vector<std::string> exports = r->exports;
    HRSRC found = FindResourceExW(module, L"VREG", MAKEINTRESOURCEW(RegistrationResourceId),
                                  RegistrationLanguage);
    if (!found) {
        Fail(failure, "the file has no resource of type \"VREG\", identifier 16000, language 1033");
    } else {
        HGLOBAL loaded = LoadResource(module, found);
        const DWORD size = SizeofResource(module, found);
        const void *data = loaded ? LockResource(loaded) : nullptr;
        if (!data) {
            Fail(failure, "cannot load the \"VREG\" resource: " + SystemErrorText(GetLastError()));
        } else {
            const auto *begin = static_cast<const uint8_t *>(data);
            ok = DecodeRegistration(std::span<const uint8_t>(begin, size), r, failure);
        }
    }
    // The resource lies inside the mapping, so this must wait until decoding has copied it. The
    // error texts above are also built first, as this call may change the last error.
    FreeLibrary(module);
    if (!ok)
        return Within(failure, path + ": ");
    r->source = "resource \"VREG\" 16000, language 1033, through the system's resource calls";
    r->from_pe = true;
    r->has_exports = had_exports;
    r->exports = std::move(exports);
    // None of these calls tells the resource's code page, so it is marked as unknown.
    r->has_code_page = false;
    r->language = RegistrationLanguage;
    return true;
}
#endif

// Cuts at the first equals sign: "a/b=Wave" gives "Wave" and "k=x=y" gives "x=y". A text without
// one is returned whole.
std::string DefaultText(const std::string &keyed)
{
    const size_t equals = keyed.find('=');
    return equals == std::string::npos ? keyed : keyed.substr(equals + 1);
}

std::string OutFlagNames(uint32_t flags)
{
    static constexpr struct {
        uint32_t bit;
        const char *name;
    } names[] = {
        {OutFlagTimeVarying, "OutFlagTimeVarying"},
        {OutFlagUsesOutputExtent, "OutFlagUsesOutputExtent"},
        {OutFlagShowMessage, "OutFlagShowMessage"},
        {OutFlagExpandsOutput, "OutFlagExpandsOutput"},
        {OutFlagDeepColor, "OutFlagDeepColor"},
    };
    std::string text;
    // Collects the bits that no table entry claims; they are shown as one hex number at the end,
    // so an unknown flag is not lost from the text.
    uint32_t rest = flags;
    for (const auto &n : names) {
        if ((flags & n.bit) == 0)
            continue;
        text += (text.empty() ? "" : " | ") + std::string(n.name);
        rest &= ~n.bit;
    }
    if (rest != 0)
        text += (text.empty() ? "" : " | ") + Hex(rest);
    return text.empty() ? "none" : text;
}

std::string DescribeRegistration(const Registration &r, bool raw)
{
    auto line = [](const std::string &label, const std::string &value) {
        std::string padded = label;
        // This pads short labels but would also cut one longer than 15 characters.
        padded.resize(15, ' ');
        return padded + value + "\n";
    };
    std::string out;
    out += line("Registration", r.source + ", " + std::to_string(r.bytes.size()) + " bytes, " +
                                    std::to_string(r.properties.size()) + " properties");
    out += line("Kind", r.has_kind ? FourCCText(r.kind) +
                                         (r.kind == KindEffect ? " (effect)" : " (not an effect)")
                                   : "(missing)");
    out += line("Name", PrintableText(DefaultText(r.name)) + "  (" + PrintableText(r.name) + ")");
    out += line("Category",
                PrintableText(DefaultText(r.category)) + "  (" + PrintableText(r.category) + ")");
    // Has three outcomes: nothing when the exports are unknown, otherwise ", exported" or ", not
    // exported".
    std::string exported;
    if (r.has_exports) {
        exported = ", not exported";
        for (const std::string &name : r.exports)
            if (name == r.entry_point)
                exported = ", exported";
    }
    out += line("Entry point", r.has_entry_point
                                   ? PrintableText(r.entry_point) + " (x86-64" + exported + ")"
                                   : "(missing)");
    out += line("Identifier", PrintableText(r.identifying_name));
    out += line("Versions", "ePVR " + std::to_string(r.pvr) + ", eSVR " + std::to_string(r.svr));
    out += line("Version word", r.has_version ? Hex(r.version) : "(missing)");
    out +=
        line("Flags", r.has_flags ? Hex(r.flags, 8) + " = " + OutFlagNames(r.flags) : "(missing)");
    out += line("eINF", std::to_string(r.info));
    out += line("kvFL", Hex(r.kv_flags));
    if (raw) {
        out += "\n offset  vendor  key   id  length  data\n";
        for (const RegistrationProperty &p : r.properties) {
            char head[80];
            std::snprintf(head, sizeof head, "%7zu  %-6s  %-4s  %2u  %6zu ", p.offset,
                          FourCCText(p.vendor).c_str(), FourCCText(p.key).c_str(), p.identifier,
                          p.data.size());
            out += head;
            for (uint8_t b : p.data) {
                // Room for a space, two digits and the end mark; a byte never needs more.
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02x", b);
                out += hex;
            }
            out += "\n";
        }
        // An end below the block's size shows that bytes follow the last property.
        out += "The properties end at byte " + std::to_string(r.end) + " of " +
               std::to_string(r.bytes.size()) + ".\n";
    }
    return out;
}

}  // namespace minihost
