// Our zlib codec (the Windows build's) held against libpng, file by file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "minihost/image/colour.h"
#include "minihost/image/png_codec.h"
#include "minihost/image/test_chart.h"
#include "png_test_support.h"
#include "tests/minihost/image/png_chunks.h"

namespace {

using minihost::Failure;
using minihost::Image;

// Lets unique_ptr own a C file, so the early return of a failed ASSERT still closes it. unique_ptr
// skips the deleter for a null pointer, so fclose is not handed one.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

using Codec = bool (*)(std::FILE *, const std::string &, Image *, Failure *);

// Runs one reader on a file opened just for it. If the file cannot be opened the result is false
// and failure is left as it was, so an empty message in a test report points at the path rather
// than the codec.
bool Decode(Codec codec, const std::string &path, Image *raw, Failure *failure)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    return codec(file.get(), path, raw, failure);
}

using WriteCodec = bool (*)(std::FILE *, int32_t, int32_t, int, int, const std::vector<uint8_t> &,
                            const minihost::png_files::PngWriteOptions &,
                            const minihost::ColorInfo *, int32_t, int32_t, Failure *);

// Runs one writer on a freshly truncated file. The file is closed, and so flushed, when this
// returns; the tests rely on that when they read the same path straight afterwards. A writer that
// refuses still leaves the file that fopen made.
bool Encode(WriteCodec codec, const std::string &path, const Image &raw, Failure *failure,
            const minihost::png_files::PngWriteOptions &options = {})
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    // Colour chunks and offset come from the image itself, so a test sets them on raw before the
    // call. The 4 stays the same at both depths.
    return codec(file.get(), raw.width(), raw.height(), raw.depth(), 4, raw.bytes(), options,
                 raw.color_info().get(), raw.offset_x(), raw.offset_y(), failure);
}

void ExpectSameRaw(const Image &a, const Image &b)
{
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    EXPECT_EQ(a.depth(), b.depth());
    // Comparing inside EXPECT_TRUE keeps a mismatch to one line; EXPECT_EQ would print from the
    // two pixel buffers.
    EXPECT_TRUE(a.bytes() == b.bytes());
}

// libpng serves as the reference: both codecs read the same fixture file, and their straight
// pixels must agree in size, depth and bytes before any premultiplying takes place.
TEST(PngZlibCodec, DecodesEveryFixtureAsLibpngDoes)
{
    for (const PngFixture &f : PngFixtures()) {
        SCOPED_TRACE(f.name);
        Image ours, theirs;
        Failure failure;
        ASSERT_TRUE(Decode(minihost::zlib_codec::ReadRgba, FixturePath(f.name), &ours, &failure))
            << failure.message;
        ASSERT_TRUE(
            Decode(minihost::libpng_codec::ReadRgba, FixturePath(f.name), &theirs, &failure))
            << failure.message;
        ExpectSameRaw(ours, theirs);
    }
}

// Each writer is paired with the other codec's reader. A mistake that one codec made alike in
// writing and reading would cancel out in a round trip of its own, but shows here.
TEST(PngZlibCodec, WritesWhatLibpngReadsAndReadsWhatLibpngWrites)
{
    ScratchDir dir;
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        // Raw straight RGBA: any bytes are valid.
        Image raw = minihost::TestChart(97, 41, depth);
        std::mt19937 rng(static_cast<uint32_t>(depth));
        auto *bytes = static_cast<uint8_t *>(raw.buffer().data);
        // Random places may repeat, so a third as many draws as bytes changes at most a third of
        // them. Alpha bytes are hit too, and colour may end up above alpha, which straight pixels
        // allow. The seed is the depth, so a failure repeats.
        for (std::size_t i = 0; i < raw.bytes().size() / 3; ++i)
            bytes[rng() % raw.bytes().size()] = uint8_t(rng());

        Failure failure;
        Image back;
        ASSERT_TRUE(Encode(minihost::zlib_codec::WriteRgba, dir.File("ours.png"), raw, &failure))
            << failure.message;
        ASSERT_TRUE(Decode(minihost::libpng_codec::ReadRgba, dir.File("ours.png"), &back, &failure))
            << failure.message;
        ExpectSameRaw(back, raw);

        ASSERT_TRUE(
            Encode(minihost::libpng_codec::WriteRgba, dir.File("theirs.png"), raw, &failure))
            << failure.message;
        ASSERT_TRUE(Decode(minihost::zlib_codec::ReadRgba, dir.File("theirs.png"), &back, &failure))
            << failure.message;
        ExpectSameRaw(back, raw);
    }
}

