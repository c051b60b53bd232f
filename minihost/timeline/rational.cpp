/*
 * Reads decimals, fractions and frame numbers as exact reduced fractions, then narrows them to the
 * 32-bit forms the effect takes. The text parsers all go through ParseRational, which splits at a
 * slash and leaves each side to ParseDecimal; each caller then applies its own sign and range
 * rules. Failures come back as false with a message, and the results are written only after the
 * last check has passed. Denominators are kept positive, which Compare depends on.
 */
#include "minihost/timeline/rational.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>

#include "minihost/timeline/int128.h"

namespace minihost {

std::string FormatRational(Rational value)
{
    return std::to_string(value.num) +
           (value.den == 1 ? std::string() : "/" + std::to_string(value.den));
}

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string Quoted(std::string_view text)
{
    // Cut to 80 characters so that a long input does not swamp the message.
    return "\"" + std::string(text.substr(0, 80)) + "\"";
}

// Digits into *value, refusing anything that does not fit.
bool AccumulateDigits(std::string_view digits, int64_t *value, int *count)
{
    // Continues from the *value passed in, so whole and fraction digits can build one mantissa:
    // "12" and then "375" give 12375. Empty input succeeds and changes nothing.
    for (char c : digits) {
        if (!IsDigit(c))
            return false;
        // Tested before the multiplication, since signed overflow is undefined.
        if (*value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10)
            return false;
        *value = *value * 10 + (c - '0');
        ++*count;
    }
    return true;
}

// Collects all digits into one integer and tracks the power of ten apart. "-12.375" gives mantissa
// 12375 and shift 3, so 12375/1000, reduced by 125 to -99/8.
bool ParseDecimal(std::string_view text, int64_t *num, int64_t *den)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // An exponent ("1e-6", "2.5E3") scales the exact decimal by a power of
    // ten, still exactly.
    int exponent = 0;
    // The exponent is split off first, so the search for the point below sees only the decimal
    // itself.
    const auto e = text.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        bool below = false;
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
            below = digits[0] == '-';
            digits.remove_prefix(1);
        }
        int64_t magnitude = 0;
        int count = 0;
        // AccumulateDigits accepts an empty run, so "1e" has to be refused separately. The cap on
        // the magnitude keeps the cast to int and the scaling loops small.
        if (digits.empty() || !AccumulateDigits(digits, &magnitude, &count) || magnitude > 40)
            return false;
        exponent = static_cast<int>(below ? -magnitude : magnitude);
        text = text.substr(0, e);
    }
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // "5." and ".5" are accepted; a lone point, a lone sign or empty text is not.
    if (whole.empty() && fraction.empty())
        return false;
    int64_t mantissa = 0;
    int whole_digits = 0;
    int fraction_digits = 0;
    if (!AccumulateDigits(whole, &mantissa, &whole_digits) ||
        !AccumulateDigits(fraction, &mantissa, &fraction_digits))
        return false;
    const int shift = fraction_digits - exponent;  // value = mantissa / 10^shift
    // 10^18 is the largest power of ten that int64 holds.
    if (shift > 18)
        return false;
    int64_t scale = 1;
    for (int i = 0; i < shift; ++i)
        scale *= 10;
    // A negative shift multiplies the mantissa instead: "2.5E3" has mantissa 25 and shift -2,
    // giving 2500/1.
    for (int i = shift; i < 0; ++i) {
        if (mantissa > std::numeric_limits<int64_t>::max() / 10)
            return false;
        mantissa *= 10;
    }
    // The scale is at least 1, so the gcd is never zero, and a zero mantissa reduces to 0/1.
    const int64_t g = std::gcd(mantissa, scale);
    *num = (negative ? -mantissa : mantissa) / g;
    *den = scale / g;
    return true;
}

// The places after the point that a decimal gives ("29.97" -> 2,
// "2.997e1" -> 2).
int FractionDigits(std::string_view text)
{
    // Expects text that ParseRational has already accepted, which leaves atoi a short, well-formed
    // exponent. The result can be negative: "3e1" gives -1.
    int exponent = 0;
    const auto e = text.find_first_of("eE");
    if (e != std::string_view::npos) {
        exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
        text = text.substr(0, e);
    }
    const auto dot = text.find('.');
    return (dot == std::string_view::npos ? 0 : static_cast<int>(text.size() - dot - 1)) - exponent;
}

}  // namespace

