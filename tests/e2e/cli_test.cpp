// The `ondula` program as a person runs it, with the real plug-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "minihost/image/png_io.h"
#include "minihost/image/test_chart.h"
#include "ondula_version.h"
#include "tests/e2e/run_ondula.h"
#include "tests/minihost/image/png_chunks.h"

namespace minihost {
namespace {

using e2e::Pid;
using e2e::ReadBytes;
using Result = e2e::Outcome;

// Test cases run side by side as separate processes, other build trees'
// too: each names its files after itself and its process.
std::string Temp(const std::string &name)
{
    // Gives a path and creates nothing; the caller removes what it makes there. It works only
    // inside a running test, since current_test_info() is null outside one.
    return ::testing::TempDir() + "cli_" + std::to_string(Pid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

// Runs ondula (by default the one built here) with the test's plug-in
// unless the arguments name one.
Result Ondula(std::vector<std::string> args, bool add_plugin = true,
              const std::string &exe = ONDULA_EXE_PATH)
{
    // Goes last, as one joined argument, so the command stays first. The row that ends in a bare
    // --threads still expects "needs a value": the flag must not swallow this argument as its
    // number.
    if (add_plugin)
        args.push_back("--plugin=" ONDULA_PLUGIN_PATH);
    return e2e::RunProgram(exe, args);
}

// Splits at newlines and keeps blank lines inside the text, while a final newline adds no line:
// "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines at all, so a count of one proves
// that something was printed.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline runs to the end of the text; the step past it then ends
        // the loop.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The cells of a table row: the columns stand two or more spaces apart.
std::vector<std::string> Cells(const std::string &line)
{
    // A single space stays inside its cell, so "1  Wave Speed   --wave-speed" gives three cells:
    // "1", "Wave Speed" and "--wave-speed". A line indented by two or more spaces would start with
    // an empty cell.
    std::vector<std::string> cells;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find("  ", at);
        if (end == std::string::npos)
            end = line.size();
        cells.push_back(line.substr(at, end - at));
        // Skips the whole gap, however wide the column's padding is. Padding after the last cell
        // finds no further character and ends the row without an empty cell.
        at = line.find_first_not_of(' ', end);
        if (at == std::string::npos)
            break;
    }
    return cells;
}

TEST(Cli, ParamsListsTheSevenParameters)
{
    const Result run = Ondula({"params"});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 8u) << run.out;
    // Each row holds these cells, in this order.
    const std::vector<std::vector<std::string>> rows = {
        {"1", "Radius", "--radius", "slider", "percent of the layer's diagonal", "0", "0 to 100",
         "0 to 100"},
        {"2", "Center of Ondula", "--center-of-ondula", "point", "layer pixels, X,Y or X:Y",
         "50%, 50%"},
        {"3", "Type of Conversion", "--type-of-conversion", "popup", "1 (Asymmetric)",
         "1 Asymmetric, 2 Symmetric"},
        {"4", "Wave Speed", "--wave-speed", "slider",
         "cycles per second, outward (negative: inward)", "1", "-15 to 15", "-6 to 6"},
        {"5", "Wave Width", "--wave-width", "slider", "pixels, half a wavelength", "20", "2 to 100",
         "2 to 100"},
        {"6", "Wave Height", "--wave-height", "slider", "pixels, four times the amplitude", "20",
         "0 to 400", "0 to 100"},
        {"7", "Ondula Phase", "--ondula-phase", "angle", "degrees", "0\xC2\xB0"},
    };
    // Whole rows are compared, so an additional or a missing cell fails as well as a changed one.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(Cells(lines[i + 1]), rows[i]) << lines[i + 1];
}

TEST(Cli, AboutAndStrings)
{
    Result run = Ondula({"about"});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_GE(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0], "Ondula, v2.4");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2].rfind("\xC2\xA9 ", 0), 0u) << lines[2];
    EXPECT_EQ(lines.back(), "Distort the image in a wave-like radial manner.");

    const std::string strings = Temp("strings.txt");
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // program reads it. It replaces string 1 alone, the name of the first parameter.
    std::ofstream(strings) << "# French\n$$$/KV/Ondula/LStr/0001=Rayon de l'onde\n";
    run = Ondula({"params", "--strings", strings});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto lines_fr = Lines(run.out);
    ASSERT_GE(lines_fr.size(), 2u);
    const auto cells = Cells(lines_fr[1]);
    ASSERT_GE(cells.size(), 3u);
    EXPECT_EQ(cells[1], "Rayon de l'onde");
    // The name shown is the file's, the flag the effect's own.
    EXPECT_EQ(cells[2], "--radius");
    // The search heeds case: the flag --radius may stay, but the English name must be gone from
    // the whole output.
    EXPECT_EQ(run.out.find("Radius"), std::string::npos);
    const std::string out = Temp("rayon.png");
    // A translated name must not change how parameters are set: --radius still has to work beside
    // the strings file, here in its --strings=FILE form.
    run = Ondula({"render", "--strings=" + strings, "--radius", "10", "--output", out});
    EXPECT_EQ(run.code, 0) << run.err;
    std::remove(out.c_str());
    std::remove(strings.c_str());
}

