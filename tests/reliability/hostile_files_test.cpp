// Files made to hurt, through the real ondula program: PNG headers that
// promise images the file cannot hold, and plug-ins damaged where the host
// looks first. Each is one line on stderr, its own exit code, nothing
// written and no crash; on Linux the program's peak memory is measured too,
// and stays small however large the header claims the image is.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <zlib.h>

#include "minihost/image/png_io.h"
#include "minihost/image/test_chart.h"
#include "minihost/loader/elf_image.h"
#include "minihost/loader/pe_image.h"
#include "tests/e2e/png_bytes.h"
#include "tests/e2e/run_ondula.h"

namespace minihost::e2e {
namespace {

// A well-formed PNG header for width x height, then one IDAT that begins a
// zlib stream (a stored block of 100 zero bytes, not the last) and an IEND:
// every chunk sound, but the image data ends after a hundred bytes.
Bytes ClaimingPng(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type)
{
    Bytes png = PngStart(width, height, bit_depth, colour_type);
    Bytes idat = {0x78, 0x01, 0x00, 100, 0, static_cast<uint8_t>(~100u), 0xFF};
    idat.resize(idat.size() + 100, 0);
    Chunk(&png, "IDAT", idat);
    Chunk(&png, "IEND", {});
    return png;
}

// A sound 64 x 64 header, then a chunk of `type` that claims 2 GB and
// holds a hundred bytes.
Bytes ChunkBombPng(const char *type)
{
    Bytes png = PngStart(64, 64, 8, 6);
    Put32(&png, 0x7FFFFFF0u);
    png.insert(png.end(), type, type + 4);
    png.resize(png.size() + 100, 'x');
    return png;
}

void WriteBytes(const std::string &path, const Bytes &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

Bytes ReadFile(const std::string &path)
{
    const std::string text = ReadBytes(path);
    return Bytes(text.begin(), text.end());
}

struct Measured {
    Outcome outcome;
    long peak_kb = -1;  // the program's peak resident memory, where it can be measured
};

#ifndef _WIN32
// Runs ondula as a child of its own, so that its peak memory is its alone.
// Outside the sanitizer builds (ASan and TSan reserve vast address space for
// their own use) the child also gets a 4 GB address-space limit: a program that
// tried to allocate the gigabytes a header claims fails (or shows in its
// peak) instead of taking the machine's memory. A minute of processor time
// ends one that would read without end.
Measured RunChild(const std::vector<std::string> &args, const std::string &dir)
{
    std::vector<std::string> argv = {ONDULA_EXE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.stdout_path = dir + "/stdout.txt";
    options.stderr_path = dir + "/stderr.txt";
    options.cpu_seconds = 60;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    options.address_space_bytes = uint64_t{4} << 30;
#endif
    Measured run;
    Failure failure;
    auto child = Process::Start(argv, options, &failure);
    if (child == nullptr)
        return run;
    run.outcome.code = child->Wait();
    run.outcome.out = ReadBytes(options.stdout_path);
    run.outcome.err = ReadBytes(options.stderr_path);
    std::remove(options.stdout_path.c_str());
    std::remove(options.stderr_path.c_str());
    run.peak_kb = child->PeakKilobytes();  // kilobytes on Linux
    return run;
}
#endif

Measured RunOndula(const std::vector<std::string> &args, const std::string &dir)
{
#ifdef _WIN32
    (void)dir;
    Measured run;
    run.outcome = RunProgram(ONDULA_EXE_PATH, args);
    return run;
#else
    return RunChild(args, dir);
#endif
}

void ExpectRefused(const Measured &run, int code, const std::string &message,
                   const std::string &out_dir)
{
    EXPECT_EQ(run.outcome.code, code) << run.outcome.err;
    EXPECT_NE(run.outcome.err.find(message), std::string::npos) << run.outcome.err;
    EXPECT_EQ(LineCount(run.outcome.err), 1u) << run.outcome.err;
    EXPECT_EQ(run.outcome.out, "");
    EXPECT_EQ(Listing(out_dir), std::vector<std::string>{});
}

// What a small file may make the program take: its own code and libraries,
// a few threads and small buffers (a few MB; more under the sanitizers).
constexpr long MaxPeakKb = 200 * 1024;

TEST(HostileFiles, PngHeadersClaimingHugeImages)
{
    const std::string dir = TestDir();
    const std::string out = dir + "/out";
    std::filesystem::create_directories(out);
    struct Row {
        const char *name;
        Bytes png;
        const char *command;
        int code;
        std::string message;
    } rows[] = {
        // Past what the host takes: refused from the header, before decoding.
        {"a million pixels a side", ClaimingPng(1000000, 1000000, 8, 6), "render", 7,
         "1000000 x 1000000 pixels; at most 30000 per side"},
        {"a million pixels a side, as a clip's still", ClaimingPng(1000000, 1000000, 8, 6),
         "animate", 7, "1000000 x 1000000 pixels; at most 30000 per side"},
        {"past the largest PNG width", ClaimingPng(0x80000000u, 1, 8, 6), "render", 3,
         "corrupt PNG data (invalid IHDR)"},
        // Within the limit, but images of 3.6 GB (8 bits) and 7.2 GB (16
        // bits), and one whose 1-bit rows alone are 112 MB, that a 164-byte
        // file cannot hold: no deflate stream packs more than 1032 bytes
        // into one.
        {"29999 x 29999 at 8 bits", ClaimingPng(29999, 29999, 8, 6), "render", 3,
         "truncated PNG file"},
        {"29999 x 29999 at 16 bits", ClaimingPng(29999, 29999, 16, 6), "render", 3,
         "truncated PNG file"},
        {"30000 x 30000 at 1 bit of grey", ClaimingPng(30000, 30000, 1, 0), "animate", 3,
         "truncated PNG file"},
        // Metadata the reader does not need, claiming 2 GB: skipped, not
        // held, until the file ends.
        {"a comment claiming 2 GB", ChunkBombPng("tEXt"), "render", 3, "truncated PNG file"},
        {"a compressed comment claiming 2 GB", ChunkBombPng("zTXt"), "render", 3,
         "truncated PNG file"},
        {"an international comment claiming 2 GB", ChunkBombPng("iTXt"), "render", 3,
         "truncated PNG file"},
        {"camera data claiming 2 GB", ChunkBombPng("eXIf"), "render", 3, "truncated PNG file"},
        // A colour profile travels to the output, but only one of a sane size.
        {"a colour profile claiming 2 GB", ChunkBombPng("iCCP"), "render", 3, "truncated PNG file"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir + "/claim.png";
        WriteBytes(path, row.png);
        std::vector<std::string> args = {row.command, "--input", path,
                                         "--plugin=" ONDULA_PLUGIN_PATH};
        if (std::string(row.command) == "animate") {
            args.insert(args.end(), {"--frames", "0-2", "--output", out + "/f%04d.png"});
        } else {
            args.insert(args.end(), {"--output", out + "/frame.png"});
        }
        const Measured run = RunOndula(args, dir);
        ExpectRefused(run, row.code, row.message, out);
        if (run.peak_kb >= 0) {
            EXPECT_LT(run.peak_kb, MaxPeakKb) << run.peak_kb << " kB";
        }
    }
}

// The refusal above is sound: image data that zlib compressed as tightly as
// it can (all-zero rows of 16-bit RGBA, to 1/1030 of their size) comes
// within half a percent of the least size, and is read.
TEST(HostileFiles, MostTightlyCompressedPngIsStillRead)
{
    const std::string dir = TestDir();
    constexpr uint32_t Side = 1200;
    Bytes png = PngStart(Side, Side, 16, 6);
    const Bytes rows(std::size_t{Side} * (1 + 8 * Side), 0);  // filter byte 0, zero pixels
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    Bytes packed(packed_size);
    ASSERT_EQ(compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()),
                        Z_BEST_COMPRESSION),
              Z_OK);
    packed.resize(packed_size);
    Chunk(&png, "IDAT", packed);
    Chunk(&png, "IEND", {});
    const uint64_t least = uint64_t{Side} * Side * 64 / 8 / 1032;
    EXPECT_LT(static_cast<double>(packed.size()), 1.005 * static_cast<double>(least))
        << packed.size();

    const std::string path = dir + "/tight.png";
    WriteBytes(path, png);
    Image image;
    Failure failure;
    ASSERT_TRUE(ReadPng(path, &image, &failure)) << failure.message;
    EXPECT_EQ(image.width(), int32_t{Side});
    EXPECT_EQ(image.depth(), 16);
}

// The metadata skipped above is no loss: a file that carries real comments,
// camera data and a colour profile reads as the same pixels as without them.
TEST(HostileFiles, MetadataChunksDoNotChangeThePixels)
{
    const std::string dir = TestDir();
    const Image chart = TestChart(96, 64, 8);
    Failure failure;
    ASSERT_TRUE(WritePng(dir + "/plain.png", chart, &failure)) << failure.message;
    const Bytes plain = ReadFile(dir + "/plain.png");
    ASSERT_GT(plain.size(), 33u);
    Bytes rich(plain.begin(), plain.begin() + 33);  // signature and IHDR
    Bytes text(200000, 'a');
    const char keyword[] = "Comment";
    std::copy(keyword, keyword + sizeof keyword, text.begin());  // with its zero
    for (const char *type : {"tEXt", "zTXt", "iTXt", "eXIf", "iCCP"})
        Chunk(&rich, type, text);
    rich.insert(rich.end(), plain.begin() + 33, plain.end());
    WriteBytes(dir + "/rich.png", rich);
    Image back;
    ASSERT_TRUE(ReadPng(dir + "/rich.png", &back, &failure)) << failure.message;
    EXPECT_TRUE(back.bytes() == chart.bytes());
}

// A strings file is a few lines of text; one that never ends (a device) or
// is far too large is refused after a few megabytes, not read on.
TEST(HostileFiles, EndlessOrHugeStringsFileIsRefused)
{
    const std::string dir = TestDir();
    const std::string out = dir + "/out";
    std::filesystem::create_directories(out);
    WriteBytes(dir + "/huge.txt", Bytes(5 << 20, 'a'));
    std::vector<std::string> files = {dir + "/huge.txt"};
#ifndef _WIN32
    files.push_back("/dev/zero");
#endif
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const Measured run = RunOndula({"render", "--strings", file, "--plugin=" ONDULA_PLUGIN_PATH,
                                        "--output", out + "/frame.png"},
                                       dir);
        ExpectRefused(run, 3, "too large for a strings file", out);
        if (run.peak_kb >= 0) {
            EXPECT_LT(run.peak_kb, MaxPeakKb) << run.peak_kb << " kB";
        }
    }
}

// Where the registration bytes lie in the plug-in file.
std::size_t RegistrationOffset(const Bytes &file)
{
    std::span<const uint8_t> found;
    Failure failure;
    if (LooksLikeElf(file)) {
        EXPECT_TRUE(FindElfSection(file, ".ondula_vreg", &found, &failure)) << failure.message;
    } else {
        const auto image = PeImage::Parse(file, &failure);
        PeResource vreg;
        EXPECT_TRUE(image &&
                    image->FindResourceEntry(ResourceKey::Name("VREG"), ResourceKey::Id(16000),
                                             1033, &vreg, &failure))
            << failure.message;
        found = vreg.data;
    }
    EXPECT_EQ(found.size(), 314u);
    return found.empty() ? 0 : static_cast<std::size_t>(found.data() - file.data());
}

std::vector<std::size_t> FindAll(const Bytes &bytes, const std::string &needle)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i + needle.size() <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, needle.data(), needle.size()) == 0)
            at.push_back(i);
    return at;
}

