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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text.substr(0, 80)) + "\"";
}

// Digits into *value, refusing anything that does not fit.
bool AccumulateDigits(std::string_view digits, int64_t *value, int *count)
{
    for (char c : digits) {
        if (!IsDigit(c))
            return false;
        if (*value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10)
            return false;
        *value = *value * 10 + (c - '0');
        ++*count;
    }
    return true;
}

bool ParseDecimal(std::string_view text, int64_t *num, int64_t *den)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view()
                                                                    : text.substr(dot + 1);
    if (whole.empty() && fraction.empty())
        return false;
    int64_t mantissa = 0;
    int whole_digits = 0;
    int fraction_digits = 0;
    if (!AccumulateDigits(whole, &mantissa, &whole_digits) ||
        !AccumulateDigits(fraction, &mantissa, &fraction_digits))
        return false;
    if (fraction_digits > 18)
        return false;
    int64_t scale = 1;
    for (int i = 0; i < fraction_digits; ++i)
        scale *= 10;
    const int64_t g = std::gcd(mantissa, scale);
    *num = (negative ? -mantissa : mantissa) / g;
    *den = scale / g;
    return true;
}

// Fraction digits written in a decimal ("29.97" -> 2).
int FractionDigits(std::string_view text)
{
    const auto dot = text.find('.');
    return dot == std::string_view::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

// A number that fits Fixed, rounded to the nearest 1/65536.
bool ParseFixed(std::string_view text, Fixed *value)
{
    int64_t num = 0, den = 1;
    if (!ParseRational(Trim(text), &num, &den))
        return false;
    const double real = static_cast<double>(num) / static_cast<double>(den);
    const double scaled = std::round(real * 65536.0);
    if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0))
        return false;
    *value = static_cast<Fixed>(scaled);
    return true;
}

std::size_t EditDistance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t cost = LowerAscii(a[i - 1]) == LowerAscii(b[j - 1]) ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

int ExitCodeFor(FailureKind kind)
{
    switch (kind) {
    case FailureKind::None: return ExitOk;
    case FailureKind::Usage: return ExitUsage;
    case FailureKind::Input: return ExitInput;
    case FailureKind::Output: return ExitOutput;
    case FailureKind::Plugin: return ExitPlugin;
    case FailureKind::Effect: return ExitEffect;
    case FailureKind::TooLarge: return ExitTooLarge;
    }
    return ExitInternal;
}

int ExitCodeFor(const Failure &failure)
{
    if (failure.kind == FailureKind::Effect && failure.code == ErrBufferLimit)
        return ExitTooLarge;
    return ExitCodeFor(failure.kind);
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
           "  7  the image, or the frame the effect enlarges it to, is over 30000 pixels a side\n"
           "  8  a clip needs ffmpeg, which is not installed (Debian package ffmpeg); so\n"
           "     does an input other than PNG\n"
           "  9  a parameter value outside its declared range (the range is named)\n";
}

const ParsedFlag *ParsedArgs::Find(std::string_view name) const
{
    for (const ParsedFlag &flag : flags)
        if (flag.name == name)
            return &flag;
    return nullptr;
}

bool ParseArgs(const std::vector<std::string> &args, const std::vector<FlagSpec> &specs,
               ParsedArgs *parsed, std::string *error)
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
            if (i + 1 >= args.size() || args[i + 1].compare(0, 2, "--") == 0) {
                *error = "--" + flag.name + " needs a value";
                return false;
            }
            flag.value = args[++i];
            flag.has_value = true;
        } else if (!flag_spec->takes_value && flag.has_value) {
            *error = "--" + flag.name + " takes no value";
            return false;
        }
        if (result.Has(flag.name)) {
            *error = "--" + flag.name + " is given more than once";
            return false;
        }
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

