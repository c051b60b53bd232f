// What a render job costs and gives: memory within its budget, no work
// before the first frame that the output does not need, translucent 8-bit
// pixels kept at 16 bits, sequences from any number on one canvas.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

#include "minihost/image/test_chart.h"
#include "minihost/jobs/clip_encoder.h"
#include "minihost/jobs/video_source.h"
#include "tests/e2e/png_bytes.h"
#include "tests/e2e/run_ondula.h"

namespace minihost::e2e {
namespace {

namespace fs = std::filesystem;

// A grey PNG of width x height claiming far more pixels than its bytes:
// all rows zero, deflated to about 1/1000.
[[maybe_unused]] Bytes GreyPng(uint32_t width, uint32_t height)
{
    return PngOfRows(width, height, 8, 0, width, [](uint32_t, uint8_t *row) { (void)row; });
}

#ifndef _WIN32
struct Measured {
    Outcome outcome;
    long peak_mb = 0;
};

Measured Measure(std::vector<std::string> args, const std::string &dir)
{
    args.push_back("--plugin=" ONDULA_PLUGIN_PATH);
    std::vector<std::string> argv = {ONDULA_EXE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.stdout_path = dir + "/.out";
    options.stderr_path = dir + "/.err";
    Measured run;
    Failure failure;
    auto child = Process::Start(argv, options, &failure);
    if (child == nullptr) {
        ADD_FAILURE() << failure.message;
        return run;
    }
    run.outcome.code = child->Wait();
    run.outcome.out = ReadBytes(options.stdout_path);
    run.outcome.err = ReadBytes(options.stderr_path);
    fs::remove(options.stdout_path);
    fs::remove(options.stderr_path);
    run.peak_mb = child->PeakKilobytes() / 1024;
    return run;
}

TEST(Jobs, AFrameThatCannotFitTheBudgetIsRefusedBeforeDecoding)
{
    const std::string dir = TestDir();
    ASSERT_TRUE(WriteFileBytes(dir + "/huge.png", GreyPng(10000, 10000)));
    ASSERT_LT(fs::file_size(dir + "/huge.png"), 1u << 20);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"render", "--output", dir + "/out.png"},
          std::vector<std::string>{"animate", "--frames", "0-15", "--output",
                                   dir + "/f%02d.png"}}) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--input", dir + "/huge.png", "--max-memory", "1G"});
        const Measured run = Measure(all, dir);
        EXPECT_EQ(run.outcome.code, 7) << run.outcome.err;
        // The figure it needs, and the budget it has.
        EXPECT_NE(run.outcome.err.find("needs at least"), std::string::npos) << run.outcome.err;
        EXPECT_NE(run.outcome.err.find("--max-memory 1G"), std::string::npos) << run.outcome.err;
        EXPECT_EQ(LineCount(run.outcome.err), 1u) << run.outcome.err;
        EXPECT_LT(run.peak_mb, 200) << "decoded before it was refused";
    }
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"huge.png"});
}

// The video source sizes its frames from what ffprobe said: a size past the
// limit is refused before any frame is allocated or ffmpeg started, for a
// front end that did not weigh it first.
TEST(Jobs, AVideoSourcePastTheSideLimitIsRefusedBeforeItStarts)
{
    VideoInfo info;
    info.path = "claims.mp4";
    info.frames = 3;
    info.depth = 16;
    for (const auto &[width, height] : {std::pair{30001, 30000}, std::pair{4, 720896}}) {
        info.width = width;
        info.height = height;
        Failure failure;
        EXPECT_EQ(VideoSource::Start("/nonexistent/ffmpeg", info, 0, 2, nullptr, 2, &failure),
                  nullptr);
        EXPECT_EQ(failure.kind, FailureKind::TooLarge);
        EXPECT_EQ(failure.message, TooLargeMessage("claims.mp4", width, height));
        Image frame;
        failure = {};
        EXPECT_FALSE(ReadVideoFrame("/nonexistent/ffmpeg", info, 0, nullptr, &frame, &failure));
        EXPECT_EQ(failure.message, TooLargeMessage("claims.mp4", width, height));
    }
}

