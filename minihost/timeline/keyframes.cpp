/*
 * Turns key times given as text into exact seconds and works out a parameter's value at any time
 * from its keys. Times stay exact fractions throughout: they are compared and subtracted through
 * integer cross products, and floating point enters only with the final interpolation factor. For
 * a frame, ParamTracks::At runs ValueAt on each track that is present and has a declaration.
 */
#include "minihost/timeline/keyframes.h"

#include <cmath>

#include "minihost/timeline/int128.h"

namespace minihost {

namespace {

// (a - b) as a reduced fraction over a positive denominator.
void Difference(Rational a, Rational b, Int128 *num, Int128 *den)
{
    // With positive denominators each product stays within 2^126 even for full 64-bit members, so
    // the subtraction cannot overflow.
    Int128 n = Int128(a.num) * b.den - Int128(b.num) * a.den;
    Int128 d = Int128(a.den) * b.den;
    // Equal times give n = 0 and a gcd of d, which reduces to 0/1.
    const Int128 g = Gcd(n, d);
    if (g > 1) {
        n /= g;
        d /= g;
    }
    *num = n;
    *den = d;
}

Fixed Lerp(Fixed v0, Fixed v1, double f)
{
    // Widened before subtracting, as the distance between two Fixed values can exceed what Fixed
    // holds. From 0 to -3 at f = 0.5 the step is -1.5, which rounds to -2.
    const double step = static_cast<double>(int64_t{v1} - int64_t{v0}) * f;
    const double rounded = step >= 0 ? std::trunc(step + 0.5) : std::trunc(step - 0.5);
    return static_cast<Fixed>(int64_t{v0} + static_cast<int64_t>(rounded));
}

}  // namespace

bool ParseKeyTime(std::string_view text, const std::optional<Rational> &fps, Rational *time,
                  Failure *failure)
{
    const std::string given = Trim(text);
    int32_t t = 0;
    uint32_t scale = 1;
    Failure why;
    // "12f" is a frame; a time that merely ends in f ("inf") is not.
    const auto is_frame = [](const std::string &key) {
        if (key.size() < 2 || (key.back() != 'f' && key.back() != 'F'))
            return false;
        const std::size_t start = (key[0] == '-' || key[0] == '+') ? 1 : 0;
        // At least one digit must stand before the f, and the first character that is not a digit
        // must be that f. "-f" and "1.5f" fail here and go on to be refused as seconds.
        return key.size() - 1 > start &&
               key.find_first_not_of("0123456789", start) == key.size() - 1;
    };
    if (is_frame(given)) {
        if (!fps.has_value())
            return SetFailure(failure, FailureKind::Usage,
                              "the key time " + given +
                                  " is in frames, which needs a frame rate (--fps); give "
                                  "seconds instead");
        int64_t frame = 0;
        // At 24 fps "12f" becomes 12/24 here, and SecondsOf below reduces it to 1/2.
        if (!ParseInteger(given.substr(0, given.size() - 1), -(int64_t{1} << 40), int64_t{1} << 40,
                          &frame, &why) ||
            !FrameTime(frame, *fps, &t, &scale, &why))
            return SetFailure(failure, FailureKind::Usage,
                              "bad key time " + given + ": " + why.message);
    } else {
        std::string seconds = given;
        // One unit letter is dropped; a lone "s" leaves nothing and is refused.
        if (!seconds.empty() && (seconds.back() == 's' || seconds.back() == 'S'))
            seconds.pop_back();
        if (seconds.empty() || !ParseTimeSeconds(seconds, &t, &scale, &why))
            return SetFailure(failure, FailureKind::Usage,
                              "bad key time \"" + given.substr(0, 40) +
                                  "\": expected seconds such as 1.5 or 1.5s, or a frame such "
                                  "as 12f");
    }
    *time = SecondsOf(t, scale);
    return true;
}

ParamValue ValueAt(const ParamRecord &decl, const Track &track, Rational t)
{
    if (track.keys.empty())
        return ParamValue{};
    if (Compare(t, track.keys.front().time) <= 0)
        return track.keys.front().value;
    if (Compare(t, track.keys.back().time) >= 0)
        return track.keys.back().value;
    // t now lies strictly between the first and last key, so there are at least two keys and the
    // search stops at the last one at the latest.
    std::size_t i = 1;
    while (Compare(track.keys[i].time, t) < 0)
        ++i;
    const Key &k0 = track.keys[i - 1];
    const Key &k1 = track.keys[i];
    // Tested before the popup case, so that a popup takes its new choice exactly at the key's
    // time.
    if (Compare(t, k1.time) == 0)
        return k1.value;
    if (decl.type == ParamTypePopup)
        return k0.value;
    // Keys at 1 s and 3 s with t = 3/2 give 1/2 since the first key and a span of 2/1, so f = (1 *
    // 1) / (2 * 2) = 0.25. Strictly increasing times keep the span from being zero.
    Int128 since_num = 0, since_den = 1, span_num = 0, span_den = 1;
    Difference(t, k0.time, &since_num, &since_den);
    Difference(k1.time, k0.time, &span_num, &span_den);
    const double f = (static_cast<double>(since_num) * static_cast<double>(span_den)) /
                     (static_cast<double>(since_den) * static_cast<double>(span_num));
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
                                                       Rational t) const
{
    // Slot 0 is the layer, so parameter i is declared at decls[i - 1]. Slots without a track stay
    // empty, and tracks past the last declaration are ignored.
    std::vector<std::optional<ParamValue>> values(decls.size() + 1);
    for (std::size_t i = 1; i < values.size() && i < tracks.size(); ++i)
        if (tracks[i].has_value())
            values[i] = ValueAt(decls[i - 1], *tracks[i], t);
    return values;
}

}  // namespace minihost