bool ParseRational(std::string_view text, int64_t *num, int64_t *den)
{
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return ParseDecimal(text, num, den);
    int64_t a = 0, a_den = 1, b = 0, b_den = 1;
    if (!ParseDecimal(text.substr(0, slash), &a, &a_den) || a_den != 1)
        return false;
    const std::string_view bottom = text.substr(slash + 1);
    if (bottom.empty() || !IsDigit(bottom[0]) || !ParseDecimal(bottom, &b, &b_den) || b_den != 1 ||
        b == 0)
        return false;
    const int64_t g = std::gcd(a, b);
    *num = a / g;
    *den = b / g;
    return true;
}

bool ParseTimeSeconds(std::string_view text, int32_t *time, uint32_t *scale, std::string *error)
{
    int64_t num = 0, den = 1;
    if (!ParseRational(text, &num, &den)) {
        *error = "expected seconds such as 1.5 or 1001/24000, got " + Quoted(text);
        return false;
    }
    if (num < std::numeric_limits<int32_t>::min() || num > std::numeric_limits<int32_t>::max() ||
        den > std::numeric_limits<uint32_t>::max()) {
        *error = std::string(text) + " seconds cannot be given exactly to the effect";
        return false;
    }
    *time = static_cast<int32_t>(num);
    *scale = static_cast<uint32_t>(den);
    return true;
}

bool ParseFrameRate(std::string_view text, Ratio *fps, std::string *error)
{
    int64_t num = 0, den = 1;
    if (!ParseRational(text, &num, &den) || num <= 0) {
        *error = "expected frames per second such as 25, 29.97 or 30000/1001, got " + Quoted(text);
        return false;
    }
    if (text.find('/') == std::string_view::npos && den != 1) {
        // A decimal close to n * 1000 / 1001 within the digits written is
        // that broadcast rate.
        const double value = static_cast<double>(num) / static_cast<double>(den);
        const double n = std::round(value * 1.001);
        const double tolerance = 0.5 * std::pow(10.0, -FractionDigits(text));
        if (n >= 1.0 && n <= 1e6 && std::fabs(n * 1000.0 / 1001.0 - value) < tolerance) {
            num = static_cast<int64_t>(n) * 1000;
            den = 1001;
        }
    }
    if (num > std::numeric_limits<int32_t>::max() || den > std::numeric_limits<uint32_t>::max()) {
        *error = "frame rate " + std::string(text) + " is out of range";
        return false;
    }
    fps->num = static_cast<int32_t>(num);
    fps->den = static_cast<uint32_t>(den);
    return true;
}

bool FrameTime(int64_t frame, Ratio fps, int32_t *time, uint32_t *scale, std::string *error)
{
    if (fps.num <= 0 || fps.den == 0) {
        *error = "the frame rate must be positive";
        return false;
    }
    // frame * den must fit 64 bits before it is reduced.
    const int64_t limit = std::numeric_limits<int64_t>::max() / static_cast<int64_t>(fps.den);
    if (frame < -limit || frame > limit) {
        *error = "frame " + std::to_string(frame) + " is out of range";
        return false;
    }
    int64_t num = frame * static_cast<int64_t>(fps.den);
    int64_t den = fps.num;
    if (num < std::numeric_limits<int32_t>::min() || num > std::numeric_limits<int32_t>::max()) {
        const int64_t g = std::gcd(num, den);
        num /= g;
        den /= g;
    }
    if (num < std::numeric_limits<int32_t>::min() || num > std::numeric_limits<int32_t>::max()) {
        *error = "frame " + std::to_string(frame) + " lies too far out to be timed exactly";
        return false;
    }
    *time = static_cast<int32_t>(num);
    *scale = static_cast<uint32_t>(den);
    return true;
}

