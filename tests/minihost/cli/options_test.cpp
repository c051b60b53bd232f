/*
 * Follows a command line through its two stages. ParseArgs splits the arguments by a list of flag
 * specs and sets unknown flags aside without failing; ParseRenderOptions then reads the values and
 * refuses bad ones or bad combinations. Both report through a Failure, whose exact wording is part
 * of what is checked. The helpers for spelling suggestions, fault lists and output names are
 * tested directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "minihost/cli/options.h"
#include "minihost/cli/render_options.h"
#include "minihost/jobs/still_job.h"

namespace minihost::cli {
namespace {

TEST(CliArgs, BothFlagFormsNegativeValuesAndUnknownFlags)
{
    // The bool says whether the flag takes a value: --keep-size is a plain switch.
    const std::vector<FlagSpec> specs = {{"time", true}, {"keep-size", false}, {"input", true}};
    ParsedArgs parsed;
    Failure failure;
    // A value may begin with one dash, as -0.5 does; two dashes mark the next flag. Unknown flags
    // have no spec to say whether they take a value, so --radius takes the 30 after it and
    // --bogus, followed by another flag, takes nothing.
    ASSERT_TRUE(
        ParseArgs({"--time", "-0.5", "--keep-size", "--input=a=b.png", "--center-of-ondula=-50,-50",
                   "--radius", "30", "--bogus", "--keep-sise"},
                  specs, &parsed, &failure))
        << failure.message;
    EXPECT_EQ(parsed.Find("time")->value, "-0.5");
    EXPECT_TRUE(parsed.Has("keep-size"));
    EXPECT_EQ(parsed.Find("input")->value, "a=b.png");  // only the first "=" splits
    ASSERT_EQ(parsed.unknown.size(), 4u);
    EXPECT_EQ(parsed.unknown[0].value, "-50,-50");
    EXPECT_EQ(parsed.unknown[1].value, "30");
    EXPECT_FALSE(parsed.unknown[2].has_value);  // the next argument is a flag
    // The last argument has nothing after it to take, which is no error for an unknown flag.
    EXPECT_FALSE(parsed.unknown[3].has_value);

    struct Row {
        std::vector<std::string> args;
        const char *error;
    } rows[] = {
        {{"--time"}, "--time needs a value"},
        {{"--time", "--keep-size"}, "--time needs a value"},
        {{"--keep-size=yes"}, "--keep-size takes no value"},
    };
    for (const Row &row : rows) {
        EXPECT_FALSE(ParseArgs(row.args, specs, &parsed, &failure));
        EXPECT_EQ(failure.kind, FailureKind::Usage);
        EXPECT_EQ(failure.message, row.error);
    }
    // Given twice, a flag's last value wins.
    ASSERT_TRUE(ParseArgs({"--time", "1", "--keep-size", "--time=2"}, specs, &parsed, &failure));
    // The same ParsedArgs served the calls above, the first of which gave three flags. A count of
    // two therefore needs the old entries gone and the second --time to replace the first rather
    // than add to it.
    ASSERT_EQ(parsed.flags.size(), 2u);
    EXPECT_EQ(parsed.Find("time")->value, "2");
}

TEST(CliArgs, UnknownFlagNamesTheNearest)
{
    const std::vector<std::string> names = {"radius", "wave-height", "wave-width", "keep-size",
                                            "center-of-ondula"};
    // The first three are slips of a letter or a hyphen. "center" is ten characters short of its
    // match, while six substitutions would turn it into "radius", so the smallest edit distance
    // alone would not pick this answer. An empty result means nothing is near enough.
    struct Row {
        const char *given, *nearest;
    } rows[] = {
        {"radus", "radius"},         {"wave-hieght", "wave-height"},
        {"wavewidth", "wave-width"}, {"center", "center-of-ondula"},
        {"keep", "keep-size"},       {"zzzzzz", ""},
    };
    for (const Row &row : rows)
        EXPECT_EQ(NearestName(row.given, names), row.nearest) << row.given;
    EXPECT_EQ(UnknownFlagMessage("radus", names), "unknown flag --radus; did you mean --radius?");
    EXPECT_EQ(UnknownFlagMessage("zzzzzz", names), "unknown flag --zzzzzz");
}

TEST(CliRender, OptionsAreCheckedByFlag)
{
    const auto specs = RenderFlagSpecs();
    struct Row {
        std::vector<std::string> args;
        const char *error;
    } rows[] = {
        {{"--downsample", "0"}, "--downsample: 0 is outside the range 1 to 64"},
        {{"--threads", "two"}, "--threads: expected a whole number, got \"two\""},
        {{"--depth", "12"}, "--depth: expected 8 or 16, got \"12\""},
        {{"--envelope", "round"}, "--envelope: expected smooth or flat, got \"round\""},
        {{"--time", "1", "--frame", "3", "--fps", "24"},
         "give either --time or --frame with --fps, not both"},
        {{"--fps", "24"}, "--fps needs --frame"},
        {{"--pixel-aspect", "-1"},
         "--pixel-aspect: expected a positive number such as 1, 0.9 or 10/11, got \"-1\""},
    };
    for (const Row &row : rows) {
        ParsedArgs parsed;
        Failure failure;
        // The first stage must accept every row, even "--pixel-aspect -1", because ranges and
        // conflicts are judged only by ParseRenderOptions.
        ASSERT_TRUE(ParseArgs(row.args, specs, &parsed, &failure)) << failure.message;
        RenderOptions options;
        EXPECT_FALSE(ParseRenderOptions(parsed, &options, &failure));
        EXPECT_EQ(MessageOf(failure), row.error);
    }

    ParsedArgs parsed;
    Failure failure;
    ASSERT_TRUE(ParseArgs({"--frame=48", "--fps", "23.976", "--pixel-aspect", "10/11",
                           "--downsample", "2", "--envelope=flat", "--depth", "16"},
                          specs, &parsed, &failure));
    RenderOptions options;
    ASSERT_TRUE(ParseRenderOptions(parsed, &options, &failure)) << failure.message;
    // 23.976 is read as the exact ratio 24000/1001. Frame 48 then starts at 48 * 1001 = 48048
    // units of 1/24000 second, or 2.002 s, with no rounding.
    EXPECT_EQ(options.time, 48048);
    EXPECT_EQ(options.time_scale, 24000u);
    EXPECT_EQ(options.render.pixel_aspect.num, 10);
    EXPECT_EQ(options.render.pixel_aspect.den, 11u);
    EXPECT_EQ(options.render.downsample, 2);
    EXPECT_EQ(options.envelope, EnvelopeShape::Flat);
    EXPECT_EQ(options.render.depth, 16);

    std::vector<FaultSpec> faults;
    // An entry is a service name, the number of the call to fail and an optional code; new_handle,
    // given without one, fails with ErrOutOfMemory.
    ASSERT_TRUE(ParseFaults("new_handle:2,iterate_16:1:-7", &faults, &failure)) << failure.message;
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].service, Service::NewHandle);
    EXPECT_EQ(faults[0].k, 2u);
    EXPECT_EQ(faults[0].code, ErrOutOfMemory);
    EXPECT_EQ(faults[1].service, Service::Iterate16);
    EXPECT_EQ(faults[1].code, -7);
    // Refused in turn: no call number, a call number of 0, a code that is not a number, a name
    // that is not accepted, and an empty entry after the comma.
    for (const char *bad :
         {"new_handle", "new_handle:0", "new_handle:1:x", "copy:1", "new_handle:1,"})
        EXPECT_FALSE(ParseFaults(bad, &faults, &failure)) << bad;

    EXPECT_EQ(DefaultOutputPath(""), "ondula.png");
    EXPECT_EQ(DefaultOutputPath("shots/a.png"), "shots/a-ondula.png");
}

}  // namespace
}  // namespace minihost::cli