// An ffmpeg or ffprobe that cannot be started is told by the kind the
// spawner gives, whatever its words: the probe, the decoder and the encoder
// alike, the encoder leaving nothing behind.
TEST(Jobs, AProgramThatCannotStartIsNoProgramToTheProbeTheDecoderAndTheEncoder)
{
    const std::string dir = TestDir();
    const std::string input = dir + "/in.mkv";
    std::ofstream(input) << "not a video";
    VideoInfo info;
    Failure failure;
    EXPECT_FALSE(
        ProbeVideo("/nonexistent/ffprobe", input, std::nullopt, std::nullopt, &info, &failure));
    EXPECT_EQ(failure.kind, FailureKind::NoProgram) << failure.message;

    info.path = input;
    info.frames = 1;
    info.width = info.height = 4;
    failure = {};
    EXPECT_EQ(VideoSource::Start("/nonexistent/ffmpeg", info, 0, 0, nullptr, 1, &failure), nullptr);
    EXPECT_EQ(failure.kind, FailureKind::NoProgram) << failure.message;

    ClipSettings settings;
    settings.format = ClipFormat::Mp4;
    settings.width = settings.height = 4;
    failure = {};
    EXPECT_EQ(ClipEncoder::Start("/nonexistent/ffmpeg", dir + "/out.mp4", settings, &failure),
              nullptr);
    EXPECT_EQ(failure.kind, FailureKind::NoProgram) << failure.message;
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"in.mkv"});
}

#ifndef _WIN32
// A task killed while its ffmpeg lives on leaves that ffmpeg to finish the
// clip, after a retry may have removed the task's temporary file: ffmpeg
// writes the file that was made for it and never makes one by name, so
// nothing is left where the retry cleaned (and no clip is put in place
// from a file that was removed). ffmpeg opens its output only once frames
// come, so removing the file before the first frame is that late open.
TEST(Jobs, AnEncoderWhoseTemporaryFileWasRemovedMakesNoFileByName)
{
    const std::string ffmpeg = FindProgram("ffmpeg");
    if (ffmpeg.empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string dir = TestDir();
    for (const ClipFormat format : {ClipFormat::Mp4, ClipFormat::Mov}) {
        SCOPED_TRACE(format == ClipFormat::Mp4 ? "mp4" : "mov");
        ClipSettings settings;
        settings.format = format;
        settings.width = settings.height = 16;
        const std::string clip = dir + (format == ClipFormat::Mp4 ? "/out.mp4" : "/out.mov");
        Failure failure;
        auto encoder = ClipEncoder::Start(ffmpeg, clip, settings, &failure);
        ASSERT_NE(encoder, nullptr) << failure.message;
        const std::vector<std::string> pending = Listing(dir);
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].rfind(".ondula-", 0), 0u) << pending[0];
        fs::remove(dir + "/" + pending[0]);
        const std::vector<uint8_t> frame(ClipFrameSize(16, 16, format, 8), 0x80);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(encoder->Write(frame, &failure)) << failure.message;
        EXPECT_FALSE(encoder->Finish(&failure));
        EXPECT_EQ(failure.kind, FailureKind::Output) << failure.message;
        encoder.reset();
        EXPECT_EQ(Listing(dir), std::vector<std::string>{});
    }
}

