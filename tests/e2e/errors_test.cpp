// Every failure a person can run into, through the real program: one line
// that says what is wrong, its own exit code, and no output file left.
#include <gtest/gtest.h>

#include <fstream>

#include "minihost/image/test_chart.h"
#include "tests/e2e/run_ondula.h"

namespace minihost::e2e {
namespace {

// The unnamed stream is destroyed at the end of the statement, so the file is flushed and closed
// before the program under test opens it. Binary mode keeps PNG bytes from being changed by
// newline translation on Windows.
void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a table of failing commands against one shared input folder and one shared output folder.
// The output folder must be empty after every row, so a file left by one row also fails the rows
// after it.
TEST(Errors, OneLineAnExitCodeAndNothingLeftBehind)
{
    const std::string dir = TestDir();
    const std::string in = dir + "/in";
    const std::string out = dir + "/out";
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(out);
    Failure failure;
    ASSERT_TRUE(WritePng(in + "/chart.png", TestChart(64, 48, 8), &failure)) << failure.message;
    const std::string png = ReadBytes(in + "/chart.png");
    // Half of a real PNG still begins correctly, so the failure has to come from the missing data
    // rather than from the signature.
    WriteText(in + "/truncated.png", png.substr(0, png.size() / 2));
    // A PNG signature takes 8 bytes and the IHDR chunk 25, so 40 bytes keep the whole header, size
    // included, and cut the file 7 bytes into the next chunk.
    WriteText(in + "/header-only.png", png.substr(0, 40));
    WriteText(in + "/text.png", "this is not a picture\n");
    // A folder with a picture's name exists but cannot be read as a file, which differs from the
    // missing input.
    std::filesystem::create_directories(in + "/folder.png");
    // One pixel over the 30000 limit, so the input itself is refused.
    ASSERT_TRUE(WritePng(in + "/tall.png", TestChart(1, 30001, 8), &failure)) << failure.message;
    // Ten pixels under the limit, so this one loads and is refused only once the wave enlarges it.
    ASSERT_TRUE(WritePng(in + "/wide.png", TestChart(29990, 1, 8), &failure)) << failure.message;
    WriteText(in + "/not-a-folder", "");
    // The literal is split because a hex escape takes every hex digit that follows: written as one
    // string, the E of ELF would become part of \x7f.
    WriteText(in + "/fake.so", "\x7f"
                               "ELF but not really");

    // The last option is joined with = so that its value, which begins with a minus sign, stays
    // attached to its flag.
    const std::vector<std::string> big_wave = {"--radius", "100", "--wave-height", "400",
                                               "--center-of-ondula=-50,0"};
    struct Row {
        std::string name;
        std::vector<std::string> args;
        int code;
        // Looked for anywhere in the error output, so a row gives only the part that matters.
        std::string message;
        // False in the rows that pass their own --plugin; rows that leave it out get true.
        bool add_plugin = true;
    } rows[] = {
        {"missing input", {"render", "--input", in + "/missing.png"}, 3, "missing.png"},
        {"unreadable input",
         {"animate", "--input", in + "/folder.png", "--frames", "0"},
         3,
         "folder.png"},
        {"truncated input", {"render", "--input", in + "/truncated.png"}, 3, "truncated.png"},
        {"only a header",
         {"animate", "--input", in + "/header-only.png", "--frames", "0-3"},
         3,
         "header-only.png"},
        {"not a PNG", {"render", "--input", in + "/text.png"}, 3, "text.png"},
        {"taller than the host takes",
         {"render", "--input", in + "/tall.png"},
         7,
         "1 x 30001 pixels; at most 30000 per side"},
        {"taller, in a clip job",
         {"animate", "--input", in + "/tall.png", "--frames", "0-2"},
         7,
         "at most 30000 per side"},
        // The effect's own words, as it worded them.
        {"enlarged past the limit",
         [&] {
             // An initializer list cannot splice in another vector, so a lambda called on the spot
             // joins the base arguments and big_wave.
             std::vector<std::string> a = {"render", "--input", in + "/wide.png"};
             a.insert(a.end(), big_wave.begin(), big_wave.end());
             return a;
         }(),
         7, "Ondula cannot allocate a buffer larger than 30000 pixels in either dimension."},
        {"enlarged past the limit in frame 5",
         [&] {
             // One canvas for all sizes every frame first: nothing is written.
             std::vector<std::string> a = {"animate",
                                           "--input",
                                           in + "/wide.png",
                                           "--frames",
                                           "0-9",
                                           "--radius",
                                           "100",
                                           "--wave-height",
                                           "0@0,0@4f,400@5f",
                                           "--center-of-ondula=-50,0",
                                           "--canvas",
                                           "common"};
             // The height stays 0 up to frame 4 and reaches 400 at frame 5, so the first five
             // frames would fit on their own.
             return a;
         }(),
         7, "Ondula cannot allocate a buffer larger than 30000 pixels in either dimension."},
        {"output folder is a file",
         {"render", "--output", in + "/not-a-folder/x.png"},
         4,
         "not-a-folder"},
        {"animate output folder is a file",
         {"animate", "--frames", "0-1", "--output", in + "/not-a-folder/f%d.png"},
         4,
         "not-a-folder"},
        {"unknown flag",
         {"animate", "--wave-heigth", "10"},
         2,
         "unknown flag --wave-heigth; did you mean --wave-height?"},
        {"unknown animate flag",
         {"animate", "--frame", "3"},
         2,
         "unknown flag --frame; did you mean --frames?"},
        {"out of range",
         {"animate", "--radius", "101"},
         9,
         "--radius: 101 is outside the valid range 0 to 100"},
        {"bad range",
         {"animate", "--frames", "9-3"},
         2,
         "--frames: the range 9-3 ends before it starts"},
        {"bad fps", {"animate", "--fps", "fast"}, 2, "--fps: expected frames per second"},
        {"bad pattern",
         {"animate", "--frames", "0-1", "--output", "x/%s.png"},
         2,
         "a frame number is written %d or %04d"},
        {"many frames, one file",
         {"animate", "--frames", "0-1", "--output", "x.png"},
         2,
         "holds one frame"},
        {"no output", {"animate", "--frames", "0-1"}, 2, "--output is needed"},
        {"missing plug-in",
         {"animate", "--plugin", in + "/missing.so"},
         5,
         "cannot load plug-in",
         false},
        {"not a plug-in", {"demo", "--plugin", in + "/fake.so"}, 5, "fake.so", false},
        {"demo folder under a file",
         {"demo", "--output-dir", in + "/not-a-folder/demo"},
         4,
         "cannot make the folder"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A copy, because the row is const and a default output may be appended.
        std::vector<std::string> args = row.args;
        if (args.front() == "demo") {
            // Compares whole words, so a row has to give the flag and its value as separate
            // arguments to be recognised.
            if (std::find(args.begin(), args.end(), "--output-dir") == args.end()) {
                args.push_back("--output-dir");
                args.push_back(out);
            }
        } else if (std::find(args.begin(), args.end(), "--output") == args.end() &&
                   row.name != "no output") {
            // The default points into the watched folder, with a numbered pattern for animate
            // because it may write several frames. The "no output" row is left alone, since adding
            // a flag would remove the very failure it tests.
            args.push_back("--output");
            args.push_back(out + (args.front() == "animate" ? "/f%04d.png" : "/frame.png"));
        }
        const Outcome run = Ondula(args, row.add_plugin);
        // These checks are EXPECT, not ASSERT, so one run reports every failing row, each labelled
        // by the trace above.
        EXPECT_EQ(run.code, row.code) << run.err;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Listing(out), std::vector<std::string>{});
    }
    // A job refused before it starts does not even make its folder.
    const Outcome run =
        Ondula({"animate", "--input", in + "/missing.png", "--output", dir + "/new/f%d.png"});
    // Unlike the shared output folder, dir/new was never created by the test, so its absence shows
    // that the input is checked before any folder is made.
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/new"));
}

TEST(Errors, ClipWithoutFfmpegNamesThePackage)
{
    const std::string dir = TestDir();
    // An empty PATH stands for a machine without ffmpeg; under Wine there is
    // none to begin with.
    const std::string empty = dir + "/empty-path";
    std::filesystem::create_directories(empty);
    // Each clip format has its own extension, and all three must give the same exit code and
    // package hint.
    for (const char *clip : {"/clip.mp4", "/clip.webm", "/clip.gif"}) {
        SCOPED_TRACE(clip);
        const Outcome run = Ondula({"animate", "--frames", "0-3", "--output", dir + clip}, true,
                                   Environment({"PATH=" + empty}));
        EXPECT_EQ(run.code, 8) << run.err;
        EXPECT_NE(run.err.find("install the Debian package ffmpeg"), std::string::npos) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    }
    // Checked once after all three runs: only the folder made above may remain, with no clip or
    // temporary file beside it.
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"empty-path"});
}

TEST(Errors, HelpListsTheExitCodes)
{
    for (const char *command : {"animate", "demo", "render"}) {
        SCOPED_TRACE(command);
        const Outcome run = Ondula({command, "--help"});
        EXPECT_EQ(run.code, 0) << run.err;
        // Matched with the two spaces after the number, so a change to the help's column layout
        // has to be made here too.
        for (const char *line : {"2  usage", "3  an input file", "4  the output cannot be written",
                                 "5  the plug-in cannot be loaded", "7  the image",
                                 "8  a clip needs ffmpeg", "9  a value outside its range"})
            EXPECT_NE(run.out.find(line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace minihost::e2e