TEST(Cli, ErrorsAreOneLineWithTheirExitCodes)
{
    // The chart is 29990 pixels wide, 10 short of the 30000 limit. The last row's wave then has to
    // widen the frame only a little further to be refused. A name with an "x" added to this path
    // serves as a file that does not exist.
    const std::string wide = Temp("wide.png");
    Failure failure;
    ASSERT_TRUE(WritePng(wide, TestChart(29990, 1, 8), &failure)) << failure.message;
    const std::string junk = Temp("junk.png");
    std::ofstream(junk) << "not a png";
    const std::string out = Temp("errors.png");

    // A row gives the arguments, the exit code and a piece of the message that must appear on
    // stderr. A number outside a slider's range ends with 9, but an unknown popup choice ends with
    // 2, like other command-line mistakes. add_plugin is false where the row names its own plug-in
    // and for preview, which rejects --plugin as an unknown flag.
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string message;
        bool add_plugin;
    } rows[] = {
        {{"rendr"}, 2, "unknown command \"rendr\"; did you mean render?", true},
        {{"render", "--radus", "3", "--output", out},
         2,
         "unknown flag --radus; did you mean --radius?",
         true},
        {{"render", "--radius=120", "--output", out},
         9,
         "--radius: 120 is outside the valid range 0 to 100",
         true},
        {{"render", "--wave-speed", "-16", "--output", out},
         9,
         "--wave-speed: -16 is outside the valid range -15 to 15",
         true},
        {{"render", "--type-of-conversion", "3", "--output", out},
         2,
         "expected 1, 2, Asymmetric or Symmetric",
         true},
        {{"render", "--threads"}, 2, "--threads needs a value", true},
        {{"params", "--bogus"}, 2, "unknown flag --bogus", true},
        {{"render", "--input", junk, "--output", out}, 3, junk, true},
        {{"render", "--input", Temp("missing.png"), "--output", out}, 3, "missing.png", true},
        {{"about", "--strings", Temp("missing.txt")}, 3, "missing.txt", true},
        {{"render", "--output", Temp("no-such-dir") + "/out.png"}, 4, "no-such-dir", true},
        {{"about", "--plugin", Temp("missing.so")}, 5, "cannot load plug-in", false},
        {{"params", "--plugin=" ONDULA_SOURCE_DIR "/CMakeLists.txt"}, 5, "CMakeLists.txt", false},
        {{"render", "--radius", "30", "--wave-height", "60", "--fail", "new_handle:1", "--output",
          out},
         6,
         "code 4: Couldn't allocate buffer for ondula.",
         true},
        {{"render", "--radius", "30", "--fail=iterate_8:1:77", "--output", out},
         6,
         "code 77",
         true},
        {{"render", "--fail", "new-handle:1", "--output", out},
         2,
         "--fail: unknown service \"new-handle\" (services: add_param,",
         true},
        {{"preview", "--input", junk, "--no-open"}, 3, junk + ": not a PNG file", false},
        {{"preview", "--input", wide + "x", "--no-open"}, 3, "cannot open", false},
        {{"preview", "--output", out}, 2, "--output needs --input", false},
        {{"preview", "--plugin", "x"}, 2, "unknown flag --plugin", false},
        {{"render", "--input", wide, "--radius", "100", "--wave-height", "400",
          "--center-of-ondula=-50,0", "--output", out},
         7,
         "Ondula cannot allocate a buffer larger than 30000 pixels in either dimension.",
         true},
    };
    for (const Row &row : rows) {
        // The first row has a single argument, so the second is read only when there is one.
        SCOPED_TRACE(row.args.front() + " " + (row.args.size() > 1 ? row.args[1] : ""));
        const Result run = Ondula(row.args, row.add_plugin);
        EXPECT_EQ(run.code, row.code) << run.err;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        // Exactly one line: neither a silent failure nor a usage text after the message passes.
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    }
    // The rendering rows share this path, apart from the one with the missing folder, so one look
    // after the loop covers them together.
    EXPECT_FALSE(std::ifstream(out).good());  // no failed run left a file
    std::remove(wide.c_str());
    std::remove(junk.c_str());
}