void Patch(Bytes *b, std::size_t at, const std::string &with)
{
    ASSERT_LE(at + with.size(), b->size());
    std::memcpy(b->data() + at, with.data(), with.size());
}

// The host's own plug-in, damaged where a host looks before it runs any of
// its code, then handed to `ondula render`: refused with the reason, exit
// code 5, no frame written.
TEST(HostileFiles, DamagedPluginsAreRefusedByRender)
{
    const std::string dir = TestDir();
    const std::string out = dir + "/out";
    std::filesystem::create_directories(out);
    const std::string plugin = ONDULA_PLUGIN_PATH;
    const std::string suffix = plugin.substr(plugin.rfind('.'));
    const Bytes file = ReadFile(plugin);
    ASSERT_GT(file.size(), 1000u);
    const bool elf = LooksLikeElf(file);
    const std::size_t registration = RegistrationOffset(file);
    ASSERT_GT(registration, 0u);

    struct Row {
        const char *name;
        void (*damage)(Bytes *, std::size_t registration);
        const char *reason;
    };
    std::vector<Row> rows = {
        {"registration claims four billion properties",
         [](Bytes *b, std::size_t r) { Patch(b, r + 6, "\xff\xff\xff\xff"); },
         "claims 4294967295 properties"},
        {"registration names an entry point the library lacks",
         [](Bytes *b, std::size_t r) { Patch(b, r + 154, "EffectMaiZ"); }, "EffectMaiZ"},
        {"entry point not exported",
         [](Bytes *b, std::size_t r) {
             for (std::size_t at : FindAll(*b, std::string("EffectMain\0", 11)))
                 if (at < r || at >= r + 314)
                     Patch(b, at, "EffectMaiX");
         },
         "exports no \"EffectMain\""},
    };
    if (elf) {
        rows.push_back({"no registration section",
                        [](Bytes *b, std::size_t) {
                            for (std::size_t at : FindAll(*b, std::string(".ondula_vreg\0", 13)))
                                Patch(b, at, ".ondula_xreg");
                        },
                        "has no .ondula_vreg section"});
    } else {
        rows.push_back({"no registration resource",
                        [](Bytes *b, std::size_t) {
                            for (std::size_t at : FindAll(*b, std::string("V\0R\0E\0G\0", 8)))
                                Patch(b, at, std::string("V\0R\0X\0G\0", 8));
                        },
                        "no resource of type \"VREG\""});
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes damaged = file;
        row.damage(&damaged, registration);
        const std::string path = dir + "/Damaged" + suffix;
        WriteBytes(path, damaged);
        const Measured run = RunOndula({"render", "--plugin", path, "--radius", "30",
                                        "--wave-height", "50", "--output", out + "/frame.png"},
                                       dir);
        ExpectRefused(run, 5, "cannot load plug-in", out);
        EXPECT_NE(run.outcome.err.find(row.reason), std::string::npos) << run.outcome.err;
        if (run.peak_kb >= 0) {
            EXPECT_LT(run.peak_kb, MaxPeakKb) << run.peak_kb << " kB";
        }
    }
}

// A plug-in path that names no library file: one line naming the path and
// why, at once, without reading a device or a folder.
TEST(HostileFiles, PluginPathsThatAreNoFileAreRefused)
{
    const std::string dir = TestDir();
    const std::string out = dir + "/out";
    std::filesystem::create_directories(out);
    struct Row {
        std::string path;
        const char *reason;
    };
    std::vector<Row> rows = {
        {dir, "not a regular file"},
        {dir + "/missing" +
             std::string(ONDULA_PLUGIN_PATH).substr(std::string(ONDULA_PLUGIN_PATH).rfind('.')),
         "No such file or directory"},
    };
#ifndef _WIN32
    rows.push_back({"/dev/zero", "not a regular file"});
#endif
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        const Measured run =
            RunOndula({"render", "--plugin", row.path, "--output", out + "/frame.png"}, dir);
        ExpectRefused(run, 5, "cannot load plug-in " + row.path + ": ", out);
        EXPECT_NE(run.outcome.err.find(row.reason), std::string::npos) << run.outcome.err;
        if (run.peak_kb >= 0) {
            EXPECT_LT(run.peak_kb, MaxPeakKb) << run.peak_kb << " kB";
        }
    }
}

}  // namespace
}  // namespace minihost::e2e
