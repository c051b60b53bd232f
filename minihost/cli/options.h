// Command-line parsing shared by the commands: exit codes, flags, opening
// the session a command names. Failures are the host library's; the
// command words them (Fail) and exits with the code of their kind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_interface.h"
#include "minihost/session/params.h"
#include "minihost/session/session.h"
#include "minihost/timeline/rational.h"

namespace minihost::cli {

// Exit codes, one per class of failure.
enum ExitCode : int {
    ExitOk = 0,
    ExitInternal = 1,   // a fault in minihost itself
    ExitUsage = 2,      // an unknown flag, a bad or missing value
    ExitInput = 3,      // an input file (image, strings) cannot be read
    ExitOutput = 4,     // the output cannot be written
    ExitPlugin = 5,     // the plug-in cannot be loaded
    ExitEffect = 6,     // the effect reported an error
    ExitTooLarge = 7,   // an image or its enlarged frame is past 30000 pixels a side
    ExitNoProgram = 8,  // a clip or an input needs ffmpeg, and it is not installed
    ExitRange = 9,      // a value outside its range (a parameter's, a time, a count)
};

int ExitCodeFor(FailureKind kind);
// The failure's message as the command words it: "--output: " before a
// message about the output.
std::string MessageOf(const Failure &failure);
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
// work, and a forgotten value is reported). Unknown flags are collected with their value: "=value",
// or the next argument unless it starts with "--". Fails (Usage) on a missing value or a value
// given to a flag without one.
bool ParseArgs(const std::vector<std::string> &args, const std::vector<FlagSpec> &specs,
               ParsedArgs *parsed, Failure *failure);

// The start that commands with fixed flags share: parses, answers --help
// with `help` and the exit codes, and refuses an unknown flag (naming the
// nearest) or more than `max_positional` arguments (`hint` says where such
// a value belongs). Returns the exit code when the command is done already,
// nothing when it goes on with *parsed.
std::optional<int> ParseCommand(const char *command, const std::vector<std::string> &args,
                                const std::vector<FlagSpec> &specs, const char *help,
                                std::size_t max_positional, const char *hint, ParsedArgs *parsed);

// The candidate closest to `given` by edit distance, or empty when none is
// reasonably close.
std::string NearestName(std::string_view given, const std::vector<std::string> &candidates);

// "unknown flag --radus; did you mean --radius?"
std::string UnknownFlagMessage(std::string_view flag, const std::vector<std::string> &candidates);

// The names of the flags, in order.
std::vector<std::string> FlagNames(const std::vector<FlagSpec> &specs);

// --- Shared by the commands that load the plug-in -------------------------

// --plugin PATH, --strings FILE, --help.
std::vector<FlagSpec> CommonFlagSpecs();
// Opens a session with the plug-in and strings that `parsed` names.
std::unique_ptr<Session> OpenSession(const ParsedArgs &parsed, SessionOptions options,
                                     Failure *failure);

// Prints "ondula <command>: <message>" on stderr and returns the exit code.
int Fail(const char *command, int code, const std::string &message);
// The same for a failure: its message as MessageOf words it, the code of
// its kind.
int Fail(const char *command, const Failure &failure);
// The same for a failure of the value of the flag `--setting`.
int Fail(const char *command, const char *setting, Failure failure);

}  // namespace minihost::cli