// Renders the built-in chart five times and compares the pixels: with no wave, with a wave, at a
// later time, on one thread, and at the layer's own size.
TEST(Cli, RenderWritesTheRippledFrame)
{
    const std::string plain = Temp("plain.png");
    const std::string waved = Temp("waved.png");
    const std::string later = Temp("later.png");
    const std::string one_thread = Temp("one.png");
    const std::string kept = Temp("kept.png");

    // No input and no parameters: Radius keeps its default of 0, and the frame must come out as
    // the chart itself, at 640 x 480.
    Result run = Ondula({"render", "--output", plain});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "wrote " + plain + ": 640 x 480, 8-bit\n");
    run = Ondula({"render", "--radius", "30", "--wave-height", "60", "--output", waved});
    ASSERT_EQ(run.code, 0) << run.err;
    // At the default speed of one cycle per second, 0.25 seconds moves the wave on by a quarter of
    // a cycle, so this frame must differ from the one at the start.
    run =
        Ondula({"render", "--radius=30", "--wave-height=60", "--time", "0.25", "--output", later});
    ASSERT_EQ(run.code, 0) << run.err;
    // The same wave as in `waved` with the thread count fixed at one. The split of the work among
    // threads must not show in the result.
    run = Ondula({"render", "--radius", "30", "--wave-height", "60", "--threads", "1", "--output",
                  one_thread});
    ASSERT_EQ(run.code, 0) << run.err;
    // The centre lies outside the layer, at (-50, -50), yet the wave has to reach into the frame:
    // the pixels are later expected to differ from the chart's.
    run = Ondula({"render", "--radius", "30", "--wave-height", "60", "--keep-size",
                  "--center-of-ondula=-50,-50", "--type-of-conversion", "Symmetric", "--output",
                  kept});
    ASSERT_EQ(run.code, 0) << run.err;

    // In order: plain, waved, later, one_thread and kept.
    Image a, b, c, d, e;
    Failure failure;
    ASSERT_TRUE(ReadPng(plain, &a, &failure)) << failure.message;
    ASSERT_TRUE(ReadPng(waved, &b, &failure)) << failure.message;
    ASSERT_TRUE(ReadPng(later, &c, &failure)) << failure.message;
    ASSERT_TRUE(ReadPng(one_thread, &d, &failure)) << failure.message;
    ASSERT_TRUE(ReadPng(kept, &e, &failure)) << failure.message;
    EXPECT_EQ(a.bytes(), TestChart(640, 480, 8).bytes());
    // The wave may enlarge the frame but not shrink it. The exact size is left open here, while
    // --keep-size below must give 640 x 480 to the pixel.
    EXPECT_GE(b.width(), 640);
    EXPECT_GE(b.height(), 480);
    EXPECT_NE(b.bytes(), a.bytes());
    EXPECT_NE(c.bytes(), b.bytes());
    // Compares the files rather than the decoded pixels, so the PNG encoding has to be repeatable
    // too.
    EXPECT_EQ(ReadBytes(one_thread), ReadBytes(waved));
    EXPECT_EQ(e.width(), 640);
    EXPECT_EQ(e.height(), 480);
    EXPECT_NE(e.bytes(), a.bytes());
    for (const auto &path : {plain, waved, later, one_thread, kept})
        std::remove(path.c_str());
}

