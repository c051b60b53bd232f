// The Windows DLL and programs as files: one export, only system DLLs among
// the imports, the version information and the manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "minihost/loader/pe_image.h"
#include "plugin_files.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace testing_files;
using minihost::Failure;
using minihost::PeImage;
using minihost::PeResource;
using minihost::ResourceKey;

// The numbers Windows gives RT_VERSION and, below, RT_MANIFEST. They are spelled out because
// windows.h is included only on Windows, while these tests also read the DLL elsewhere.
constexpr uint16_t TypeVersion = 16;
constexpr uint16_t TypeManifest = 24;

// Keeps the bytes beside the image parsed from them. Resource data found through the image is a
// view into those bytes, so file must not be changed or freed while the image is in use.
struct Loaded {
    std::vector<uint8_t> file;
    std::optional<PeImage> image;
};

// The DLL, or a skip when this machine has no Windows build.
#define LOAD_DLL(name)                                                                             \
    const std::string dll_path = WindowsDllPath();                                                 \
    if (dll_path.empty())                                                                          \
        GTEST_SKIP() << "no Windows build beside this one";                                        \
    Loaded name;                                                                                   \
    name.file = ReadAll(dll_path);                                                                 \
    {                                                                                              \
        Failure parse_failure;                                                                     \
        name.image = PeImage::Parse(name.file, &parse_failure);                                    \
        ASSERT_TRUE(name.image) << parse_failure.message;                                          \
    }

