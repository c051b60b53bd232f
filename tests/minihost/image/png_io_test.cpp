#include "minihost/image/png_io.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include <functional>
#include <stdexcept>

#include "minihost/image/png_codec.h"
#include "minihost/image/png_deflate.h"
#include "minihost/image/straight_alpha.h"
#include "minihost/image/test_chart.h"
#include "png_test_support.h"
#include "tests/minihost/image/png_chunks.h"

namespace {

using minihost::Failure;
using minihost::Image;

// The file's straight RGBA as this build's codec reads it.
bool ReadRaw(const std::string &path, Image *raw, Failure *failure)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
#ifdef _WIN32
    const bool ok = minihost::zlib_codec::ReadRgba(file, path, raw, failure);
#else
    const bool ok = minihost::libpng_codec::ReadRgba(file, path, raw, failure);
#endif
    std::fclose(file);
    return ok;
}

using minihost::PngInfo;
using minihost::ReadPng;
using minihost::ReadPngInfo;
using minihost::WritePng;

TEST(PngRead, EveryColourTypeDepthAndInterlaceGivesTheFormulaPixels)
{
    for (const PngFixture &f : PngFixtures()) {
        SCOPED_TRACE(f.name);
        Image image;
        Failure failure;
        ASSERT_TRUE(ReadPng(FixturePath(f.name), &image, &failure)) << failure.message;
        ExpectFixturePixels(image, f);
        EXPECT_EQ(image.buffer().row_bytes, image.width() * (f.depth == 16 ? 8 : 4));
        EXPECT_EQ(image.buffer().data, image.bytes().data());

        PngInfo info;
        ASSERT_TRUE(ReadPngInfo(FixturePath(f.name), &info, &failure)) << failure.message;
        EXPECT_EQ(info.width, int32_t(kFixtureWidth));
        EXPECT_EQ(info.height, int32_t(kFixtureHeight));
        EXPECT_EQ(info.bit_depth, f.bit_depth);
        EXPECT_EQ(info.depth, f.depth);
    }
}

TEST(PngWrite, RoundTripKeepsPremultipliedPixelsAtBothDepths)
{
    ScratchDir dir;
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        for (const Image &original :
             {RandomPremultiplied(64, 64, depth, 7), minihost::TestChart(101, 67, depth)}) {
            const std::string path = dir.File("round.png");
            Failure failure;
            ASSERT_TRUE(WritePng(path, original, &failure)) << failure.message;
            Image back;
            ASSERT_TRUE(ReadPng(path, &back, &failure)) << failure.message;
            EXPECT_EQ(back.depth(), depth);
            EXPECT_EQ(back.width(), original.width());
            EXPECT_TRUE(back.bytes() == original.bytes());
            PngInfo info;
            ASSERT_TRUE(ReadPngInfo(path, &info, &failure));
            EXPECT_EQ(info.bit_depth, depth);
        }
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"round.png"});
}

// An opaque image is stored as RGB, and reads back as the same pixels; one
// pixel short of opaque, even in the low byte of a 16-bit alpha, keeps the
// alpha channel.
TEST(PngWrite, OpaqueImagesAreStoredWithoutAlpha)
{
    ScratchDir dir;
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        Image opaque = RandomPremultiplied(64, 48, depth, 3);
        for (int32_t y = 0; y < opaque.height(); ++y)
            for (int32_t x = 0; x < opaque.width(); ++x) {
                if (depth == 16)
                    opaque.row16(y)[x].alpha = 65535;
                else
                    opaque.row8(y)[x].alpha = 255;
            }
        Image almost = opaque;
        if (depth == 16)
            almost.row16(47)[63] = {65534, 0, 0, 0};
        else
            almost.row8(47)[63] = {254, 0, 0, 0};
        for (const auto &[image, colour_type] : {std::pair{&opaque, 2}, std::pair{&almost, 6}}) {
            const std::string path = dir.File("opaque.png");
            Failure failure;
            ASSERT_TRUE(WritePng(path, *image, &failure)) << failure.message;
            EXPECT_EQ(FileBytes(path).at(25), colour_type);
            Image back;
            ASSERT_TRUE(ReadPng(path, &back, &failure)) << failure.message;
            EXPECT_TRUE(back.bytes() == image->bytes());
        }
    }
}

