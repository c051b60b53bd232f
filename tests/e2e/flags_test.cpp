// Flags and the messages about them: each names its real cause, with the
// range where a value lies outside one; names and syntax are the same in
// every command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "minihost/image/test_chart.h"
#include "tests/e2e/run_ondula.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace minihost::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the real program from the command line and judges it by exit code, by the text it prints
// and by the bytes of the PNG it writes. Spellings that should mean the same are compared by
// rendering both: Rendered gives the bytes of one run, and With adds flags to a copy of a shared
// list, so the list itself stays as it was. Refusals are checked for the cause named on stderr,
// and in the range and output-name tests also for an output folder left empty. Each test takes its
// folder from TestDir, or writes no file at all.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The bytes `ondula render ARGS` writes, or "" with a test failure.
std::string Rendered(const std::string &dir, std::vector<std::string> args)
{
    // The count lasts for the whole process, so no two calls use the same name: r1.png, then
    // r2.png, whichever test asks.
    static int count = 0;
    const std::string out = dir + "/r" + std::to_string(++count) + ".png";
    // The command has to stand before its flags, so callers pass flags alone and the output path
    // is added at the end.
    args.insert(args.begin(), "render");
    args.push_back("--output");
    args.push_back(out);
    const Outcome run = Ondula(args);
    // An ASSERT would not compile here, since it returns without a value; a failed run is recorded
    // and the function goes on to read the file.
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string bytes = ReadBytes(out);
    // The bytes are already in memory, so the folder does not fill up with renders.
    std::remove(out.c_str());
    return bytes;
}

// Exit code 9 stands for a number that was read but lies outside its range, 2 for text that could
// not be read as a value. Both kinds share one table, so 1e3 (a radius of 1000, too large) and 1e
// (no number) are held apart.
TEST(Flags, ValuesOutsideTheirRangeNameTheRange)
{
    const std::string dir = TestDir();
    // The message is only searched for as a part of stderr, so a row may give as little of it as
    // it needs to pin down.
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string message;
    } rows[] = {
        {{"render", "--center-of-ondula", "32768,0"},
         9,
         "--center-of-ondula: 32768 is outside the range -32768 to 32767.99998"},
        {{"render", "--ondula-phase", "32768"},
         9,
         "--ondula-phase: 32768 is outside the range -32768 to 32767.99998"},
        {{"render", "--ondula-phase", "0@0,1e9@1"}, 9, "outside the range -32768 to 32767.99998"},
        {{"render", "--radius", "1e3"}, 9, "--radius: 1e3 is outside the valid range 0 to 100"},
        {{"render", "--time", "1e10"}, 9, "--time: 1e10 is outside the range"},
        {{"render", "--pixel-aspect", "1e10"}, 9, "--pixel-aspect: 1e10 is outside the range"},
        {{"render", "--downsample", "65"}, 9, "--downsample: 65 is outside the range 1 to 64"},
        {{"animate", "--frames", "0-100000000", "--output", dir + "/f%d.png"},
         9,
         "--frames: 100000000 is outside the range 0 to 99999999"},
        // Text that is no value at all stays a usage error.
        {{"render", "--radius", "1e"}, 2, "--radius: expected a number, got \"1e\""},
        {{"render", "--wave-height", "10@inf"}, 2, "bad key time \"inf\""},
        {{"render", "--time", "soon"}, 2, "--time: expected seconds"},
    };
    for (const Row &row : rows) {
        // The trace reads args[1] and args[2], so a row needs the command, a flag and its value in
        // its first three places.
        SCOPED_TRACE(row.args[1] + " " + row.args[2]);
        std::vector<std::string> args = row.args;
        // The animate row brings its own --output, because its name needs a frame pattern.
        if (args.front() == "render")
            args.insert(args.end(), {"--output", dir + "/x.png"});
        const Outcome run = Ondula(args);
        EXPECT_EQ(run.code, row.code) << run.err;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    }
    // A refused run must not leave even an empty or partial file.
    EXPECT_EQ(Listing(dir), std::vector<std::string>{});
}

// Each row renders one set of values twice, with and without exponents, and wants identical bytes.
// In the last row the key time has an exponent too: 0 at 0 s and 90 at 1 s give 45 at 0.5 s.
TEST(Flags, ExponentsAreNumbersEverywhere)
{
    const std::string dir = TestDir();
    const std::vector<std::string> wave = {"--radius", "40", "--wave-height", "80"};
    struct Row {
        std::vector<std::string> exponent, plain;
    } rows[] = {
        {{"--radius", "4e1", "--wave-height", "8.0E1"}, wave},
        {With(wave, {"--wave-speed", "1e-6", "--time", "2.5e-1"}),
         With(wave, {"--wave-speed", "0.000001", "--time", "0.25"})},
        {With(wave, {"--center-of-ondula", "3.2e2,2.4E+2", "--pixel-aspect", "9e-1"}),
         With(wave, {"--center-of-ondula", "320,240", "--pixel-aspect", "0.9"})},
        {With(wave, {"--ondula-phase", "0@0,9e1@1e0", "--time", "5e-1"}),
         With(wave, {"--ondula-phase", "45", "--time", "0.5"})},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.exponent[1]);
        const std::string plain = Rendered(dir, row.plain);
        // Without this, two failed renders would both be "" and could pass as equal.
        ASSERT_FALSE(plain.empty());
        EXPECT_TRUE(SameBytes(Rendered(dir, row.exponent), plain));
    }
}