bool ParsePositiveRatio(std::string_view text, Ratio *ratio, std::string *error)
{
    int64_t num = 0, den = 1;
    if (!ParseRational(text, &num, &den) || num <= 0) {
        *error = "expected a positive number such as 1, 0.9 or 10/11, got " + Quoted(text);
        return false;
    }
    if (num > std::numeric_limits<int32_t>::max() || den > std::numeric_limits<uint32_t>::max()) {
        *error = std::string(text) + " is out of range";
        return false;
    }
    ratio->num = static_cast<int32_t>(num);
    ratio->den = static_cast<uint32_t>(den);
    return true;
}

bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t *value,
                  std::string *error)
{
    int64_t num = 0, den = 1;
    if (text.find('/') != std::string_view::npos || text.find('.') != std::string_view::npos ||
        !ParseRational(text, &num, &den) || den != 1) {
        *error = "expected a whole number, got " + Quoted(text);
        return false;
    }
    if (num < min || num > max) {
        *error = std::string(text) + " is outside the range " + std::to_string(min) + " to " +
                 std::to_string(max);
        return false;
    }
    *value = num;
    return true;
}

std::string FormatFixed(Fixed value)
{
    const double real = static_cast<double>(value) / 65536.0;
    char text[64];
    for (int digits = 0; digits <= 16; ++digits) {
        std::snprintf(text, sizeof text, "%.*f", digits, real);
        if (std::round(std::strtod(text, nullptr) * 65536.0) == static_cast<double>(value))
            break;
    }
    std::string result = text;
    if (result == "-0")
        result = "0";
    return result;
}

std::string FlagNameFor(const char *param_name)
{
    std::string flag;
    bool separator = false;
    for (const char *p = param_name; p != nullptr && *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const bool word = c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                          (c >= 'A' && c <= 'Z');
        if (!word) {
            separator = true;
            continue;
        }
        if (separator && !flag.empty())
            flag += '-';
        separator = false;
        flag += LowerAscii(*p);
    }
    return flag;
}

std::vector<ParamFlag> ParamFlags(const std::vector<ParamRecord> &decls,
                                  const std::vector<FlagSpec> &reserved)
{
    std::vector<ParamFlag> flags;
    for (std::size_t i = 0; i < decls.size(); ++i) {
        ParamFlag flag;
        flag.flag = FlagNameFor(decls[i].name);
        flag.number = static_cast<int>(i + 1);
        flag.decl = &decls[i];
        const bool taken =
            std::any_of(flags.begin(), flags.end(),
                        [&](const ParamFlag &f) { return f.flag == flag.flag; }) ||
            std::any_of(reserved.begin(), reserved.end(),
                        [&](const FlagSpec &s) { return s.name == flag.flag; });
        if (flag.flag.empty() || taken)
            flag.flag = "param-" + std::to_string(flag.number);
        flags.push_back(flag);
    }
    return flags;
}

std::vector<std::string> PopupChoices(const ParamRecord &decl)
{
    std::vector<std::string> choices;
    if (decl.type != ParamTypePopup || decl.u.popup.choices == nullptr)
        return choices;
    std::string_view text = decl.u.popup.choices;
    while (true) {
        const auto bar = text.find('|');
        choices.emplace_back(text.substr(0, bar));
        if (bar == std::string_view::npos)
            break;
        text.remove_prefix(bar + 1);
    }
    if (decl.u.popup.count >= 0 && choices.size() > static_cast<std::size_t>(decl.u.popup.count))
        choices.resize(static_cast<std::size_t>(decl.u.popup.count));
    return choices;
}

std::string ParamTypeName(int32_t type)
{
    switch (type) {
    case ParamTypeLayer: return "layer";
    case ParamTypeSlider: return "slider";
    case ParamTypeAngle: return "angle";
    case ParamTypePoint: return "point";
    case ParamTypePopup: return "popup";
    default: return "type " + std::to_string(type);
    }
}