// The clip written through the file made for ffmpeg is whole: its frames
// all there, the index of an .mp4 before its data for playing as it loads.
TEST(Jobs, AClipWrittenThroughItsOpenFileIsWhole)
{
    const std::string ffmpeg = FindProgram("ffmpeg");
    const std::string ffprobe = FindProgram("ffprobe");
    if (ffmpeg.empty() || ffprobe.empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string dir = TestDir();
    ClipSettings settings;
    settings.format = ClipFormat::Mp4;
    settings.width = 32;
    settings.height = 18;
    const std::string clip = dir + "/out.mp4";
    Failure failure;
    auto encoder = ClipEncoder::Start(ffmpeg, clip, settings, &failure);
    ASSERT_NE(encoder, nullptr) << failure.message;
    std::vector<uint8_t> frame(ClipFrameSize(32, 18, ClipFormat::Mp4, 8));
    for (int i = 0; i < 5; ++i) {
        std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(40 * i));
        ASSERT_TRUE(encoder->Write(frame, &failure)) << failure.message;
    }
    ASSERT_TRUE(encoder->Finish(&failure)) << failure.message;
    encoder.reset();
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"out.mp4"});
    std::string out;
    ASSERT_TRUE(RunForOutput({ffprobe, "-v", "error", "-count_frames", "-show_entries",
                              "stream=nb_read_frames", "-of", "csv=p=0", clip},
                             &out, &failure))
        << failure.message;
    EXPECT_EQ(out, "5\n");
    // The boxes in order: the index (moov) before the data (mdat).
    const std::string bytes = ReadBytes(clip);
    std::vector<std::string> boxes;
    for (std::size_t at = 0; at + 8 <= bytes.size() && boxes.size() < 8;) {
        const uint32_t size = uint32_t(uint8_t(bytes[at])) << 24 |
                              uint32_t(uint8_t(bytes[at + 1])) << 16 |
                              uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
        boxes.push_back(bytes.substr(at + 4, 4));
        if (size < 8)
            break;
        at += size;
    }
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
}
#endif  // !_WIN32

