// ffmpeg's scaler in this process gives the very bytes the ffmpeg program's
// `scale` filter gives, both ways a clip's frames go (Y'CbCr to our RGB as a
// video decodes, the clip's bytes to the encoder's Y'CbCr), for every pixel
// format, matrix and range a clip meets, at odd sizes too.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "minihost/jobs/video_scaler.h"
#include "minihost/platform/process.h"

namespace minihost {
namespace {

namespace fs = std::filesystem;

// Random samples of `bits` each, in the format's own words (one byte, or
// two little-endian), so that 10-bit planes hold 10-bit values.
std::vector<uint8_t> Samples(uint64_t bytes, int bits, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> data(bytes);
    if (bits <= 8) {
        for (uint8_t &b : data)
            b = static_cast<uint8_t>(random());
        return data;
    }
    const uint32_t top = (1u << bits) - 1u;
    for (uint64_t i = 0; i + 1 < bytes; i += 2) {
        const uint32_t v = static_cast<uint32_t>(random()) & top;
        data[i] = static_cast<uint8_t>(v & 0xFF);
        data[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return data;
}

// What the ffmpeg program makes of `raw` with the scale filter `filter`.
std::string Program(const ScalerSetup &setup, const std::string &filter,
                    const std::vector<uint8_t> &raw, const std::string &dir)
{
    const std::string in = dir + "/frame.raw";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char *>(raw.data()), std::streamsize(raw.size()));
    const std::string size = std::to_string(setup.width) + "x" + std::to_string(setup.height);
    std::string out;
    Failure failure;
    EXPECT_TRUE(RunForOutput({FindProgram("ffmpeg"),
                              "-hide_banner",
                              "-nostdin",
                              "-loglevel",
                              "error",
                              "-f",
                              "rawvideo",
                              "-pix_fmt",
                              setup.from,
                              "-video_size",
                              size,
                              "-i",
                              "file:" + in,
                              "-vf",
                              filter,
                              "-f",
                              "rawvideo",
                              "-pix_fmt",
                              setup.to,
                              "pipe:1"},
                             &out, &failure))
        << failure.message;
    return out;
}

std::string Here(const ScalerSetup &setup, const std::vector<uint8_t> &raw)
{
    Failure failure;
    const auto scaler = VideoScaler::Create(setup, FailureKind::Input, &failure);
    EXPECT_NE(scaler, nullptr) << failure.message;
    if (scaler == nullptr)
        return {};
    EXPECT_EQ(scaler->input_bytes(), raw.size());
    AlignedBytes in(raw.size());
    std::copy(raw.begin(), raw.end(), in.data());
    std::string out(scaler->output_bytes(), '\0');
    EXPECT_TRUE(scaler->Convert(in.data(), reinterpret_cast<uint8_t *>(out.data()), &failure))
        << failure.message;
    return out;
}

class VideoScalerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ScalesInProcess())
            GTEST_SKIP() << "this build leaves conversion to the ffmpeg program";
        if (FindProgram("ffmpeg").empty())
            GTEST_SKIP() << "ffmpeg is not installed";
        dir_ = (fs::temp_directory_path() /
                ("ondula_scaler_" + std::to_string(ProcessId()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }
    std::string dir_;
};

struct Size {
    int32_t width, height;
};
// The matrices and ranges, one a case in turn.
struct Colours {
    const char *matrix, *range;
};
constexpr Colours kColours[] = {{"bt709", "tv"}, {"bt601", "pc"}, {"bt2020", "tv"},
                                {"bt709", "pc"}, {"bt601", "tv"}, {"bt2020", "pc"}};
// Odd sides (an odd chroma pair reads past the row), a frame of two rows,
// and a large one.
constexpr Size kSizes[] = {{33, 35}, {64, 2}, {734, 411}, {1920, 1080}};

TEST_F(VideoScalerTest, DecodedYCbCrBecomesTheRgbOfTheScaleFilter)
{
    struct Row {
        const char *format;
        int bits;
        const char *to;
    } rows[] = {{"yuv420p", 8, "argb"},
                {"yuv422p", 8, "argb"},
                {"yuv444p", 8, "argb"},
                {"yuva420p", 8, "argb"},
                {"yuv420p10le", 10, "rgba64be"},
                {"yuv422p10le", 10, "rgba64be"},
                {"yuva444p10le", 10, "rgba64be"},
                {"yuv444p12le", 12, "rgba64be"},
                // The full range in the name, as phones and MJPEG write it.
                {"yuvj420p", 8, "argb"},
                {"yuvj422p", 8, "argb"},
                {"yuvj444p", 8, "argb"}};
    unsigned seed = 1;
    for (const Row &row : rows) {
        EXPECT_TRUE(DecodesInProcess(row.format)) << row.format;
        for (const Size size : kSizes) {
            const Colours c = kColours[seed % std::size(kColours)];
            ScalerSetup setup{row.format, row.to,  size.width, size.height,
                              c.matrix,   c.range, "",         ""};
            SCOPED_TRACE(setup.from + " " + std::to_string(size.width) + "x" +
                         std::to_string(size.height) + " " + c.matrix + " " + c.range);
            const auto raw =
                Samples(RawFrameBytes(setup.from, size.width, size.height), row.bits, seed++);
            const std::string filter = std::string("scale=in_color_matrix=") + c.matrix +
                                       ":in_range=" + c.range + ":flags=" + kScalerFlags;
            EXPECT_TRUE(Here(setup, raw) == Program(setup, filter, raw, dir_));
        }
    }
}

TEST_F(VideoScalerTest, AClipsBytesBecomeTheYCbCrOfTheScaleFilter)
{
    // The bytes each clip format gets (clip_formats.h) to what its encoder
    // takes: .mp4, .webm, .mov at 8 and 16 bits.
    struct Row {
        const char *from;
        int bits;
        const char *to;
        bool even;  // the format needs even sides
    } rows[] = {{"rgb24", 8, "yuv420p", true},
                {"rgba", 8, "yuva420p", true},
                {"rgba", 8, "yuva444p10le", false},
                {"rgba64be", 8, "yuva444p10le", false}};
    unsigned seed = 100;
    for (const Row &row : rows) {
        for (Size size : kSizes) {
            if (row.even)
                size = {size.width + size.width % 2, size.height + size.height % 2};
            const Colours c = kColours[seed % std::size(kColours)];
            ScalerSetup setup{row.from, row.to, size.width, size.height, "", "", c.matrix, c.range};
            SCOPED_TRACE(setup.from + " to " + setup.to + " " + std::to_string(size.width) + "x" +
                         std::to_string(size.height) + " " + c.matrix + " " + c.range);
            const auto raw =
                Samples(RawFrameBytes(setup.from, size.width, size.height), row.bits, seed++);
            const std::string filter = std::string("scale=out_color_matrix=") + c.matrix +
                                       ":out_range=" + c.range + ":flags=" + kScalerFlags +
                                       ",format=" + row.to;
            EXPECT_TRUE(Here(setup, raw) == Program(setup, filter, raw, dir_));
        }
    }
}

TEST_F(VideoScalerTest, OnlyPlanarYCbCrIsDecodedHere)
{
    // Packed and semi-planar layouts, RGB, palettes and grey stay with the
    // ffmpeg program.
    for (const char *format : {"nv12", "yuyv422", "rgb24", "gbrp", "pal8", "gray", "p010le",
                               "yuv420p10be", "no_such_format"})
        EXPECT_FALSE(DecodesInProcess(format)) << format;
    EXPECT_TRUE(PixelFormatHasAlpha("yuva420p"));
    EXPECT_FALSE(PixelFormatHasAlpha("yuv420p"));
    EXPECT_EQ(RawFrameBytes("yuv420p", 33, 35), 33u * 35u + 2u * 17u * 18u);
    // A refusal is of the side the caller names.
    Failure failure;
    EXPECT_EQ(VideoScaler::Create({"no_such_format", "argb", 16, 16, "", "", "", ""},
                                  FailureKind::Output, &failure),
              nullptr);
    EXPECT_EQ(failure.kind, FailureKind::Output);
    EXPECT_NE(failure.message.find("no_such_format"), std::string::npos) << failure.message;
}

}  // namespace
}  // namespace minihost
