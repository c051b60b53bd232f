#include "minihost/cli/options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "minihost/loader/plugin.h"

namespace minihost::cli {

namespace {

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Levenshtein distance ignoring ASCII case, kept in a single row: before pass i, row[j] is the
// distance from the first i - 1 characters of a to the first j of b. "radus" and "radius" give 1,
// one insertion.
std::size_t EditDistance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // row[j] still holds the previous pass's value here; saved before the overwrite, it
            // becomes the diagonal for j + 1.
            const std::size_t above = row[j];
            const std::size_t cost = LowerAscii(a[i - 1]) == LowerAscii(b[j - 1]) ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

int ExitCodeFor(FailureKind kind)
{
    switch (kind) {
    case FailureKind::None:
        return ExitOk;
    case FailureKind::Usage:
        return ExitUsage;
    case FailureKind::Input:
        return ExitInput;
    case FailureKind::Output:
        return ExitOutput;
    case FailureKind::Plugin:
        return ExitPlugin;
    case FailureKind::Effect:
        return ExitEffect;
    case FailureKind::TooLarge:
        return ExitTooLarge;
    case FailureKind::Range:
        return ExitRange;
    case FailureKind::NoProgram:
        return ExitNoProgram;
    }
    return ExitInternal;
}

std::string MessageOf(const Failure &failure)
{
    if (failure.setting.empty())
        return failure.message;
    return "--" + failure.setting + ": " + failure.message;
}

const char *ExitCodeHelp()
{
    return "Exit codes:\n"
           "  0  success\n"
           "  1  internal error in minihost\n"
           "  2  usage: unknown flag, bad or missing value\n"
           "  3  an input file (image, strings) cannot be read\n"
           "  4  the output cannot be written\n"
           "  5  the plug-in cannot be loaded\n"
           "  6  the effect reported an error\n"
           "  7  the image, or the frame the effect enlarges it to, is over 30000 pixels a side,\n"
           "     or a frame needs more memory than --max-memory allows\n"
           "  8  a clip needs ffmpeg, which is not installed (Debian package ffmpeg); so\n"
           "     does an input other than PNG\n"
           "  9  a value outside its range: a parameter's, a time, a count (the range is named)\n";
}

// Returns a pointer into flags, so it holds only while this ParsedArgs lives and its flags are
// unchanged. ParseArgs keeps one entry per name, so the first match is the only one.
const ParsedFlag *ParsedArgs::Find(std::string_view name) const
{
    for (const ParsedFlag &flag : flags)
        if (flag.name == name)
            return &flag;
    return nullptr;
}

bool ParseArgs(const std::vector<std::string> &args, const std::vector<FlagSpec> &specs,
               ParsedArgs *parsed, Failure *failure)
{
    ParsedArgs result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i] == "-h" ? std::string("--help") : args[i];
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            result.positional.push_back(arg);
            continue;
        }
        const auto eq = arg.find('=');
        ParsedFlag flag;
        flag.name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (eq != std::string::npos) {
            flag.value = arg.substr(eq + 1);
            flag.has_value = true;
        }
        const auto flag_spec = std::find_if(specs.begin(), specs.end(),
                                            [&](const FlagSpec &s) { return s.name == flag.name; });
        if (flag_spec == specs.end()) {
            if (!flag.has_value && i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) {
                flag.value = args[++i];
                flag.has_value = true;
            }
            result.unknown.push_back(flag);
            continue;
        }
        if (flag_spec->takes_value && !flag.has_value) {
            // "-5" is a value, "--time" the next flag: a value that starts
            // with "--" can still be given as --name=value.
            if (i + 1 >= args.size() || args[i + 1].compare(0, 2, "--") == 0)
                return SetFailure(failure, FailureKind::Usage, "--" + flag.name + " needs a value");
            flag.value = args[++i];
            flag.has_value = true;
        } else if (!flag_spec->takes_value && flag.has_value) {
            return SetFailure(failure, FailureKind::Usage, "--" + flag.name + " takes no value");
        }
        // Given again, a flag's last value wins (as in ffmpeg): a script
        // can append to a command line to change it.
        std::erase_if(result.flags, [&](const ParsedFlag &f) { return f.name == flag.name; });
        result.flags.push_back(flag);
    }
    *parsed = std::move(result);
    return true;
}