Rational SecondsOf(int32_t time, uint32_t time_scale)
{
    // A time scale of 0 counts as 1, which keeps the denominator positive.
    Rational s{time, time_scale == 0 ? 1 : int64_t{time_scale}};
    const int64_t g = std::gcd(s.num, s.den);
    if (g > 1) {
        s.num /= g;
        s.den /= g;
    }
    return s;
}

int Compare(Rational a, Rational b)
{
    // Multiplying across keeps the order only because both denominators are positive. 1001/24000
    // against 1/24 compares 24024 with 24000 and gives 1.
    const Int128 left = Int128(a.num) * b.den;
    const Int128 right = Int128(b.num) * a.den;
    return left < right ? -1 : (left > right ? 1 : 0);
}

std::string Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    // Text of nothing but blanks and tabs has no first character to keep and gives an empty
    // string.
    if (first == std::string_view::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

bool ParseRational(std::string_view text, int64_t *num, int64_t *den)
{
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return ParseDecimal(text, num, den);
    int64_t a = 0, a_den = 1, b = 0, b_den = 1;
    // Both sides of a fraction must be whole: "1.5/2" is refused, while "1e3/7" passes as 1000/7.
    if (!ParseDecimal(text.substr(0, slash), &a, &a_den) || a_den != 1)
        return false;
    const std::string_view bottom = text.substr(slash + 1);
    // The lower part must begin with a digit, which rules out a sign and so keeps the denominator
    // positive. A second slash fails too, as it is not a digit.
    if (bottom.empty() || !IsDigit(bottom[0]) || !ParseDecimal(bottom, &b, &b_den) || b_den != 1 ||
        b == 0)
        return false;
    const int64_t g = std::gcd(a, b);
    *num = a / g;
    *den = b / g;
    return true;
}

bool ParseTimeSeconds(std::string_view text, int32_t *time, uint32_t *scale, Failure *failure)
{
    int64_t num = 0, den = 1;
    if (!ParseRational(text, &num, &den))
        return SetFailure(failure, FailureKind::Usage,
                          "expected seconds such as 1.5 or 1001/24000, got " + Quoted(text));
    // The size of the number is tested before its form, so that "1e10" is reported as out of range
    // and not as inexact.
    if (num / den < std::numeric_limits<int32_t>::min() ||
        num / den > std::numeric_limits<int32_t>::max())
        return SetFailure(failure, FailureKind::Range,
                          std::string(text) +
                              " is outside the range -2147483648 to 2147483647 seconds");
    // The size is fine here but the fraction is too fine: "0.0000000001" needs a denominator of
    // 10^10, more than 32 bits hold. It is refused rather than rounded.
    if (num < std::numeric_limits<int32_t>::min() || num > std::numeric_limits<int32_t>::max() ||
        den > std::numeric_limits<uint32_t>::max())
        return SetFailure(failure, FailureKind::Usage,
                          std::string(text) + " seconds cannot be given exactly to the effect");
    *time = static_cast<int32_t>(num);
    *scale = static_cast<uint32_t>(den);
    return true;
}

bool ParseFrameRate(std::string_view text, Rational *fps, Failure *failure)
{
    int64_t num = 0, den = 1;
    if (!ParseRational(text, &num, &den) || num <= 0)
        return SetFailure(failure, FailureKind::Usage,
                          "expected frames per second such as 25, 29.97 or 30000/1001, got " +
                              Quoted(text));
    if (text.find('/') == std::string_view::npos && den != 1) {
        // A decimal close to n * 1000 / 1001 within the digits written is
        // that broadcast rate.
        const double value = static_cast<double>(num) / static_cast<double>(den);
        // For 29.97, value * 1.001 is 29.99997, so n is 30, and 30000/1001 is about 29.97003.
        const double n = std::round(value * 1.001);
        // Half a unit of the last digit written: 0.005 for "29.97". "12.5" yields n = 13, whose
        // rate of about 12.987 misses by more than 0.05, so it stays 25/2.
        const double tolerance = 0.5 * std::pow(10.0, -FractionDigits(text));
        // The upper bound on n keeps n * 1000 within 32 bits.
        if (n >= 1.0 && n <= 1e6 && std::fabs(n * 1000.0 / 1001.0 - value) < tolerance) {
            num = static_cast<int64_t>(n) * 1000;
            den = 1001;
        }
    }
    if (num > std::numeric_limits<int32_t>::max() || den > std::numeric_limits<uint32_t>::max())
        return SetFailure(failure, FailureKind::Usage,
                          "frame rate " + std::string(text) + " is out of range");
    fps->num = num;
    fps->den = den;
    return true;
}

bool FrameTime(int64_t frame, Rational fps, int32_t *time, uint32_t *scale, Failure *failure)
{
    if (fps.num <= 0 || fps.den <= 0)
        return SetFailure(failure, FailureKind::Usage, "the frame rate must be positive");
    // The rate's numerator becomes the time scale, so it must fit 32 bits unsigned.
    if (fps.num > std::numeric_limits<uint32_t>::max())
        return SetFailure(failure, FailureKind::Usage, "the frame rate is out of range");
    // frame * den must fit 64 bits before it is reduced.
    const int64_t limit = std::numeric_limits<int64_t>::max() / static_cast<int64_t>(fps.den);
    // Checked by division beforehand, because the product itself could overflow.
    if (frame < -limit || frame > limit)
        return SetFailure(failure, FailureKind::Usage,
                          "frame " + std::to_string(frame) + " is out of range");
    int64_t num = frame * static_cast<int64_t>(fps.den);
    int64_t den = fps.num;
    // The fraction is reduced only when it has to be: frame 48 at 24 fps stays 48/24, with the
    // rate's numerator as its scale. Frame 3000000 at 30000/1001 gives 3003000000, too big for 32
    // bits, and reduces to 100100/1.
    if (num < std::numeric_limits<int32_t>::min() || num > std::numeric_limits<int32_t>::max()) {
        const int64_t g = std::gcd(num, den);
        num /= g;
        den /= g;
    }
    if (num < std::numeric_limits<int32_t>::min() || num > std::numeric_limits<int32_t>::max())
        return SetFailure(failure, FailureKind::Usage,
                          "frame " + std::to_string(frame) +
                              " lies too far out to be timed exactly");
    *time = static_cast<int32_t>(num);
    *scale = static_cast<uint32_t>(den);
    return true;
}

bool ParsePositiveRatio(std::string_view text, Ratio *ratio, Failure *failure)
{
    int64_t num = 0, den = 1;
    // Zero is refused along with negative numbers, so the numerator is at least 1.
    if (!ParseRational(text, &num, &den) || num <= 0)
        return SetFailure(failure, FailureKind::Usage,
                          "expected a positive number such as 1, 0.9 or 10/11, got " +
                              Quoted(text));
    if (num > std::numeric_limits<int32_t>::max() || den > std::numeric_limits<uint32_t>::max())
        return SetFailure(failure, FailureKind::Range,
                          std::string(text) +
                              " is outside the range of ratios a/b with a and b from 1 to "
                              "2147483647");
    // The checks above bound both numbers, so neither cast changes a value.
    ratio->num = static_cast<int32_t>(num);
    ratio->den = static_cast<uint32_t>(den);
    return true;
}

bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t *value, Failure *failure)
{
    int64_t num = 0, den = 1;
    // A point or slash is refused in the text itself, so "3.0" and "6/2" fail although their
    // values are whole. An exponent is allowed: "1e3" is 1000, while "1e-3" leaves a denominator
    // and fails.
    if (text.find('/') != std::string_view::npos || text.find('.') != std::string_view::npos ||
        !ParseRational(text, &num, &den) || den != 1)
        return SetFailure(failure, FailureKind::Usage,
                          "expected a whole number, got " + Quoted(text));
    // Both ends of the range are allowed.
    if (num < min || num > max)
        return SetFailure(failure, FailureKind::Range,
                          std::string(text) + " is outside the range " + std::to_string(min) +
                              " to " + std::to_string(max));
    *value = num;
    return true;
}

}  // namespace minihost