// The image data deflated in strips on several threads is one valid zlib
// stream (libpng checks its Adler-32) whatever the level and the thread
// count, and the same file from both writers.
TEST(PngZlibCodec, StripsJoinIntoOneStreamWhateverTheLevel)
{
    ScratchDir dir;
    for (int depth : {8, 16}) {
        // Over 1 MiB of filtered rows: several strips, the last one short.
        Image raw = minihost::TestChart(611, depth == 16 ? 257 : 523, depth);
        std::mt19937 rng(static_cast<uint32_t>(depth) + 1);
        auto *bytes = static_cast<uint8_t *>(raw.buffer().data);
        for (std::size_t i = 0; i < raw.bytes().size() / 50; ++i)
            bytes[rng() % raw.bytes().size()] = uint8_t(rng());
        for (int level : {0, 1, minihost::png_files::kDefaultPngLevel, 9}) {
            for (unsigned threads : {1u, 3u}) {
                // One thread runs at the default level alone, while three threads run at each
                // level of the list; this saves time on the slower pairs.
                if (threads == 1 && level != minihost::png_files::kDefaultPngLevel)
                    continue;
                SCOPED_TRACE(::testing::Message()
                             << depth << "-bit, level " << level << ", " << threads << " threads");
                const minihost::png_files::PngWriteOptions options{level, threads};
                Failure failure;
                Image back;
                ASSERT_TRUE(Encode(minihost::zlib_codec::WriteRgba, dir.File("ours.png"), raw,
                                   &failure, options))
                    << failure.message;
                ASSERT_TRUE(
                    Decode(minihost::libpng_codec::ReadRgba, dir.File("ours.png"), &back, &failure))
                    << failure.message;
                ExpectSameRaw(back, raw);
                ASSERT_TRUE(Encode(minihost::libpng_codec::WriteRgba, dir.File("theirs.png"), raw,
                                   &failure, options))
                    << failure.message;
                ASSERT_TRUE(
                    Decode(minihost::zlib_codec::ReadRgba, dir.File("theirs.png"), &back, &failure))
                    << failure.message;
                ExpectSameRaw(back, raw);
                // Stricter than the pixel checks above: chunk order, chunk sizes and the deflated
                // bytes must match too, so a change to how one writer lays out its file has to be
                // made in the other.
                EXPECT_EQ(FileBytes(dir.File("ours.png")), FileBytes(dir.File("theirs.png")));
            }
        }
    }
    Failure failure;
    // The options are level 10 and one thread. Levels end at 9, and the refusal is compared as a
    // whole sentence, so rewording it in the codec means changing it here.
    EXPECT_FALSE(Encode(minihost::zlib_codec::WriteRgba, dir.File("bad.png"),
                        minihost::TestChart(8, 8, 8), &failure, {10, 1}));
    EXPECT_EQ(failure.message, "compression level 10 is not 0 to 9");
}

TEST(PngZlibCodec, RefusesBadFilesWithOneLine)
{
    ScratchDir dir;
    // An interlaced fixture. The damage in BadFiles goes by fixed offsets from the start and the
    // end, so it fits any PNG that has IHDR first and its last IDAT right before IEND.
    const std::vector<uint8_t> good = FileBytes(FixturePath("rgba8_i"));
    for (const BadFile &bad : BadFiles()) {
        SCOPED_TRACE(bad.name);
        PutBytes(dir.File("bad.png"), bad.make(good));
        Image raw;
        Failure failure;
        EXPECT_FALSE(Decode(minihost::zlib_codec::ReadRgba, dir.File("bad.png"), &raw, &failure));
        // Where the table expects "not a PNG file" the search is for an empty string, which is
        // found in any message. The codec may word that case its own way; the two checks below
        // still demand a message, on one line.
        EXPECT_NE(
            failure.message.find(std::string(bad.message) == "not a PNG file" ? "" : bad.message),
            std::string::npos)
            << failure.message;
        EXPECT_FALSE(failure.message.empty());
        EXPECT_EQ(failure.message.find('\n'), std::string::npos);
    }
}

