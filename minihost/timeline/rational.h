// Exact numbers and times: decimals and fractions read without rounding,
// the effect's time as current_time / time_scale, frames per second and
// the time of a frame. What cannot be read is a Usage failure, a number
// past its range a Range failure that names the range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_interface.h"
#include "minihost/platform/failure.h"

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

// An exact decimal ("-12.375", also with an exponent: "1e3", "2.5E-2") or a
// fraction "a/b", as num / den with den > 0, reduced. False when it does not
// parse or does not fit 64 bits.
bool ParseRational(std::string_view text, int64_t *num, int64_t *den);

// Seconds as current_time / time_scale, exact: "0.25" gives 1/4. A number
// past what 32 bits hold is a Range failure.
bool ParseTimeSeconds(std::string_view text, int32_t *time, uint32_t *scale, Failure *failure);

// Frames per second as num / den, num within 32 bits signed and den within
// 32 bits unsigned. The broadcast rates given in decimals (23.976, 29.97,
// 47.952, 59.94, 119.88) are the exact n*1000/1001 rates; "30000/1001" is
// taken as written.
bool ParseFrameRate(std::string_view text, Rational *fps, Failure *failure);

// The time of frame `frame` at `fps`: frame * fps.den / fps.num seconds, as
// the effect takes it.
bool FrameTime(int64_t frame, Rational fps, int32_t *time, uint32_t *scale, Failure *failure);

// "24" or "30000/1001": the number as ParseRational and ParseFrameRate read
// it back.
std::string FormatRational(Rational value);

// A positive ratio ("1", "0.9", "10/11") in the interface's form.
bool ParsePositiveRatio(std::string_view text, Ratio *ratio, Failure *failure);

// A whole number in [min, max]; Range outside them.
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t *value,
                  Failure *failure);

}  // namespace minihost
