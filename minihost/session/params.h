// Parameter values by their declarations: read from text, checked against
// the valid range, written back as a person reads them; the flag name each
// declared parameter is reached by; values and keys for a whole job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_interface.h"
#include "minihost/platform/failure.h"
#include "minihost/timeline/keyframes.h"

namespace minihost {

// Shortest decimal that reads back as the same Fixed ("2", "-15", "0.5").
std::string FormatFixed(Fixed value);

// The flag of a declared name: lower case, words joined by "-"
// ("Center of Ondula" -> "center-of-ondula").
std::string FlagNameFor(const char *param_name);

struct ParamFlag {
    std::string flag;  // without "--"
    int number = 0;    // parameter number, 1 for the first declared
    const ParamRecord *decl = nullptr;
};
// A name whose flag is empty, taken by an earlier parameter or by one of
// `reserved` (a front end's own flags) is reached as "param-N" instead.
std::vector<ParamFlag> ParamFlags(const std::vector<ParamRecord> &decls,
                                  const std::vector<std::string> &reserved = {});
// The parameter flag named `name`, or null.
const ParamFlag *FindParamFlag(const std::vector<ParamFlag> &flags, std::string_view name);

// The choices of a popup ("Asymmetric|Symmetric" -> {"Asymmetric", ...}).
std::vector<std::string> PopupChoices(const ParamRecord &decl);
// "slider", "point", "popup", "angle", "layer", or "type N".
std::string ParamTypeName(int32_t type);
// The declared default as a person reads it ("20", "50%, 50%", "1 (Asymmetric)").
std::string ParamDefaultText(const ParamRecord &decl);

// A value as ParseParamValue reads it back: a number for a slider or an
// angle, "X,Y" for a point, the choice's number for a popup.
std::string FormatParamValue(const ParamRecord &decl, const ParamValue &value);

// Parses a value for the declaration: a number within the valid range for a
// slider, degrees for an angle, "X,Y" in layer pixels for a point (negative
// allowed), a choice's number or name for a popup. False with *failure:
// Range for a number outside the range (naming it), Usage for text that is
// no value at all.
bool ParseParamValue(const ParamRecord &decl, std::string_view text, ParamValue *value,
                     Failure *failure);

// Parses a plain value or keys "VALUE@TIME,VALUE@TIME,..." for the
// declaration (TIME as ParseKeyTime reads it; a point's key is "X:Y@TIME",
// as the comma separates keys). Every key's value is checked as a plain
// value would be. Key times in frames need `fps`. Fails as ParseParamValue,
// a key's failure naming the key.
bool ParseTrack(const ParamRecord &decl, std::string_view text, const std::optional<Rational> &fps,
                Track *track, Failure *failure);

// A parameter's value or keys as text, the parameter named by its flag
// name ("wave-height", "center-of-ondula" or "param-N").
struct ParamSetting {
    std::string name;
    std::string text;
};

// The tracks of `settings`, in order, against the declarations (flag names
// as ParamFlags(decls, reserved) gives them). Fails on the first setting
// that names no parameter or one named before, or whose value or keys do
// not parse (FailureKind::Usage), or lie outside the valid range
// (FailureKind::Range, naming the range); the failure's setting is then the
// parameter's flag name.
bool ParseParamTracks(const std::vector<ParamRecord> &decls,
                      const std::vector<ParamSetting> &settings, const std::optional<Rational> &fps,
                      ParamTracks *tracks, Failure *failure,
                      const std::vector<std::string> &reserved = {});

}  // namespace minihost
