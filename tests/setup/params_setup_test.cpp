/*
 * Runs the parameter declaration against a minihost Host and inspects the records the host
 * received. Declaring needs the string table, so the Effect fixture performs global setup first
 * and global release last, and the tests share its context and result with those calls. One test
 * checks the full set of records, one makes a declaration fail midway, and one supplies localized
 * names, including one too long for its field.
 */
#include "setup/params_setup.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "minihost/services/host.h"
#include "setup/global_setup.h"

namespace {

using minihost::Host;
using minihost::Service;

// Whole number to 16.16 Fixed: F(20) is 1310720. The product must fit 32 bits, so values above
// 32767 overflow.
constexpr Fixed F(int32_t value)
{
    return value * 65536;
}

// A host with the effect's string table loaded, released at the end.
class Effect {
public:
    explicit Effect(std::map<std::string, std::string> localization = {})
    {
        // The translations are in place before GlobalSetup loads the string table.
        host.SetLocalization(std::move(localization));
        context = host.MakeContext();
        // EXPECT rather than ASSERT, because googletest's ASSERT macros return from the function
        // and cannot be used in a constructor. A failed setup is therefore recorded and the test
        // body still runs.
        EXPECT_EQ(ondula::GlobalSetup(&context, &result), ErrNone);
    }
    // Runs even when an ASSERT leaves the test early, so every test using this class also checks
    // that no handle is left.
    ~Effect()
    {
        ondula::GlobalRelease(&context, &result);
        EXPECT_EQ(host.LiveHandles(), 0u);
    }
    // Same double dereference as a handle needs: block first, then its first word. Requires that
    // setup succeeded.
    const void *Table() const { return *static_cast<const void *const *>(*context.global_data); }