// Damaged image data under a valid CRC gets past the chunk checks into the
// inflater and the unfilter: the codec must refuse or decode, never crash,
// and where both decode, agree with libpng.
TEST(PngZlibCodec, SurvivesDamagedImageDataAsLibpngDoes)
{
    ScratchDir dir;
    // A fixed seed gives the same 600 damaged files, 150 from each fixture, on every run, so a
    // failure can be repeated.
    std::mt19937 rng(1234);
    int both_decoded = 0;
    for (const char *name : {"rgba16", "pal4_i", "gray2_i", "rgb8"}) {
        const std::vector<uint8_t> good = FileBytes(FixturePath(name));
        // The first IDAT chunk: after the signature, IHDR and any PLTE/tRNS.
        std::size_t at = 8;
        // Steps from chunk to chunk by the big-endian length plus 12 bytes for length, type and
        // CRC. From 8, the 13 data bytes of IHDR lead to 8 + 12 + 13 = 33. The size test comes
        // first so that the type is not read past the end.
        while (at + 8 <= good.size() && std::memcmp(&good[at + 4], "IDAT", 4) != 0)
            at += 12 + (std::size_t(good[at]) << 24 | std::size_t(good[at + 1]) << 16 |
                        std::size_t(good[at + 2]) << 8 | good[at + 3]);
        // Stops the test when the walk ran off the end without meeting an IDAT; the offsets below
        // would mean nothing.
        ASSERT_LT(at + 8, good.size());
        // The two low length bytes are enough for a chunk under 65536 bytes. A fixture named above
        // must keep its first IDAT below that, and not empty, since the length is also a divisor
        // below.
        const std::size_t length = std::size_t(good[at + 2]) << 8 | good[at + 3];
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> bytes = good;
            // Flips one, two or three single bits, by the round. Two flips can hit the same bit
            // and undo each other, so a round may leave the data whole.
            for (int k = 0; k < 1 + round % 3; ++k)
                bytes[at + 8 + rng() % length] ^= uint8_t(1u << (rng() % 8));
            uint32_t crc = 0xFFFFFFFFu;
            // A chunk's CRC covers its type and data but not its length, hence the start at at +
            // 4. It is made again after the flips; with the old one the reader would stop at the
            // chunk check and never reach the inflater.
            for (std::size_t i = at + 4; i < at + 8 + length; ++i) {
                crc ^= bytes[i];
                for (int b = 0; b < 8; ++b)
                    crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
            crc ^= 0xFFFFFFFFu;
            for (int i = 0; i < 4; ++i)
                bytes[at + 8 + length + std::size_t(i)] = uint8_t(crc >> (24 - 8 * i));
            PutBytes(dir.File("d.png"), bytes);
            Image ours, theirs;
            Failure e1, e2;
            const bool ok1 = Decode(minihost::zlib_codec::ReadRgba, dir.File("d.png"), &ours, &e1);
            const bool ok2 =
                Decode(minihost::libpng_codec::ReadRgba, dir.File("d.png"), &theirs, &e2);
            // The CRC is right, so a refusal has to come from the data itself and must say so. One
            // codec refusing what the other takes is allowed; pixels are compared when both
            // decode.
            if (!ok1) {
                EXPECT_NE(e1.message.find("corrupt"), std::string::npos) << e1.message;
            }
            if (ok1 && ok2) {
                ++both_decoded;
                ExpectSameRaw(ours, theirs);
            }
        }
    }
    // Without this the test would pass even if no round had reached the comparison above.
    EXPECT_GT(both_decoded, 0);
}

}  // namespace

