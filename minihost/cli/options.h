// Command-line parsing shared by the commands: flags, numbers, times and
// parameter values. Everything here reports errors as one line of text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_interface.h"
#include "minihost/session.h"

namespace minihost::cli {

// Exit codes, one per class of failure.
enum ExitCode : int {
    ExitOk = 0,
    ExitInternal = 1,  // a fault in minihost itself
    ExitUsage = 2,     // an unknown flag, a bad or missing value
    ExitInput = 3,     // an input file (image, strings) cannot be read
    ExitOutput = 4,    // the output cannot be written
    ExitPlugin = 5,    // the plug-in cannot be loaded
    ExitEffect = 6,    // the effect reported an error
    ExitTooLarge = 7,  // an image or its enlarged frame is past 30000 pixels a side
    ExitNoEncoder = 8, // a clip was asked for and ffmpeg is not installed
    ExitRange = 9,     // a parameter value outside its declared range
};

int ExitCodeFor(FailureKind kind);
// As above; a frame the effect refuses as too large (ErrBufferLimit) is
// ExitTooLarge.
int ExitCodeFor(const Failure &failure);
// The lines every command's --help ends with.
const char *ExitCodeHelp();

// --- Flags -------------------------------------------------------------

struct FlagSpec {
    std::string name;  // without the leading "--"
    bool takes_value;
};

struct ParsedFlag {
    std::string name;
    std::string value;
    bool has_value = false;
};

struct ParsedArgs {
    std::vector<ParsedFlag> flags;    // known flags, in order
    std::vector<ParsedFlag> unknown;  // flags no FlagSpec names, in order
    std::vector<std::string> positional;

    // The value of a known flag, or null when it was not given.
    const ParsedFlag *Find(std::string_view name) const;
    bool Has(std::string_view name) const { return Find(name) != nullptr; }
};

// Takes "--name value" and "--name=value" alike. A flag that takes a value
// takes the next argument unless it starts with "--" (so negative numbers
// work, and a forgotten value is reported). Unknown flags are collected with their value: "=value", or
// the next argument unless it starts with "--". Fails on a missing value, a
// value given to a flag without one, or a known flag given twice.
bool ParseArgs(const std::vector<std::string> &args, const std::vector<FlagSpec> &specs,
               ParsedArgs *parsed, std::string *error);

// The start that commands with fixed flags share: parses, answers --help
// with `help` and the exit codes, and refuses an unknown flag (naming the
// nearest) or more than `max_positional` arguments (`hint` says where such
// a value belongs). Returns the exit code when the command is done already,
// nothing when it goes on with *parsed.
std::optional<int> ParseCommand(const char *command, const std::vector<std::string> &args,
                                const std::vector<FlagSpec> &specs, const char *help,
                                std::size_t max_positional, const char *hint,
                                ParsedArgs *parsed);

// The candidate closest to `given` by edit distance, or empty when none is
// reasonably close.
std::string NearestName(std::string_view given, const std::vector<std::string> &candidates);

// "unknown flag --radus; did you mean --radius?"
std::string UnknownFlagMessage(std::string_view flag, const std::vector<std::string> &candidates);

// The text without its leading and trailing blanks and tabs.
std::string Trim(std::string_view text);

// --- Numbers and times -------------------------------------------------

// An exact decimal ("-12.375", "1e3" is not accepted) or a fraction "a/b",
// as num / den with den > 0, reduced. False when it does not parse or does
// not fit 64 bits.
bool ParseRational(std::string_view text, int64_t *num, int64_t *den);

// Seconds as current_time / time_scale, exact: "0.25" gives 1/4.
bool ParseTimeSeconds(std::string_view text, int32_t *time, uint32_t *scale, std::string *error);

// Frames per second as num / den. The broadcast rates given in decimals
// (23.976, 29.97, 47.952, 59.94, 119.88) are the exact n*1000/1001 rates;
// "30000/1001" is taken as written.
bool ParseFrameRate(std::string_view text, Ratio *fps, std::string *error);

// The time of frame `frame` at `fps`: frame * fps.den / fps.num seconds.
bool FrameTime(int64_t frame, Ratio fps, int32_t *time, uint32_t *scale, std::string *error);

// A positive ratio ("1", "0.9", "10/11").
bool ParsePositiveRatio(std::string_view text, Ratio *ratio, std::string *error);

// A whole number in [min, max].
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t *value,
                  std::string *error);

// Shortest decimal that reads back as the same Fixed ("2", "-15", "0.5").
std::string FormatFixed(Fixed value);

// --- Parameters --------------------------------------------------------

// The flag of a declared name: lower case, words joined by "-"
// ("Center of Ondula" -> "center-of-ondula").
std::string FlagNameFor(const char *param_name);

struct ParamFlag {
    std::string flag;          // without "--"
    int number = 0;            // parameter number, 1 for the first declared
    const ParamRecord *decl = nullptr;
};
// A name whose flag is empty, taken by an earlier parameter or by one of
// `reserved` (the command's own flags) is reached as --param-N instead.
std::vector<ParamFlag> ParamFlags(const std::vector<ParamRecord> &decls,
                                  const std::vector<FlagSpec> &reserved = {});

// The choices of a popup ("Asymmetric|Symmetric" -> {"Asymmetric", ...}).
std::vector<std::string> PopupChoices(const ParamRecord &decl);
// "slider", "point", "popup", "angle", "layer", or "type N".
std::string ParamTypeName(int32_t type);
// The declared default as a person reads it ("20", "50%, 50%", "1 (Asymmetric)").
std::string ParamDefaultText(const ParamRecord &decl);

// Parses a value for the declaration: a number within the valid range for a
// slider, degrees for an angle, "X,Y" in layer pixels for a point (negative
// allowed), a choice's number or name for a popup. *error does not name the
// flag; callers prefix it.
// *out_of_range, when given, tells a number outside the range from text
// that is no value at all.
bool ParseParamValue(const ParamRecord &decl, std::string_view text, ParamValue *value,
                     std::string *error, bool *out_of_range = nullptr);

// --- Shared by the commands that load the plug-in -------------------------

// --plugin PATH, --strings FILE, --help.
std::vector<FlagSpec> CommonFlagSpecs();
// Opens a session with the plug-in and strings that `parsed` names.
std::unique_ptr<Session> OpenSession(const ParsedArgs &parsed, SessionOptions options,
                                     Failure *failure);

// Prints "ondula <command>: <message>" on stderr and returns the exit code.
int Fail(const char *command, int code, const std::string &message);
int Fail(const char *command, const Failure &failure);

}  // namespace minihost::cli
