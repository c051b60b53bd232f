/*
 * Tests how command line text becomes exact values: flags, times and frame rates as integer
 * fractions, 16.16 fixed-point numbers, and effect parameters checked against their declarations.
 * Arguments are split first by a list of specs, and flags outside it are kept apart with their
 * values. Flag names for parameters are derived from the declared names and must not collide with
 * the command's own. Most cases are rows of a table, and refusals of parameters and options are
 * compared by their full message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "minihost/cli/options.h"
#include "minihost/cli/render_options.h"

namespace minihost::cli {
namespace {

TEST(CliArgs, BothFlagFormsNegativeValuesAndUnknownFlags)
{
    // Only a flag marked true takes the following argument. A single dash does not make that
    // argument a flag, so negative numbers need no "=" form.
    const std::vector<FlagSpec> specs = {{"time", true}, {"keep-size", false}, {"input", true}};
    ParsedArgs parsed;
    std::string error;
    ASSERT_TRUE(ParseArgs({"--time", "-0.5", "--keep-size", "--input=a=b.png",
                           "--center-of-ondula=-50,-50", "--radius", "30", "--bogus", "--keep-sise"},
                          specs, &parsed, &error))
        << error;
    EXPECT_EQ(parsed.Find("time")->value, "-0.5");
    EXPECT_TRUE(parsed.Has("keep-size"));
    EXPECT_EQ(parsed.Find("input")->value, "a=b.png");  // only the first "=" splits
    // The parse succeeds although four flags are unknown; they are listed in the order given. As
    // no spec tells whether they take a value, the following argument decides: "30" is taken,
    // "--keep-sise" is not.
    ASSERT_EQ(parsed.unknown.size(), 4u);
    EXPECT_EQ(parsed.unknown[0].value, "-50,-50");
    EXPECT_EQ(parsed.unknown[1].value, "30");
    EXPECT_FALSE(parsed.unknown[2].has_value);  // the next argument is a flag
    EXPECT_FALSE(parsed.unknown[3].has_value);

    // A value that is itself a flag counts as missing, so "--time --keep-size" is refused instead
    // of reading "--keep-size" as a time. Repeating a flag is refused even when the two uses have
    // different forms.
    struct Row { std::vector<std::string> args; const char *error; } rows[] = {
        {{"--time"}, "--time needs a value"},
        {{"--time", "--keep-size"}, "--time needs a value"},
        {{"--keep-size=yes"}, "--keep-size takes no value"},
        {{"--time", "1", "--time=2"}, "--time is given more than once"},
    };
    for (const Row &row : rows) {
        EXPECT_FALSE(ParseArgs(row.args, specs, &parsed, &error));
        EXPECT_EQ(error, row.error);
    }
}

TEST(CliArgs, UnknownFlagNamesTheNearest)
{
    const std::vector<std::string> names = {"radius", "wave-height", "wave-width", "keep-size",
                                            "center-of-ondula"};
    // The rows cover a lost letter, two swapped letters, a lost dash and bare beginnings of a
    // name. The last need a rule of their own, since "center" is closer to "radius" by edit
    // distance than to "center-of-ondula". The empty string stands for no suggestion.
    struct Row { const char *given, *nearest; } rows[] = {
        {"radus", "radius"},         {"wave-hieght", "wave-height"}, {"wavewidth", "wave-width"},
        {"center", "center-of-ondula"}, {"keep", "keep-size"},      {"zzzzzz", ""},
    };
    for (const Row &row : rows)
        EXPECT_EQ(NearestName(row.given, names), row.nearest) << row.given;
    EXPECT_EQ(UnknownFlagMessage("radus", names), "unknown flag --radus; did you mean --radius?");
    // With no near name the message ends after the flag, without a question.
    EXPECT_EQ(UnknownFlagMessage("zzzzzz", names), "unknown flag --zzzzzz");
}

TEST(CliTime, SecondsAndFrameRatesAreExact)
{
    // A time is a fraction in lowest terms: "0.25" is 25/100, reduced to 1/4, and "10/4" becomes
    // 5/2. The sign stays in the numerator, as the scale is unsigned.
    struct Seconds { const char *text; int32_t time; uint32_t scale; } seconds[] = {
        {"0", 0, 1}, {"0.25", 1, 4}, {"-1.5", -3, 2}, {"2", 2, 1}, {"1001/24000", 1001, 24000},
        {".5", 1, 2}, {"10/4", 5, 2},
    };
    for (const Seconds &row : seconds) {
        // 99 appears in no row, so an output that is left unwritten shows up.
        int32_t time = 99;
        uint32_t scale = 99;
        std::string error;
        ASSERT_TRUE(ParseTimeSeconds(row.text, &time, &scale, &error)) << row.text << ": " << error;
        EXPECT_EQ(time, row.time) << row.text;
        EXPECT_EQ(scale, row.scale) << row.text;
    }
    // The last two are well-formed numbers that do not fit: 0.0000000001 needs a denominator of
    // 10^10, past 32 unsigned bits, and 3000000000 is above the signed maximum of 2147483647. They
    // must be refused, not rounded or wrapped.
    for (const char *bad : {"", "abc", "1e3", "1.2.3", "1/0", "1/-2", "0.0000000001", "3000000000"}) {
        int32_t time = 0;
        uint32_t scale = 0;
        std::string error;
        EXPECT_FALSE(ParseTimeSeconds(bad, &time, &scale, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }

    // Rounded broadcast rates are mapped to the exact fraction over 1001. Read literally, 23.976
    // would be 2997/125, a slightly different rate whose frame times drift from the real ones.
    // Other decimals, such as 12.5, are simply reduced.
    struct Rate { const char *text; int32_t num; uint32_t den; } rates[] = {
        {"23.976", 24000, 1001}, {"29.97", 30000, 1001}, {"59.94", 60000, 1001},
        {"119.88", 120000, 1001}, {"23.98", 24000, 1001}, {"25", 25, 1},
        {"12.5", 25, 2}, {"30000/1001", 30000, 1001}, {"24.0", 24, 1},
    };
    for (const Rate &row : rates) {
        Ratio fps{};
        std::string error;
        ASSERT_TRUE(ParseFrameRate(row.text, &fps, &error)) << row.text << ": " << error;
        EXPECT_EQ(fps.num, row.num) << row.text;
        EXPECT_EQ(fps.den, row.den) << row.text;
    }
    // A rate is divided by when a frame becomes a time, so zero is refused along with negative
    // rates.
    for (const char *bad : {"0", "-25", "fast", "25/0"}) {
        Ratio fps{};
        std::string error;
        EXPECT_FALSE(ParseFrameRate(bad, &fps, &error)) << bad;
    }

    int32_t time = 0;
    uint32_t scale = 0;
    std::string error;
    // The time is frame * den over num: 10 * 1001 = 10010 at scale 24000. The common factor of 10
    // is left in, so that frames of one rate share a scale.
    ASSERT_TRUE(FrameTime(10, Ratio{24000, 1001}, &time, &scale, &error));
    EXPECT_EQ(time, 10010);
    EXPECT_EQ(scale, 24000u);
    // Too large to carry unreduced: reduced rather than refused.
    ASSERT_TRUE(FrameTime(3000000000, Ratio{30, 1}, &time, &scale, &error)) << error;
    EXPECT_EQ(time, 100000000);
    EXPECT_EQ(scale, 1u);
    // Even reduced by 16, 2^36 * 1001 / 30000 keeps a numerator far above 32 bits.
    EXPECT_FALSE(FrameTime(int64_t{1} << 36, Ratio{30000, 1001}, &time, &scale, &error));
    // This product is about 2^72, so it would overflow 64 bits before any range check on the
    // result.
    EXPECT_FALSE(FrameTime(int64_t{1} << 40, Ratio{1, UINT32_MAX}, &time, &scale, &error));
    // The magnitude of INT64_MIN has no positive 64-bit counterpart, so code that negates the
    // frame number has to take care here.
    EXPECT_FALSE(FrameTime(INT64_MIN, Ratio{1, 1}, &time, &scale, &error));
}

TEST(CliNumbers, FormatFixedIsShortestThatReadsBack)
{
    // The text is the shortest that gives the same Fixed when read again. 98304 + 6554 = 104858 is
    // really 1.600006, but 1.6 * 65536 = 104857.6 rounds to it, so "1.6" is enough. The smallest
    // step, 1/65536 = 0.0000153, needs five places: 0.00002 * 65536 = 1.31 rounds back to 1, while
    // four places would give 0.
    struct Row { Fixed value; const char *text; } rows[] = {
        {0, "0"}, {65536, "1"}, {-15 * 65536, "-15"}, {32768, "0.5"}, {0x1900000, "400"},
        {98304 + 6554, "1.6"}, {1, "0.00002"}, {-1, "-0.00002"}, {INT32_MIN, "-32768"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(FormatFixed(row.value), row.text) << row.value;
}

TEST(CliParams, FlagNamesFromDeclaredNames)
{
    // ASCII letters become lower case, a run of spaces or punctuation becomes one dash, and none
    // is left at the ends. Bytes of UTF-8 letters pass through unchanged. The literal is split
    // before "e" because e is a hex digit and would otherwise be read as part of the escape.
    struct Row { const char *name, *flag; } rows[] = {
        {"Radius", "radius"},
        {"Center of Ondula", "center-of-ondula"},
        {"Type of Conversion", "type-of-conversion"},
        {"  Wave  Speed (cycles/s) ", "wave-speed-cycles-s"},
        {"Gr\xC3\xB6\xC3\x9F" "e", "gr\xC3\xB6\xC3\x9F" "e"},
        {"", ""},
    };
    for (const Row &row : rows)
        EXPECT_EQ(FlagNameFor(row.name), row.flag) << row.name;

    // A parameter gets a flag by number, counted from 1, when its name is already used by an
    // earlier parameter, gives an empty flag, or belongs to the command itself. The first holder
    // of a name keeps it, so every parameter can be reached.
    std::vector<ParamRecord> decls(4);
    std::strcpy(decls[0].name, "Wave Speed");
    std::strcpy(decls[1].name, "wave speed");  // same flag: reached by number
    std::strcpy(decls[2].name, "!!");
    std::strcpy(decls[3].name, "Time");  // the command's own --time
    const auto flags = ParamFlags(decls, RenderFlagSpecs());
    EXPECT_EQ(flags[0].flag, "wave-speed");
    EXPECT_EQ(flags[1].flag, "param-2");
    EXPECT_EQ(flags[2].flag, "param-3");
    EXPECT_EQ(flags[3].flag, "param-4");
}

// Builds a declaration with just the range that the parser checks; the other fields stay zero.
ParamRecord Slider(Fixed min, Fixed max)
{
    ParamRecord decl{};
    decl.type = ParamTypeSlider;
    decl.u.slider.valid_min = min;
    decl.u.slider.valid_max = max;
    return decl;
}

TEST(CliParams, ValuesAreParsedAndCheckedAgainstTheDeclaration)
{
    static const char choices[] = "Asymmetric|Symmetric";
    ParamRecord popup{};
    popup.type = ParamTypePopup;
    // The choices come as one string separated by "|", and are numbered from 1 in the values
    // below.
    popup.u.popup.count = 2;
    popup.u.popup.choices = choices;
    ParamRecord point{};
    point.type = ParamTypePoint;
    ParamRecord angle{};
    angle.type = ParamTypeAngle;
    const ParamRecord radius = Slider(0, 100 << 16);
    // Negative bounds are multiplied, not shifted: shifting a negative number left was undefined
    // before C++20.
    const ParamRecord speed = Slider(-15 * 65536, 15 * 65536);

    struct Good { const char *name; const ParamRecord *decl; const char *text; ParamValue expected; };
    // The expected fields are value, x, y and choice, in that order. Each kind of parameter fills
    // its own and leaves the others zero; all four are compared, so a number stored in the wrong
    // field fails. Both ends of a slider's range are accepted.
    const Good good[] = {
        {"slider inside", &radius, "30", {30 << 16, 0, 0, 0}},
        {"slider at the top", &radius, "100", {100 << 16, 0, 0, 0}},
        {"slider at the bottom", &speed, "-15", {-15 * 65536, 0, 0, 0}},
        {"slider fraction", &speed, "0.25", {16384, 0, 0, 0}},
        {"angle", &angle, "-270", {-270 * 65536, 0, 0, 0}},
        {"point", &point, "-50,-50", {0, -50 * 65536, -50 * 65536, 0}},
        {"point fractions", &point, "320.5, 240", {0, 320 * 65536 + 32768, 240 << 16, 0}},
        {"popup number", &popup, "2", {0, 0, 0, 2}},
        {"popup name", &popup, "Asymmetric", {0, 0, 0, 1}},
        {"popup name, any case", &popup, "symmetric", {0, 0, 0, 2}},
    };
    for (const Good &row : good) {
        SCOPED_TRACE(row.name);
        ParamValue value;
        std::string error;
        ASSERT_TRUE(ParseParamValue(*row.decl, row.text, &value, &error)) << error;
        EXPECT_EQ(value.value, row.expected.value);
        EXPECT_EQ(value.x, row.expected.x);
        EXPECT_EQ(value.y, row.expected.y);
        EXPECT_EQ(value.choice, row.expected.choice);
    }

    struct Bad { const char *name; const ParamRecord *decl; const char *text; const char *error; };
    // The range messages print the limits from the declaration as short decimals. 40000 is a
    // proper number but exceeds the 16.16 range, which ends just below 32768, and gets the same
    // message as text that is no angle.
    const Bad bad[] = {
        {"above the range", &radius, "120", "120 is outside the valid range 0 to 100"},
        {"below the range", &speed, "-15.5", "-15.5 is outside the valid range -15 to 15"},
        {"not a number", &radius, "lots", "expected a number, got \"lots\""},
        {"beyond Fixed", &angle, "40000", "expected an angle in degrees, got \"40000\""},
        {"point with one value", &point, "5",
         "expected X,Y in layer pixels such as 320,240 or -50,-50, got \"5\""},
        {"point with three", &point, "1,2,3",
         "expected X,Y in layer pixels such as 320,240 or -50,-50, got \"1,2,3\""},
        {"popup out of range", &popup, "3",
         "expected 1, 2, Asymmetric or Symmetric, got \"3\""},
        {"popup unknown name", &popup, "Radial",
         "expected 1, 2, Asymmetric or Symmetric, got \"Radial\""},
    };
    for (const Bad &row : bad) {
        SCOPED_TRACE(row.name);
        ParamValue value;
        std::string error;
        EXPECT_FALSE(ParseParamValue(*row.decl, row.text, &value, &error));
        EXPECT_EQ(error, row.error);
    }
}

TEST(CliRender, OptionsAreCheckedByFlag)
{
    const auto specs = RenderFlagSpecs();
    // Each row has valid syntax, so ParseArgs must accept it and the refusal must come from
    // ParseRenderOptions. "-1" also gets through as a value, which is why the complaint is about
    // its sign and not about a missing value.
    struct Row { std::vector<std::string> args; const char *error; } rows[] = {
        {{"--downsample", "0"}, "--downsample: 0 is outside the range 1 to 64"},
        {{"--threads", "two"}, "--threads: expected a whole number, got \"two\""},
        {{"--depth", "12"}, "--depth: expected 8 or 16, got \"12\""},
        {{"--envelope", "round"}, "--envelope: expected smooth or flat, got \"round\""},
        {{"--time", "1", "--frame", "3", "--fps", "24"},
         "give either --time or --frame with --fps, not both"},
        {{"--frame", "3"}, "--frame needs --fps"},
        {{"--pixel-aspect", "-1"},
         "--pixel-aspect: expected a positive number such as 1, 0.9 or 10/11, got \"-1\""},
    };
    for (const Row &row : rows) {
        ParsedArgs parsed;
        std::string error;
        ASSERT_TRUE(ParseArgs(row.args, specs, &parsed, &error)) << error;
        RenderOptions options;
        EXPECT_FALSE(ParseRenderOptions(parsed, &options, &error));
        EXPECT_EQ(error, row.error);
    }

    ParsedArgs parsed;
    std::string error;
    ASSERT_TRUE(ParseArgs({"--frame=48", "--fps", "23.976", "--pixel-aspect", "10/11",
                           "--downsample", "2", "--envelope=flat", "--depth", "16"},
                          specs, &parsed, &error));
    RenderOptions options;
    ASSERT_TRUE(ParseRenderOptions(parsed, &options, &error)) << error;
    // 48 * 1001 = 48048 over 24000, or 2.002 seconds, carried unreduced as in FrameTime.
    EXPECT_EQ(options.time, 48048);
    EXPECT_EQ(options.time_scale, 24000u);
    EXPECT_EQ(options.pixel_aspect.num, 10);
    EXPECT_EQ(options.pixel_aspect.den, 11u);
    EXPECT_EQ(options.downsample, 2);
    EXPECT_EQ(options.envelope, EnvelopeShape::Flat);
    EXPECT_EQ(options.depth, 16);

    std::vector<FaultSpec> faults;
    // k counts calls from 1. The code is optional and may be negative; new_handle without one gets
    // ErrOutOfMemory.
    ASSERT_TRUE(ParseFaults("new_handle:2,iterate_16:1:-7", &faults, &error)) << error;
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].service, Service::NewHandle);
    EXPECT_EQ(faults[0].k, 2u);
    EXPECT_EQ(faults[0].code, ErrOutOfMemory);
    EXPECT_EQ(faults[1].service, Service::Iterate16);
    EXPECT_EQ(faults[1].code, -7);
    // A single bad item makes the whole list fail, including the empty one after a trailing comma.
    for (const char *bad : {"new_handle", "new_handle:0", "new_handle:1:x", "copy:1", "new_handle:1,"})
        EXPECT_FALSE(ParseFaults(bad, &faults, &error)) << bad;

    EXPECT_EQ(DefaultOutputPath(""), "ondula.png");
    EXPECT_EQ(DefaultOutputPath("shots/a.png"), "shots/a-ondula.png");
}

}  // namespace
}  // namespace minihost::cli