namespace {

// Builds a whole chunk: length, type, data, CRC. The type must have four characters. The buffer is
// cut back to 8 + data bytes before the CRC loop, so that the loop ends with the data, and the
// four CRC bytes are then appended.
std::vector<uint8_t> Chunk(const char *type, std::vector<uint8_t> data, bool good_crc = true)
{
    std::vector<uint8_t> out(12 + data.size());
    for (int i = 0; i < 4; ++i) {
        out[std::size_t(i)] = uint8_t(data.size() >> (24 - 8 * i));
        out[4 + std::size_t(i)] = uint8_t(type[i]);
    }
    std::copy(data.begin(), data.end(), out.begin() + 8);
    out.resize(8 + data.size());
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 4; i < out.size(); ++i) {
        crc ^= out[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The bad variant inverts all bits but the lowest, so the stored CRC is wrong in exactly one
    // bit.
    crc ^= good_crc ? 0xFFFFFFFFu : 0xFFFFFFFEu;
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(crc >> (24 - 8 * i)));
    return out;
}

// Chunks around the image data that the codecs take alike: extra ones are
// skipped, damaged ancillary ones dropped, unknown critical ones refused.
TEST(PngZlibCodec, TakesExtraChunksAsLibpngDoes)
{
    struct Row {
        const char *name;
        const char *fixture;
        std::vector<uint8_t> chunk;
        bool decodes;
        bool before_iend = false;  // else right after IHDR
    };
    // A capital first letter marks a chunk as critical: a reader may pass over an unknown
    // tEXt-like chunk, but not ABCD. The 2-byte palette is refused because entries take 3 bytes,
    // and pal4 cannot be read without a palette. The 2-byte tRNS merely gets dropped, as RGB needs
    // 6.
    const Row rows[] = {
        {"text", "rgb8", Chunk("tEXt", {'a', 0, 'b'}), true},
        {"text with a bad CRC", "rgba16", Chunk("tEXt", {'a', 0, 'b'}, false), true},
        {"suggested palette", "rgb8", Chunk("PLTE", {1, 2, 3, 4, 5, 6}), true},
        {"palette in grey", "gray8", Chunk("PLTE", {1, 2, 3}), true},
        {"tRNS of the wrong size", "rgb8", Chunk("tRNS", {0, 1}), true},
        {"tRNS in RGBA", "rgba8", Chunk("tRNS", {0, 1, 0, 1, 0, 1}), true},
        {"unknown critical", "rgb8", Chunk("ABCD", {1}), false},
        {"bad palette length", "pal4", Chunk("PLTE", {1, 2}), false},
        {"garbage after the image data", "rgba8", Chunk("IDAT", {0xde, 0xad, 0xbe, 0xef, 1, 2, 3}),
         true, true},
        {"text after the image data", "gray2_i", Chunk("tEXt", {'k', 0, 'v'}), true, true},
    };
    ScratchDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes = FileBytes(FixturePath(row.fixture));
        // The signature and IHDR take 8 + 25 = 33 bytes, and IEND the last 12. The added IDAT
        // therefore follows the image's own without a chunk between them, and reads as more of the
        // same data.
        const std::size_t at = row.before_iend ? bytes.size() - 12 : 33;
        std::vector<uint8_t> head(bytes.begin(), bytes.begin() + std::ptrdiff_t(at));
        head.reserve(bytes.size() + row.chunk.size());
        for (uint8_t b : row.chunk)
            head.push_back(b);
        for (std::size_t i = at; i < bytes.size(); ++i)
            head.push_back(bytes[i]);
        bytes.swap(head);
        PutBytes(dir.File("c.png"), bytes);
        Image ours, theirs;
        Failure e1, e2;
        const bool ok1 = Decode(minihost::zlib_codec::ReadRgba, dir.File("c.png"), &ours, &e1);
        const bool ok2 = Decode(minihost::libpng_codec::ReadRgba, dir.File("c.png"), &theirs, &e2);
        // Both results are held against the table and not just against each other, so two codecs
        // wrong in the same way still fail.
        EXPECT_EQ(ok1, row.decodes) << e1.message;
        EXPECT_EQ(ok2, row.decodes) << e2.message;
        if (ok1 && ok2)
            ExpectSameRaw(ours, theirs);
    }
}

}  // namespace

namespace {

// A device that refuses every write: both writers must notice and say why.
TEST(PngZlibCodec, WriteErrorsAreReported)
{
    // 256 * 256 pixels of 8 bytes are 512 KiB, and random bytes hardly compress. That is far more
    // than a stdio buffer usually holds, so writes reach the device while the codec is still
    // running and not just at fclose.
    Image raw(256, 256, 16);
    std::mt19937 rng(3);
    auto *bytes = static_cast<uint8_t *>(raw.buffer().data);
    for (std::size_t i = 0; i < raw.bytes().size(); ++i)
        bytes[i] = uint8_t(rng());
    for (WriteCodec codec : {WriteCodec(minihost::zlib_codec::WriteRgba),
                             WriteCodec(minihost::libpng_codec::WriteRgba)}) {
        // On Linux this device opens normally and fails each write as if the disk were full. Where
        // it does not exist the next check fails.
        std::unique_ptr<std::FILE, FileCloser> full(std::fopen("/dev/full", "wb"));
        ASSERT_TRUE(full);
        Failure failure;
        EXPECT_FALSE(codec(full.get(), raw.width(), raw.height(), 16, 4, raw.bytes(), {}, nullptr,
                           0, 0, &failure));
        EXPECT_FALSE(failure.message.empty());
    }
}

}  // namespace