TEST(Jobs, FramesInFlightStayWithinTheBudget)
{
    const std::string dir = TestDir();
    // 36 MB a frame in memory at 8 bits; every frame enlarged a little.
    ASSERT_TRUE(WriteFileBytes(dir + "/big.png", GreyPng(3000, 3000)));
    const std::vector<std::string> job = {
        "animate",       "--input", dir + "/big.png", "--frames",         "0-15",   "--radius", "5",
        "--wave-height", "40",      "--output",       dir + "/f%02d.png", "--quiet"};
    std::vector<std::string> bounded = job;
    bounded.insert(bounded.end(), {"--max-memory", "400M"});
    const Measured run = Measure(bounded, dir);
    ASSERT_EQ(run.outcome.code, 0) << run.outcome.err;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (The sanitizers' own memory would count against it.)
    EXPECT_LT(run.peak_mb, 400 + 60) << "the budget is 400 MB";
#endif
    EXPECT_EQ(Listing(dir).size(), 17u);
}

// Starts `args` and waits until `file` exists or the run ends; stops it
// then. True when the file came first.
bool FileBeforeTheEnd(std::vector<std::string> args, const std::string &file)
{
    args.push_back("--plugin=" ONDULA_PLUGIN_PATH);
    std::vector<std::string> argv = {ONDULA_EXE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Failure failure;
    auto child = Process::Start(argv, ProcessOptions{}, &failure);
    if (child == nullptr) {
        ADD_FAILURE() << failure.message;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int code = 0;
    while (!fs::exists(file)) {
        if (child->Ended(&code) || std::chrono::steady_clock::now() > deadline)
            return fs::exists(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child->Signal(SIGKILL);
    child->Wait();
    return true;
}

TEST(Jobs, FramesOfTheirOwnSizeStartWithoutSizingTheWholeRange)
{
    const std::string dir = TestDir();
    Failure failure;
    ASSERT_TRUE(WritePng(dir + "/wide.png", TestChart(29990, 1, 8), &failure)) << failure.message;
    // The last frame is too large: sizing every frame first would refuse
    // the job before frame 0; frames of their own size begin at once.
    for (const std::vector<std::string> &own :
         {std::vector<std::string>{"--canvas", "frame"}, std::vector<std::string>{"--keep-size"}}) {
        SCOPED_TRACE(own.front());
        std::vector<std::string> args = {"animate",
                                         "--input",
                                         dir + "/wide.png",
                                         "--frames",
                                         "0-99999999",
                                         "--radius",
                                         "100",
                                         "--wave-height",
                                         "0@0,0@99999998f,400@99999999f",
                                         "--center-of-ondula=-50,0",
                                         "--output",
                                         dir + "/f%08d.png",
                                         "--quiet"};
        args.insert(args.end(), own.begin(), own.end());
        EXPECT_TRUE(FileBeforeTheEnd(args, dir + "/f00000000.png"));
        fs::remove(dir + "/f00000000.png");
    }
}
#endif  // !_WIN32

TEST(Jobs, TranslucentEightBitPixelsKeepTheirColourAtSixteen)
{
    const std::string dir = TestDir();
    // Straight colour (200, 100, 37) under every alpha from 0 to 255.
    const Bytes png = PngOfRows(256, 1, 8, 6, 256 * 4, [](uint32_t, uint8_t *row) {
        for (int x = 0; x < 256; ++x) {
            row[4 * x] = 200;
            row[4 * x + 1] = 100;
            row[4 * x + 2] = 37;
            row[4 * x + 3] = static_cast<uint8_t>(x);
        }
    });
    ASSERT_TRUE(WriteFileBytes(dir + "/ramp.png", png));
    const Outcome run = Ondula(
        {"render", "--input", dir + "/ramp.png", "--depth", "16", "--output", dir + "/out.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Image out = Load(dir + "/out.png");
    ASSERT_EQ(out.depth(), 16);
    ASSERT_EQ(out.width(), 256);
    const Pixel16 *row = out.row16(0);
    for (uint32_t a8 = 1; a8 < 256; ++a8) {
        // What the straight 8-bit colour is, premultiplied at 16 bits.
        const uint32_t a = a8 * 257;
        const auto pre = [a](uint32_t c8) { return (c8 * 257 * a + 32767) / 65535; };
        SCOPED_TRACE(a8);
        EXPECT_EQ(row[a8].alpha, a);
        EXPECT_EQ(row[a8].red, pre(200));
        EXPECT_EQ(row[a8].green, pre(100));
        EXPECT_EQ(row[a8].blue, pre(37));
    }
}

TEST(Jobs, ASequenceMayStartAtAnyNumber)
{
    const std::string dir = TestDir();
    fs::create_directories(dir + "/in");
    Failure failure;
    for (int n = 3; n <= 5; ++n)
        ASSERT_TRUE(
            WritePng(dir + "/in/000" + std::to_string(n) + ".png", TestChart(16, 12, 8), &failure))
            << failure.message;
    const Outcome run =
        Ondula({"animate", "--input", dir + "/in/%04d.png", "--output", dir + "/out/%04d.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("3 to 5"), std::string::npos) << run.out;
    EXPECT_EQ(Listing(dir + "/out"),
              (std::vector<std::string>{"0003.png", "0004.png", "0005.png"}));
}

TEST(Jobs, PngSequencesShareOneCanvasWhenAsked)
{
    const std::string dir = TestDir();
    // A wave that grows: every frame reaches further than the last.
    const std::vector<std::string> job = {"animate", "--frames",      "0-3",       "--radius",
                                          "30",      "--wave-height", "0@0,200@3f"};
    std::vector<std::string> common = job;
    common.insert(common.end(), {"--canvas", "common", "--output", dir + "/common/f%d.png"});
    Outcome run = Ondula(common);
    ASSERT_EQ(run.code, 0) << run.err;
    int32_t width = 0, height = 0;
    for (int n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const Image frame = Load(dir + "/common/f" + std::to_string(n) + ".png");
        if (n == 0) {
            width = frame.width();
            height = frame.height();
        }
        EXPECT_EQ(frame.width(), width);
        EXPECT_EQ(frame.height(), height);
    }
    EXPECT_GT(width * height, 640 * 480);  // the last frame's reach, past the layer's edges
    // The last frame, which reaches furthest, is the canvas itself.
    run = Ondula({"render", "--frame", "3", "--radius", "30", "--wave-height", "0@0,200@3f",
                  "--output", dir + "/render3.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(SameBytes(ReadBytes(dir + "/common/f3.png"), ReadBytes(dir + "/render3.png")));

    // Frames of their own size (the default) are what render writes for
    // their time.
    std::vector<std::string> own = job;
    own.insert(own.end(), {"--output", dir + "/own/f%d.png"});
    run = Ondula(own);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(SameBytes(ReadBytes(dir + "/own/f3.png"), ReadBytes(dir + "/render3.png")));
    const Image first = Load(dir + "/own/f0.png");
    EXPECT_LT(first.width() * first.height(), width * height);
}

}  // namespace
}  // namespace minihost::e2e
