/*
 * Turns text into parameter values and values back into text, guided by each parameter's
 * declaration. ParseParamTracks drives the reading: it has ParamFlags give the declarations their
 * flag names, looks up the flag of each setting and hands the text to ParseTrack, which cuts it
 * into keys and passes each value on to ParseParamValue. The formatting functions go the other way
 * and share FormatFixed, which also writes the numbers in range messages. Nothing is kept between
 * calls, and tracks are built in locals that reach the caller only once the whole text has parsed.
 * The flags point into the caller's declarations, which have to outlive them.
 */
#include "minihost/session/params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "minihost/timeline/rational.h"

namespace minihost {

namespace {

// Touches A to Z only, whatever the locale, so the bytes of a UTF-8 character pass through
// unchanged.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    // Equal sizes are what let the loop index b by a's positions.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string Quoted(std::string_view text)
{
    // At most 80 bytes are quoted, so that a very long argument does not swamp the one-line
    // message; substr takes shorter text whole.
    return "\"" + std::string(text.substr(0, 80)) + "\"";
}

// The two failures stay apart because callers answer them differently: text that is no number is a
// Usage failure, a number too big for Fixed is a matter of range.
enum class Parsed { Ok, NotANumber, OutOfRange };

// A number that fits Fixed, rounded to the nearest 1/65536.
Parsed ParseFixed(std::string_view text, Fixed *value)
{
    int64_t num = 0, den = 1;
    if (!ParseRational(Trim(text), &num, &den))
        return Parsed::NotANumber;
    const double real = static_cast<double>(num) / static_cast<double>(den);
    // "1.5" gives 98304; a value halfway between two steps goes away from zero.
    const double scaled = std::round(real * FIXED_ONE);
    // Written as a negated test so that a NaN is refused as well; past this point the cast to 32
    // bits is defined.
    if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0))
        return Parsed::OutOfRange;
    *value = static_cast<Fixed>(scaled);
    return Parsed::Ok;
}

// "X is outside the range -32768 to 32767.99998": what Fixed holds.
bool OutsideFixed(std::string_view text, Failure *failure)
{
    return SetFailure(failure, FailureKind::Range,
                      Trim(text) + " is outside the range " + FormatFixed(INT32_MIN) + " to " +
                          FormatFixed(INT32_MAX));
}

}  // namespace

// Tries no decimals, then one, then two, until the text reads back as the same step. For 32768 "0"
// fails and "0.5" fits; INT32_MAX needs five digits, 32767.99998, as four would round up to 32768.
// A multiple of 1/65536 has at most 16 decimals, so the last try is exact.
std::string FormatFixed(Fixed value)
{
    const double real = static_cast<double>(value) / FIXED_ONE;
    char text[64];
    for (int digits = 0; digits <= 16; ++digits) {
        std::snprintf(text, sizeof text, "%.*f", digits, real);
        if (std::round(std::strtod(text, nullptr) * FIXED_ONE) == static_cast<double>(value))
            break;
    }
    std::string result = text;
    if (result == "-0")
        result = "0";
    return result;
}

// The text is what ParseParamValue takes back: a point's halves are joined by the comma it splits
// at, and a popup is written as its number, counted from 1.
std::string FormatParamValue(const ParamRecord &decl, const ParamValue &value)
{
    switch (decl.type) {
    case ParamTypePoint:
        return FormatFixed(value.x) + "," + FormatFixed(value.y);
    case ParamTypePopup:
        return std::to_string(value.choice);
    default:
        return FormatFixed(value.value);
    }
}