TEST(Cli, SixteenBitInputStaysSixteenBit)
{
    // The input is 16-bit and the first run names no depth, so the output must take the input's
    // depth. The second run asks for 8 bits and must get them from the same input.
    const std::string input = Temp("deep_in.png");
    const std::string output = Temp("deep_out.png");
    Failure failure;
    ASSERT_TRUE(WritePng(input, TestChart(120, 90, 16), &failure)) << failure.message;
    Result run = Ondula(
        {"render", "--input", input, "--radius", "40", "--wave-height", "80", "--output", output});
    ASSERT_EQ(run.code, 0) << run.err;
    PngInfo info;
    ASSERT_TRUE(ReadPngInfo(output, &info, &failure)) << failure.message;
    EXPECT_EQ(info.bit_depth, 16);

    // Writes over the first run's output. The check after it reads 8 bits only if the existing
    // file was really replaced.
    run =
        Ondula({"render", "--input", input, "--depth", "8", "--radius", "40", "--output", output});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(ReadPngInfo(output, &info, &failure)) << failure.message;
    EXPECT_EQ(info.bit_depth, 8);
    std::remove(input.c_str());
    std::remove(output.c_str());
}

// The effect moves pixels and changes no colour: what the input says about
// its colours (gamma, chromaticities, sRGB intent, profile, significant
// bits) reaches every file the program writes, chunk data byte for byte.
TEST(Cli, ColourChunksOfTheInputReachEveryOutput)
{
    // The last member holds raw byte values, not digits: {5, 6, 5, 7} is a string of four bytes,
    // one each for red, green, blue and alpha, which is how a PNG sBIT chunk stores them.
    struct Row {
        const char *fixture;
        std::vector<std::string> flags;
        std::string sbit;  // as an RGBA file holds it, no more bits than the depth
    };
    const Row rows[] = {
        {"colour_rgba8", {"render", "--radius", "30", "--wave-height", "40"}, {5, 6, 5, 7}},
        {"colour_rgba8", {"render", "--keep-size", "--depth", "16"}, {5, 6, 5, 7}},
        {"colour_gray8", {"render", "--radius", "30", "--wave-height", "40"}, {6, 6, 6, 8}},
        {"colour_rgb16", {"render", "--depth", "8"}, {8, 8, 8, 8}},
        {"colour_rgba8",
         {"animate", "--frames", "0-1", "--radius", "30", "--wave-height", "40"},
         {5, 6, 5, 7}},
    };
    const std::string dir = e2e::TestDir();
    for (const Row &row : rows) {
        const bool animate = row.flags[0] == "animate";
        // Several rows use the same fixture, so the trace adds the first flag after the command.
        SCOPED_TRACE(std::string(row.fixture) + " " + row.flags[1]);
        const std::string input = dir + "/in.png";
        const std::string original =
            ReadBytes(ONDULA_TEST_DATA_DIR "/png/" + std::string(row.fixture) + ".png");
        ASSERT_FALSE(original.empty());
        {
            // The inner block closes the stream before the program opens the file. Binary mode
            // keeps newline bytes in the PNG from being changed on Windows.
            std::ofstream(input, std::ios::binary) << original;
        }
        std::vector<std::string> args = row.flags;
        // animate gets a pattern for its output: frames 0 and 1 become f0000.png and f0001.png,
        // the names checked below.
        args.insert(args.end(),
                    {"--input", input, "--output", dir + (animate ? "/f%04d.png" : "/out.png")});
        Result run = Ondula(args);
        ASSERT_EQ(run.code, 0) << run.err;
        // Neither map is const, because looking up a missing chunk type adds an empty list. A
        // chunk the input lacks therefore has to be missing from the output too.
        auto in = PngChunks(original);
        for (const std::string &name : animate ? std::vector<std::string>{"f0000.png", "f0001.png"}
                                               : std::vector<std::string>{"out.png"}) {
            SCOPED_TRACE(name);
            auto out = PngChunks(ReadBytes(dir + "/" + name));
            // The lookup below needs this one header. Its byte 9, after four bytes each of width
            // and height and one of bit depth, is the colour type, and 2 means RGB without alpha.
            ASSERT_EQ(out["IHDR"].size(), 1u);
            for (const char *type : {"gAMA", "cHRM", "sRGB", "iCCP"})
                EXPECT_EQ(out[type], in[type]) << type;
            // An opaque frame is stored as RGB, whose sBIT has no alpha.
            const bool rgb = out["IHDR"][0][9] == 2;
            // For an opaque frame {5, 6, 5, 7} is cut to {5, 6, 5}. The list must hold exactly one
            // chunk, so a second sBIT fails as well.
            EXPECT_EQ(out["sBIT"],
                      std::vector<std::string>{rgb ? row.sbit.substr(0, 3) : row.sbit});
        }
    }
}

