// Damaged plug-in files, made from the real library: each is refused with a
// clear one-line reason by the registration reader, by loading and by
// `ondula info`, and none makes anything crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "minihost/loader/elf_image.h"
#include "minihost/loader/pe_image.h"
#include "minihost/loader/plugin.h"
#include "minihost/loader/registration.h"
#include "plugin_files.h"

namespace {

using namespace testing_files;
using minihost::Failure;
using Bytes = std::vector<uint8_t>;

// One way to spoil a file. ExpectRefused hands apply a fresh copy of the sound file's bytes, then
// looks for reason inside the message of each reader it tries, so reason has to be wording that
// those readers share.
struct Damage {
    const char *name;
    std::function<void(Bytes *)> apply;
    const char *reason;  // part of the error text
};

// Overwrites bytes in place and never changes the file's length, so offsets measured earlier stay
// true. A failed bound check leaves only this function, not the caller. Text with zero bytes in it
// has to come as a std::string of stated length, since a plain literal would stop at its first
// zero.
void Patch(Bytes *b, size_t at, const std::string &with)
{
    ASSERT_LE(at + with.size(), b->size());
    std::copy(with.begin(), with.end(), b->begin() + static_cast<std::ptrdiff_t>(at));
}

// Where the registration bytes lie in the file (debug information may hold
// another copy of them).
size_t RegistrationOffset(const Bytes &b)
{
    std::span<const uint8_t> found;
    Failure failure;
    // The same registration bytes are an ELF section in the Linux library and a resource, type
    // "VREG", id 16000, language 1033, in the DLL.
    if (minihost::LooksLikeElf(b)) {
        EXPECT_TRUE(minihost::FindElfSection(b, ".ondula_vreg", &found, &failure))
            << failure.message;
    } else {
        const auto image = minihost::PeImage::Parse(b, &failure);
        minihost::PeResource vreg;
        EXPECT_TRUE(image && image->FindResourceEntry(minihost::ResourceKey::Name("VREG"),
                                                      minihost::ResourceKey::Id(16000), 1033, &vreg,
                                                      &failure))
            << failure.message;
        found = vreg.data;
    }
    // The fixed offsets used by the edits below (6, 26, 42, 142, 154) hold only for this exact
    // layout, so a registration of another size must show up here first.
    EXPECT_EQ(found.size(), 314u);
    // The subtraction works because found is a view into b's own storage, not a copy. An empty
    // result gives 0 instead of arithmetic on a null pointer.
    return found.empty() ? 0 : static_cast<size_t>(found.data() - b.data());
}

// Every "EffectMain" outside the registration: the export's own name (and,
// in an ELF file with symbols, the copies of the symbol tables).
void RenameExport(Bytes *b)
{
    const size_t registration = RegistrationOffset(*b);
    int renamed = 0;
    // Eleven bytes: the ten letters and the closing zero, so a longer name that merely begins the
    // same way does not match.
    for (size_t at : FindAll(*b, std::string("EffectMain\0", 11))) {
        // The registration keeps asking for "EffectMain"; only then is the missing export what the
        // loader complains about.
        if (at >= registration && at < registration + 314)
            continue;
        Patch(b, at, "EffectMaiX");
        ++renamed;
    }
    // Without a single renamed copy the file would still be sound and the case would test nothing.
    EXPECT_GT(renamed, 0);
}

void SetKind(Bytes *b)
{
    // The four characters are stored in reverse, so the bytes "TKFX" are reported as "XFKT".
    Patch(b, RegistrationOffset(*b) + 26, "TKFX");
}  // "XFKT"
void LongName(Bytes *b)
{
    // A little-endian length: e8 03 00 00 is 0x3E8, or 1000, far more than the 314 bytes of the
    // whole registration.
    Patch(b, RegistrationOffset(*b) + 42, std::string("\xe8\x03\0\0", 4));
}
void NewFormat(Bytes *b)
{
    // The first word, little-endian, becomes 2 where the reader expects 1.
    Patch(b, RegistrationOffset(*b), std::string("\x02\0", 2));
}
void HugeCount(Bytes *b)
{
    // Four ff bytes make the 32-bit count 4294967295. A reader that multiplied or reserved by it
    // before checking would overflow or run out of memory.
    Patch(b, RegistrationOffset(*b) + 6, "\xff\xff\xff\xff");
}
// The "8664" key becomes "9664", which no host knows: no entry point.
void NoEntryKey(Bytes *b)
{
    // This key is stored in reverse too: the bytes "4669" read as "9664".
    Patch(b, RegistrationOffset(*b) + 142, "4669");
}
void NoEntryName(Bytes *b)
{
    // Twelve letters 'A' cover the name, its zero and what follows, so no terminator is left to
    // find.
    Patch(b, RegistrationOffset(*b) + 154, std::string(12, '\x41'));
}

std::string Utf16Name()
{
    // "VREG" as UTF-16 little-endian, two bytes a letter. The length 8 is given because every
    // second byte is zero.
    return std::string("V\0R\0E\0G\0", 8);
}

// Measures the offsets once on the sound DLL. They fit every damaged copy only because dll holds
// the same bytes that ExpectRefused reads again from the path.
std::vector<Damage> DllDamages(const Bytes &dll)
{
    Failure failure;
    const auto image = minihost::PeImage::Parse(dll, &failure);
    EXPECT_TRUE(image) << failure.message;
    minihost::PeResource vreg;
    EXPECT_TRUE(image->FindResourceEntry(minihost::ResourceKey::Name("VREG"),
                                         minihost::ResourceKey::Id(16000), 1033, &vreg, &failure));
    const uint64_t entry = vreg.data_entry_offset;
    // The resource directory's root: the file offset of its RVA.
    uint64_t rsrc = 0, sections_end = 0;
    for (const auto &s : image->sections()) {
        if (s.name == ".rsrc")
            rsrc = s.raw_offset;
        // The furthest end of any section's raw data. Cutting the file to one byte less must
        // therefore shorten a section. The sum is widened to 64 bits so that it cannot wrap.
        sections_end = std::max<uint64_t>(sections_end, uint64_t{s.raw_offset} + s.raw_size);
    }
    // The checksum lies 64 bytes into the optional header, and in PE32+ the data directories start
    // at 112. Entry 2, the resource table, is 2 * 8 bytes further, which puts it at the checksum's
    // offset plus 64.
    const uint64_t directory = image->checksum_offset() - 64 + 112 + 2 * 8;  // data directory 2
    // The lambdas capture offsets by value, since they run after this function has returned. In
    // the resource cases, entry + 4 is the size field of the data entry, and rsrc + 14 is the root
    // directory's count of numbered entries, which becomes 65535.
    return {
        {"empty", [](Bytes *b) { b->clear(); }, "neither a PE nor an ELF file"},
        {"headers only", [](Bytes *b) { b->resize(200); }, "truncated"},
        {"cut in half", [](Bytes *b) { b->resize(b->size() / 2); }, "truncated"},
        {"last section cut short", [=](Bytes *b) { b->resize(sections_end - 1); }, "truncated"},
        {"no PE signature", [](Bytes *b) { Patch(b, 0x80, "XX"); }, "no PE signature"},
        {"no resources", [=](Bytes *b) { Patch(b, directory, std::string(8, '\0')); },
         "has no \"VREG\" resource"},
        {"no VREG resource",
         [](Bytes *b) {
             for (size_t at : FindAll(*b, Utf16Name()))
                 Patch(b, at, std::string("V\0R\0X\0G\0", 8));
         },
         "no resource of type \"VREG\""},
        {"VREG data past the end", [=](Bytes *b) { Patch(b, entry + 4, "\xff\xff\xff\x7f"); },
         "points outside the file"},
        {"resource directory overflows", [=](Bytes *b) { Patch(b, rsrc + 14, "\xff\xff"); },
         "runs past the resource section"},
        {"wrong kind", SetKind, "kind is \"XFKT\", not an effect"},
        {"unknown format", NewFormat, "unknown format (first word 2, expected 1)"},
        {"property count too large", HugeCount, "claims 4294967295 properties"},
        {"property runs past the end", LongName, "claims 1000 data bytes"},
        {"no entry point", NoEntryKey, "names no x86-64 entry point"},
        {"entry name not terminated", NoEntryName, "without its terminating zero"},
        {"export renamed", RenameExport, "exports no \"EffectMain\""},
    };
}

#ifndef _WIN32
// Needs no file, unlike DllDamages: these edits find their place by searching the copy they are
// given.
std::vector<Damage> ElfDamages()
{
    return {
        {"cut in half", [](Bytes *b) { b->resize(b->size() / 2); }, ""},
        {"header only", [](Bytes *b) { b->resize(40); }, "truncated ELF header"},
        {"no registration section",
         [](Bytes *b) {
             // The new name is as long as the old one and the zero stays, so the other names in
             // the string table do not move.
             for (size_t at : FindAll(*b, std::string(".ondula_vreg\0", 13)))
                 Patch(b, at, ".ondula_xreg");
         },
         "has no .ondula_vreg section"},
        {"wrong kind", SetKind, "kind is \"XFKT\", not an effect"},
        {"property count too large", HugeCount, "claims 4294967295 properties"},
        {"property runs past the end", LongName, "claims 1000 data bytes"},
        {"no entry point", NoEntryKey, "names no x86-64 entry point"},
        {"export renamed", RenameExport, "exports no \"EffectMain\""},
    };
}
#endif

std::string Suffix(const std::string &path)
{
    // Keeps the dot, as in ".dll". The path must contain one: with none, substr would throw.
    return path.substr(path.rfind('.'));
}

// Writes each damaged copy to disk and puts the same file through the registration reader, the
// loader if load is set, and the command-line program.
void ExpectRefused(const std::string &original, const std::vector<Damage> &damages, bool load)
{
    const Bytes file = ReadAll(original);
    for (const Damage &d : damages) {
        SCOPED_TRACE(std::string(d.name) + " (" + original + ")");
        Bytes damaged = file;
        d.apply(&damaged);
        std::string name = d.name;
        for (char &c : name)
            if (c == ' ')
                c = '_';
        // The test's name in front keeps the DLL's and the Linux library's cases of the same name
        // in separate files, such as DamagedDllIsRefused_cut_in_half.dll.
        const std::string path = WriteFixture(
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                name + Suffix(original),
            damaged);

        minihost::Registration r;
        Failure failure;
        // Reading and checking count as one step, because some damage still decodes and is only
        // wrong in content. Whichever fails first leaves its message in failure.
        const bool read = minihost::ReadRegistration(path, &r, &failure) &&
                          minihost::CheckRegistration(r, &failure);
        EXPECT_FALSE(read);
        EXPECT_NE(failure.message.find(d.reason), std::string::npos) << failure.message;
        EXPECT_EQ(failure.message.find('\n'), std::string::npos) << failure.message;

        if (load) {
            Failure load_failure;
            EXPECT_EQ(minihost::Plugin::Load(path, &load_failure), nullptr);
            EXPECT_EQ(load_failure.kind, minihost::FailureKind::Plugin);
            EXPECT_NE(load_failure.message.find("cannot load plug-in"), std::string::npos)
                << load_failure.message;
            EXPECT_NE(load_failure.message.find(d.reason), std::string::npos)
                << load_failure.message;
        }

        const RunResult info = RunProgram(CliPath(), {"info", path});
        EXPECT_EQ(info.exit_code, 5);
        EXPECT_TRUE(info.out.empty()) << info.out;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(info.err.rfind("ondula info: ", 0), 0u) << info.err;
        EXPECT_NE(info.err.find(d.reason), std::string::npos) << info.err;
        // Exactly one newline: the one that ends the line.
        EXPECT_EQ(std::count(info.err.begin(), info.err.end(), '\n'), 1) << info.err;
    }
}

TEST(MalformedPlugin, DamagedDllIsRefused)
{
    const std::string dll = WindowsDllPath();
    if (dll.empty())
        GTEST_SKIP() << "no Windows build beside this one";
#ifdef _WIN32
    const bool load = true;
#else
    const bool load = false;  // a DLL is not loadable here, only readable
#endif
    ExpectRefused(dll, DllDamages(ReadAll(dll)), load);
}

#ifndef _WIN32
TEST(MalformedPlugin, DamagedLinuxLibraryIsRefused)
{
    ExpectRefused(PluginPath(), ElfDamages(), true);
}

// A sound library of the other system is read, but not loaded.
TEST(MalformedPlugin, WindowsDllIsReadButNotLoadedHere)
{
    const std::string dll = WindowsDllPath();
    if (dll.empty())
        GTEST_SKIP() << "no Windows build beside this one";
    minihost::Registration r;
    Failure failure;
    EXPECT_TRUE(minihost::ReadRegistration(dll, &r, &failure)) << failure.message;
    EXPECT_TRUE(r.from_pe);
    EXPECT_EQ(minihost::Plugin::Load(dll, &failure), nullptr);
    // The whole message is compared, so a refusal for some other reason, such as a parse error,
    // does not pass.
    EXPECT_EQ(failure.message,
              "cannot load plug-in " + dll + ": a Windows DLL; this ondula loads Linux libraries");
}
#endif

// Fuzz-minded: every truncation on a coarse grid and every byte of the
// headers and the resource section overwritten in turn. The reader either
// decodes or explains in one line; it never reads outside the file.
TEST(MalformedPlugin, NoTruncationOrCorruptionCrashesTheReader)
{
    std::vector<std::string> files = {PluginPath()};
    // Where the plug-in under test is itself the DLL, it is not run through twice.
    if (!WindowsDllPath().empty() && WindowsDllPath() != PluginPath())
        files.push_back(WindowsDllPath());
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        const Bytes file = ReadAll(path);
        // Decoding successfully is fine as well; only a failure has to explain itself. An ASSERT
        // in here leaves the lambda, not the test.
        auto check = [&](std::span<const uint8_t> bytes, const std::string &what) {
            minihost::Registration r;
            Failure failure;
            if (!minihost::ReadRegistrationFromBytes(bytes, "fixture", &r, &failure)) {
                ASSERT_FALSE(failure.message.empty()) << what;
                ASSERT_EQ(failure.message.find('\n'), std::string::npos)
                    << what << ": " << failure.message;
            }
        };
        // The step is odd, so the cuts (0, 61, 122 and so on) fall on every alignment instead of
        // only on field boundaries. The first is the empty file.
        for (size_t length = 0; length < file.size(); length += 61)
            check(std::span<const uint8_t>(file).first(length), "cut at " + std::to_string(length));
        std::vector<std::pair<size_t, size_t>> ranges = {{0, std::min<size_t>(1024, file.size())}};
        Failure failure;
        // An ELF file does not parse here and simply adds no range.
        if (const auto image = minihost::PeImage::Parse(file, &failure))
            for (const auto &s : image->sections())
                if (s.name == ".rsrc")
                    ranges.push_back({s.raw_offset, s.raw_offset + s.raw_size});
        // In an ELF file the registration lies in neither range above, so it is added by itself.
        const size_t registration = RegistrationOffset(file);
        ranges.push_back({registration, registration + 314});
        // One buffer serves all the trials; copying the whole file for each value would be far
        // slower.
        Bytes damaged = file;
        for (const auto &[begin, end] : ranges)
            for (size_t at = begin; at < end && at < file.size(); ++at) {
                // Zero, all bits set and the largest positive signed byte: values likely to upset
                // counts, offsets and signs.
                for (uint8_t value : {uint8_t{0x00}, uint8_t{0xff}, uint8_t{0x7f}}) {
                    damaged[at] = value;
                    check(damaged, "byte " + std::to_string(at) + " = " + std::to_string(value));
                }
                // Put back before moving on, so that each trial differs from the sound file in one
                // byte at most.
                damaged[at] = file[at];
            }
    }
}

}  // namespace