    Host host;
    CallContext context{};
    CallResult result{};
};

TEST(ParamsSetup, DeclaresTheSevenInOrder)
{
    Effect effect;
    // An impossible count, so the 8 below can only come from the call. It is one more than the
    // seven records the host received.
    effect.result.param_count = -7;
    ASSERT_EQ(ondula::ParamsSetup(&effect.context, &effect.result), ErrNone);
    EXPECT_EQ(effect.result.param_count, 8);

    const std::vector<ParamRecord> &params = effect.host.Parameters();
    // ASSERT, since the checks below index up to params[6].
    ASSERT_EQ(params.size(), 7u);

    // The field at is the position among the declared parameters, starting from 0 for Radius.
    struct Slider {
        std::size_t at;
        const char *name;
        uint32_t flags;
        Fixed value, valid_min, valid_max, slider_min, slider_max;
    };
    // The hexadecimal limits are Fixed values too: 0xfff10000 is -15, 0xfffa0000 is -6, 0x1900000
    // is 400 and 0x640000 is 100. The valid range can be wider than the slider's, as with Wave
    // Speed: -15 to 15 against -6 to 6.
    const Slider sliders[] = {
        {0, "Radius", 0, 0, 0, F(100), 0, F(100)},
        {3, "Wave Speed", 4, F(1), static_cast<Fixed>(0xfff10000u), F(15),
         static_cast<Fixed>(0xfffa0000u), F(6)},
        {4, "Wave Width", 0, F(20), F(2), F(100), F(2), F(100)},
        {5, "Wave Height", 0, F(20), 0, 0x1900000, 0, 0x640000},
    };
    for (const Slider &row : sliders) {
        SCOPED_TRACE(row.name);
        const ParamRecord &p = params[row.at];
        EXPECT_EQ(p.type, ParamTypeSlider);
        EXPECT_STREQ(p.name, row.name);
        EXPECT_EQ(p.flags, row.flags);
        EXPECT_EQ(p.u.slider.value, row.value);
        EXPECT_EQ(p.u.slider.dflt, row.value);
        EXPECT_EQ(p.u.slider.valid_min, row.valid_min);
        EXPECT_EQ(p.u.slider.valid_max, row.valid_max);
        EXPECT_EQ(p.u.slider.slider_min, row.slider_min);
        EXPECT_EQ(p.u.slider.slider_max, row.slider_max);
        EXPECT_EQ(p.u.slider.display[0], 1);
        EXPECT_EQ(p.u.slider.display[1], 0);
        // Wave Speed follows the popup, whose count and choices address
        // overlap the texts: they must have been emptied again.
        EXPECT_EQ(p.u.slider.texts[0][0], '\0');
        EXPECT_EQ(p.u.slider.texts[1][0], '\0');
    }

    const ParamRecord &center = params[1];
    EXPECT_EQ(center.type, ParamTypePoint);
    EXPECT_STREQ(center.name, "Center of Ondula");
    EXPECT_EQ(center.flags, 0u);
    // 0x320000 is 50 in Fixed; value and default agree on both axes.
    EXPECT_EQ(center.u.point.x_value, 0x320000);
    EXPECT_EQ(center.u.point.y_value, 0x320000);
    EXPECT_EQ(center.u.point.flag, 0);
    EXPECT_EQ(center.u.point.x_default, 0x320000);
    EXPECT_EQ(center.u.point.y_default, 0x320000);

    const ParamRecord &popup = params[2];
    EXPECT_EQ(popup.type, ParamTypePopup);
    EXPECT_STREQ(popup.name, "Type of Conversion");
    EXPECT_EQ(popup.flags, 0u);
    EXPECT_EQ(popup.u.popup.value, 1);
    // Has to match the number of choices in the text, which are separated by '|'.
    EXPECT_EQ(popup.u.popup.count, 2);
    EXPECT_EQ(popup.u.popup.dflt, 1);
    // The host's own text, not a copy.
    EXPECT_EQ(popup.u.popup.choices, effect.context.get_string(effect.Table(), 4, 0, 0));
    EXPECT_STREQ(popup.u.popup.choices, "Asymmetric|Symmetric");

    const ParamRecord &phase = params[6];
    EXPECT_EQ(phase.type, ParamTypeAngle);
    EXPECT_STREQ(phase.name, "Ondula Phase");
    EXPECT_EQ(phase.flags, 0u);
    EXPECT_EQ(phase.u.angle.value, 0);
    EXPECT_EQ(phase.u.angle.dflt, 0);
}

TEST(ParamsSetup, FailingDeclarationStopsThere)
{
    Effect effect;
    effect.result.param_count = -7;
    // The third declaration is the popup. Radius and the center are already with the host and stay
    // there; the call count of 3 shows that nothing was tried after the failure, and param_count
    // keeps its -7.
    effect.host.FailCall(Service::AddParam, 3, 77);
    // Setup has already put flags in this record, so the test compares with them instead of 0.
    const uint32_t flags = effect.result.flags;

    EXPECT_EQ(ondula::ParamsSetup(&effect.context, &effect.result), 77);
    EXPECT_EQ(effect.result.param_count, -7);
    EXPECT_EQ(effect.result.flags, flags);
    ASSERT_EQ(effect.host.Parameters().size(), 2u);
    EXPECT_STREQ(effect.host.Parameters()[1].name, "Center of Ondula");
    EXPECT_EQ(effect.host.Calls(Service::AddParam), 3u);
}

TEST(ParamsSetup, LongLocalizedNameIsCutToTheField)
{
    // Longer than the name field, which keeps 31 characters and the closing zero: "Radius of the
    // wave as a share o".
    const std::string long_name = "Radius of the wave as a share of the layer's diagonal";
    // String 5 names params[3], not params[4]: string 0 is the About text and string 4 holds the
    // popup's choices, so names after the popup sit two places further on in the table.
    Effect effect({{"$$$/KV/Ondula/LStr/0001", long_name},
                   {"$$$/KV/Ondula/LStr/0005", "Wellengeschwindigkeit"}});
    ASSERT_EQ(ondula::ParamsSetup(&effect.context, &effect.result), ErrNone);
    const std::vector<ParamRecord> &params = effect.host.Parameters();
    ASSERT_EQ(params.size(), 7u);
    EXPECT_EQ(std::string(params[0].name), long_name.substr(0, 31));
    // Nothing spilled into the flags word that follows the name.
    EXPECT_EQ(params[0].flags, 0u);
    EXPECT_STREQ(params[3].name, "Wellengeschwindigkeit");
}

}  // namespace