std::string NearestName(std::string_view given, const std::vector<std::string> &candidates)
{
    std::string best;
    std::size_t best_distance = std::numeric_limits<std::size_t>::max();
    for (const std::string &candidate : candidates) {
        std::size_t distance = EditDistance(given, candidate);
        // A prefix of a longer name is as good as a near miss.
        if (given.size() >= 3 && candidate.compare(0, given.size(), given) == 0)
            distance = std::min<std::size_t>(distance, 1);
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
        }
    }
    // Two edits are accepted, or a third of the length from nine characters up. "rad" is three
    // edits from "radius" and passes only through the prefix rule. With no candidates
    // best_distance keeps its maximum and the result is empty.
    const std::size_t limit = std::max<std::size_t>(2, given.size() / 3);
    return best_distance <= limit ? best : std::string();
}

std::string UnknownFlagMessage(std::string_view flag, const std::vector<std::string> &candidates)
{
    std::string message = "unknown flag --" + std::string(flag);
    const std::string nearest = NearestName(flag, candidates);
    if (!nearest.empty())
        message += "; did you mean --" + nearest + "?";
    return message;
}

std::vector<std::string> FlagNames(const std::vector<FlagSpec> &specs)
{
    std::vector<std::string> names;
    for (const FlagSpec &flag : specs)
        names.push_back(flag.name);
    return names;
}

std::vector<FlagSpec> CommonFlagSpecs()
{
    return {{"plugin", true}, {"strings", true}, {"help", false}};
}

std::unique_ptr<Session> OpenSession(const ParsedArgs &parsed, SessionOptions options,
                                     Failure *failure)
{
    const ParsedFlag *plugin = parsed.Find("plugin");
    const ParsedFlag *strings = parsed.Find("strings");
    for (const ParsedFlag *flag : {plugin, strings}) {
        if (flag != nullptr && flag->value.empty()) {
            SetFailure(failure, FailureKind::Usage, "--" + flag->name + " needs a file name");
            return nullptr;
        }
    }
    options.plugin_path = ResolvePluginPath(plugin != nullptr ? plugin->value : std::string());
    if (strings != nullptr)
        options.strings_path = strings->value;
    return Session::Open(options, failure);
}

std::optional<int> ParseCommand(const char *command, const std::vector<std::string> &args,
                                const std::vector<FlagSpec> &specs, const char *help,
                                std::size_t max_positional, const char *hint, ParsedArgs *parsed)
{
    Failure failure;
    if (!ParseArgs(args, specs, parsed, &failure))
        return Fail(command, failure);
    if (parsed->Has("help")) {
        std::printf("%s%s", help, ExitCodeHelp());
        return ExitOk;
    }
    if (!parsed->unknown.empty()) {
        std::vector<std::string> names;
        for (const FlagSpec &flag_spec : specs)
            names.push_back(flag_spec.name);
        return Fail(command, ExitUsage, UnknownFlagMessage(parsed->unknown.front().name, names));
    }
    if (parsed->positional.size() > max_positional)
        return Fail(command, ExitUsage,
                    "unexpected argument \"" + parsed->positional[max_positional] + "\"" + hint);
    return std::nullopt;
}

// Hands back the code it was given, so a caller can report and leave in one return statement.
int Fail(const char *command, int code, const std::string &message)
{
    std::fprintf(stderr, "ondula %s: %s\n", command, OneLine(message).c_str());
    return code;
}

int Fail(const char *command, const Failure &failure)
{
    return Fail(command, ExitCodeFor(failure.kind), MessageOf(failure));
}

int Fail(const char *command, const char *setting, Failure failure)
{
    failure.setting = setting;
    return Fail(command, failure);
}

}  // namespace minihost::cli