std::string Lower(std::string s)
{
    // The character is taken as unsigned because std::tolower is undefined for negative values,
    // which a plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Right for ASCII only: each character gets a zero high byte, so "Pr" becomes 50 00 72 00. No
// terminator is added, which lets the result be searched for inside a larger block.
std::string Utf16(const std::string &ascii)
{
    std::string wide;
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

TEST(PeFile, DllIsX64AndExportsOnlyEffectMain)
{
    // The macro declares dll_path and dll in this scope. It is a macro and not a function because
    // its skip and its assertion have to return from the test itself.
    LOAD_DLL(dll);
    EXPECT_EQ(dll.image->machine(), 0x8664);
    EXPECT_TRUE(dll.image->is_pe32_plus());
    EXPECT_TRUE(dll.image->is_dll());
    std::vector<std::string> exports;
    Failure failure;
    ASSERT_TRUE(dll.image->ExportNames(&exports, &failure)) << failure.message;
    // Comparing whole lists checks the count as well as the name.
    EXPECT_EQ(exports, std::vector<std::string>{"EffectMain"});
}

// Whatever links statically (libgcc, libstdc++, winpthread, zlib) must not
// show up as a DLL the user would have to ship.
TEST(PeFile, ProgramsImportOnlySystemDlls)
{
    const std::string dll_path = WindowsDllPath();
    if (dll_path.empty())
        GTEST_SKIP() << "no Windows build beside this one";
    // Cuts the ten characters of the file name and keeps the separator, so "build/Ondula.dll"
    // leaves "build/" for the program's name to follow.
    const std::string bin = dll_path.substr(0, dll_path.size() - std::string("Ondula.dll").size());
    // Import tables spell names in either case, so they are lowered before the lookup; an entry
    // added here must be in lower case.
    const std::vector<std::string> system_dlls = {
        "kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll",
        "ole32.dll",    "ws2_32.dll", "bcrypt.dll", "ntdll.dll",    "version.dll"};
    for (const std::string &program : {dll_path, bin + "ondula.exe"}) {
        SCOPED_TRACE(program);
        const std::vector<uint8_t> file = ReadAll(program);
        Failure failure;
        const auto image = PeImage::Parse(file, &failure);
        ASSERT_TRUE(image) << failure.message;
        std::vector<std::string> dlls;
        ASSERT_TRUE(image->ImportedDlls(&dlls, &failure)) << failure.message;
        // With no imports listed the loop below would pass without checking anything.
        EXPECT_FALSE(dlls.empty());
        for (const std::string &dll : dlls)
            EXPECT_NE(std::find(system_dlls.begin(), system_dlls.end(), Lower(dll)),
                      system_dlls.end())
                << dll << " is not a system DLL";
    }
    // The DLL is held to a stricter rule than the program: exactly these two imports.
    const std::vector<uint8_t> file = ReadAll(dll_path);
    Failure failure;
    std::vector<std::string> dlls;
    ASSERT_TRUE(PeImage::Parse(file, &failure)->ImportedDlls(&dlls, &failure));
    // The order in the import table does not matter here. The sort is by byte value, so the
    // capital K comes before the small m.
    std::sort(dlls.begin(), dlls.end());
    EXPECT_EQ(dlls, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
}

TEST(PeFile, VersionInformationCarriesTheEightTexts)
{
    LOAD_DLL(dll);
    PeResource version;
    Failure failure;
    ASSERT_TRUE(dll.image->FindResourceEntry(ResourceKey::Id(TypeVersion), ResourceKey::Id(1), 1033,
                                             &version, &failure))
        << failure.message;
    // The same number appears in the block name "040904E4" looked for below: 0x0409 is language
    // 1033 and 0x04E4 is code page 1252.
    EXPECT_EQ(version.code_page, 1252u);
    const std::string data(version.data.begin(), version.data.end());
    // The eight text names, then the name of their block and the Translation entry. Only the keys
    // are looked for here, not their values.
    for (const char *key :
         {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
          "OriginalFilename", "ProductName", "ProductVersion", "040904E4", "Translation"})
        EXPECT_NE(data.find(Utf16(key)), std::string::npos) << key;

#ifdef _WIN32
    // And as the system reads it.
    std::wstring path(dll_path.begin(), dll_path.end());
    // The call demands this argument but only sets it to zero.
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    void *value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // One pair of 16-bit words, language then code page. A second translation would make it 8
    // bytes.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<uint16_t *>(value)[0], 0x0409);
    EXPECT_EQ(static_cast<uint16_t *>(value)[1], 1252);
    // A missing key and an empty text both come back as an empty string, so the check for
    // non-empty below covers both. The value points into block, hence the copy.
    auto text = [&](const wchar_t *key) {
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904E4\\") + key;
        void *v = nullptr;
        UINT n = 0;
        if (!VerQueryValueW(block.data(), query.c_str(), &v, &n) || n == 0)
            return std::wstring();
        return std::wstring(static_cast<wchar_t *>(v));
    };
    EXPECT_EQ(text(L"OriginalFilename"), L"Ondula.dll");
    EXPECT_EQ(text(L"ProductName"), L"Ondula");
    EXPECT_EQ(text(L"InternalName"), L"Ondula");
    for (const wchar_t *key :
         {L"CompanyName", L"FileDescription", L"FileVersion", L"LegalCopyright", L"ProductVersion"})
        EXPECT_FALSE(text(key).empty());
#endif
}

TEST(PeFile, ManifestAsksForTheCallersRights)
{
    LOAD_DLL(dll);
    std::vector<PeResource> all;
    Failure failure;
    ASSERT_TRUE(dll.image->Resources(&all, &failure)) << failure.message;
    int manifests = 0;
    for (const PeResource &r : all) {
        // A type can be given by name or by number, and the number counts only when it is not a
        // name.
        if (r.type.is_name || r.type.id != TypeManifest)
            continue;
        ++manifests;
        // Windows looks for a DLL's own manifest under id 2; id 1 is for programs.
        EXPECT_EQ(r.name.id, 2);
        EXPECT_EQ(r.language, 1033);
        const std::string xml(r.data.begin(), r.data.end());
        EXPECT_NE(xml.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos)
            << xml;
    }
    // Catches a DLL with no manifest, for which the checks in the loop never run, as well as one
    // with two.
    EXPECT_EQ(manifests, 1);
#ifdef _WIN32
    // Mapped as data only: the DLL's code does not run and its imports are not loaded, which is
    // enough to look up resources.
    HMODULE module = LoadLibraryExW(std::wstring(dll_path.begin(), dll_path.end()).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    // This call takes the type before the name.
    EXPECT_NE(FindResourceExW(module, MAKEINTRESOURCEW(TypeManifest), MAKEINTRESOURCEW(2), 1033),
              nullptr);
    FreeLibrary(module);
#endif
}

}  // namespace
