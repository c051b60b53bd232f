/*
 * Turns parameter flags into tracks of timed keys and works out each parameter's value at a given
 * time. ResolveParamTracks matches flags to parameters and hands each text to ParseTrack, which
 * accepts either one plain value or a list of keys; ParamTracks::At later calls ValueAt for every
 * track that was set. Times are kept as exact fractions throughout, so keys in seconds and in
 * frames compare without rounding, and floating point enters only at the final interpolation.
 * ValueAt relies on the strictly rising key times that ParseTrack enforces.
 */
#include "minihost/cli/keyframes.h"

#include <cmath>
#include <numeric>

#include "minihost/cli/render_options.h"

namespace minihost::cli {

namespace {

// Times are int32 over uint32, so their cross products need more than 64
// bits.
__extension__ typedef __int128 Int128;

// Euclid's algorithm on the absolute values, so the result is not negative whatever the signs.
// Gcd(12, -18) goes through (12, 18), (18, 12), (12, 6) and (6, 0) to give 6; when one argument is
// zero, the other's size is returned.
Int128 Gcd(Int128 a, Int128 b)
{
    if (a < 0)
        a = -a;
    if (b < 0)
        b = -b;
    while (b != 0) {
        const Int128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// (a - b) as a reduced fraction over a positive denominator.
void Difference(Seconds a, Seconds b, Int128 *num, Int128 *den)
{
    // For 3/2 - 1/2 this gives 4 over 4, and the common divisor 4 reduces it to 1/1. Equal times
    // come out as 0/1.
    Int128 n = Int128(a.num) * b.den - Int128(b.num) * a.den;
    Int128 d = Int128(a.den) * b.den;
    const Int128 g = Gcd(n, d);
    if (g > 1) {
        n /= g;
        d /= g;
    }
    *num = n;
    *den = d;
}

// The difference is taken in 64 bits so that far-apart values do not overflow. The step, not the
// sum, is rounded to nearest with halves away from zero: halfway from 0 to 5 the step 2.5 becomes
// 3, and halfway from 5 to 0 it becomes -3, giving 2.
Fixed Lerp(Fixed v0, Fixed v1, double f)
{
    const double step = static_cast<double>(int64_t{v1} - int64_t{v0}) * f;
    const double rounded = step >= 0 ? std::trunc(step + 0.5) : std::trunc(step - 0.5);
    return static_cast<Fixed>(int64_t{v0} + static_cast<int64_t>(rounded));
}

// A trailing f or F marks a frame number, which needs fps; anything else is seconds with an
// optional s. Both end as a reduced fraction, so 36f at 24 fps and 1.5s are the same time. On
// failure time is left unchanged.
bool ParseKeyTime(std::string_view text, const std::optional<Ratio> &fps, Seconds *time,
                  std::string *error)
{
    const std::string given = Trim(text);
    int32_t t = 0;
    uint32_t scale = 1;
    std::string why;
    if (!given.empty() && (given.back() == 'f' || given.back() == 'F')) {
        if (!fps.has_value()) {
            *error = "the key time " + given +
                     " is in frames, which needs a frame rate (--fps); give seconds instead";
            return false;
        }
        int64_t frame = 0;
        if (!ParseInteger(given.substr(0, given.size() - 1), -(int64_t{1} << 40),
                          int64_t{1} << 40, &frame, &why) ||
            !FrameTime(frame, *fps, &t, &scale, &why)) {
            *error = "bad key time " + given + ": " + why;
            return false;
        }
    } else {
        std::string seconds = given;
        if (!seconds.empty() && (seconds.back() == 's' || seconds.back() == 'S'))
            seconds.pop_back();
        if (seconds.empty() || !ParseTimeSeconds(seconds, &t, &scale, &why)) {
            *error = "bad key time \"" + given.substr(0, 40) +
                     "\": expected seconds such as 1.5 or 1.5s, or a frame such as 12f";
            return false;
        }
    }
    *time = SecondsOf(t, scale);
    return true;
}

}  // namespace

// Reduces to lowest terms: 3000 over 2000 becomes 3/2, and a time of 0 becomes 0/1. A scale of
// zero is taken as 1, so the denominator is always positive, which Compare needs.
Seconds SecondsOf(int32_t time, uint32_t time_scale)
{
    Seconds s{time, time_scale == 0 ? 1 : int64_t{time_scale}};
    const int64_t g = std::gcd(s.num, s.den);
    if (g > 1) {
        s.num /= g;
        s.den /= g;
    }
    return s;
}

// Cross-multiplies instead of dividing, so nothing is rounded: 1/3 against 333/1000 compares 1000
// with 999 and gives 1. The sign is right only while both denominators are positive.
int Compare(Seconds a, Seconds b)
{
    const Int128 left = Int128(a.num) * b.den;
    const Int128 right = Int128(b.num) * a.den;
    return left < right ? -1 : (left > right ? 1 : 0);
}

// Fills track only when the whole text is good; on failure the caller's track keeps its old
// content. out_of_range is handed on to ParseParamValue, so the caller can tell a value outside
// its range from one that is badly written.
bool ParseTrack(const ParamRecord &decl, std::string_view text, const std::optional<Ratio> &fps,
                Track *track, std::string *error, bool *out_of_range)
{
    Track result;
    if (text.find('@') == std::string_view::npos) {
        // A plain value; a point may also be written X:Y as in its keys.
        std::string plain(text);
        if (decl.type == ParamTypePoint && plain.find(',') == std::string::npos)
            for (char &c : plain)
                if (c == ':')
                    c = ',';
        // A plain value becomes a track with a single key. ValueAt returns that key's value for
        // every time, because any time is either at or before it, or at or after it.
        Key key;
        if (!ParseParamValue(decl, plain, &key.value, error, out_of_range))
            return false;
        key.text = Trim(text);
        result.keys.push_back(key);
        *track = std::move(result);
        return true;
    }
    std::size_t at = 0;
    // The test is <= so that a trailing comma is noticed: in "20@0," the second round starts at 5,
    // the text's length, and finds an empty key, which is refused.
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string item = Trim(text.substr(at, end - at));
        at = end + 1;
        // Splits at the last '@'; one at either end would leave the value or the time empty.
        const auto mark = item.rfind('@');
        if (item.empty() || mark == std::string::npos || mark == 0 || mark + 1 == item.size()) {
            const std::string shown = item.empty() ? "an empty key" : "\"" + item.substr(0, 40) + "\"";
            *error = shown + " is not a key: " +
                     (decl.type == ParamTypePoint
                          ? "a point's key is X:Y@TIME, e.g. 100:80@0,540:300@2s"
                          : "expected VALUE@TIME, e.g. 20@0,100@1.5s,0@48f");
            return false;
        }
        Key key;
        key.text = item;
        std::string value = item.substr(0, mark);
        // Commas already separate keys, so a point is written with a colon here and changed back
        // to the X,Y form that ParseParamValue also gets for plain points: "100:80" becomes
        // "100,80".
        if (decl.type == ParamTypePoint) {
            const auto colon = value.find(':');
            if (colon == std::string::npos || value.find(',') != std::string::npos) {
                *error = "key \"" + item.substr(0, 40) +
                         "\": a point's key is X:Y@TIME, e.g. 100:80@0,540:300@2s";
                return false;
            }
            value[colon] = ',';
        }
        std::string why;
        if (!ParseParamValue(decl, value, &key.value, &why, out_of_range)) {
            *error = "key " + item.substr(0, 40) + ": " + why;
            return false;
        }
        if (!ParseKeyTime(item.substr(mark + 1), fps, &key.time, &why)) {
            *error = "key " + item.substr(0, 40) + ": " + why;
            return false;
        }
        // Equal times are refused as well, even when spelled differently, such as 1s and 24f at 24
        // fps. This keeps the span between neighbouring keys above zero, and ValueAt divides by
        // it.
        if (!result.keys.empty() && Compare(key.time, result.keys.back().time) <= 0) {
            *error = "key " + item.substr(0, 40) + " does not come after " +
                     result.keys.back().text + ": key times must increase";
            return false;
        }
        result.keys.push_back(key);
    }
    *track = std::move(result);
    return true;
}

ParamValue ValueAt(const ParamRecord &decl, const Track &track, Seconds t)
{
    if (track.keys.empty())
        return ParamValue{};
    if (Compare(t, track.keys.front().time) <= 0)
        return track.keys.front().value;
    if (Compare(t, track.keys.back().time) >= 0)
        return track.keys.back().value;
    // t lies strictly between the first and last key here, so the search can start at 1 and must
    // stop by the last key. It finds the first key at or after t.
    std::size_t i = 1;
    while (Compare(track.keys[i].time, t) < 0)
        ++i;
    const Key &k0 = track.keys[i - 1];
    const Key &k1 = track.keys[i];
    if (Compare(t, k1.time) == 0)
        return k1.value;
    // A choice has no halfway value, so the earlier one holds. The exact-time test above makes the
    // new choice start right at its own key.
    if (decl.type == ParamTypePopup)
        return k0.value;
    Int128 since_num = 0, since_den = 1, span_num = 0, span_den = 1;
    Difference(t, k0.time, &since_num, &since_den);
    Difference(k1.time, k0.time, &span_num, &span_den);
    // The fraction of the span that has passed. With keys at 1 s and 3 s and t at 3/2, since is
    // 1/2 and span is 2/1, so f is (1 * 1) / (2 * 2) = 0.25.
    const double f = (static_cast<double>(since_num) * static_cast<double>(span_den)) /
                     (static_cast<double>(since_den) * static_cast<double>(span_num));
    // Starting from a copy of the earlier key keeps whatever else ParamValue holds; only the three
    // numbers are interpolated.
    ParamValue value = k0.value;
    value.value = Lerp(k0.value.value, k1.value.value, f);
    value.x = Lerp(k0.value.x, k1.value.x, f);
    value.y = Lerp(k0.value.y, k1.value.y, f);
    return value;
}

bool ParamTracks::Animated() const
{
    for (const auto &track : tracks)
        if (track.has_value() && track->Animated())
            return true;
    return false;
}

std::vector<std::optional<ParamValue>> ParamTracks::At(const std::vector<ParamRecord> &decls,
                                                        Seconds t) const
{
    // Indexed by parameter number, which starts at 1: entry 0 stays empty and entry i belongs to
    // decls[i - 1]. An empty entry means no flag was given for that parameter.
    std::vector<std::optional<ParamValue>> values(decls.size() + 1);
    for (std::size_t i = 1; i < values.size() && i < tracks.size(); ++i)
        if (tracks[i].has_value())
            values[i] = ValueAt(decls[i - 1], *tracks[i], t);
    return values;
}

bool ResolveParamTracks(const ParsedArgs &parsed, const std::vector<ParamRecord> &decls,
                        const std::vector<FlagSpec> &known, const std::optional<Ratio> &fps,
                        ParamTracks *tracks, std::string *error, int *exit_code)
{
    // exit_code may be null; the reference then points at a local, so the code below can set it
    // without checking.
    int ignored = 0;
    int &code = exit_code != nullptr ? *exit_code : ignored;
    code = ExitUsage;
    const std::vector<ParamFlag> flags = ParamFlags(decls, known);
    ParamTracks result;
    result.tracks.resize(decls.size() + 1);
    // Handles the flags the command did not recognise as its own. The first bad one ends the call,
    // and tracks is written only after all have passed.
    for (const ParsedFlag &given : parsed.unknown) {
        const ParamFlag *flag = FindParamFlag(flags, given.name);
        // The command's own flags and the parameter flags are both offered to the message, as the
        // user may have meant either.
        if (flag == nullptr) {
            std::vector<std::string> names;
            for (const FlagSpec &flag_spec : known)
                names.push_back(flag_spec.name);
            for (const ParamFlag &f : flags)
                names.push_back(f.flag);
            *error = UnknownFlagMessage(given.name, names);
            return false;
        }
        if (!given.has_value) {
            *error = "--" + flag->flag + " needs a value";
            return false;
        }
        auto &slot = result.tracks[static_cast<std::size_t>(flag->number)];
        // A second value for the same parameter is an error rather than a silent replacement.
        if (slot.has_value()) {
            *error = "--" + flag->flag + " is given more than once";
            return false;
        }
        Track track;
        std::string why;
        // Set during parsing when a value is outside its range, which turns the exit code into
        // ExitRange; other mistakes keep ExitUsage.
        bool out_of_range = false;
        if (!ParseTrack(*flag->decl, given.value, fps, &track, &why, &out_of_range)) {
            *error = "--" + flag->flag + ": " + why;
            if (out_of_range)
                code = ExitRange;
            return false;
        }
        slot = std::move(track);
    }
    *tracks = std::move(result);
    return true;
}

const char *KeyframeHelp()
{
    return "Keyframes: every parameter flag also takes VALUE@TIME,VALUE@TIME,... with TIME in\n"
           "seconds (1.5 or 1.5s) or frames (36f); values are interpolated linearly between\n"
           "keys and held before the first and after the last. A point's key is X:Y@TIME, a\n"
           "popup's choice holds until the next key. Example:\n"
           "  --wave-height 0@0,120@1,120@2,0@3 --center-of-ondula 200:240@0,440:240@3\n";
}

}  // namespace minihost::cli