TEST(PngWrite, StoresStraightAlphaRoundedHalfUp)
{
    ScratchDir dir;
    Failure failure;
    // 64 over alpha 128 is 127.5 straight, 16384 over 32768 is 32767.5:
    // halves go up; colour above its alpha is clipped to full.
    Image eight(4, 1, 8);
    eight.row8(0)[0] = Pixel8{128, 64, 0, 128};
    eight.row8(0)[1] = Pixel8{0, 0, 0, 0};
    eight.row8(0)[2] = Pixel8{255, 10, 20, 30};
    eight.row8(0)[3] = Pixel8{3, 1, 2, 9};
    ASSERT_TRUE(WritePng(dir.File("8.png"), eight, &failure)) << failure.message;
    Image raw;
    ASSERT_TRUE(ReadRaw(dir.File("8.png"), &raw, &failure)) << failure.message;
    EXPECT_EQ(raw.bytes(), (std::vector<uint8_t>{128, 0, 255, 128, 0, 0, 0, 0, 10, 20, 30, 255, 85,
                                                 170, 255, 3}));

    Image deep(1, 1, 16);
    deep.row16(0)[0] = Pixel16{32768, 16384, 1, 32768};
    ASSERT_TRUE(WritePng(dir.File("16.png"), deep, &failure)) << failure.message;
    ASSERT_TRUE(ReadRaw(dir.File("16.png"), &raw, &failure)) << failure.message;
    // 1 * 65535 / 32768 = 1.99997: 2.
    EXPECT_EQ(raw.bytes(), (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0x80, 0x00}));
}

// The writer's quick row filter chooses the type and writes the residuals
// the plain one does, byte for byte: widths around the 16-byte blocks, every
// pixel size of the files, rows smooth, noisy, flat and at the extremes.
TEST(PngWrite, QuickFilterGivesThePlainFiltersBytes)
{
    std::mt19937 random(11);
    int checked = 0;
    for (const std::size_t bpp : {3u, 4u, 6u, 8u}) {
        for (const std::size_t pixels : {1u, 2u, 3u, 5u, 6u, 11u, 17u, 64u, 333u, 1001u}) {
            const std::size_t row_bytes = pixels * bpp;
            for (int kind = 0; kind < 5; ++kind) {
                std::vector<uint8_t> up(row_bytes), cur(row_bytes);
                for (std::size_t i = 0; i < row_bytes; ++i) {
                    const auto smooth = uint8_t(i / bpp * 3 + i % bpp * 40);
                    const auto noise = uint8_t(random());
                    switch (kind) {
                    case 0:
                        up[i] = smooth;
                        cur[i] = uint8_t(smooth + 2);
                        break;
                    case 1:
                        up[i] = noise;
                        cur[i] = uint8_t(random());
                        break;
                    case 2:
                        up[i] = 0;
                        cur[i] = 0;
                        break;
                    case 3:
                        up[i] = (i & 1) ? 255 : 0;
                        cur[i] = (i & 2) ? 0 : 255;
                        break;
                    default:
                        up[i] = uint8_t(smooth + noise % 5);
                        cur[i] = uint8_t(smooth - noise % 3);
                        break;
                    }
                }
                std::vector<uint8_t> quick(row_bytes + 1), plain(row_bytes + 1);
                minihost::png_files::FilterRow(cur.data(), up.data(), row_bytes, bpp, quick.data());
                minihost::png_files::FilterRowPlain(cur.data(), up.data(), row_bytes, bpp,
                                                    plain.data());
                ASSERT_EQ(quick, plain)
                    << bpp << " bytes a pixel, " << pixels << " pixels, rows of kind " << kind;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 200);
}

// Premultiplied pixels to the straight RGBA the file stores: every alpha
// with every colour value, between runs of opaque pixels of every length and
// place (the quick path takes four opaque pixels at a time), each pixel as
// the per-channel rule gives it.
TEST(PngWrite, StraightAlphaOfEveryPixelValue)
{
    std::vector<Pixel8> pixels;
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t c = 0; c < 256; ++c) {
            pixels.push_back({uint8_t(a), uint8_t(c), uint8_t(255 - c), uint8_t(c ^ 0x5a)});
            // opaque runs of 0 to 6 pixels now and then
            for (uint32_t k = 0; k < (a * 7 + c) % 23 % 7; ++k)
                pixels.push_back({255, uint8_t(c + k), uint8_t(k), uint8_t(a)});
        }
    const int32_t width = 253;  // rows start at every place of a block of four
    const int32_t height = int32_t((pixels.size() + width - 1) / width);
    pixels.resize(std::size_t(width) * std::size_t(height), Pixel8{255, 1, 2, 3});
    minihost::Image image(width, height, 8);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(image.row8(y), pixels.data() + std::size_t(y) * width,
                    std::size_t(width) * sizeof(Pixel8));
    std::vector<uint8_t> rgba(pixels.size() * 4);
    minihost::UnpremultiplyToStraightRgba(image, rgba.data());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const Pixel8 &p = pixels[i];
        const uint8_t expected[4] = {minihost::Unpremultiply8(p.red, p.alpha),
                                     minihost::Unpremultiply8(p.green, p.alpha),
                                     minihost::Unpremultiply8(p.blue, p.alpha), p.alpha};
        ASSERT_EQ(0, std::memcmp(rgba.data() + i * 4, expected, 4)) << "pixel " << i;
    }
}

