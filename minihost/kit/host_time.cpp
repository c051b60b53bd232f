#include "minihost/kit/host_time.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>

namespace minihost::kit {

namespace {

// Frame times have small denominators, 120000 at most (k * 1001 / 120000
// at 119.88 fps): a larger one is a host's rounding (GStreamer's
// nanoseconds), not a rate.
constexpr int64_t kMaxTimeDenominator = 120000;
// Rates: 1001 at most (n * 1000 / 1001).
constexpr int64_t kMaxRateDenominator = 1001;
// A fraction of a frame: fields, or a shutter's samples.
constexpr int64_t kMaxFrameDenominator = 1000;

// The convergents of value's continued fraction, up to the first within
// `tolerance`: the simplest ratio the double may stand for, with a
// numerator within 32 bits.
bool SimplestRatio(double value, double tolerance, int64_t max_den, int64_t *num, int64_t *den)
{
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double rest = value;
    for (int step = 0; step < 64; ++step) {
        const double whole = std::floor(rest);
        if (!(std::fabs(whole) < 4294967296.0))
            return false;
        const auto a = static_cast<int64_t>(whole);
        const int64_t p2 = a * p1 + p0;
        const int64_t q2 = a * q1 + q0;
        if (q2 > max_den || p2 > 2147483647 || p2 < -2147483647)
            return false;
        if (std::fabs(static_cast<double>(p2) / static_cast<double>(q2) - value) <= tolerance) {
            *num = p2;
            *den = q2;
            return true;
        }
        const double fraction = rest - whole;
        if (fraction <= 0)
            return false;
        rest = 1.0 / fraction;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
    }
    return false;
}

// A few units in the last place of `value`: what a host's own arithmetic
// (a frame number over a rate, or times 1000 and back) errs by. Narrow
// enough that no other ratio of denominators up to 120000 lies within it at
// any time 32 bits hold: two such ratios are at least 1 / 120000^2 apart,
// 7e-11, and 8 units at 17,895 s (the last time at 119.88 fps) are 3e-11.
double Ulps(double value)
{
    return 8 * DBL_EPSILON * std::fmax(1.0, std::fabs(value));
}

}  // namespace

bool TimeFromSeconds(double seconds, EffectTime *time)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > 2147483647.0)
        return false;
    // Within a few units in the last place, frame times at every rate come
    // back exactly, for as long as 32 bits time them. GStreamer's stamps
    // are whole nanoseconds, and some of its elements add up a frame
    // duration cut to the nanosecond: up to a nanosecond a frame, allowed
    // for at rates up to 120 fps. Within that, frame times at whole rates
    // come back exactly for hours; at 24000/1001 and the like GStreamer's
    // times are left a little off the frame (a fraction of a millisecond
    // after an hour).
    const double tight = Ulps(seconds);
    const double loose = tight + 1e-9 + 1.2e-7 * std::fabs(seconds);
    int64_t num = 0, den = 1;
    if (SimplestRatio(seconds, tight, kMaxTimeDenominator, &num, &den) ||
        SimplestRatio(seconds, loose, kMaxTimeDenominator, &num, &den)) {
        time->time = static_cast<int32_t>(num);
        time->time_scale = static_cast<uint32_t>(den);
        return true;
    }
    // No simple ratio: as finely as 32 bits hold it.
    uint32_t scale = 1u << 20;
    while (scale > 1 && std::fabs(seconds) * scale > 2147483647.0)
        scale >>= 1;
    time->time = static_cast<int32_t>(std::lround(seconds * scale));
    time->time_scale = scale;
    return true;
}

bool RateFromDouble(double fps, Rational *rate)
{
    if (!std::isfinite(fps) || !(fps > 0))
        return false;
    // The broadcast rates as people write them, read as the command reads
    // them: 29.97 is 30000/1001.
    for (const int64_t whole : {24, 30, 48, 60, 120}) {
        const double written =
            std::round(static_cast<double>(whole) * 1000.0 / 1001.0 * 1000.0) / 1000.0;
        if (std::fabs(fps - written) <= 1e-9 * written) {
            *rate = Rational{whole * 1000, 1001};
            return true;
        }
    }
    int64_t num = 0, den = 1;
    if (!SimplestRatio(fps, Ulps(fps), kMaxRateDenominator, &num, &den) || num <= 0)
        return false;
    *rate = Rational{num, den};
    return true;
}

bool NearestFrameTime(double seconds, Rational rate, EffectTime *time)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > 2147483647.0 || rate.num <= 0 ||
        rate.den <= 0 || rate.num > std::numeric_limits<int32_t>::max() ||
        rate.den > std::numeric_limits<int32_t>::max())
        return false;
    // frame = floor(seconds * rate + 1/2); the product is a double of at
    // most 2^31 * 2^31, and a host's error is far below half a frame.
    const double frames =
        std::floor(seconds * static_cast<double>(rate.num) / static_cast<double>(rate.den) + 0.5);
    if (!(std::fabs(frames) < 4294967296.0))
        return false;
    int64_t num = static_cast<int64_t>(frames) * rate.den;
    int64_t den = rate.num;
    const int64_t g = std::gcd(num, den);
    if (g > 1) {
        num /= g;
        den /= g;
    }
    if (num < std::numeric_limits<int32_t>::min() || num > std::numeric_limits<int32_t>::max() ||
        den > std::numeric_limits<uint32_t>::max())
        return false;
    time->time = static_cast<int32_t>(num);
    time->time_scale = static_cast<uint32_t>(den);
    return true;
}

bool TimeFromFrame(double frame, double fps, EffectTime *time)
{
    Rational rate;
    int64_t frame_num = 0, frame_den = 1;
    if (std::isfinite(frame) && std::fabs(frame) < 2147483647.0 && RateFromDouble(fps, &rate) &&
        SimplestRatio(frame, Ulps(frame), kMaxFrameDenominator, &frame_num, &frame_den)) {
        // frame_num / frame_den frames of rate.den / rate.num seconds: the
        // product is below 2^31 * 1001 over 1000 * 2^31, within 64 bits.
        int64_t num = frame_num * rate.den;
        int64_t den = frame_den * rate.num;
        const int64_t g = std::gcd(num, den);
        num /= g;
        den /= g;
        if (num >= std::numeric_limits<int32_t>::min() &&
            num <= std::numeric_limits<int32_t>::max() &&
            den <= std::numeric_limits<uint32_t>::max()) {
            time->time = static_cast<int32_t>(num);
            time->time_scale = static_cast<uint32_t>(den);
            return true;
        }
    }
    if (!(fps > 0))
        return false;
    return TimeFromSeconds(frame / fps, time);
}

bool TimeOfFrame(int64_t frame, Rational rate, EffectTime *time, Failure *failure)
{
    return FrameTime(frame, rate, &time->time, &time->time_scale, failure);
}

double HostClock::SecondsOf(double host_time) const
{
    return unit_ == Unit::Milliseconds ? host_time / 1000.0 : host_time;
}

EffectTime HostClock::At(double host_time, bool *was_time)
{
    double seconds = SecondsOf(host_time);
    EffectTime time;
    // With a rate, the nearest frame's time; one that does not fit at that
    // rate, or no rate, as the host's number stands.
    const auto exact = [this, &time](double at) {
        return (rate_.num > 0 && NearestFrameTime(at, rate_, &time)) || TimeFromSeconds(at, &time);
    };
    *was_time = exact(seconds);
    if (!*was_time) {
        seconds = last_seconds_;
        exact(seconds);
    }
    last_seconds_ = seconds;
    return time;
}

}  // namespace minihost::kit
