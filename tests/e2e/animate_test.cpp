// ondula animate through the real program and plug-in: frame ranges, frame
// rates, sequences, clips and the progress line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "minihost/platform/process.h"
#include "tests/e2e/run_ondula.h"
#include "tests/minihost/image/png_chunks.h"

namespace minihost::e2e {
namespace {

namespace fs = std::filesystem;

// A wave that moves, swells and drifts, so that every frame differs.
const std::vector<std::string> kMoving = {"--radius",           "30",
                                          "--wave-width",       "16",
                                          "--wave-speed",       "2",
                                          "--wave-height",      "20@0,140@0.4",
                                          "--center-of-ondula", "200:200@0,400:260@0.5",
                                          "--downsample",       "2"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Animate, SplitRangesWriteTheSameBytesAsOneRunAndAsRender)
{
    // Frames of their own size: a range's canvas would depend on the range.
    const std::string dir = TestDir();
    const std::string whole = dir + "/whole/f_%04d.png";
    const std::string split = dir + "/split/f_%04d.png";
    Outcome run = Ondula(
        With({"animate", "--canvas", "frame", "--frames", "3-14", "--output", whole}, kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");  // no progress line when stderr is not a terminal
    EXPECT_NE(run.out.find("wrote 12 frames (3 to 14 at 24 fps)"), std::string::npos) << run.out;
    // Split unevenly, with other thread and writer counts, one range a
    // single frame.
    for (const auto &range : {std::vector<std::string>{"--frames", "3-7", "--writers", "1"},
                              std::vector<std::string>{"--frames", "8", "--threads", "3"},
                              std::vector<std::string>{"--frames", "9-14", "--writers", "5"}}) {
        run = Ondula(With(With({"animate", "--canvas=frame", "--output", split}, kMoving), range));
        ASSERT_EQ(run.code, 0) << run.err;
    }
    std::vector<std::string> expected;
    for (int n = 3; n <= 14; ++n)
        expected.push_back("f_" + std::string(n < 10 ? "000" : "00") + std::to_string(n) + ".png");
    ASSERT_EQ(Listing(dir + "/whole"), expected);
    ASSERT_EQ(Listing(dir + "/split"), expected);
    std::string previous;
    for (const std::string &name : expected) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadBytes(dir + "/whole/" + name);
        EXPECT_EQ(bytes, ReadBytes(dir + "/split/" + name));
        EXPECT_NE(bytes, previous);  // the wave moved
        previous = bytes;
    }
    // Frame 11 is the frame `render` gives for the same time.
    run = Ondula(
        With({"render", "--frame", "11", "--fps", "24", "--output", dir + "/r.png"}, kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadBytes(dir + "/r.png"), ReadBytes(dir + "/whole/f_0011.png"));
}

// A PNG file's place in its layer as its oFFs chunk gives it: x and y
// big-endian two's complement, then the unit (0, pixels). (0, 0) without
// the chunk, as every reader takes it.
struct Place {
    int32_t x = 0;
    int32_t y = 0;
    bool chunk = false;
};

Place PlaceOf(const std::string &path)
{
    Place place;
    const auto chunks = PngChunks(ReadBytes(path));
    const auto offs = chunks.find("oFFs");
    if (offs == chunks.end())
        return place;
    EXPECT_EQ(offs->second.size(), 1u) << path;
    const std::string &d = offs->second.front();
    EXPECT_EQ(d.size(), 9u) << path;
    if (d.size() != 9)
        return place;
    const auto be32 = [&](std::size_t at) {
        uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = v << 8 | uint8_t(d[at + i]);
        return static_cast<int32_t>(v);
    };
    EXPECT_EQ(d[8], '\0') << path << ": unit";
    // It comes before the image data, with the colour chunks.
    const std::string bytes = ReadBytes(path);
    EXPECT_LT(bytes.find("oFFs"), bytes.find("IDAT")) << path;
    place = {be32(0), be32(4), true};
    return place;
}

TEST(Animate, PngFramesSayWhereTheyStartInTheLayer)
{
    const std::string dir = TestDir();
    for (const std::string canvas : {"frame", "common"}) {
        const Outcome run = Ondula(With({"animate", "--frames", "0-5", "--canvas", canvas,
                                         "--output", dir + "/" + canvas + "/f%d.png"},
                                        kMoving));
        ASSERT_EQ(run.code, 0) << run.err;
    }
    Outcome run = Ondula(With(
        {"animate", "--frames", "0-5", "--keep-size", "--output", dir + "/kept/f%d.png"}, kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    const Place common = PlaceOf(dir + "/common/f0.png");
    std::vector<int32_t> lefts;
    for (int n = 0; n <= 5; ++n) {
        const std::string name = "f" + std::to_string(n) + ".png";
        SCOPED_TRACE(name);
        const Place own = PlaceOf(dir + "/frame/" + name);
        const Image own_image = Load(dir + "/frame/" + name);
        const Image kept = Load(dir + "/kept/" + name);
        // The wave reaches past the layer: a frame starts at or above and
        // left of the layer's top-left pixel, and says so unless it is there.
        EXPECT_LE(own.x, 0);
        EXPECT_LE(own.y, 0);
        EXPECT_EQ(own.chunk, own.x != 0 || own.y != 0);
        lefts.push_back(own.x);
        // The layer's own rectangle, taken where the chunk says it lies, is
        // the --keep-size frame, which has no chunk: it is at (0, 0).
        EXPECT_TRUE(Crop(own_image,
                         PixelRect{-own.x, -own.y, -own.x + kept.width(), -own.y + kept.height()})
                        .bytes() == kept.bytes());
        EXPECT_FALSE(PlaceOf(dir + "/kept/" + name).chunk);
        // On the common canvas every frame has one place, and the frame of
        // its own size sits in it where the two chunks say.
        const Place shared = PlaceOf(dir + "/common/" + name);
        EXPECT_EQ(shared.x, common.x);
        EXPECT_EQ(shared.y, common.y);
        EXPECT_LE(common.x, own.x);
        EXPECT_LE(common.y, own.y);
        const Image canvas_image = Load(dir + "/common/" + name);
        const PixelRect at{own.x - common.x, own.y - common.y, own.x - common.x + own_image.width(),
                           own.y - common.y + own_image.height()};
        EXPECT_TRUE(Crop(canvas_image, at).bytes() == own_image.bytes());
    }
    // The wave swells and drifts: frames start at different places.
    EXPECT_NE(*std::min_element(lefts.begin(), lefts.end()),
              *std::max_element(lefts.begin(), lefts.end()));

    // render's enlarged frame says the same as animate's for that time;
    // its --keep-size frame has no chunk.
    run = Ondula(With({"render", "--frame", "4", "--output", dir + "/r.png"}, kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    const Place still = PlaceOf(dir + "/r.png");
    const Place frame4 = PlaceOf(dir + "/frame/f4.png");
    EXPECT_TRUE(still.chunk);
    EXPECT_EQ(still.x, frame4.x);
    EXPECT_EQ(still.y, frame4.y);
    run = Ondula(
        With({"render", "--frame", "4", "--keep-size", "--output", dir + "/k.png"}, kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_FALSE(PlaceOf(dir + "/k.png").chunk);
}

TEST(Animate, FrameRatesAreExactRationals)
{
    const std::string dir = TestDir();
    struct Row {
        std::string fps;
        int frame;
        std::string seconds;  // the frame's time, exactly
    } rows[] = {
        {"24", 12, "0.5"},
        {"24", 7, "7/24"},
        {"23.976", 5, "5005/24000"},
        {"24000/1001", 5, "5005/24000"},
        {"29.97", 9, "9009/30000"},
        {"30000/1001", 9, "9009/30000"},
        {"59.94", 1000, "1001000/60000"},
        {"25", 1000, "40"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fps + " frame " + std::to_string(row.frame));
        const std::string n = std::to_string(row.frame);
        const std::string out = dir + "/a_" + n + ".png";
        Outcome run =
            Ondula(With({"animate", "--fps", row.fps, "--frames", n, "--output", out}, kMoving));
        ASSERT_EQ(run.code, 0) << run.err;
        run = Ondula(With({"render", "--time", row.seconds, "--output", dir + "/r.png"}, kMoving));
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(ReadBytes(out), ReadBytes(dir + "/r.png"));
    }
    // 23.976 is not 24: by frame 5 the wave stands elsewhere.
    EXPECT_NE(ReadBytes(dir + "/a_5.png"), std::string());
    Outcome run = Ondula(
        With({"animate", "--fps", "24", "--frames", "5", "--output", dir + "/b.png"}, kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(ReadBytes(dir + "/a_5.png"), ReadBytes(dir + "/b.png"));
}

TEST(Animate, NumberedSequenceInput)
{
    const std::string dir = TestDir();
    // Three frames of footage, numbered from 1: the chart at three wave
    // states stands in for a camera's frames.
    Outcome run = Ondula({"animate", "--frames", "1-3", "--radius", "20", "--keep-size",
                          "--downsample", "2", "--output", dir + "/in/%03d.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Without --frames the files that exist are the range.
    run = Ondula({"animate", "--input", dir + "/in/%03d.png", "--radius", "40", "--wave-height",
                  "90", "--output", dir + "/out/%d.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Listing(dir + "/out"), (std::vector<std::string>{"1.png", "2.png", "3.png"}));
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        run = Ondula({"render", "--input", dir + "/in/00" + std::to_string(n) + ".png", "--frame",
                      std::to_string(n), "--fps", "24", "--radius", "40", "--wave-height", "90",
                      "--output", dir + "/r.png"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(ReadBytes(dir + "/r.png"), ReadBytes(dir + "/out/" + std::to_string(n) + ".png"));
    }
    // A frame missing from the range is an input error that names it: with
    // frames of their own size, at its turn (the frames before it are
    // written); with one canvas, which sizes every frame first, before any.
    run = Ondula({"animate", "--input", dir + "/in/%03d.png", "--frames", "1-4", "--output",
                  dir + "/more/%d.png"});
    EXPECT_EQ(run.code, 3);
    EXPECT_NE(run.err.find("004.png"), std::string::npos) << run.err;
    EXPECT_EQ(Listing(dir + "/more"), (std::vector<std::string>{"1.png", "2.png", "3.png"}));
    run = Ondula({"animate", "--input", dir + "/in/%03d.png", "--frames", "1-4", "--canvas",
                  "common", "--output", dir + "/common/%d.png"});
    EXPECT_EQ(run.code, 3);
    EXPECT_NE(run.err.find("004.png"), std::string::npos) << run.err;
    EXPECT_EQ(Listing(dir + "/common"), std::vector<std::string>{});
}

#ifndef _WIN32
// What `ffprobe` counts in a clip, or -1.
int ClipFrames(const std::string &path)
{
    const std::string ffprobe = FindProgram("ffprobe");
    if (ffprobe.empty())
        return -1;
    const Outcome probe = RunProgram(
        ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=nb_read_frames,width,height", "-of", "csv=p=0", path});
    int width = 0, height = 0, frames = -1;
    if (probe.code != 0 ||
        std::sscanf(probe.out.c_str(), "%d,%d,%d", &width, &height, &frames) != 3)
        return -1;
    return frames;
}
#endif

TEST(Animate, ClipsThroughFfmpeg)
{
    if (FindProgram("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is not installed here (the errors test covers that case)";
    const std::string dir = TestDir();
    struct Row {
        std::string name;
        std::string magic;
        std::size_t at;
    } rows[] = {
        {"clip.mp4", "ftyp", 4},
        {"clip.webm", "\x1a\x45\xdf\xa3", 0},
        {"clip.gif", "GIF89a", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The wave enlarges frames by different amounts; the clip holds them
        // all at one (even) size.
        const Outcome run = Ondula(With(
            {"animate", "--frames", "0-11", "--fps", "29.97", "--output", dir + "/" + row.name},
            kMoving));
        ASSERT_EQ(run.code, 0) << run.err;
        const std::string bytes = ReadBytes(dir + "/" + row.name);
        ASSERT_GT(bytes.size(), row.at + row.magic.size());
        EXPECT_EQ(bytes.substr(row.at, row.magic.size()), row.magic);
#ifndef _WIN32
        const int frames = ClipFrames(dir + "/" + row.name);
        if (frames >= 0) {
            EXPECT_EQ(frames, 12);
        }
#endif
    }
    // Only the finished clips: no temporary file is left.
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"clip.gif", "clip.mp4", "clip.webm"}));
}

#ifndef _WIN32
// The progress line needs a terminal: `script` gives the program one.
TEST(Animate, ProgressLineOnATerminalOnly)
{
    if (FindProgram("script").empty())
        GTEST_SKIP() << "no script program to provide a terminal";
    const std::string dir = TestDir();
    const auto on_terminal = [&](const std::vector<std::string> &extra) {
        std::string command = Quote(ONDULA_EXE_PATH) +
                              " animate --frames 0-23 --plugin=" + Quote(ONDULA_PLUGIN_PATH) +
                              " --output " + Quote(dir + "/f%02d.png");
        for (const std::string &arg : extra)
            command += " " + Quote(arg);
        return RunProgram(FindProgram("script"), {"-qec", command, "/dev/null"}).out;
    };
    const std::string shown = on_terminal({"--radius", "30"});
    EXPECT_NE(shown.find("ondula animate: frame "), std::string::npos) << shown;
    EXPECT_NE(shown.find("/24"), std::string::npos) << shown;
    EXPECT_NE(shown.find("wrote 24 frames"), std::string::npos) << shown;
    const std::string quiet = on_terminal({"--radius", "30", "--quiet"});
    EXPECT_EQ(quiet.find("ondula animate: frame "), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("wrote 24 frames"), std::string::npos) << quiet;
}
#endif

}  // namespace
}  // namespace minihost::e2e
