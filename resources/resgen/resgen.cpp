// Build-time helper for the Windows DLL, compiled for the build machine:
//   resgen registration OUT.bin   writes the registration bytes for the
//                                 resource compiler;
//   resgen codepage DLL           sets the code page of the DLL's "VREG"
//                                 and version-information data entries to
//                                 1252. The resource compiler
//                                 always writes 0 there, whatever the .rc
//                                 says, so the linked file is patched.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "minihost/loader/binary_file.h"
#include "minihost/loader/pe_image.h"
#include "minihost/loader/registration.h"
#include "resources/registration_bytes.h"

namespace {

constexpr uint16_t VersionType = 16;  // the system's numeric type of version information

int Fail(const std::string &text)
{
    std::fprintf(stderr, "resgen: %s\n", text.c_str());
    return 1;
}

int WriteRegistration(const std::string &path)
{
    minihost::Failure failure;
    if (!minihost::WriteBinaryFile(path, ondula::Registration, &failure))
        return Fail(failure.message);
    return 0;
}

void Put32(std::vector<uint8_t> *file, uint64_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        (*file)[at + static_cast<uint64_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

int PatchCodePage(const std::string &path)
{
    std::vector<uint8_t> file;
    minihost::Failure failure;
    if (!minihost::ReadBinaryFile(path, &file, &failure))
        return Fail(failure.message);
    uint64_t registration_entry = 0, version_entry = 0, checksum_at = 0;
    {
        const auto image = minihost::PeImage::Parse(file, &failure);
        if (!image)
            return Fail(path + ": " + failure.message);
        minihost::PeResource registration, version;
        if (!image->FindResourceEntry(
                minihost::ResourceKey::Name(minihost::RegistrationResourceType),
                minihost::ResourceKey::Id(minihost::RegistrationResourceId),
                minihost::RegistrationLanguage, &registration, &failure) ||
            !image->FindResourceEntry(minihost::ResourceKey::Id(VersionType),
                                      minihost::ResourceKey::Id(1), minihost::RegistrationLanguage,
                                      &version, &failure))
            return Fail(path + ": " + failure.message);
        if (registration.data.size() != ondula::RegistrationSize ||
            !std::equal(registration.data.begin(), registration.data.end(),
                        ondula::Registration.begin()))
            return Fail(path + ": the \"VREG\" resource does not hold the registration bytes");
        registration_entry = registration.data_entry_offset;
        version_entry = version.data_entry_offset;
        checksum_at = image->checksum_offset();
    }
    // Both name code page 1252: the registration's texts and the version
    // information's string block ("040904E4") are in it.
    Put32(&file, registration_entry + 8, minihost::RegistrationCodePage);
    Put32(&file, version_entry + 8, minihost::RegistrationCodePage);
    // A file that carries a checksum keeps a valid one.
    uint32_t old_checksum = 0;
    for (int i = 3; i >= 0; --i)
        old_checksum = old_checksum << 8 | file[checksum_at + static_cast<uint64_t>(i)];
    if (old_checksum != 0)
        Put32(&file, checksum_at, minihost::PeChecksum(file, checksum_at));
    if (!minihost::WriteBinaryFile(path, file, &failure))
        return Fail(failure.message);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 3 && command == "registration")
        return WriteRegistration(argv[2]);
    if (argc == 3 && command == "codepage")
        return PatchCodePage(argv[2]);
    return Fail("usage: resgen registration OUT.bin | resgen codepage FILE.dll");
}