std::string ParamDefaultText(const ParamRecord &decl)
{
    switch (decl.type) {
    case ParamTypeSlider:
        return FormatFixed(decl.u.slider.dflt);
    case ParamTypeAngle:
        return FormatFixed(decl.u.angle.dflt) + "\xC2\xB0";
    case ParamTypePoint:
        return FormatFixed(decl.u.point.x_default) + "%, " + FormatFixed(decl.u.point.y_default) +
               "%";
    case ParamTypePopup: {
        const auto choices = PopupChoices(decl);
        std::string text = std::to_string(decl.u.popup.dflt);
        if (decl.u.popup.dflt >= 1 && static_cast<std::size_t>(decl.u.popup.dflt) <= choices.size())
            text += " (" + choices[static_cast<std::size_t>(decl.u.popup.dflt - 1)] + ")";
        return text;
    }
    default:
        return std::string();
    }
}

bool ParseParamValue(const ParamRecord &decl, std::string_view text, ParamValue *value,
                     std::string *error, bool *out_of_range)
{
    switch (decl.type) {
    case ParamTypeSlider: {
        Fixed v = 0;
        if (!ParseFixed(text, &v)) {
            *error = "expected a number, got " + Quoted(text);
            return false;
        }
        const ParamSlider &s = decl.u.slider;
        if (v < s.valid_min || v > s.valid_max) {
            *error = Trim(text) + " is outside the valid range " + FormatFixed(s.valid_min) +
                     " to " + FormatFixed(s.valid_max);
            if (out_of_range != nullptr)
                *out_of_range = true;
            return false;
        }
        value->value = v;
        return true;
    }
    case ParamTypeAngle: {
        Fixed v = 0;
        if (!ParseFixed(text, &v)) {
            *error = "expected an angle in degrees, got " + Quoted(text);
            return false;
        }
        value->value = v;
        return true;
    }
    case ParamTypePoint: {
        const auto comma = text.find(',');
        Fixed x = 0, y = 0;
        if (comma == std::string_view::npos || !ParseFixed(text.substr(0, comma), &x) ||
            !ParseFixed(text.substr(comma + 1), &y)) {
            *error = "expected X,Y in layer pixels such as 320,240 or -50,-50, got " + Quoted(text);
            return false;
        }
        value->x = x;
        value->y = y;
        return true;
    }
    case ParamTypePopup: {
        const auto choices = PopupChoices(decl);
        const int64_t count = decl.u.popup.count;
        const std::string given = Trim(text);
        for (std::size_t i = 0; i < choices.size(); ++i) {
            if (!choices[i].empty() && EqualIgnoringCase(given, choices[i])) {
                value->choice = static_cast<int32_t>(i + 1);
                return true;
            }
        }
        int64_t number = 0;
        std::string ignored;
        if (count >= 1 && ParseInteger(given, 1, count, &number, &ignored)) {
            value->choice = static_cast<int32_t>(number);
            return true;
        }
        std::string expected;
        for (int64_t i = 1; i <= count; ++i)
            expected += (i > 1 ? ", " : "") + std::to_string(i);
        for (std::size_t i = 0; i < choices.size(); ++i)
            expected += (i + 1 == choices.size() ? " or " : ", ") + choices[i];
        *error = "expected " + expected + ", got " + Quoted(text);
        return false;
    }
    default:
        *error = "parameters of " + ParamTypeName(decl.type) + " cannot be set";
        return false;
    }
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
            *failure = {FailureKind::Usage, "--" + flag->name + " needs a file name"};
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
                                std::size_t max_positional, const char *hint,
                                ParsedArgs *parsed)
{
    std::string error;
    if (!ParseArgs(args, specs, parsed, &error))
        return Fail(command, ExitUsage, error);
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

int Fail(const char *command, int code, const std::string &message)
{
    std::fprintf(stderr, "ondula %s: %s\n", command, OneLine(message).c_str());
    return code;
}

int Fail(const char *command, const Failure &failure)
{
    return Fail(command, ExitCodeFor(failure), failure.message);
}

}  // namespace minihost::cli
