/*
 * Turns a session's parameter declarations into records a front end can show, and converts values
 * between the front end's numbers and the effect's Fixed ones. The ParamTable constructor builds
 * the records from two lists of declarations, the effect's own and the shown one.
 * NormalizedControls derives 0-to-1 controls from that table, and ValuesFromControls sends their
 * values through Apply into slots indexed by parameter number. Apply and Of are opposite
 * directions of one mapping, so a change to either needs the same change in the other. Held does
 * the clamping and rejects NaN; Apply does neither.
 */
#include "minihost/kit/param_table.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/interface_values.h"
#include "minihost/session/session.h"

namespace minihost::kit {

namespace {

// What the effect's numbers mean, by the names it is known to declare them
// under: what its documentation says of each.
struct PresentationRow {
    const char *own_name;
    int32_t type;
    const char *unit;
    const char *meaning;
    // Factor from the parameter's value to the farthest shift in pixels: at 0.25 a Wave Height of
    // 40 moves a pixel at most 10. Zero marks a number that sets no such bound.
    double reach;
};

constexpr PresentationRow kPresentations[] = {
    {"Radius", ParamTypeSlider, "%", "percent of the layer's diagonal", 0},
    {"Wave Speed", ParamTypeSlider, "cycles/s", "cycles per second, outward (negative: inward)", 0},
    {"Wave Width", ParamTypeSlider, "px", "pixels, half a wavelength", 0},
    {"Wave Height", ParamTypeSlider, "px", "pixels, four times the amplitude", 0.25},
};

ParamKind KindOf(int32_t type)
{
    switch (type) {
    case ParamTypeSlider:
        return ParamKind::Number;
    case ParamTypeAngle:
        return ParamKind::Angle;
    case ParamTypePoint:
        return ParamKind::Point;
    case ParamTypePopup:
        return ParamKind::Choice;
    default:
        return ParamKind::Other;
    }
}

double Units(Fixed value)
{
    return ondula::FixedValue(value);
}

// NaN fails both comparisons and comes back unchanged, so callers that may hold one must test for
// it first, as Held does.
double Clamp01(double value)
{
    return value < 0 ? 0 : (value > 1 ? 1 : value);
}

// Six significant digits at most, so this suits explanations; UnitsText gives the text that reads
// back exactly.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The length is bounded by the array, so a name that fills it without a terminating zero is still
// read correctly.
std::string NameOf(const ParamRecord &decl)
{
    return std::string(decl.name, strnlen(decl.name, sizeof decl.name));
}

}  // namespace

// Both name and type must match a row, so a parameter that keeps its name but changes type falls
// back to its type's unit, with reach 0.
Presentation PresentationOf(const char *own_name, int32_t type)
{
    for (const PresentationRow &row : kPresentations)
        if (row.type == type && std::strcmp(row.own_name, own_name) == 0)
            return {row.unit, row.meaning, row.reach};
    switch (type) {
    case ParamTypePoint:
        return {"px", "layer pixels"};
    case ParamTypeAngle:
        return {"\xC2\xB0", "degrees"};
    default:
        return {};
    }
}

ParamTable::ParamTable(const Session &session, const std::vector<std::string> &reserved)
{
    const std::vector<ParamRecord> &shown = session.Parameters();
    const std::vector<ParamRecord> &own = session.FlagParameters();
    // Flags come from the effect's own declarations, so a strings file that translates the shown
    // names leaves them as they are.
    for (const ParamFlag &flag : ParamFlags(own, reserved)) {
        const std::size_t index = static_cast<std::size_t>(flag.number - 1);
        // Numbers start at 1, so parameter 1 is at index 0. Where the shown list is shorter, the
        // effect's own declaration stands in.
        const ParamRecord &decl = index < shown.size() ? shown[index] : *flag.decl;
        ParamInfo info;
        info.number = flag.number;
        info.type = decl.type;
        info.kind = KindOf(decl.type);
        // A pointer, not a copy: the declaration must outlive the table, since NormalizedControls
        // reads through it later.
        info.decl = &decl;
        info.name = NameOf(decl);
        info.own_name = NameOf(*flag.decl);
        info.flag = flag.flag;
        // Looked up by the untranslated name; a translated one would miss its row.
        info.presentation = PresentationOf(info.own_name.c_str(), decl.type);
        switch (info.kind) {
        case ParamKind::Number: {
            const ParamSlider &s = decl.u.slider;
            info.dflt = Units(s.dflt);
            info.valid_min = Units(s.valid_min);
            info.valid_max = Units(s.valid_max);
            info.slider_min = Units(s.slider_min);
            info.slider_max = Units(s.slider_max);
            info.decimals = s.display[0];
            break;
        }
        case ParamKind::Angle:
            info.dflt = Units(decl.u.angle.dflt);
            break;
        case ParamKind::Point:
            // The declared default is a percentage of the layer.
            info.x_default = Units(decl.u.point.x_default) / 100.0;
            info.y_default = Units(decl.u.point.y_default) / 100.0;
            break;
        case ParamKind::Choice:
            info.choices = PopupChoices(decl);
            info.default_choice = decl.u.popup.dflt;
            break;
        case ParamKind::Other:
            break;
        }
        params_.push_back(std::move(info));
    }
}

// Searches by number instead of indexing, so it holds even if the numbers have gaps. The pointer
// is into the table's own vector and lasts no longer than that.
const ParamInfo *ParamTable::Find(int number) const
{
    for (const ParamInfo &info : params_)
        if (info.number == number)
            return &info;
    return nullptr;
}

// One slot more than there are parameters, so that a parameter's number is its index: four
// parameters give slots 0 to 4.
std::vector<std::optional<ParamValue>> ParamTable::NoValues() const
{
    return std::vector<std::optional<ParamValue>>(params_.size() + 1);
}

// Scales to Fixed and rounds: 0.5 becomes 32768.
ParamValue NumberValue(double units)
{
    return ParamValue{NearestFixed(units * FIXED_ONE), 0, 0, 0};
}

double NumberUnits(const ParamValue &value)
{
    return Units(value.value);
}

ParamValue PointValue(double x, double y)
{
    return ParamValue{0, NearestFixed(x * FIXED_ONE), NearestFixed(y * FIXED_ONE), 0};
}

double PointX(const ParamValue &value)
{
    return Units(value.x);
}

double PointY(const ParamValue &value)
{
    return Units(value.y);
}

ParamValue ChoiceValue(int32_t choice)
{
    return ParamValue{0, 0, 0, choice};
}

// Goes through the Fixed value first, so the text shows what the effect would be given, not the
// unrounded double.
std::string UnitsText(double units)
{
    return FormatFixed(NumberValue(units).value);
}

double ShareToPixels(double share, int32_t size)
{
    return share * size;
}

double PixelsToShare(double pixels, int32_t size)
{
    // A layer without extent gives 0 instead of a division by zero.
    return size > 0 ? pixels / size : 0;
}

std::optional<double> NormalizedControl::Held(double value) const
{
    // Tested first because a NaN would pass through Clamp01, and would turn a switch off.
    // Infinities are accepted and land on the nearer end.
    if (std::isnan(value))
        return std::nullopt;
    return is_switch ? (value >= 0.5 ? 1.0 : 0.0) : Clamp01(value);
}

// Writes just the field its mapping owns, so a point's two controls can fill one value in either
// order. Expects a control value already passed through Held.
void NormalizedControl::Apply(double x, int32_t width, int32_t height, ParamValue *value) const
{
    switch (mapping) {
    // The limits are raw Fixed already, so nothing is scaled here: a range of 0 to 10 is 0 to
    // 655360, and 0.5 gives 327680, which is 5.
    case Mapping::Number:
        // Whole Fixed units at both ends: 0 and 1 give the range's ends.
        value->value = NearestFixed(low + x * (high - low));
        break;
    case Mapping::Angle:
        value->value = NearestFixed(x * (360.0 * FIXED_ONE));
        break;
    case Mapping::PointX:
        value->x = PointValue(ShareToPixels(x, width), 0).x;
        break;
    case Mapping::PointY:
        value->y = PointValue(0, ShareToPixels(x, height)).y;
        break;
    case Mapping::Choice:
        // Rounds to the nearest step, halves up. Of three choices, 0.2 gives 1 and 0.5 gives 2; of
        // two, 0.5 gives the second, the same threshold Held uses for a switch.
        value->choice = 1 + static_cast<int32_t>(std::lround(x * (choices - 1)));
        break;
    }
}

// Results are clamped, so a value outside the control's span comes back as the nearer end and does
// not survive a round trip.
double NormalizedControl::Of(const ParamValue &value, int32_t width, int32_t height) const
{
    switch (mapping) {
    case Mapping::Number:
        // An empty range has no position within it and would divide by zero, so it reads as 0.
        return high > low ? Clamp01((static_cast<double>(value.value) - low) / (high - low)) : 0;
    case Mapping::Angle:
        // Angles are clamped, not wrapped: 450 degrees reads as 1, and -90 as 0.
        return Clamp01(value.value / (360.0 * FIXED_ONE));
    case Mapping::PointX:
        return Clamp01(PixelsToShare(PointX(value), width));
    case Mapping::PointY:
        return Clamp01(PixelsToShare(PointY(value), height));
    case Mapping::Choice:
        // The inverse of Apply's steps: choice 2 of 3 is 0.5. A single choice would divide by zero
        // and reads as 0.
        return choices > 1 ? Clamp01(static_cast<double>(value.choice - 1) / (choices - 1)) : 0;
    }
    return 0;
}

std::vector<NormalizedControl> NormalizedControls(const ParamTable &table)
{
    std::vector<NormalizedControl> controls;
    for (const ParamInfo &info : table.params()) {
        const ParamRecord &decl = *info.decl;
        const std::string &name = info.name;
        NormalizedControl control;
        control.number = info.number;
        switch (info.kind) {
        case ParamKind::Number: {
            const ParamSlider &s = decl.u.slider;
            control.mapping = NormalizedControl::Mapping::Number;
            control.low = s.valid_min;
            control.high = s.valid_max;
            // Of reads the mapping and limits, so they must be set before this. The layer size
            // plays no part for a number.
            control.dflt = control.Of(ParamValue{s.dflt, 0, 0, 0}, 0, 0);
            control.name = name;
            control.explanation =
                name + ": 0 to 1 is " + Number(info.valid_min) + " to " + Number(info.valid_max);
            controls.push_back(control);
            break;
        }
        case ParamKind::Angle:
            control.mapping = NormalizedControl::Mapping::Angle;
            control.dflt = control.Of(ParamValue{decl.u.angle.dflt, 0, 0, 0}, 0, 0);
            control.name = name;
            control.explanation = name + ": 0 to 1 is 0 to 360 degrees";
            controls.push_back(control);
            break;
        case ParamKind::Point:
            control.mapping = NormalizedControl::Mapping::PointX;
            control.dflt = Clamp01(info.x_default);
            control.name = name + " X";
            control.explanation = name + ", across the frame: 0 left edge, 1 right edge";
            controls.push_back(control);
            // The X control was copied into the list, so the same object is reused for Y. Both
            // keep one parameter number, which is how ValuesFromControls brings them together
            // again.
            control.mapping = NormalizedControl::Mapping::PointY;
            control.dflt = Clamp01(info.y_default);
            control.name = name + " Y";
            control.explanation = name + ", down the frame: 0 top edge, 1 bottom edge";
            controls.push_back(control);
            break;
        case ParamKind::Choice:
            control.mapping = NormalizedControl::Mapping::Choice;
            control.choices = decl.u.popup.count;
            // A popup that declares no choices gets no control.
            if (control.choices < 1)
                break;
            control.dflt = control.Of(ChoiceValue(decl.u.popup.dflt), 0, 0);
            // The declared count and the list of names must both be two, since both names are read
            // by index below.
            if (control.choices == 2 && info.choices.size() == 2) {
                // Two choices read best as a switch named after the second.
                control.is_switch = true;
                control.name = info.choices[1];
                control.explanation =
                    name + ": " + info.choices[1] + " when set, " + info.choices[0] + " when not";
            } else {
                control.name = name;
                control.explanation =
                    name + ": 0 to 1 steps through " + std::to_string(control.choices) + " choices";
            }
            controls.push_back(control);
            break;
        case ParamKind::Other:
            break;
        }
    }
    return controls;
}

std::vector<std::optional<ParamValue>>
ValuesFromControls(const std::vector<NormalizedControl> &controls,
                   const std::vector<double> &values, int32_t width, int32_t height)
{
    // Sized by the highest number among the controls, so the result can be shorter than NoValues
    // when the last parameters have no control.
    int count = 0;
    for (const NormalizedControl &control : controls)
        count = std::max(count, control.number);
    std::vector<std::optional<ParamValue>> out(static_cast<std::size_t>(count) + 1);
    // Stops at the shorter list; a parameter none of whose controls got a value stays empty.
    for (std::size_t i = 0; i < controls.size() && i < values.size(); ++i) {
        std::optional<ParamValue> &value = out[static_cast<std::size_t>(controls[i].number)];
        // Created by the first control that reaches the slot, so a point's Y is added to its X
        // instead of resetting it.
        if (!value)
            value = ParamValue{};
        controls[i].Apply(values[i], width, height, &value.value());
    }
    return out;
}

}  // namespace minihost::kit