TEST(Flags, AnOutputWeDoNotWriteIsRefused)
{
    const std::string dir = TestDir();
    // The vector type is spelled out in each entry because a range-for cannot deduce it from
    // nested braces.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"render", "--output", dir + "/x.jpg"},
          std::vector<std::string>{"render", "--output", dir + "/x"},
          std::vector<std::string>{"animate", "--frames", "0", "--output", dir + "/x.tif"}}) {
        SCOPED_TRACE(args.back());
        const Outcome run = Ondula(args);
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_NE(run.err.find("--output: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(".png"), std::string::npos) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    }
    // This has to come before the last render, which succeeds and leaves X.PNG in the folder.
    EXPECT_EQ(Listing(dir), std::vector<std::string>{});
    // Any case of .png is a PNG.
    EXPECT_EQ(Ondula({"render", "--output", dir + "/X.PNG"}).code, 0);
}

#ifndef _WIN32
TEST(Flags, AFolderThatCannotBeMadeSaysWhy)
{
    const std::string dir = TestDir();
    // A read-only file system of its own, in a mount namespace of its own.
    const std::string unshare = FindProgram("unshare");
    // Mounting needs root, and GTEST_SKIP leaves the test at once, so nothing below runs without
    // it.
    if (geteuid() != 0 || unshare.empty())
        GTEST_SKIP() << "needs root and unshare for a read-only file system";
    // Inside a chroot, say, there is no mount namespace to be had.
    if (RunProgram(unshare, {"-m", "true"}).code != 0)
        GTEST_SKIP() << "no mount namespace here";
    // The word sh after the script fills $0, so $1 is the folder to mount over and the program's
    // command line starts at $2. After the shift, exec replaces the shell, and the exit code seen
    // is the program's own; 77 is kept for a mount that failed.
    const std::string script = "mount -t tmpfs -o ro tmpfs \"$1\" || exit 77; shift; exec \"$@\"";
    // This goes through RunProgram, so the program's path and its plugin flag are written out
    // here.
    const Outcome run =
        RunProgram(unshare, {"-m", "sh", "-c", script, "sh", dir, ONDULA_EXE_PATH, "demo",
                             "--plugin=" ONDULA_PLUGIN_PATH, "--output-dir", dir + "/demo"});
    if (run.code == 77)
        GTEST_SKIP() << "no mounting here: " << run.err;
    // The words of the system's own error must reach the user, not just the fact that the folder
    // could not be made.
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_NE(run.err.find("Read-only file system"), std::string::npos) << run.err;
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
}
#endif

TEST(Flags, TheStringsFileRenamesTextsNotFlags)
{
    const std::string dir = TestDir();
    const std::string strings = dir + "/strings.txt";
    // Radius shown as "Rayon", and parameter 1 named as parameter 6 is.
    std::ofstream(strings) << "$$$/KV/Ondula/LStr/0001=Wave Height\n"
                              "$$$/KV/Ondula/LStr/0007=Rayon\n";
    // The temporary stream above closes at the end of its statement, so the strings file is
    // complete before a run reads it. This reference is rendered without it.
    const std::string plain = Rendered(dir, {"--radius", "30", "--wave-height", "50"});
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(SameBytes(
        Rendered(dir, {"--strings", strings, "--radius", "30", "--wave-height", "50"}), plain));
    // Parameter 7's text is now Rayon, yet --rayon must stay unknown, as flags do not follow the
    // shown texts.
    const Outcome run =
        Ondula({"render", "--strings", strings, "--rayon", "30", "--output", dir + "/x.png"});
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_NE(run.err.find("unknown flag --rayon"), std::string::npos) << run.err;

    // params shows the texts of the file beside the flags of the effect.
    const Outcome params = Ondula({"params", "--strings", strings});
    ASSERT_EQ(params.code, 0) << params.err;
    EXPECT_NE(params.out.find("Wave Height"), std::string::npos) << params.out;
    // The newline before the 1 ties the match to the start of a line, so a 1 inside another row,
    // or a row 11, is not taken for parameter 1.
    std::size_t line = params.out.find("\n1 ");
    ASSERT_NE(line, std::string::npos) << params.out;
    // The search for the end starts one past the newline just found, or it would find that same
    // newline and cut out nothing.
    const std::string first = params.out.substr(line, params.out.find('\n', line + 1) - line);
    EXPECT_NE(first.find("--radius"), std::string::npos) << first;
    EXPECT_NE(first.find("Wave Height"), std::string::npos) << first;
}

TEST(Flags, TheLastOfARepeatedFlagWins)
{
    const std::string dir = TestDir();
    const std::string want = Rendered(dir, {"--radius", "30", "--wave-height", "50"});
    ASSERT_FALSE(want.empty());
    // The two radius flags also differ in form, one with a space and one with =, so order must
    // count across both forms.
    EXPECT_TRUE(
        SameBytes(Rendered(dir, {"--radius", "10", "--wave-height", "50", "--radius=30"}), want));
    // The reference gives no --time, so a final --time 0 must also match the default.
    EXPECT_TRUE(SameBytes(
        Rendered(dir, {"--radius", "30", "--wave-height", "50", "--time", "9", "--time", "0"}),
        want));
}

TEST(Flags, OnePointSyntaxEverywhere)
{
    const std::string dir = TestDir();
    const std::vector<std::string> wave = {"--radius", "30", "--wave-height", "50"};
    const std::string want = Rendered(dir, With(wave, {"--center-of-ondula", "200,100"}));
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(SameBytes(Rendered(dir, With(wave, {"--center-of-ondula", "200:100"})), want));
    // Keys take X,Y as well as X:Y; halfway between two keys is the point
    // between them.
    const std::string halfway =
        Rendered(dir, With(wave, {"--center-of-ondula", "200,100", "--time", "0.5"}));
    EXPECT_TRUE(SameBytes(
        Rendered(dir, With(wave, {"--center-of-ondula", "100:100@0,300:100@1", "--time", "0.5"})),
        halfway));
    // Here the comma parts X from Y and also one key from the next, so 100,100@0,300,100@1 has to
    // be read as two keys. Halfway, X is 100 + 200 * 0.5 = 200.
    EXPECT_TRUE(SameBytes(
        Rendered(dir, With(wave, {"--center-of-ondula", "100,100@0,300,100@1", "--time", "0.5"})),
        halfway));
}

// Frame 12 at 24 frames a second is 12 / 24 = 0.5 s, so leaving out --fps and giving 24 must both
// match --time 0.5.
TEST(Flags, RenderFrameTakesAnimatesDefaultRate)
{
    const std::string dir = TestDir();
    const std::vector<std::string> wave = {"--radius", "30", "--wave-height", "50"};
    const std::string want = Rendered(dir, With(wave, {"--time", "0.5"}));
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(SameBytes(Rendered(dir, With(wave, {"--frame", "12"})), want));
    EXPECT_TRUE(SameBytes(Rendered(dir, With(wave, {"--frame", "12", "--fps", "24"})), want));
}

// A render that changes nothing still succeeds, but names the flag to set: --radius when none is
// given, --wave-height when the height is 0.
TEST(Flags, AnEffectThatDoesNothingSaysSo)
{
    const std::string dir = TestDir();
    Outcome run = Ondula({"render", "--output", dir + "/same.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("--radius"), std::string::npos) << run.err;
    run = Ondula({"render", "--radius", "30", "--wave-height", "0", "--output", dir + "/same.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("--wave-height"), std::string::npos) << run.err;
    run = Ondula({"render", "--radius", "30", "--output", dir + "/moved.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    // With a radius and the default height there is nothing to warn about, so stderr must be
    // empty.
    EXPECT_EQ(run.err, "");
}

TEST(Flags, HelpAndParamsGiveUnitsAndRanges)
{
    const Outcome params = Ondula({"params"});
    ASSERT_EQ(params.code, 0) << params.err;
    const Outcome help = Ondula({"render", "--help"});
    ASSERT_EQ(help.code, 0) << help.err;
    // Both outputs are held to the same texts, so a unit or range given in one but lost from the
    // other fails.
    for (const Outcome *run : {&params, &help}) {
        for (const char *text :
             {"percent of the layer's diagonal", "layer pixels", "cycles per second",
              "half a wavelength", "four times the amplitude", "degrees", "0 to 400", "-15 to 15",
              "X,Y or X:Y"}) {
            EXPECT_NE(run->out.find(text), std::string::npos) << text << "\n" << run->out;
        }
    }
}

TEST(Flags, TheStringsTemplateListsEveryKey)
{
    const std::string dir = TestDir();
    const Outcome run = Ondula({"params", "--strings-template"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Counting newlines sets a floor of ten lines, not an exact number of keys.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n') >= 10, true) << run.out;
    EXPECT_NE(run.out.find("$$$/KV/Ondula/LStr/0001=Radius\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("$$$/KV/Ondula/LStr/0004=Asymmetric|Symmetric\n"), std::string::npos)
        << run.out;
    // The template is a strings file that changes nothing.
    std::ofstream(dir + "/strings.txt", std::ios::binary) << run.out;
    // Reading the template back must give the same output as using no strings file, so the plain
    // run is the reference.
    const Outcome about = Ondula({"about"});
    const Outcome same = Ondula({"about", "--strings", dir + "/strings.txt"});
    EXPECT_EQ(same.code, 0) << same.err;
    EXPECT_EQ(same.out, about.out);
}

}  // namespace
}  // namespace minihost::e2e