// Changes this test process's own environment, which the programs it starts are expected to see.
// An empty value removes the variable on both platforms. Tests that set it clear it again, so that
// later tests in the same process start without it.
void SetPluginVariable(const std::string &value)
{
#ifdef _WIN32
    _putenv_s("ONDULA_PLUGIN", value.c_str());
#else
    if (value.empty())
        unsetenv("ONDULA_PLUGIN");
    else
        setenv("ONDULA_PLUGIN", value.c_str(), 1);
#endif
}

TEST(Cli, FindsThePluginBesideItselfOrWhereTheEnvironmentSays)
{
    // A value inherited from the shell would decide which plug-in is found, so it is cleared
    // before the first run.
    SetPluginVariable("");
    Result run = Ondula({"about"}, false);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Ondula, v2.4\n", 0), 0u) << run.out;

    const std::string missing = Temp("elsewhere.so");
    SetPluginVariable(missing);
    run = Ondula({"about"}, false);
    // The first run found a plug-in without the variable, but a variable naming a missing file is
    // still an error: the program must not fall back quietly to the other one.
    EXPECT_EQ(run.code, 5);
    EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
    // --plugin wins over the environment.
    run = Ondula({"about"});
    // The variable still names the missing file here, so success shows that --plugin was taken
    // first.
    EXPECT_EQ(run.code, 0) << run.err;
    SetPluginVariable("");
}

#ifndef _WIN32
TEST(Cli, FindsThePluginInTheInstalledLayout)
{
    namespace fs = std::filesystem;
    // Builds a small installation, with the program in bin and the plug-in in lib/ondula/plugins.
    // Nothing lies beside the program, so it has to find the plug-in from its own location.
    const fs::path root = Temp("install");
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib" / "ondula" / "plugins");
    fs::copy_file(ONDULA_EXE_PATH, root / "bin" / "ondula");
    const fs::path plugin = root / "lib" / "ondula" / "plugins" / "Ondula.so";
    fs::copy_file(ONDULA_PLUGIN_PATH, plugin);
    SetPluginVariable("");
    Result run = Ondula({"about"}, false, (root / "bin" / "ondula").string());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Ondula, v2.4\n", 0), 0u) << run.out;
    run = Ondula({"info"}, false, (root / "bin" / "ondula").string());
    EXPECT_EQ(run.code, 0) << run.err;
    // The expected path is made canonical because the temporary folder may be reached through a
    // symbolic link, while the program is expected to print the resolved path.
    EXPECT_NE(run.out.find(fs::canonical(plugin).string()), std::string::npos) << run.out;
    fs::remove_all(root);
}
#endif