// Straight RGBA as a file holds it to premultiplied pixels: every alpha with
// every colour value, between runs of opaque pixels of every length and
// place (the quick path takes four opaque pixels at a time), each pixel as
// the per-channel rule gives it.
TEST(PngRead, PremultipliedOfEveryPixelValue)
{
    std::vector<std::array<uint8_t, 4>> straight;  // R, G, B, A
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t c = 0; c < 256; ++c) {
            straight.push_back({uint8_t(c), uint8_t(255 - c), uint8_t(c ^ 0x5a), uint8_t(a)});
            for (uint32_t k = 0; k < (a * 7 + c) % 23 % 7; ++k)
                straight.push_back({uint8_t(c + k), uint8_t(k), uint8_t(a), 255});
        }
    const int32_t width = 253;
    const int32_t height = int32_t((straight.size() + width - 1) / width);
    straight.resize(std::size_t(width) * std::size_t(height), {1, 2, 3, 255});
    Image image(width, height, 8);
    ASSERT_EQ(image.bytes().size(), straight.size() * 4);  // rows packed, as a codec writes them
    std::memcpy(image.buffer().data, straight.data(), straight.size() * 4);
    minihost::PremultiplyStraightRgba(&image);
    for (std::size_t i = 0; i < straight.size(); ++i) {
        const auto &q = straight[i];
        const Pixel8 p = image.row8(int32_t(i / width))[i % width];
        const Pixel8 expected{q[3], minihost::Premultiply8(q[0], q[3]),
                              minihost::Premultiply8(q[1], q[3]),
                              minihost::Premultiply8(q[2], q[3])};
        ASSERT_EQ(0, std::memcmp(&p, &expected, sizeof p)) << "pixel " << i;
    }
}

// Rows made strip by strip (each strip makes again the rows its window
// reaches back into, and the one above them) give the stream of the whole
// image held at once, byte for byte: strips of one row and of many, rows
// shorter and longer than the 32 KiB window, heights that end a strip
// exactly or one row past it, every pixel size, stored and deflated levels,
// one thread and several. Each range asked for lies inside the image.
TEST(PngWrite, RowsMadeAsTheyAreDeflatedGiveTheSameStream)
{
    struct Case {
        std::size_t row_bytes;
        int32_t height;
    };
    // 1 MiB strips: rows of 4001 bytes make strips of 262 rows; of 40000
    // bytes (past the window), 26; past 1 MiB, one row each.
    const Case cases[] = {{4000, 1},   {4000, 262}, {4000, 263},         {4000, 525},
                          {40000, 27}, {40000, 53}, {(1 << 20) + 96, 2}, {24, 5}};
    int checked = 0;
    for (const Case &c : cases) {
        for (const std::size_t bpp : {3u, 4u, 6u, 8u}) {
            const std::size_t row_bytes = c.row_bytes / bpp * bpp;
            std::vector<uint8_t> rgba(row_bytes * std::size_t(c.height));
            uint32_t x = uint32_t(row_bytes * 31 + bpp);
            for (std::size_t i = 0; i < rgba.size(); ++i) {
                x = x * 1103515245u + 12345u;
                rgba[i] = uint8_t(i % 5 == 0 ? x >> 24 : i / row_bytes * 3 + i % 61);
            }
            std::atomic<bool> inside{true};
            const minihost::png_files::RowSource rows = [&](int32_t first, int32_t count,
                                                            uint8_t *out) {
                if (first < 0 || count <= 0 || first + count > c.height) {
                    inside = false;
                    return;
                }
                std::memcpy(out, rgba.data() + std::size_t(first) * row_bytes,
                            std::size_t(count) * row_bytes);
            };
            // Level 6 on the smaller images only: it is the slow one.
            for (const int level : {0, 1, 6}) {
                if (level == 6 && rgba.size() > (std::size_t{1} << 20))
                    continue;
                for (const unsigned threads : {1u, 4u}) {
                    SCOPED_TRACE(testing::Message() << row_bytes << " x " << c.height << ", " << bpp
                                                    << " bytes a pixel, level " << level << ", "
                                                    << threads << " threads");
                    const minihost::png_files::PngWriteOptions options{level, threads};
                    std::vector<uint8_t> whole, made;
                    Failure failure;
                    ASSERT_TRUE(minihost::png_files::DeflateImageData(
                        rgba.data(), row_bytes, c.height, bpp, options, &whole, &failure))
                        << failure.message;
                    ASSERT_TRUE(minihost::png_files::DeflateImageData(
                        rows, row_bytes, c.height, bpp, options, &made, &failure))
                        << failure.message;
                    ASSERT_TRUE(inside);
                    ASSERT_TRUE(whole == made);
                    ++checked;
                }
            }
        }
    }
    EXPECT_GE(checked, 8 * 4 * 2 * 2);
}