namespace {

// Copies by range, so zero bytes survive; the string form gives the tests find and substr and is
// what PngChunks takes.
std::string Text(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// What a codec kept of the colour chunks, in a form that compares.
std::string Kept(const Image &raw)
{
    const minihost::ColorInfo *c = raw.color_info().get();
    // No colour information at all is told apart from information with empty fields, which prints
    // the chunk names with blanks between them.
    if (c == nullptr)
        return "none";
    // High half first: 0xb1 becomes "b1".
    const auto hex = [](const std::vector<uint8_t> &v) {
        std::string out;
        for (uint8_t b : v)
            out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
        return out;
    };
    // A new field of ColorInfo has to be added here, and to the expected strings below, before the
    // tests can notice it. pHYs is not printed, so a difference in it does not show.
    return "gAMA " + hex(c->gama) + " cHRM " + hex(c->chrm) + " sRGB " + hex(c->srgb) + " iCCP " +
           hex(c->iccp) + " sBIT " + hex(std::vector<uint8_t>(c->sbit.begin(), c->sbit.end())) +
           " cICP " + hex(c->cicp);
}

// Both codecs keep the same colour chunks: the first well-formed one of each
// kind before the image data; damaged, misshapen, repeated and late ones
// are dropped.
TEST(PngZlibCodec, KeepsColourChunksAsTheLibpngCodecDoes)
{
    // 0x0000B18F is 45455, a gamma of 0.45455 in the chunk's units of 1/100000.
    const std::string gama = PngChunk("gAMA", {0, 0, char(0xB1), char(0x8F)});
    std::string bad_crc = gama;
    // The last byte of a chunk belongs to its CRC, so the data stays good and the check fails.
    bad_crc.back() = char(bad_crc.back() ^ 1);
    struct Row {
        const char *name;
        const char *fixture;
        std::string chunks;
        std::string kept;
        bool before_iend = false;  // else right after IHDR
    };
    // sBIT is kept as four values, red, green, blue, alpha. Grey 11 with alpha 3 becomes 0b 0b 0b
    // 03; a palette's 5, 6, 5 gets alpha 8. Values of 0 or above the sample depth drop the chunk.
    // Strings with zero bytes inside need their explicit length, or they would end at the first
    // zero.
    const Row rows[] = {
        {"none", "rgba8", "", "none"},
        {"gamma", "rgba8", gama, "gAMA 0000b18f cHRM  sRGB  iCCP  sBIT 00000000 cICP "},
        {"a repeated gamma", "rgb8", gama + PngChunk("gAMA", {0, 0, 0, 1}),
         "gAMA 0000b18f cHRM  sRGB  iCCP  sBIT 00000000 cICP "},
        {"gamma of 3 bytes", "rgba8", PngChunk("gAMA", {0, 1, 2}), "none"},
        {"gamma with a bad CRC", "rgba8", bad_crc, "none"},
        {"gamma after the image data", "rgba8", gama, "none", true},
        {"sRGB of 2 bytes", "rgba8", PngChunk("sRGB", {0, 0}), "none"},
        {"sBIT of grey and alpha", "graya16", PngChunk("sBIT", {11, 3}),
         "gAMA  cHRM  sRGB  iCCP  sBIT 0b0b0b03 cICP "},
        {"sBIT of a palette", "pal2", PngChunk("sBIT", {5, 6, 5}),
         "gAMA  cHRM  sRGB  iCCP  sBIT 05060508 cICP "},
        {"sBIT past the depth", "rgb8", PngChunk("sBIT", {8, 9, 8}), "none"},
        {"sBIT of zero", "gray8", PngChunk("sBIT", {0}), "none"},
        {"sBIT of the wrong length", "rgba8", PngChunk("sBIT", {8, 8, 8}), "none"},
        {"profile", "gray4", PngChunk("iCCP", std::string("p\0\0\x78\x9c", 5)),
         "gAMA  cHRM  sRGB  iCCP 700000789c sBIT 00000000 cICP "},
        {"profile of an unknown method", "rgba8", PngChunk("iCCP", std::string("p\0\1\x78", 4)),
         "none"},
        {"profile without a name", "rgba8", PngChunk("iCCP", std::string("\0\0\x78\x9c", 4)),
         "none"},
        {"BT.2020 PQ", "rgba8", PngChunk("cICP", {9, 16, 0, 1}),
         "gAMA  cHRM  sRGB  iCCP  sBIT 00000000 cICP 09100001"},
        {"cICP of Y'CbCr", "rgba8", PngChunk("cICP", {1, 1, 1, 0}), "none"},
    };
    ScratchDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string plain = Text(FileBytes(FixturePath(row.fixture)));
        // Late chunks go in before the 12 bytes of IEND, after the image data; the others go in
        // behind the header.
        const std::string file = row.before_iend ? plain.substr(0, plain.size() - 12) + row.chunks +
                                                       plain.substr(plain.size() - 12)
                                                 : WithChunksAfterHeader(plain, row.chunks);
        PutBytes(dir.File("c.png"), std::vector<uint8_t>(file.begin(), file.end()));
        Image ours, theirs;
        Failure e1, e2;
        // Reading must succeed in each row: a bad colour chunk costs itself, not the image.
        ASSERT_TRUE(Decode(minihost::zlib_codec::ReadRgba, dir.File("c.png"), &ours, &e1))
            << e1.message;
        ASSERT_TRUE(Decode(minihost::libpng_codec::ReadRgba, dir.File("c.png"), &theirs, &e2))
            << e2.message;
        EXPECT_EQ(Kept(ours), row.kept);
        EXPECT_EQ(Kept(theirs), row.kept);
        ExpectSameRaw(ours, theirs);
    }
}

// Both writers say where an image lies in its layer in one oFFs chunk
// before the image data (x and y signed, big-endian, unit 0: pixels), and
// none at (0, 0); both readers take the pixels and leave the place.
TEST(PngZlibCodec, WritesTheOffsetAsTheLibpngCodecDoes)
{
    ScratchDir dir;
    // Negative places are two's complement: -40 is ff ff ff d8 and -300 is ff ff fe d4. With the
    // unit byte the data is 4 + 4 + 1 = 9 bytes.
    struct Row {
        int32_t x, y;
        std::string offs;  // the chunk's data; empty: no chunk
    } rows[] = {
        {-40, -7, std::string("\xff\xff\xff\xd8\xff\xff\xff\xf9\x00", 9)},
        {5, -300, std::string("\x00\x00\x00\x05\xff\xff\xfe\xd4\x00", 9)},
        {0, 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
        Image raw(3, 2, 8);
        auto *bytes = static_cast<uint8_t *>(raw.buffer().data);
        // The factor is odd, so the 24 bytes all differ modulo 256 and a swapped or shifted one
        // shows.
        for (std::size_t i = 0; i < raw.bytes().size(); ++i)
            bytes[i] = uint8_t(i * 37);
        raw.set_offset(row.x, row.y);
        Failure failure;
        for (WriteCodec codec : {WriteCodec(minihost::zlib_codec::WriteRgba),
                                 WriteCodec(minihost::libpng_codec::WriteRgba)}) {
            ASSERT_TRUE(Encode(codec, dir.File("o.png"), raw, &failure)) << failure.message;
            const std::string file = Text(FileBytes(dir.File("o.png")));
            auto chunks = PngChunks(file);
            // The whole list is compared, so a second oFFs would fail as well as a missing one.
            EXPECT_EQ(chunks["oFFs"], row.offs.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{row.offs});
            // At (0, 0) there is no chunk to find, and the npos that find returns would fail the
            // order check.
            if (!row.offs.empty()) {
                EXPECT_LT(file.find("oFFs"), file.find("IDAT"));
            }
            for (Codec read :
                 {Codec(minihost::zlib_codec::ReadRgba), Codec(minihost::libpng_codec::ReadRgba)}) {
                Image back;
                ASSERT_TRUE(Decode(read, dir.File("o.png"), &back, &failure)) << failure.message;
                ExpectSameRaw(back, raw);
                EXPECT_EQ(back.offset_x(), 0);
                EXPECT_EQ(back.offset_y(), 0);
            }
        }
    }
}

// Both writers put the colour chunks of a file in the same form, and each
// codec reads back what the other wrote.
TEST(PngZlibCodec, WritesColourChunksAsTheLibpngCodecDoes)
{
    ScratchDir dir;
    for (const char *fixture : {"colour_rgba8", "colour_gray8", "colour_rgb16"}) {
        SCOPED_TRACE(fixture);
        Image raw;
        Failure failure;
        ASSERT_TRUE(Decode(minihost::libpng_codec::ReadRgba, FixturePath(fixture), &raw, &failure))
            << failure.message;
        // Without colour chunks the comparisons below would hold trivially, empty against empty.
        ASSERT_TRUE(raw.color_info() != nullptr);
        ASSERT_TRUE(Encode(minihost::zlib_codec::WriteRgba, dir.File("ours.png"), raw, &failure))
            << failure.message;
        ASSERT_TRUE(
            Encode(minihost::libpng_codec::WriteRgba, dir.File("theirs.png"), raw, &failure))
            << failure.message;
        auto ours = PngChunks(Text(FileBytes(dir.File("ours.png"))));
        auto theirs = PngChunks(Text(FileBytes(dir.File("theirs.png"))));
        // Compares the data of each kind of chunk, not where it stands in the file.
        for (const char *type : kPngColourChunks)
            EXPECT_EQ(ours[type], theirs[type]) << type;
        Image back_ours, back_theirs;
        ASSERT_TRUE(
            Decode(minihost::libpng_codec::ReadRgba, dir.File("ours.png"), &back_ours, &failure))
            << failure.message;
        ASSERT_TRUE(
            Decode(minihost::zlib_codec::ReadRgba, dir.File("theirs.png"), &back_theirs, &failure))
            << failure.message;
        // What was read from the fixture is the yardstick for both crossings, so a chunk lost by
        // both writers is noticed too.
        EXPECT_EQ(Kept(back_ours), Kept(raw));
        EXPECT_EQ(Kept(back_theirs), Kept(raw));
    }
}

// A video's frames: both writers put its cICP, cHRM and pHYs in the same
// form before the image data, the oFFs after them, and both readers take
// the cICP back.
TEST(PngZlibCodec, WritesAVideosChunksAsTheLibpngCodecDoes)
{
    ScratchDir dir;
    Image raw(3, 2, 16);
    // The third and fourth values, 9 and false, come out in cICP as 0 and 1: the file holds RGB,
    // which has no YCbCr matrix, at full range.
    const minihost::Colour pq{9, 16, 9, false};
    raw.set_color_info(minihost::PngChunksFor(&pq, Ratio{2, 1}));
    raw.set_offset(-4, 0);
    Failure failure;
    ASSERT_TRUE(Encode(minihost::zlib_codec::WriteRgba, dir.File("ours.png"), raw, &failure))
        << failure.message;
    ASSERT_TRUE(Encode(minihost::libpng_codec::WriteRgba, dir.File("theirs.png"), raw, &failure))
        << failure.message;
    const std::string file = Text(FileBytes(dir.File("ours.png")));
    // The files match byte for byte, so the chunk checks below, made on one, hold for both.
    EXPECT_TRUE(file == Text(FileBytes(dir.File("theirs.png"))));
    auto chunks = PngChunks(file);
    EXPECT_EQ(chunks["cICP"], std::vector<std::string>{std::string("\x09\x10\x00\x01", 4)});
    // pHYs counts pixels per unit, across then down. Pixels twice as wide as high, 2:1, fit half
    // as many across: 1 and 2, with unit 0 for a bare ratio.
    EXPECT_EQ(chunks["pHYs"], std::vector<std::string>{std::string("\0\0\0\1\0\0\0\2\0", 9)});
    EXPECT_EQ(chunks["cHRM"].size(), 1u);
    EXPECT_EQ(chunks["gAMA"].size(), 0u);
    // Three links give the order cICP, pHYs, oFFs, IDAT. A missing oFFs would pass the second as
    // npos but fail the third.
    EXPECT_LT(file.find("cICP"), file.find("pHYs"));
    EXPECT_LT(file.find("pHYs"), file.find("oFFs"));
    EXPECT_LT(file.find("oFFs"), file.find("IDAT"));
    for (Codec read :
         {Codec(minihost::zlib_codec::ReadRgba), Codec(minihost::libpng_codec::ReadRgba)}) {
        Image back;
        ASSERT_TRUE(Decode(read, dir.File("theirs.png"), &back, &failure)) << failure.message;
        ASSERT_TRUE(back.color_info() != nullptr);
        EXPECT_EQ(back.color_info()->cicp, (std::vector<uint8_t>{9, 16, 0, 1}));
        EXPECT_TRUE(back.color_info()->phys.empty()) << "a file's pHYs is not the render's";
    }
}

}  // namespace