// A run of other characters becomes a single "-", written only when the next word character
// arrives, so none is left at either end: " Wave  Height (px)" gives "wave-height-px". A null
// name, or one with no word character, gives an empty flag, which ParamFlags replaces.
std::string FlagNameFor(const char *param_name)
{
    std::string flag;
    bool separator = false;
    for (const char *p = param_name; p != nullptr && *p != '\0'; ++p) {
        // Unsigned because plain char may be signed, and then no byte would pass the 0x80 test
        // below. Such bytes count as word characters, which keeps UTF-8 names whole.
        const auto c = static_cast<unsigned char>(*p);
        const bool word =
            c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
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
                                  const std::vector<std::string> &reserved)
{
    std::vector<ParamFlag> flags;
    for (std::size_t i = 0; i < decls.size(); ++i) {
        ParamFlag flag;
        flag.flag = FlagNameFor(decls[i].name);
        // Numbers start at 1 because 0 stands for the input layer in the lists indexed by
        // parameter number.
        flag.number = static_cast<int>(i + 1);
        // Points into the caller's vector: the flags are good only while decls lives and is not
        // resized.
        flag.decl = &decls[i];
        // Only flags given so far are compared, so the first of two equal names keeps it: "Size"
        // and "Size" become "size" and "param-2".
        const bool taken = std::any_of(flags.begin(), flags.end(),
                                       [&](const ParamFlag &f) { return f.flag == flag.flag; }) ||
                           std::any_of(reserved.begin(), reserved.end(),
                                       [&](const std::string &name) { return name == flag.flag; });
        if (flag.flag.empty() || taken)
            flag.flag = "param-" + std::to_string(flag.number);
        flags.push_back(flag);
    }
    return flags;
}

// Matches the exact spelling, case included. The pointer returned is into `flags` and lives no
// longer than that vector.
const ParamFlag *FindParamFlag(const std::vector<ParamFlag> &flags, std::string_view name)
{
    for (const ParamFlag &flag : flags)
        if (flag.flag == name)
            return &flag;
    return nullptr;
}

std::vector<std::string> PopupChoices(const ParamRecord &decl)
{
    std::vector<std::string> choices;
    if (decl.type != ParamTypePopup || decl.u.popup.choices == nullptr)
        return choices;
    std::string_view text = decl.u.popup.choices;
    // The piece is added before the test for a further bar, so "A|" gives "A" and an empty name,
    // and an empty text gives one empty name.
    while (true) {
        const auto bar = text.find('|');
        choices.emplace_back(text.substr(0, bar));
        if (bar == std::string_view::npos)
            break;
        text.remove_prefix(bar + 1);
    }
    // Names past the declared count are dropped. When there are fewer names than the count, the
    // remaining choices can be given by number only.
    if (decl.u.popup.count >= 0 && choices.size() > static_cast<std::size_t>(decl.u.popup.count))
        choices.resize(static_cast<std::size_t>(decl.u.popup.count));
    return choices;
}

std::string ParamTypeName(int32_t type)
{
    switch (type) {
    case ParamTypeLayer:
        return "layer";
    case ParamTypeSlider:
        return "slider";
    case ParamTypeAngle:
        return "angle";
    case ParamTypePoint:
        return "point";
    case ParamTypePopup:
        return "popup";
    default:
        return "type " + std::to_string(type);
    }
}

std::string ParamDefaultText(const ParamRecord &decl)
{
    switch (decl.type) {
    case ParamTypeSlider:
        return FormatFixed(decl.u.slider.dflt);
    case ParamTypeAngle:
        // The two bytes are the degree sign in UTF-8.
        return FormatFixed(decl.u.angle.dflt) + "\xC2\xB0";
    case ParamTypePoint:
        return FormatFixed(decl.u.point.x_default) + "%, " + FormatFixed(decl.u.point.y_default) +
               "%";
    case ParamTypePopup: {
        const auto choices = PopupChoices(decl);
        std::string text = std::to_string(decl.u.popup.dflt);
        // The name is added only where the default falls among the names; choices count from 1,
        // the vector from 0. Default 2 of "A|B" reads "2 (B)".
        if (decl.u.popup.dflt >= 1 && static_cast<std::size_t>(decl.u.popup.dflt) <= choices.size())
            text += " (" + choices[static_cast<std::size_t>(decl.u.popup.dflt - 1)] + ")";
        return text;
    }
    default:
        return std::string();
    }
}

// Writes *value only once the text has passed every check, and then only the members that belong
// to the declared type.
bool ParseParamValue(const ParamRecord &decl, std::string_view text, ParamValue *value,
                     Failure *failure)
{
    switch (decl.type) {
    case ParamTypeSlider: {
        Fixed v = 0;
        const Parsed parsed = ParseFixed(text, &v);
        if (parsed == Parsed::NotANumber)
            return SetFailure(failure, FailureKind::Usage,
                              "expected a number, got " + Quoted(text));
        const ParamSlider &s = decl.u.slider;
        // A number too big for Fixed moves to the end of Fixed on its side and meets the same
        // check as the others: with a valid range of 0 to 100, "40000" becomes INT32_MAX and is
        // refused with that range in the message.
        if (parsed == Parsed::OutOfRange)
            v = Trim(text)[0] == '-' ? INT32_MIN : INT32_MAX;
        if (v < s.valid_min || v > s.valid_max)
            return SetFailure(failure, FailureKind::Range,
                              Trim(text) + " is outside the valid range " +
                                  FormatFixed(s.valid_min) + " to " + FormatFixed(s.valid_max));
        value->value = v;
        return true;
    }
    case ParamTypeAngle: {
        Fixed v = 0;
        const Parsed parsed = ParseFixed(text, &v);
        if (parsed == Parsed::OutOfRange)
            return OutsideFixed(text, failure);
        if (parsed != Parsed::Ok)
            return SetFailure(failure, FailureKind::Usage,
                              "expected an angle in degrees, got " + Quoted(text));
        // The angle is not wrapped to one turn: 720 stays 720.
        value->value = v;
        return true;
    }
    case ParamTypePoint: {
        const auto comma = text.find(',');
        Fixed x = 0, y = 0;
        // Without a comma both halves count as no number, so the code after the next check can
        // rely on `comma` being a real position.
        const Parsed px = comma == std::string_view::npos ? Parsed::NotANumber
                                                          : ParseFixed(text.substr(0, comma), &x);
        const Parsed py = comma == std::string_view::npos ? Parsed::NotANumber
                                                          : ParseFixed(text.substr(comma + 1), &y);
        // Comes before the range check, so that "abc,99999" is reported as badly written and not
        // as out of range.
        if (px == Parsed::NotANumber || py == Parsed::NotANumber)
            return SetFailure(failure, FailureKind::Usage,
                              "expected X,Y (or X:Y) in layer pixels such as 320,240 or "
                              "-50,-50, got " +
                                  Quoted(text));
        // Names the half that does not fit, X first when both are too big.
        if (px == Parsed::OutOfRange || py == Parsed::OutOfRange)
            return OutsideFixed(
                px == Parsed::OutOfRange ? text.substr(0, comma) : text.substr(comma + 1), failure);
        value->x = x;
        value->y = y;
        return true;
    }
    case ParamTypePopup: {
        const auto choices = PopupChoices(decl);
        const int64_t count = decl.u.popup.count;
        const std::string given = Trim(text);
        // Names are tried before numbers, so a choice whose name is a number wins: with "2|4", the
        // text "2" picks the first choice, number 1. Empty names are skipped, as empty text would
        // match them.
        for (std::size_t i = 0; i < choices.size(); ++i) {
            if (!choices[i].empty() && EqualIgnoringCase(given, choices[i])) {
                value->choice = static_cast<int32_t>(i + 1);
                return true;
            }
        }
        // The failure ParseInteger reports is dropped; the message below lists what would have
        // been accepted.
        int64_t number = 0;
        Failure ignored;
        if (count >= 1 && ParseInteger(given, 1, count, &number, &ignored)) {
            value->choice = static_cast<int32_t>(number);
            return true;
        }
        std::string expected;
        // For "A|B" with a count of 2 this builds "1, 2, A or B".
        for (int64_t i = 1; i <= count; ++i)
            expected += (i > 1 ? ", " : "") + std::to_string(i);
        for (std::size_t i = 0; i < choices.size(); ++i)
            expected += (i + 1 == choices.size() ? " or " : ", ") + choices[i];
        return SetFailure(failure, FailureKind::Usage,
                          "expected " + expected + ", got " + Quoted(text));
    }
    default:
        return SetFailure(failure, FailureKind::Usage,
                          "parameters of " + ParamTypeName(decl.type) + " cannot be set");
    }
}

bool ParseTrack(const ParamRecord &decl, std::string_view text, const std::optional<Rational> &fps,
                Track *track, Failure *failure)
{
    Track result;
    // A single "@" anywhere makes the whole text a list of keys; without one it is a plain value
    // held as a single key.
    if (text.find('@') == std::string_view::npos) {
        // A plain value; a point may also be written X:Y as in its keys.
        std::string plain(text);
        if (decl.type == ParamTypePoint && plain.find(',') == std::string::npos)
            for (char &c : plain)
                if (c == ':')
                    c = ',';
        Key key;
        if (!ParseParamValue(decl, plain, &key.value, failure))
            return false;
        // Keeps the text as the user wrote it, not the copy whose ":" was turned into ",".
        key.text = Trim(text);
        result.keys.push_back(key);
        *track = std::move(result);
        return true;
    }
    std::size_t at = 0;
    // The bound includes the end of the text, so a trailing comma as in "20@0," yields one more,
    // empty, piece and is reported as an empty key. After the last piece `at` is one past the size
    // and the loop ends.
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string_view::npos)
            end = text.size();
        // A point's key may be X,Y@TIME as well as X:Y@TIME: a piece with
        // neither "@" nor ":" is the X of the piece after it.
        if (decl.type == ParamTypePoint && end < text.size()) {
            const std::string_view piece = text.substr(at, end - at);
            if (piece.find('@') == std::string_view::npos &&
                piece.find(':') == std::string_view::npos) {
                // Stretches the piece over one more comma: in "100,80@0,540:300@2s" the first
                // piece "100" grows to "100,80@0".
                const std::size_t next = text.find(',', end + 1);
                end = next == std::string_view::npos ? text.size() : next;
            }
        }
        std::string item = Trim(text.substr(at, end - at));
        at = end + 1;
        const auto mark = item.rfind('@');
        // Refuses a piece with no "@", with nothing before it or with nothing after it, so value
        // and time are both non-empty below.
        if (item.empty() || mark == std::string::npos || mark == 0 || mark + 1 == item.size()) {
            const std::string shown =
                item.empty() ? "an empty key" : "\"" + item.substr(0, 40) + "\"";
            return SetFailure(
                failure, FailureKind::Usage,
                shown + " is not a key: " +
                    (decl.type == ParamTypePoint
                         ? "a point's key is X:Y@TIME or X,Y@TIME, e.g. 100:80@0,540:300@2s"
                         : "expected VALUE@TIME, e.g. 20@0,100@1.5s,0@48f"));
        }
        Key key;
        key.text = item;
        std::string value = item.substr(0, mark);
        if (decl.type == ParamTypePoint) {
            const auto colon = value.find(':');
            const auto comma = value.find(',');
            // True when both separators are there or neither is, so "1,2:3@0" is refused as well
            // as "5@0". With exactly one, the value can be brought to the X,Y form.
            if ((colon == std::string::npos) == (comma == std::string::npos))
                return SetFailure(failure, FailureKind::Usage,
                                  "key \"" + item.substr(0, 40) +
                                      "\": a point's key is X:Y@TIME or X,Y@TIME, e.g. "
                                      "100:80@0,540:300@2s");
            if (colon != std::string::npos)
                value[colon] = ',';
        }
        if (!ParseParamValue(decl, value, &key.value, failure) ||
            !ParseKeyTime(item.substr(mark + 1), fps, &key.time, failure))
            return Within(failure, "key " + item.substr(0, 40) + ": ");
        // Equal times are refused too, so the keys of a finished track are strictly in order of
        // time. Comparing with the last key is enough, as those before it have passed the same
        // check.
        if (!result.keys.empty() && Compare(key.time, result.keys.back().time) <= 0)
            return SetFailure(failure, FailureKind::Usage,
                              "key " + item.substr(0, 40) + " does not come after " +
                                  result.keys.back().text + ": key times must increase");
        result.keys.push_back(key);
    }
    *track = std::move(result);
    return true;
}