TEST(PngRead, BadFilesGiveOneLineErrors)
{
    ScratchDir dir;
    const std::vector<uint8_t> good = FileBytes(FixturePath("rgba8"));
    ASSERT_GT(good.size(), 100u);
    for (const BadFile &bad : BadFiles()) {
        SCOPED_TRACE(bad.name);
        const std::string path = dir.File("bad.png");
        PutBytes(path, bad.make(good));
        Image image;
        Failure failure;
        EXPECT_FALSE(ReadPng(path, &image, &failure));
        EXPECT_NE(failure.message.find(bad.message), std::string::npos) << failure.message;
        EXPECT_EQ(failure.message.find('\n'), std::string::npos) << failure.message;
        EXPECT_EQ(failure.message.rfind(path, 0), 0u) << failure.message;
        EXPECT_TRUE(image.empty());
    }
}

TEST(PngRead, MissingFileAndFolderAreRefused)
{
    ScratchDir dir;
    for (const std::string &path : {dir.File("missing.png"), dir.File("")}) {
        Image image;
        PngInfo info;
        Failure failure, info_failure;
        EXPECT_FALSE(ReadPng(path, &image, &failure));
        EXPECT_FALSE(ReadPngInfo(path, &info, &info_failure));
        EXPECT_NE(failure.message.find("cannot"), std::string::npos) << failure.message;
        EXPECT_EQ(failure.message, info_failure.message);
        EXPECT_EQ(failure.kind, minihost::FailureKind::Input);
    }
}

TEST(PngRead, HeaderIsReadWithoutTheImageData)
{
    // A header that promises a huge image, followed by nothing: the size is
    // known without any decoding, and decoding it fails cleanly.
    ScratchDir dir;
    std::vector<uint8_t> bytes = FileBytes(FixturePath("rgba8"));
    bytes.resize(33);
    bytes[16] = 0x00, bytes[17] = 0x01, bytes[18] = 0x86, bytes[19] = 0xA0;  // 100000
    bytes[20] = 0x00, bytes[21] = 0x01, bytes[22] = 0x86, bytes[23] = 0xA0;
    // IHDR CRC over the new fields, as a writer would store it.
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 12; i < 29; ++i) {
        crc ^= bytes[std::size_t(i)];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        bytes[29 + std::size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    const std::string path = dir.File("huge.png");
    PutBytes(path, bytes);
    PngInfo info;
    Failure failure;
    ASSERT_TRUE(ReadPngInfo(path, &info, &failure)) << failure.message;
    EXPECT_EQ(info.width, 100000);
    EXPECT_EQ(info.height, 100000);
    Image image;
    EXPECT_FALSE(ReadPng(path, &image, &failure));
    EXPECT_NE(failure.message.find(path), std::string::npos);
}

TEST(PngWrite, FailuresLeaveNoFileBehind)
{
    ScratchDir dir;
    const Image image = minihost::TestChart(16, 16, 8);
    Failure failure;
    EXPECT_FALSE(WritePng(dir.File("no/such/folder/out.png"), image, &failure));
    EXPECT_NE(failure.message.find("cannot write"), std::string::npos) << failure.message;

    std::filesystem::create_directory(dir.File("folder"));
    EXPECT_FALSE(WritePng(dir.File("folder"), image, &failure));
    EXPECT_NE(failure.message.find("folder"), std::string::npos) << failure.message;

    EXPECT_FALSE(WritePng(dir.File("empty.png"), Image(), &failure));
    EXPECT_EQ(failure.message.find('\n'), std::string::npos);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"folder"});
}

TEST(PngWrite, ReplacesAnExistingFileWhole)
{
    ScratchDir dir;
    const std::string path = dir.File("out.png");
    PutBytes(path, std::vector<uint8_t>(100000, 'x'));
    Failure failure;
    const Image image = minihost::TestChart(20, 10, 16);
    ASSERT_TRUE(WritePng(path, image, &failure)) << failure.message;
    Image back;
    ASSERT_TRUE(ReadPng(path, &back, &failure)) << failure.message;
    EXPECT_TRUE(back.bytes() == image.bytes());
    EXPECT_EQ(dir.Entries().size(), 1u);
}

