// The effect's parameters as every front end presents them: the
// declarations the effect made (learned from its parameter setup at run
// time, as every host learns them), joined with what the interface cannot
// carry: the unit of each number and what it means. Both directions of each
// value mapping: a front end's number to the value the effect is given, and
// back.
//
// The effect's own table (setup/param_table.h) is not read here: minihost
// knows an effect only through the loaded library. The presentation rows
// below are joined to the learned declarations by the effect's own
// (untranslated) names, which stored projects rely on too; a declaration
// without a row is presented by its type alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "minihost/session/params.h"
#include "minihost/timeline/keyframes.h"

namespace minihost {
class Session;
}

namespace minihost::kit {

enum class ParamKind {
    Number,  // a slider: a number in the effect's units within the valid range
    Angle,   // degrees, any number
    Point,   // a position in layer pixels
    Choice,  // one of named choices, numbered from 1
    Other,   // a type the kit does not know: left at its declared default
};

// What the effect's numbers mean, as a person reads them.
struct Presentation {
    std::string unit;     // short, for a control's suffix: "%", "px", "°"
    std::string meaning;  // "percent of the layer's diagonal"
    // The farthest the effect moves a pixel, in full-resolution pixels, is
    // at most this times the value (of the number whose value it is: Wave
    // Height, four times the amplitude); 0 for the others.
    double reach = 0;
};

// The presentation of a declared parameter: by its row when the effect's
// own name has one (and the type is the row's), otherwise by its type.
Presentation PresentationOf(const char *own_name, int32_t type);

struct ParamInfo {
    int number = 0;  // the effect's parameter number: 1 for the first declared
    ParamKind kind = ParamKind::Other;
    int32_t type = 0;                   // the declared type code
    const ParamRecord *decl = nullptr;  // the declaration, as shown (a strings file's names)
    std::string name;                   // as shown
    std::string own_name;               // the effect's own: what stored projects name
    std::string flag;                   // the ondula command's flag, without "--"
    Presentation presentation;
    // Number and Angle, in the effect's units (a Fixed over 65536). Every
    // parameter can change from frame to frame (keyframes).
    double dflt = 0;
    double valid_min = 0, valid_max = 0;    // Number: what the effect accepts
    double slider_min = 0, slider_max = 0;  // Number: what a slider spans
    int decimals = 0;                       // Number: what a display shows
    // Point: the declared default as a share of the layer, x across and y
    // down from its top-left corner (0.5, 0.5 its centre).
    double x_default = 0, y_default = 0;
    // Choice: the names, shown; the default's number.
    std::vector<std::string> choices;
    int default_choice = 1;
};

// The parameters of a session, in the order of their numbers.
class ParamTable {
public:
    ParamTable() = default;
    // `reserved`: a front end's own flags, which parameter flags avoid.
    explicit ParamTable(const Session &session, const std::vector<std::string> &reserved = {});

    const std::vector<ParamInfo> &params() const { return params_; }
    // The parameter of that number, or null.
    const ParamInfo *Find(int number) const;
    // One value a parameter number, none given: what the session renders
    // with the declared defaults. Index 0 (the layer) stays empty.
    std::vector<std::optional<ParamValue>> NoValues() const;

private:
    std::vector<ParamInfo> params_;
};

// Values in the effect's units, to the value the effect is given and back.
// Numbers and angles: a Fixed, rounded to nearest. Points: layer pixels at
// full resolution, x right and y down from the layer's top-left corner.
ParamValue NumberValue(double units);
double NumberUnits(const ParamValue &value);
ParamValue PointValue(double x, double y);
double PointX(const ParamValue &value);
double PointY(const ParamValue &value);
ParamValue ChoiceValue(int32_t choice);

// A number in the effect's units as text: the shortest decimal that reads
// back as the same value ("2", "-15", "0.5"), as a control shows it and the
// command's flags take it.
std::string UnitsText(double units);

// A point given as a share of the layer (0 to 1 across and down) in layer
// pixels, and back; a layer of width x height pixels at full resolution.
double ShareToPixels(double share, int32_t size);
double PixelsToShare(double pixels, int32_t size);

// A host whose controls are numbers from 0 to 1 and switches (frei0r):
// every number and angle is one control, a point two (across and down the
// layer), a popup one (a switch named after its second choice when it has
// two). Their order is the parameters' order; hosts store projects by it.
struct NormalizedControl {
    enum class Mapping {
        Number,  // 0 to 1 onto the valid range
        Angle,   // 0 to 1 onto 0 to 360 degrees
        PointX,  // 0 to 1 across the layer's width, 0.5 its centre
        PointY,  // 0 to 1 down the layer's height
        Choice,  // 0 to 1 over the choices; a switch for two
    };
    std::string name;
    std::string explanation;
    bool is_switch = false;
    Mapping mapping = Mapping::Number;
    int number = 0;  // the effect's parameter number
    double low = 0;  // Number: the valid range in Fixed units
    double high = 0;
    int choices = 0;  // Choice
    double dflt = 0;  // the control's value of the declared default

    // A value the host sets, as the control holds it: a switch is 0 or 1
    // (from 0.5 up), a number is clamped to 0 to 1. Not a number: nullopt.
    std::optional<double> Held(double value) const;
    // The effect's value of a control's value, into the parameter's value
    // (a point takes its x or y from one control each); a layer of width x
    // height pixels.
    void Apply(double control, int32_t width, int32_t height, ParamValue *value) const;
    // The control's value of the effect's value: the other direction.
    double Of(const ParamValue &value, int32_t width, int32_t height) const;
    // Number: the effect's units for a control's value, and back, as a
    // display shows them (units = offset + factor * control).
    double offset() const { return low / FIXED_ONE; }
    double factor() const { return (high - low) / FIXED_ONE; }
};

std::vector<NormalizedControl> NormalizedControls(const ParamTable &table);

// The effect's values, by parameter number, from the controls' values (in
// the controls' order); a layer of width x height pixels.
std::vector<std::optional<ParamValue>>
ValuesFromControls(const std::vector<NormalizedControl> &controls,
                   const std::vector<double> &values, int32_t width, int32_t height);

}  // namespace minihost::kit