bool ParseParamTracks(const std::vector<ParamRecord> &decls,
                      const std::vector<ParamSetting> &settings, const std::optional<Rational> &fps,
                      ParamTracks *tracks, Failure *failure,
                      const std::vector<std::string> &reserved)
{
    const std::vector<ParamFlag> flags = ParamFlags(decls, reserved);
    ParamTracks result;
    // Slot 0 is left for the input layer, so a track is found by its parameter's number. A slot
    // without a value means the parameter was not set.
    result.tracks.resize(decls.size() + 1);
    for (const ParamSetting &setting : settings) {
        const ParamFlag *flag = FindParamFlag(flags, setting.name);
        if (flag == nullptr)
            return SetFailure(failure, FailureKind::Usage,
                              setting.name + " is not a parameter of the effect");
        auto &slot = result.tracks[static_cast<std::size_t>(flag->number)];
        if (slot.has_value())
            return SetFailure(failure, FailureKind::Usage, flag->flag + " is given more than once");
        Track track;
        if (!ParseTrack(*flag->decl, setting.text, fps, &track, failure)) {
            // ParseTrack sees only the declaration, not the flag name, so the name is added here.
            failure->setting = flag->flag;
            return false;
        }
        slot = std::move(track);
    }
    *tracks = std::move(result);
    return true;
}

}  // namespace minihost