std::string FileText(const std::string &path)
{
    const std::vector<uint8_t> bytes = FileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

PngFixture FixtureNamed(const std::string &name)
{
    for (const PngFixture &f : PngFixtures())
        if (f.name == name)
            return f;
    throw std::invalid_argument("no fixture " + name);
}

// The effect changes no colour: whatever the input says about its colours
// reaches the output as it stood, at either depth. sBIT is the one chunk
// whose form follows the file: red, green, blue and alpha for an RGBA
// output, the first three for an opaque one (stored as RGB), and no channel
// has more significant bits than the output's depth.
TEST(PngColour, ChunksTravelToTheOutputUnchanged)
{
    struct Row {
        const char *file;
        const char *pixels;  // the fixture whose pixels it holds
        int depth;           // written at
        std::string sbit;    // expected, empty for none
    };
    const Row rows[] = {
        {"colour_rgba8", "rgba8", 8, {5, 6, 5, 7}},
        {"colour_rgba8", "rgba8", 16, {5, 6, 5, 7}},  // still true of the widened image
        {"colour_gray8", "gray8", 8, {6, 6, 6, 8}},
        {"colour_rgb16", "rgb16", 16, {12, 10, 12, 16}},
        {"colour_rgb16", "rgb16", 8, {8, 8, 8, 8}},
        {"rgba8", "rgba8", 8, ""},
    };
    ScratchDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.file) + " at " + std::to_string(row.depth));
        Image image;
        Failure failure;
        ASSERT_TRUE(ReadPng(FixturePath(row.file), &image, &failure)) << failure.message;
        ExpectFixturePixels(image, FixtureNamed(row.pixels));
        const std::string out = dir.File("out.png");
        ASSERT_TRUE(WritePng(out, minihost::ConvertDepth(image, row.depth), &failure))
            << failure.message;

        auto in_chunks = PngChunks(FileText(FixturePath(row.file)));
        auto out_chunks = PngChunks(FileText(out));
        for (const char *type : {"gAMA", "cHRM", "sRGB", "iCCP"})
            EXPECT_EQ(out_chunks[type], in_chunks[type]) << type;
        ASSERT_EQ(out_chunks["IHDR"].size(), 1u);
        const bool rgb = out_chunks["IHDR"][0][9] == 2;
        EXPECT_EQ(rgb, std::string(row.pixels) != "rgba8");  // opaque: RGB
        const std::string sbit = rgb ? row.sbit.substr(0, 3) : row.sbit;
        EXPECT_EQ(out_chunks["sBIT"],
                  sbit.empty() ? std::vector<std::string>{} : std::vector<std::string>{sbit});
        Image back;
        ASSERT_TRUE(ReadPng(out, &back, &failure)) << failure.message;
        EXPECT_EQ(back.depth(), row.depth);
    }
}

// A profile is carried up to the bound; one past it is dropped unread and
// the image still reads, with its other colour chunks.
TEST(PngColour, ProfilePastTheBoundIsDropped)
{
    ScratchDir dir;
    const std::string plain = FileText(FixturePath("rgba8"));
    const std::string gama = PngChunk("gAMA", {0, 0, char(0xB1), char(0x8F)});
    for (const uint32_t size :
         {minihost::png_files::kMaxColorChunkBytes, minihost::png_files::kMaxColorChunkBytes + 1}) {
        SCOPED_TRACE(size);
        std::string profile("big\0\0", 5);
        profile.resize(size, 'x');
        const std::string in = dir.File("in.png");
        PutBytes(in, [&] {
            const std::string file = WithChunksAfterHeader(plain, PngChunk("iCCP", profile) + gama);
            return std::vector<uint8_t>(file.begin(), file.end());
        }());
        Image image;
        Failure failure;
        ASSERT_TRUE(ReadPng(in, &image, &failure)) << failure.message;
        ExpectFixturePixels(image, FixtureNamed("rgba8"));
        const std::string out = dir.File("out.png");
        ASSERT_TRUE(WritePng(out, image, &failure)) << failure.message;
        auto chunks = PngChunks(FileText(out));
        EXPECT_EQ(chunks["gAMA"], std::vector<std::string>{gama.substr(8, 4)});
        EXPECT_EQ(chunks["iCCP"].size(),
                  size <= minihost::png_files::kMaxColorChunkBytes ? 1u : 0u);
        if (!chunks["iCCP"].empty()) {
            EXPECT_TRUE(chunks["iCCP"][0] == profile);
        }
    }
}

}  // namespace
