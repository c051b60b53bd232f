// PNG headers that claim far more than their file holds, read by each codec
// directly, as the preview page and every front end call them: each is
// refused from its header, in the command's words, before the claimed image
// is allocated. The program's allocator (allocation_watch.h) counts what a
// read asks for and refuses more than 256 MB, so a reader that trusted a
// header fails here rather than taking the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "minihost/image/png_codec.h"
#include "tests/e2e/png_bytes.h"
#include "tests/reliability/allocation_watch.h"

namespace minihost {
namespace {

using e2e::Bytes;
using Read = bool (*)(std::FILE *, const std::string &, Image *, Failure *, uint64_t);

struct Codec {
    const char *name;
    Read read;
};

// The codecs of this build: ours over zlib everywhere, libpng's where the
// system has it.
std::vector<Codec> Codecs()
{
    std::vector<Codec> codecs = {{"zlib", &zlib_codec::ReadRgba}};
#ifndef _WIN32
    codecs.push_back({"libpng", &libpng_codec::ReadRgba});
#endif
    return codecs;
}

struct Outcome {
    bool ok = false;
    Failure failure;
    std::size_t largest = 0;  // the largest block asked for while reading
};

Outcome ReadWatched(const Codec &codec, const std::string &path, uint64_t budget)
{
    Outcome outcome;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        outcome.failure.message = "cannot open " + path;
        return outcome;
    }
    Image raw;
    {
        const allocation_watch::Watch watch;
        outcome.ok = codec.read(file, path, &raw, &outcome.failure, budget);
        outcome.largest = watch.counts().largest;
    }
    std::fclose(file);
    return outcome;
}

std::string WriteTemp(const std::string &name, const Bytes &bytes)
{
    const auto dir = std::filesystem::temp_directory_path() / "ondula_png_claims";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// A sound header, then one IDAT of a stored block of 100 zero bytes that
// does not end the stream, and IEND: every chunk whole, the data cut short.
Bytes Claiming(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type)
{
    Bytes png = e2e::PngStart(width, height, bit_depth, colour_type);
    Bytes idat = {0x78, 0x01, 0x00, 100, 0, static_cast<uint8_t>(~100u), 0xFF};
    idat.resize(idat.size() + 100, 0);
    e2e::Chunk(&png, "IDAT", idat);
    e2e::Chunk(&png, "IEND", {});
    return png;
}

// A sound 64 x 64 header, then a colour profile chunk that claims 8 MB (as
// much as a profile may be) and holds a hundred bytes.
Bytes ProfileClaimingEightMegabytes()
{
    Bytes png = e2e::PngStart(64, 64, 8, 6);
    e2e::Put32(&png, 8u << 20);
    const char *type = "iCCP";
    png.insert(png.end(), type, type + 4);
    png.resize(png.size() + 100, 'x');
    return png;
}

constexpr uint64_t kBudget = uint64_t{4} << 30;
// What a refused read may take: its chunk buffer and small state.
constexpr std::size_t kSmall = std::size_t{1} << 20;

TEST(PngClaims, HeadersPastTheLimitsAreRefusedBeforeTheImageIsAllocated)
{
    const std::string fixture = ONDULA_TEST_DATA_DIR "/hostile/png-header-claims-3328x720896.png";
    struct Row {
        const char *name;
        std::string path;
        std::string message;
    } rows[] = {
        // Found by the fuzzer: 356 bytes whose header claims 9.6 GB of RGBA.
        {"3328 x 720896 (a fuzz finding)", fixture,
         fixture + " is 3328 x 720896 pixels; at most 30000 per side are supported"},
        {"one side past the limit", WriteTemp("wide.png", Claiming(30001, 1, 8, 6)), ""},
        // Within the limit, but 3.6 GB and 7.2 GB, and rows of 1-bit grey
        // that alone are 112 MB, in a 164-byte file.
        {"29999 x 29999 at 8 bits", WriteTemp("big8.png", Claiming(29999, 29999, 8, 6)),
         ": truncated PNG file: 29999 x 29999 pixels need at least 3488139 bytes of image "
         "data, the file has 164"},
        {"29999 x 29999 at 16 bits", WriteTemp("big16.png", Claiming(29999, 29999, 16, 6)),
         ": truncated PNG file: 29999 x 29999 pixels need at least 6976279 bytes"},
        {"30000 x 30000 at 1 bit of grey", WriteTemp("grey1.png", Claiming(30000, 30000, 1, 0)),
         ": truncated PNG file: 30000 x 30000 pixels need at least 109011 bytes"},
        {"a colour profile claiming 8 MB",
         WriteTemp("profile.png", ProfileClaimingEightMegabytes()), ": truncated PNG file"},
        // Found by the fuzzer: an empty colour profile chunk, whose data the
        // chunk reader searched through a null pointer (under the sanitizers'
        // build: a fault), before the second header refuses the file.
        {"an empty colour profile (a fuzz finding)",
         ONDULA_TEST_DATA_DIR "/hostile/png-empty-colour-profile-chunk.png", ""},
    };
    rows[1].message = rows[1].path + " is 30001 x 1 pixels; at most 30000 per side are supported";
    for (const Codec &codec : Codecs()) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(codec.name) + ": " + row.name);
            const Outcome outcome = ReadWatched(codec, row.path, kBudget);
            EXPECT_FALSE(outcome.ok);
            EXPECT_NE(outcome.failure.message.find(row.message), std::string::npos)
                << outcome.failure.message;
            EXPECT_EQ(outcome.failure.message.find('\n'), std::string::npos)
                << outcome.failure.message;
            EXPECT_LT(outcome.largest, kSmall) << outcome.largest << " bytes asked for";
        }
    }
}

// The budget: a real image one byte past it is refused, naming what it
// needs; at exactly its size it is read.
TEST(PngClaims, AnImagePastTheBudgetIsRefusedAndOneWithinItIsRead)
{
    const Bytes png = e2e::PngOfRows(300, 200, 16, 6, 300 * 8, [](uint32_t y, uint8_t *row) {
        for (int i = 0; i < 300 * 8; ++i)
            row[i] = static_cast<uint8_t>(y + static_cast<uint32_t>(i));
    });
    const std::string path = WriteTemp("budget.png", png);
    const uint64_t needs = 300 * 200 * 8;
    for (const Codec &codec : Codecs()) {
        SCOPED_TRACE(codec.name);
        Outcome outcome = ReadWatched(codec, path, needs - 1);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.failure.message,
                  path + " needs at least 1 MB (a 300 x 200 image at 16 bits), "
                         "more than the memory budget (--max-memory 479999)");
        EXPECT_LT(outcome.largest, std::size_t(needs));
        outcome = ReadWatched(codec, path, needs);
        EXPECT_TRUE(outcome.ok) << outcome.failure.message;
    }
}

}  // namespace
}  // namespace minihost
