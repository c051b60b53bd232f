// Parameter values by their declarations: flag names, values read and
// checked, values written back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "minihost/session/params.h"

namespace minihost {
namespace {

// Checks the text side of effect parameters: declared names become flag names, and texts become
// fixed-point values, points or choices and go back to text. The ParamRecord declarations are
// built by hand, so no plug-in is loaded. Values are 16.16 fixed point, 65536 to the unit. The
// last test joins the pieces: settings are matched by flag, parsed into tracks and evaluated at a
// time. Failures are compared by kind and exact wording, so a reworded message has to be changed
// here too.
TEST(Params, FormatFixedIsShortestThatReadsBack)
{
    struct Row {
        Fixed value;
        const char *text;
    } rows[] = {
        {0, "0"},       {65536, "1"},       {-15 * 65536, "-15"},
        {32768, "0.5"}, {0x1900000, "400"}, {98304 + 6554, "1.6"},
        {1, "0.00002"}, {-1, "-0.00002"},   {INT32_MIN, "-32768"},
    };
    // The text need only round to the same Fixed, not spell out its exact fraction. 1/65536 is
    // 0.0000153 but prints as 0.00002, since 0.00002 * 65536 = 1.31 rounds back to 1. Likewise
    // 104858 prints as 1.6, because 1.6 * 65536 = 104857.6.
    for (const Row &row : rows)
        EXPECT_EQ(FormatFixed(row.value), row.text) << row.value;
}

// A flag is the name in lower case, with a run of spaces or punctuation turned into one dash and
// none left at either end. Bytes outside ASCII pass through unchanged. The literals holding them
// are split before the "e", which would otherwise be read as another hex digit of \x9F.
TEST(Params, FlagNamesFromDeclaredNames)
{
    struct Row {
        const char *name, *flag;
    } rows[] = {
        {"Radius", "radius"},
        {"Center of Ondula", "center-of-ondula"},
        {"Type of Conversion", "type-of-conversion"},
        {"  Wave  Speed (cycles/s) ", "wave-speed-cycles-s"},
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         "gr\xC3\xB6\xC3\x9F"
         "e"},
        {"", ""},
    };
    for (const Row &row : rows)
        EXPECT_EQ(FlagNameFor(row.name), row.flag) << row.name;