// With no plug-in beside it nor in its installed folder, the program fails
// and names where it looked: it never takes a library from the current
// directory.
TEST(Cli, NeverLoadsThePluginFromTheCurrentDirectory)
{
    namespace fs = std::filesystem;
    const fs::path root = Temp("alone");
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "cwd");
    const fs::path exe = root / "bin" / fs::path(ONDULA_EXE_PATH).filename();
    const fs::path plugin_name = fs::path(ONDULA_PLUGIN_PATH).filename();
    // The program is copied without its plug-in, and the plug-in goes only into the folder that
    // becomes the current directory. A successful `about` could then only mean that it was loaded
    // from there.
    fs::copy_file(ONDULA_EXE_PATH, exe);
    fs::copy_file(ONDULA_PLUGIN_PATH, root / "cwd" / plugin_name);
    SetPluginVariable("");
    // The current directory belongs to the whole process. Both runs finish and the old directory
    // is restored before anything is checked, and before the tree that held it is removed.
    const fs::path before = fs::current_path();
    fs::current_path(root / "cwd");
    const Result about = Ondula({"about"}, false, exe.string());
    const Result version = Ondula({"--version"}, false, exe.string());
    fs::current_path(before);
    EXPECT_EQ(about.code, 5) << about.out;
    // The message must name the place beside the program, bin and the plug-in's file name, so that
    // a user sees where a plug-in was expected.
    EXPECT_NE(about.err.find((fs::path("bin") / plugin_name).string()), std::string::npos)
        << about.err;
    // The version is the program's own and needs no plug-in.
    EXPECT_EQ(version.code, 0) << version.err;
    EXPECT_EQ(version.out.rfind("ondula " ONDULA_VERSION_STRING "\n", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("Plug-in: none loaded"), std::string::npos) << version.out;
    fs::remove_all(root);
}

TEST(Cli, VersionNamesTheProgramAndThePluginsAbout)
{
    // --version accepts no further arguments, as the last run shows, so the plug-in has to be
    // named through the environment here.
    SetPluginVariable(ONDULA_PLUGIN_PATH);
    const Result run = Ondula({"--version"}, false);
    // Cleared before the first assertion, which would otherwise end the test with the variable
    // still set.
    SetPluginVariable("");
    ASSERT_EQ(run.code, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ondula " ONDULA_VERSION_STRING);
    // The program's version must begin with the same 2.4 that the plug-in's About text shows. The
    // dot after it keeps 2.40 from passing.
    EXPECT_EQ(std::string(ONDULA_VERSION_STRING).rfind("2.4.", 0), 0u);
    EXPECT_NE(run.out.find("Plug-in " ONDULA_PLUGIN_PATH ":\nOndula, v2.4\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("MIT License"), std::string::npos) << run.out;

    const Result extra = Ondula({"--version", "now"}, false);
    EXPECT_EQ(extra.code, 2);
    EXPECT_NE(extra.err.find("--version takes no arguments"), std::string::npos) << extra.err;
}

TEST(Cli, HelpNamesFlagsAndExitCodes)
{
    const Result run = Ondula({"render", "--help"});
    ASSERT_EQ(run.code, 0) << run.err;
    // "0 to 400" is the valid range of Wave Height; its slider range is 0 to 100. The help has to
    // give the limit that the command line enforces.
    for (const char *text : {"--keep-size", "--downsample N", "--wave-height", "0 to 400",
                             "--type-of-conversion", "5  the plug-in cannot be loaded"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    // The list of exit codes belongs to the help of other commands too, not to render's alone.
    for (const char *command : {"about", "params"}) {
        const Result help = Ondula({command, "--help"});
        EXPECT_EQ(help.code, 0);
        EXPECT_NE(help.out.find("Exit codes:"), std::string::npos);
    }
}

}  // namespace
}  // namespace minihost
