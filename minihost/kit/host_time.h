// A host's time as the time the effect takes: current_time / time_scale
// seconds, exact. Hosts hand over doubles (seconds, milliseconds, or a frame
// number at a rate) that their own arithmetic has rounded; the effect's
// wave moves with the time, so a frame the command renders at frame k of 24
// fps (k/24 s) must get k/24 here too, not the nearest 2^-20 s.
#pragma once

#include <cstdint>
#include <string>

#include "minihost/timeline/rational.h"

namespace minihost::kit {

struct EffectTime {
    int32_t time = 0;  // time / time_scale seconds
    uint32_t time_scale = 1;
};

// Seconds as the effect takes them: the ratio of small whole numbers the
// double stands for (frame k at 24 fps is k/24, whatever rounding the
// host's arithmetic left), so the frames equal those `ondula animate`
// renders at the same rate. Without such a ratio, as finely as 32 bits hold
// it. False for a time that is not finite or does not fit.
bool TimeFromSeconds(double seconds, EffectTime *time);

// A frame rate as a host's double holds it, as the exact rate: 24, 25,
// 24000/1001 from 23.976023976..., and the broadcast rates' decimals
// (23.976, 29.97, 47.952, 59.94, 119.88) as the 1000/1001 rates, as the
// ondula command reads them. False for a rate that is no positive number or
// no ratio of small numbers.
bool RateFromDouble(double fps, Rational *rate);

// The time of the frame at `rate` nearest to `seconds` (halfway: the later
// one), exactly. False for a time that is no time, a rate that is none or a
// frame whose time does not fit.
bool NearestFrameTime(double seconds, Rational rate, EffectTime *time);

// The time of a host's frame number at `fps` frames per second (OpenFX's
// time and frame rate). A whole frame at a rate RateFromDouble knows is
// exactly the command's time of that frame; a frame between (fields,
// motion blur samples) is timed exactly too where it is a simple fraction.
bool TimeFromFrame(double frame, double fps, EffectTime *time);

// The time of whole frame `frame` at an exact rate: the ondula command's
// time of --frame at --fps, for a host that numbers its frames so (the
// page). False with *failure (Usage) for a rate that is not positive or a
// frame too far out for 32 bits.
bool TimeOfFrame(int64_t frame, Rational rate, EffectTime *time, Failure *failure);

// A host's clock: what its numbers are, and the last time that was one. A
// host hands over a time for every frame, and some lose it now and then
// (ffmpeg at some frame widths): such a frame is rendered at the last time
// there was.
class HostClock {
public:
    enum class Unit { Seconds, Milliseconds };

    void set_unit(Unit unit) { unit_ = unit; }
    Unit unit() const { return unit_; }
    // The host's frame rate, when the front end knows it ({0, 1}: unknown).
    // With a rate, a host's time becomes the time of the nearest frame at
    // that rate, exactly: ffmpeg's milliseconds from Matroska (42 ms for
    // 1/24 s) and GStreamer's nanoseconds at 24000/1001 land on the frame
    // they stand for.
    void set_rate(Rational rate) { rate_ = rate; }
    Rational rate() const { return rate_; }

    // The effect's time at the host's number. A number that is no time
    // (not finite, or past what 32 bits hold) gives the last one that was
    // (0 before any), and *was_time false.
    EffectTime At(double host_time, bool *was_time);
    // In seconds, the last host time that was one.
    double last_seconds() const { return last_seconds_; }

private:
    double SecondsOf(double host_time) const;

    Unit unit_ = Unit::Seconds;
    Rational rate_{0, 1};
    double last_seconds_ = 0;
};

}  // namespace minihost::kit