    // The vector zero-fills its records, so a copied name is the only thing set in each. A
    // fallback flag counts from 1: decls[1] becomes param-2.
    std::vector<ParamRecord> decls(4);
    std::strcpy(decls[0].name, "Wave Speed");
    std::strcpy(decls[1].name, "wave speed");  // same flag: reached by number
    // Nothing of this name survives the conversion, and an empty flag could not be typed.
    std::strcpy(decls[2].name, "!!");
    std::strcpy(decls[3].name, "Time");  // a front end's own flag
    const auto flags = ParamFlags(decls, {"time", "input"});
    EXPECT_EQ(flags[0].flag, "wave-speed");
    EXPECT_EQ(flags[1].flag, "param-2");
    EXPECT_EQ(flags[2].flag, "param-3");
    EXPECT_EQ(flags[3].flag, "param-4");
}

// Takes its limits already in Fixed, so 100 << 16 means 100. Both limits are themselves valid
// values.
ParamRecord Slider(Fixed min, Fixed max)
{
    ParamRecord decl{};
    decl.type = ParamTypeSlider;
    decl.u.slider.valid_min = min;
    decl.u.slider.valid_max = max;
    return decl;
}

TEST(Params, ValuesAreParsedAndCheckedAgainstTheDeclaration)
{
    // The popup record keeps only a pointer to this text, so the array has to outlive it. Names
    // are separated by a bar, and count has to agree with them.
    static const char choices[] = "Asymmetric|Symmetric";
    ParamRecord popup{};
    popup.type = ParamTypePopup;
    popup.u.popup.count = 2;
    popup.u.popup.choices = choices;
    ParamRecord point{};
    point.type = ParamTypePoint;
    ParamRecord angle{};
    // An angle declares no limits, so -270 is kept as given, not wrapped into one turn.
    angle.type = ParamTypeAngle;
    const ParamRecord radius = Slider(0, 100 << 16);
    const ParamRecord speed = Slider(-15 * 65536, 15 * 65536);

    // `written`: the value as FormatParamValue writes it back.
    struct Good {
        const char *name;
        const ParamRecord *decl;
        const char *text;
        // In the order value, x, y, choice. Sliders and angles use the first, points the middle
        // two, popups the last, which counts from 1. Negative values are multiplied by 65536
        // because shifting a negative number left is not portable.
        ParamValue expected;
        const char *written;
    };
    const Good good[] = {
        {"slider inside", &radius, "30", {30 << 16, 0, 0, 0}, "30"},
        {"slider at the top", &radius, "100", {100 << 16, 0, 0, 0}, "100"},
        {"slider at the bottom", &speed, "-15", {-15 * 65536, 0, 0, 0}, "-15"},
        {"slider fraction", &speed, "0.25", {16384, 0, 0, 0}, "0.25"},
        {"angle", &angle, "-270", {-270 * 65536, 0, 0, 0}, "-270"},
        {"point", &point, "-50,-50", {0, -50 * 65536, -50 * 65536, 0}, "-50,-50"},
        {"point fractions",
         &point,
         "320.5, 240",
         {0, 320 * 65536 + 32768, 240 << 16, 0},
         "320.5,240"},
        {"popup number", &popup, "2", {0, 0, 0, 2}, "2"},
        {"popup name", &popup, "Asymmetric", {0, 0, 0, 1}, "1"},
        {"popup name, any case", &popup, "symmetric", {0, 0, 0, 2}, "2"},
    };
    for (const Good &row : good) {
        SCOPED_TRACE(row.name);
        ParamValue value;
        Failure failure;
        ASSERT_TRUE(ParseParamValue(*row.decl, row.text, &value, &failure)) << failure.message;
        // Fields that the type does not use are compared as well, and have to come back as 0.
        EXPECT_EQ(value.value, row.expected.value);
        EXPECT_EQ(value.x, row.expected.x);
        EXPECT_EQ(value.y, row.expected.y);
        EXPECT_EQ(value.choice, row.expected.choice);
        // Written back, it reads as the same value.
        const std::string written = FormatParamValue(*row.decl, value);
        // The text may differ from what was typed: a popup name comes back as its number, and the
        // space after a point's comma is dropped.
        EXPECT_EQ(written, row.written);
        ParamValue again;
        ASSERT_TRUE(ParseParamValue(*row.decl, written, &again, &failure)) << failure.message;
        EXPECT_EQ(again.value, value.value);
        EXPECT_EQ(again.x, value.x);
        EXPECT_EQ(again.y, value.y);
        EXPECT_EQ(again.choice, value.choice);
    }

    struct Bad {
        const char *name;
        const ParamRecord *decl;
        const char *text;
        FailureKind kind;
        const char *message;
    };
    // Range is for a number that was understood but lies too far out, either past the slider's
    // limits or past what Fixed holds. Usage is for text of the wrong form, and also for a popup
    // number with no choice behind it, such as 3 of 2.
    constexpr FailureKind kRange = FailureKind::Range, kUsage = FailureKind::Usage;
    const Bad bad[] = {
        {"above the range", &radius, "120", kRange, "120 is outside the valid range 0 to 100"},
        {"below the range", &speed, "-15.5", kRange, "-15.5 is outside the valid range -15 to 15"},
        {"not a number", &radius, "lots", kUsage, "expected a number, got \"lots\""},
        {"beyond Fixed", &angle, "40000", kRange,
         "40000 is outside the range -32768 to 32767.99998"},
        {"point beyond Fixed", &point, "0,-4e4", kRange,
         "-4e4 is outside the range -32768 to 32767.99998"},
        {"point with one value", &point, "5", kUsage,
         "expected X,Y (or X:Y) in layer pixels such as 320,240 or -50,-50, got \"5\""},
        {"point with three", &point, "1,2,3", kUsage,
         "expected X,Y (or X:Y) in layer pixels such as 320,240 or -50,-50, got \"1,2,3\""},
        {"popup out of range", &popup, "3", kUsage,
         "expected 1, 2, Asymmetric or Symmetric, got \"3\""},
        {"popup unknown name", &popup, "Radial", kUsage,
         "expected 1, 2, Asymmetric or Symmetric, got \"Radial\""},
    };
    for (const Bad &row : bad) {
        SCOPED_TRACE(row.name);
        ParamValue value;
        Failure failure;
        EXPECT_FALSE(ParseParamValue(*row.decl, row.text, &value, &failure));
        EXPECT_EQ(failure.kind, row.kind);
        EXPECT_EQ(failure.message, row.message);
    }
}

TEST(Params, TracksByNameReportTheFirstFaultWithItsClass)
{
    std::vector<ParamRecord> decls = {Slider(0, 100 << 16), Slider(0, 100 << 16)};
    std::strcpy(decls[0].name, "Radius");
    std::strcpy(decls[1].name, "Time");  // reserved below: reached as param-2

    ParamTracks tracks;
    Failure failure;
    // "10@0,30@2" is two keys, value 10 at 0 seconds and 30 at 2; a bare "5" holds throughout.
    ASSERT_TRUE(ParseParamTracks(decls, {{"radius", "10@0,30@2"}, {"param-2", "5"}},
                                 Rational{24, 1}, &tracks, &failure, {"time"}))
        << failure.message;
    // Slot 0 belongs to no declaration: decls[0] is tracks[1], which keeps the index equal to the
    // number in param-2.
    ASSERT_EQ(tracks.tracks.size(), 3u);
    EXPECT_FALSE(tracks.tracks[0].has_value());
    EXPECT_TRUE(tracks.Animated());
    // One second is halfway between the keys: 10 + (30 - 10) * 1/2 = 20.
    const auto values = tracks.At(decls, Rational{1, 1});
    EXPECT_EQ(values[1]->value, 20 << 16);
    EXPECT_EQ(values[2]->value, 5 << 16);

    // A value's failure is about the parameter: the setting is its flag
    // name, which each front end words its own way.
    struct Row {
        std::vector<ParamSetting> settings;
        FailureKind kind;
        // Empty when the fault lies in the list of settings, such as a repeated or unknown flag;
        // the message then names the flag itself.
        const char *setting;
        const char *message;
    } rows[] = {
        {{{"radius", "120"}},
         FailureKind::Range,
         "radius",
         "120 is outside the valid range 0 to 100"},
        {{{"radius", "10@0,120@1"}},
         FailureKind::Range,
         "radius",
         "key 120@1: 120 is outside the valid range 0 to 100"},
        {{{"radius", "wide"}}, FailureKind::Usage, "radius", "expected a number, got \"wide\""},
        {{{"radius", "1"}, {"radius", "2"}},
         FailureKind::Usage,
         "",
         "radius is given more than once"},
        {{{"time", "1"}}, FailureKind::Usage, "", "time is not a parameter of the effect"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        // Cleared so that a setting or message left by the row before cannot satisfy this one.
        failure = {};
        EXPECT_FALSE(
            ParseParamTracks(decls, row.settings, std::nullopt, &tracks, &failure, {"time"}));
        EXPECT_EQ(failure.kind, row.kind);
        EXPECT_EQ(failure.setting, row.setting);
        EXPECT_EQ(failure.message, row.message);
    }
}

}  // namespace
}  // namespace minihost
