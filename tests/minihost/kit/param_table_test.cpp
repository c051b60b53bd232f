// The parameters as every front end presents them, learned from the
// effect's own parameter setup and joined with their units.
#include "minihost/kit/param_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "entry/effect_main.h"
#include "minihost/session/session.h"

namespace minihost::kit {
namespace {

// ASSERT_* needs a function returning void, so a failed open is only recorded here and null is
// returned; each caller checks again before using the session.
std::unique_ptr<Session> Open(const std::string &strings = "")
{
    SessionOptions options;
    options.entry = EffectMain;
    options.strings_path = strings;
    Failure failure;
    auto session = Session::Open(options, &failure);
    EXPECT_NE(session, nullptr) << failure.message;
    return session;
}

// The names, their order and what they mean are promises: hosts store
// projects by name (Kdenlive) and by order (Shotcut), and people read the
// units.
TEST(ParamTable, EveryDeclarationWithItsUnitInTheEffectsOrder)
{
    auto session = Open();
    ASSERT_NE(session, nullptr);
    const ParamTable table(*session);
    // The rows of points, choices and angles expect 0 in all five numeric fields. The valid range
    // and the slider's are checked apart: Wave Speed accepts -15 to 15, its slider spans -6 to 6.
    const struct {
        const char *name, *flag;
        ParamKind kind;
        const char *unit, *meaning;
        double dflt, valid_min, valid_max, slider_min, slider_max;
    } rows[] = {
        {"Radius", "radius", ParamKind::Number, "%", "percent of the layer's diagonal", 0, 0, 100,
         0, 100},
        {"Center of Ondula", "center-of-ondula", ParamKind::Point, "px", "layer pixels", 0, 0, 0, 0,
         0},
        {"Type of Conversion", "type-of-conversion", ParamKind::Choice, "", "", 0, 0, 0, 0, 0},
        {"Wave Speed", "wave-speed", ParamKind::Number, "cycles/s",
         "cycles per second, outward (negative: inward)", 1, -15, 15, -6, 6},
        {"Wave Width", "wave-width", ParamKind::Number, "px", "pixels, half a wavelength", 20, 2,
         100, 2, 100},
        {"Wave Height", "wave-height", ParamKind::Number, "px", "pixels, four times the amplitude",
         20, 0, 400, 0, 100},
        {"Ondula Phase", "ondula-phase", ParamKind::Angle, "\xC2\xB0", "degrees", 0, 0, 0, 0, 0},
    };
    // Stops here on a mismatch, because the loop below indexes the table by row and would read
    // past a shorter one.
    ASSERT_EQ(table.params().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto &row = rows[i];
        const ParamInfo &info = table.params()[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(info.number, static_cast<int>(i) + 1);
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.own_name, row.name);
        EXPECT_EQ(info.flag, row.flag);
        EXPECT_EQ(info.kind, row.kind);
        EXPECT_EQ(info.presentation.unit, row.unit);
        EXPECT_EQ(info.presentation.meaning, row.meaning);
        EXPECT_EQ(info.dflt, row.dflt);
        EXPECT_EQ(info.valid_min, row.valid_min);
        EXPECT_EQ(info.valid_max, row.valid_max);
        EXPECT_EQ(info.slider_min, row.slider_min);
        EXPECT_EQ(info.slider_max, row.slider_max);
    }
    const ParamInfo &center = table.params()[1];
    EXPECT_EQ(center.x_default, 0.5);
    EXPECT_EQ(center.y_default, 0.5);
    const ParamInfo &conversion = table.params()[2];
    EXPECT_EQ(conversion.choices, (std::vector<std::string>{"Asymmetric", "Symmetric"}));
    // Choices are counted from 1, so the default 1 is "Asymmetric", which is choices[0].
    EXPECT_EQ(conversion.default_choice, 1);
    EXPECT_EQ(table.params()[0].decimals, 1);
}

// A strings file renames what is shown; the names stored projects use, the
// flags and the units stay.
TEST(ParamTable, ALocalizationRenamesOnlyWhatIsShown)
{
    const std::string path = testing::TempDir() + "kit_strings.txt";
    {
        // The inner scope closes the stream, so the text is written out before Open reads the
        // path.
        std::ofstream file(path);
        file << "$$$/KV/Ondula/LStr/0001=Rayon\n$$$/KV/Ondula/LStr/0004=Asym\xC3\xA9trique|"
                "Sym\xC3\xA9trique\n";
    }
    auto session = Open(path);
    // Removed before the assertion, so that a failed open leaves no file behind; the table below
    // has to manage with what the session has already read.
    std::remove(path.c_str());
    ASSERT_NE(session, nullptr);
    const ParamTable table(*session);
    const ParamInfo &radius = table.params()[0];
    EXPECT_EQ(radius.name, "Rayon");
    EXPECT_EQ(radius.own_name, "Radius");
    EXPECT_EQ(radius.flag, "radius");
    EXPECT_EQ(radius.presentation.unit, "%");
    EXPECT_EQ(table.params()[2].choices[1], "Sym\xC3\xA9trique");
    // The control of this two-way choice is named after the second choice, so it follows the
    // strings file too.
    EXPECT_EQ(NormalizedControls(table)[3].name, "Sym\xC3\xA9trique");
}

// Both directions of the [0, 1] controls: the ends of each range exactly,
// points across and down the layer, the choices by their steps.
TEST(ParamTable, NormalizedControlsGoBothWays)
{
    auto session = Open();
    ASSERT_NE(session, nullptr);
    const std::vector<NormalizedControl> controls = NormalizedControls(ParamTable(*session));
    // Seven parameters make eight controls, because the point has one for x and one for y. From
    // there on a control's index equals its parameter's number: 3 is Type of Conversion, 4 Wave
    // Speed, 7 Ondula Phase.
    ASSERT_EQ(controls.size(), 8u);
    const int32_t width = 97, height = 61;
    // Values are 16.16 fixed point, 65536 to the unit. A number's control spans its valid range:
    // Wave Speed at 0.5 is -15 + 0.5 * 30 = 0. The point's controls are scaled by the layer: 0.5 *
    // 97 = 48.5, or 0x308000.
    const struct {
        std::size_t control;
        double x;
        Fixed value, px, py;
        int32_t choice;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {0, 1, 100 * 65536, 0, 0, 0},
        {0, 0.25, 25 * 65536, 0, 0, 0},
        {4, 0, -15 * 65536, 0, 0, 0},
        {4, 1, 15 * 65536, 0, 0, 0},
        {4, 0.5, 0, 0, 0, 0},  // a still wave
        {7, 0.25, 90 * 65536, 0, 0, 0},
        {1, 0.5, 0, 0x308000, 0, 0},  // 48.5 pixels across
        {2, 1, 0, 0, 61 * 65536, 0},
        {3, 1, 0, 0, 0, 2},
        {3, 0, 0, 0, 0, 1},
    };
    for (const auto &c : cases) {
        const NormalizedControl &control = controls[c.control];
        SCOPED_TRACE(control.name + " at " + std::to_string(c.x));
        // A fresh value for each case: the fields the control does not own are compared with 0
        // below, so a write to the wrong one shows.
        ParamValue value;
        control.Apply(c.x, width, height, &value);
        EXPECT_EQ(value.value, c.value);
        EXPECT_EQ(value.x, c.px);
        EXPECT_EQ(value.y, c.py);
        EXPECT_EQ(value.choice, c.choice);
        EXPECT_DOUBLE_EQ(control.Of(value, width, height), c.x);
    }
    EXPECT_EQ(controls[4].offset(), -15);
    EXPECT_EQ(controls[4].factor(), 30);
    // The choice's control snaps to a step, 0.49 down to 0, and values outside [0, 1] go to the
    // nearer end. NaN has no nearer end and gets no value.
    EXPECT_EQ(controls[3].Held(0.49), 0.0);
    EXPECT_EQ(controls[3].Held(7), 1.0);
    EXPECT_EQ(controls[0].Held(-3), 0.0);
    EXPECT_FALSE(controls[0].Held(std::nan("")).has_value());

    // All controls at once, by parameter number.
    const std::vector<std::optional<ParamValue>> values =
        ValuesFromControls(controls, {0.4, 0.25, 0.75, 1, 0.6, 0.5, 0.3, 0.25}, width, height);
    // Seven parameters and an empty slot 0, so that a parameter's number is its index. Controls 1
    // and 2 both land in slot 2, the point.
    ASSERT_EQ(values.size(), 8u);
    EXPECT_FALSE(values[0].has_value());
    EXPECT_EQ(values[1]->value, 40 * 65536);
    EXPECT_EQ(values[2]->x, NearestFixed(0.25 * width * 65536));
    EXPECT_EQ(values[2]->y, NearestFixed(0.75 * height * 65536));
    EXPECT_EQ(values[3]->choice, 2);
    EXPECT_EQ(values[4]->value, 3 * 65536);
    EXPECT_EQ(values[5]->value, 51 * 65536);
    EXPECT_EQ(values[6]->value, 120 * 65536);
    EXPECT_EQ(values[7]->value, 90 * 65536);
}

TEST(ParamTable, ValuesInTheEffectsUnitsAndBack)
{
    EXPECT_EQ(NumberValue(40).value, 40 * 65536);
    EXPECT_EQ(NumberValue(-0.5).value, -32768);
    EXPECT_EQ(NumberValue(1e12).value, INT32_MAX);  // clamped to what Fixed holds
    EXPECT_EQ(NumberUnits(NumberValue(2.25)), 2.25);
    const ParamValue point = PointValue(ShareToPixels(0.25, 97), 30.5);
    // A quarter of 97 pixels is 24.25, which Fixed holds exactly, so the share comes back as 0.25
    // without a tolerance.
    EXPECT_EQ(point.x, NearestFixed(24.25 * 65536));
    EXPECT_EQ(PointY(point), 30.5);
    EXPECT_EQ(PixelsToShare(PointX(point), 97), 0.25);
    EXPECT_EQ(ChoiceValue(2).choice, 2);
}

}  // namespace
}  // namespace minihost::kit
