// ondula demo through the real program: the still and the clip land in the
// folder it names.
#include <gtest/gtest.h>

#include "minihost/platform/process.h"
#include "tests/e2e/run_ondula.h"

namespace minihost::e2e {
namespace {

// Runs the installed-ffmpeg case from end to end. The folder listing is compared whole, so a
// leftover frames folder or temporary file fails the test as surely as a missing clip.
TEST(Demo, StillAndClipWithFfmpeg)
{
    // Without ffmpeg the command still exits with 0 but leaves numbered frames, as the next test
    // shows, so the listing below could not match.
    if (FindProgram("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is not installed here";
    // Nothing here creates made/by/demo, so the program has to make the nested folders itself.
    const std::string dir = TestDir() + "/made/by/demo";
    const Outcome run = Ondula({"demo", "--output-dir", dir, "--quiet"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("The demo is in "), std::string::npos) << run.out;
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"demo.gif", "demo.mp4", "demo.png"}));
    const Image still = Load(dir + "/demo.png");
    EXPECT_EQ(still.width(), 640);
    EXPECT_EQ(still.height(), 480);
    EXPECT_EQ(ReadBytes(dir + "/demo.gif").substr(0, 6), "GIF89a");
}

TEST(Demo, PngFramesAndTheMessageWithoutFfmpeg)
{
    const std::string dir = TestDir();
    const std::string empty = dir + "/empty-path";
    std::filesystem::create_directories(empty);
    const Outcome run =
        Ondula({"demo", "--output-dir", dir + "/demo"}, true, Environment({"PATH=" + empty}));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("install the Debian package ffmpeg"), std::string::npos) << run.out;
    EXPECT_EQ(Listing(dir + "/demo"), (std::vector<std::string>{"demo.png", "frames"}));
    const std::vector<std::string> frames = Listing(dir + "/demo/frames");
    // Stops the test here on a wrong count, since front() and back() on an empty list would be
    // undefined.
    ASSERT_EQ(frames.size(), 72u);
    EXPECT_EQ(frames.front(), "frame_0000.png");
    // Numbering starts at 0, so 72 frames end at 71.
    EXPECT_EQ(frames.back(), "frame_0071.png");
    // The still is the clip's middle frame.
    EXPECT_EQ(ReadBytes(dir + "/demo/demo.png"), ReadBytes(dir + "/demo/frames/frame_0036.png"));
}

}  // namespace
}  // namespace minihost::e2e
