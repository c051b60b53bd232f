// Keyframed parameter flags through the real program: a frame rendered at a
// time between keys is the frame of the interpolated plain value.
#include <gtest/gtest.h>

#include "tests/e2e/run_ondula.h"

namespace minihost::e2e {
namespace {

// Checks keyed flags by comparing whole PNG files: a value between keys must render exactly as the
// same value typed plainly. Base gives the flags both sides of a pair share, and each row adds its
// keyed or plain value with the same time or frame, so only the keying differs. A short clip then
// carries one keyed height over several frames against an untouched render, and the last test
// holds malformed or out-of-range keys to a one-line reason and no output.
std::vector<std::string> Base()
{
    return {"--radius", "35", "--wave-width", "14", "--downsample", "2"};
}

TEST(Keyframe, InterpolatedAndHeldValuesRenderAsThePlainValue)
{
    const std::string dir = TestDir();
    struct Row {
        std::string name;
        std::vector<std::string> keyed;  // flags and time
        std::vector<std::string> plain;  // the same frame without keys
    } rows[] = {
        {"halfway",
         {"--wave-height", "0@0,100@1", "--time", "0.5"},
         {"--wave-height", "50", "--time", "0.5"}},
        {"second segment",
         {"--wave-height", "0@0,100@1,20@2s", "--time", "1.25"},
         {"--wave-height", "80", "--time", "1.25"}},
        {"held before the first key",
         {"--wave-height", "40@1,100@2", "--time", "0.25"},
         {"--wave-height", "40", "--time", "0.25"}},
        {"held after the last key",
         {"--wave-height", "40@1,100@2", "--time", "7"},
         {"--wave-height", "100", "--time", "7"}},
        {"exactly at a key",
         {"--wave-height", "0@0,33.3@0.3,0@1", "--time", "0.3"},
         {"--wave-height", "33.3", "--time", "0.3"}},
        {"keys in frames",
         {"--wave-height", "0@0f,120@24f", "--frame", "6", "--fps", "24"},
         {"--wave-height", "30", "--frame", "6", "--fps", "24"}},
        // 2.002 s of 4: 96 * 0.5005 = 48.048, rounded to 1/65536 alike.
        {"1001 rate",
         {"--wave-height", "0@0,96@4", "--frame", "48", "--fps", "23.976"},
         {"--wave-height", "48.048", "--frame", "48", "--fps", "23.976"}},
        {"negative values",
         {"--wave-speed", "-4@0,4@2", "--time", "0.5"},
         {"--wave-speed", "-2", "--time", "0.5"}},
        {"a point",
         {"--center-of-ondula", "100:100@0,300:200@2", "--time", "1"},
         {"--center-of-ondula", "200,150", "--time", "1"}},
        {"a point written X:Y",
         {"--center-of-ondula", "250:120", "--time", "1"},
         {"--center-of-ondula", "250,120", "--time", "1"}},
        {"an angle",
         {"--ondula-phase", "0@0,-90@1", "--time", "0.5"},
         {"--ondula-phase", "-45", "--time", "0.5"}},
        {"a popup holds until its next key",
         {"--type-of-conversion", "Asymmetric@0,Symmetric@1", "--time", "0.9"},
         {"--type-of-conversion", "1", "--time", "0.9"}},
        {"a popup at its key",
         {"--type-of-conversion", "1@0,2@1", "--time", "1"},
         {"--type-of-conversion", "2", "--time", "1"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row writes over the same two files, so the exit codes are asserted below: after a
        // failed run, a file from an earlier row could be compared instead.
        std::vector<std::string> keyed = {"render", "--output", dir + "/keyed.png"};
        std::vector<std::string> plain = {"render", "--output", dir + "/plain.png"};
        for (const std::string &arg : Base()) {
            keyed.push_back(arg);
            plain.push_back(arg);
        }
        keyed.insert(keyed.end(), row.keyed.begin(), row.keyed.end());
        plain.insert(plain.end(), row.plain.begin(), row.plain.end());
        Outcome run = Ondula(keyed);
        ASSERT_EQ(run.code, 0) << run.err;
        run = Ondula(plain);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(ReadBytes(dir + "/keyed.png"), ReadBytes(dir + "/plain.png"));
    }
}

// At 8 frames a second, frames 0 to 8 cover 0 to 1 s, so frame 4 falls on the middle key at 0.5 s
// with the full height of 150.
TEST(Keyframe, SwellAndFadeOverAClip)
{
    const std::string dir = TestDir();
    // The height swells from 0 and dies away again: the first and last
    // frames are the untouched layer, the middle ones are not.
    Outcome run = Ondula({"animate", "--frames", "0-8", "--fps", "8", "--radius", "30",
                          "--wave-height", "0@0,150@0.5,0@1", "--keep-size", "--downsample", "2",
                          "--output", dir + "/f%d.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Radius 0 leaves the layer unchanged. The size and downsample flags must match those of the
    // clip, or the files would differ for reasons other than the wave.
    run = Ondula({"render", "--radius", "0", "--keep-size", "--downsample", "2", "--output",
                  dir + "/layer.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string layer = ReadBytes(dir + "/layer.png");
    EXPECT_EQ(ReadBytes(dir + "/f0.png"), layer);
    EXPECT_EQ(ReadBytes(dir + "/f8.png"), layer);
    EXPECT_NE(ReadBytes(dir + "/f4.png"), layer);
    // Frame 2 is at 0.25 s, where the height is 75 against 150 at frame 4, so the swell must be
    // gradual and not a switch.
    EXPECT_NE(ReadBytes(dir + "/f2.png"), ReadBytes(dir + "/f4.png"));
}

TEST(Keyframe, BadKeysAreRefusedWithTheReason)
{
    const std::string dir = TestDir();
    const std::string out = dir + "/out.png";
    // The code defaults to 2, for keys that cannot be read or are out of order; the two rows with
    // a readable value outside its range set 9.
    struct Row {
        std::vector<std::string> args;
        std::string message;
        int code = 2;
    } rows[] = {
        {{"render", "--wave-height", "0@0,500@1"},
         "--wave-height: key 500@1: 500 is outside the valid range 0 to 400",
         9},
        {{"animate", "--frames", "0-2", "--radius", "20@0,-1@2f"},
         "-1 is outside the valid range 0 to 100",
         9},
        {{"render", "--wave-height", "10@1,20@0.5"}, "key times must increase"},
        {{"render", "--wave-height", "10@1,20@1"}, "key times must increase"},
        {{"render", "--wave-height", "10@0,,20@1"}, "an empty key is not a key"},
        {{"render", "--wave-height", "10@soon"}, "bad key time \"soon\""},
        {{"render", "--wave-height", "10@12f"}, "needs a frame rate (--fps)"},
        {{"render", "--center-of-ondula", "10@0"}, "a point's key is X:Y@TIME or X,Y@TIME"},
        {{"render", "--type-of-conversion", "1@0,Spiral@1"},
         "expected 1, 2, Asymmetric or Symmetric"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        std::vector<std::string> args = row.args;
        args.push_back("--output");
        // The animate row needs a frame number in its file name. It gives no --fps, yet its key at
        // 2f must get as far as the range check, while render refuses a key in frames without a
        // rate.
        args.push_back(args.front() == "animate" ? dir + "/f%d.png" : out);
        const Outcome run = Ondula(args);
        EXPECT_EQ(run.code, row.code) << run.err;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    }
    // Checked once after all rows, so an output left by any one of them fails the test.
    EXPECT_EQ(Listing(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace minihost::e2e
