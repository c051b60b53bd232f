// Exact numbers and times: decimals and fractions read without rounding,
// the effect's time as current_time / time_scale, frames per second and
// the time of a frame. Everything here reports errors as one line of text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_interface.h"

namespace minihost {

// An exact number num / den, den > 0: a time in seconds, or a frame rate in
// frames per second.
struct Rational {
    int64_t num = 0;
    int64_t den = 1;
};

// The time the effect is given as current_time / time_scale, in seconds,
// reduced.
Rational SecondsOf(int32_t time, uint32_t time_scale);
// -1, 0 or 1 as a is less than, equal to or greater than b.
int Compare(Rational a, Rational b);

// The text without its leading and trailing blanks and tabs.
std::string Trim(std::string_view text);

// An exact decimal ("-12.375", "1e3" is not accepted) or a fraction "a/b",
// as num / den with den > 0, reduced. False when it does not parse or does
// not fit 64 bits.
bool ParseRational(std::string_view text, int64_t *num, int64_t *den);

// Seconds as current_time / time_scale, exact: "0.25" gives 1/4.
bool ParseTimeSeconds(std::string_view text, int32_t *time, uint32_t *scale, std::string *error);

// Frames per second as num / den, num within 32 bits signed and den within
// 32 bits unsigned. The broadcast rates given in decimals (23.976, 29.97,
// 47.952, 59.94, 119.88) are the exact n*1000/1001 rates; "30000/1001" is
// taken as written.
bool ParseFrameRate(std::string_view text, Rational *fps, std::string *error);

// The time of frame `frame` at `fps`: frame * fps.den / fps.num seconds, as
// the effect takes it.
bool FrameTime(int64_t frame, Rational fps, int32_t *time, uint32_t *scale, std::string *error);

// "24" or "30000/1001": the number as ParseRational and ParseFrameRate read
// it back.
std::string FormatRational(Rational value);

// A positive ratio ("1", "0.9", "10/11") in the interface's form.
bool ParsePositiveRatio(std::string_view text, Ratio *ratio, std::string *error);

// A whole number in [min, max].
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t *value,
                  std::string *error);

}  // namespace minihost
