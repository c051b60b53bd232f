// Hosts' times, as their own arithmetic rounds them, back to the exact time
// of the frame that `ondula animate` renders at the same rate.
#include "minihost/kit/host_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using minihost::Rational;
using minihost::kit::EffectTime;
using minihost::kit::HostClock;
using minihost::kit::RateFromDouble;
using minihost::kit::TimeFromFrame;
using minihost::kit::TimeFromSeconds;

// The command's time of a frame, reduced: what every form must give.
Rational Exact(int64_t frame, Rational rate)
{
    return minihost::SecondsOf(static_cast<int32_t>(frame * rate.den),
                               static_cast<uint32_t>(rate.num));
}

constexpr double kPi = 3.141592653589793;

Rational Of(const EffectTime &time)
{
    return minihost::SecondsOf(time.time, time.time_scale);
}

bool Same(Rational a, Rational b)
{
    return a.num == b.num && a.den == b.den;
}

// Frames at every common rate, from the first to the last that 32 bits
// time (about 19.9 hours at 29.97 fps), in the forms hosts compute them:
// MLT's frame / fps, ffmpeg's milliseconds (pts * time base * 1000, which
// the filter divides back), a frame times the frame duration.
TEST(HostTime, FrameTimesComeBackExactlyAtEveryRateForAsLongAsTheyFit)
{
    const Rational rates[] = {{24, 1},       {25, 1},       {30, 1},       {50, 1},       {60, 1},
                              {24000, 1001}, {30000, 1001}, {60000, 1001}, {120000, 1001}};
    for (const Rational rate : rates) {
        const int64_t last = (int64_t{1} << 31) / rate.den - 1;  // frame * den within 32 bits
        for (const int64_t frame :
             {int64_t{0}, int64_t{1}, int64_t{7}, int64_t{1001}, rate.num / rate.den * 3600,
              rate.num / rate.den * 36000, int64_t{1078921}, last / 2 + 1, last}) {
            if (frame > last)
                continue;
            SCOPED_TRACE(std::to_string(rate.num) + "/" + std::to_string(rate.den) + " frame " +
                         std::to_string(frame));
            const double fps = static_cast<double>(rate.num) / static_cast<double>(rate.den);
            const double duration = static_cast<double>(rate.den) / static_cast<double>(rate.num);
            const double forms[] = {
                static_cast<double>(frame) / fps,
                static_cast<double>(frame * rate.den) * (1.0 / static_cast<double>(rate.num)) *
                    1000 / 1000.0,
                static_cast<double>(frame) * duration,
            };
            for (const double seconds : forms) {
                EffectTime time;
                ASSERT_TRUE(TimeFromSeconds(seconds, &time));
                EXPECT_TRUE(Same(Of(time), Exact(frame, rate)))
                    << seconds << " s gave " << time.time << "/" << time.time_scale;
            }
        }
    }
}

TEST(HostTime, TenHoursIntoANtscTimelineIsTheFramesTime)
{
    // Frame 1,078,921 at 30000/1001: 1079999921/30000 s, not a simpler
    // fraction a few nanoseconds off it.
    EffectTime time;
    ASSERT_TRUE(TimeFromSeconds(1078921 / (30000.0 / 1001.0), &time));
    EXPECT_EQ(time.time, 1079999921);
    EXPECT_EQ(time.time_scale, 30000u);
}

TEST(HostTime, GStreamersNanosecondsAndTimesThatAreNone)
{
    // rawvideoparse adds up a duration cut to the nanosecond.
    for (const int frame : {1, 2, 11, 1000, 86400}) {
        EffectTime time;
        ASSERT_TRUE(TimeFromSeconds(frame * std::floor(1e9 / 24) / 1e9, &time));
        EXPECT_TRUE(Same(Of(time), minihost::SecondsOf(frame, 24))) << frame;
    }
    EffectTime time;
    for (const double none : {std::nan(""), std::numeric_limits<double>::infinity(), -3.8e20})
        EXPECT_FALSE(TimeFromSeconds(none, &time)) << none;
}

TEST(HostTime, RatesAsHostsHoldThem)
{
    const struct {
        double fps;
        Rational rate;
    } cases[] = {
        {24, {24, 1}},
        {25, {25, 1}},
        {12.5, {25, 2}},
        {24000.0 / 1001, {24000, 1001}},
        {60000.0 / 1001, {60000, 1001}},
        {23.976, {24000, 1001}},  // as the command reads 23.976
        {29.97, {30000, 1001}},
        {59.94, {60000, 1001}},
        {119.88, {120000, 1001}},
    };
    for (const auto &c : cases) {
        Rational rate;
        ASSERT_TRUE(RateFromDouble(c.fps, &rate)) << c.fps;
        EXPECT_TRUE(Same(rate, c.rate)) << c.fps << " gave " << rate.num << "/" << rate.den;
    }
    Rational rate;
    for (const double none : {0.0, -24.0, std::nan(""), kPi})
        EXPECT_FALSE(RateFromDouble(none, &rate)) << none;
}

TEST(HostTime, FramesAtARateAsOpenFxGivesThem)
{
    const struct {
        double frame, fps;
        Rational seconds;
    } cases[] = {
        {1, 23.976, {1001, 24000}},
        {48, 24, {2, 1}},
        {1078921, 29.97, {1079999921, 30000}},
        {0.5, 50, {1, 100}},  // a field
        {-3, 25, {-3, 25}},
        {2, 24, {1, 12}},
        {10, kPi, {0, 1}},  // no rate: the seconds themselves
    };
    for (const auto &c : cases) {
        EffectTime time;
        ASSERT_TRUE(TimeFromFrame(c.frame, c.fps, &time)) << c.frame;
        if (c.seconds.num == 0)
            EXPECT_NEAR(static_cast<double>(time.time) / time.time_scale, c.frame / c.fps, 1e-6);
        else
            EXPECT_TRUE(Same(Of(time), c.seconds))
                << c.frame << " at " << c.fps << " gave " << time.time << "/" << time.time_scale;
    }
    EffectTime time;
    EXPECT_FALSE(TimeFromFrame(1, 0, &time));
}

TEST(HostTime, AClockInMillisecondsKeepsTheLastTimeThatWasOne)
{
    HostClock clock;
    clock.set_unit(HostClock::Unit::Milliseconds);
    bool was_time = false;
    EffectTime first = clock.At(-3.8430716820228234e20, &was_time);  // ffmpeg's lost stamp
    EXPECT_FALSE(was_time);
    EXPECT_TRUE(Same(Of(first), Rational{0, 1}));
    EffectTime later = clock.At(1001.0 / 24000 * 1000 * 5, &was_time);
    EXPECT_TRUE(was_time);
    EXPECT_TRUE(Same(Of(later), minihost::SecondsOf(5005, 24000)));
    EffectTime lost = clock.At(std::nan(""), &was_time);
    EXPECT_FALSE(was_time);
    EXPECT_TRUE(Same(Of(lost), Of(later)));
    EXPECT_DOUBLE_EQ(clock.last_seconds(), 5005.0 / 24000);
}

// Matroska's 1/1000 time base hands ffmpeg's filter whole milliseconds
// (42 for 1/24 s), and GStreamer's stamps are whole nanoseconds: with the
// rate, each is the time of the frame it stands for; without it, a rounded
// millisecond is a time of its own.
TEST(HostTime, AClockWithARateSnapsToTheNearestFrame)
{
    const Rational rates[] = {{24, 1},       {25, 1}, {30000, 1001},
                              {24000, 1001}, {60, 1}, {60000, 1001}};
    for (const Rational rate : rates) {
        HostClock ms;
        ms.set_unit(HostClock::Unit::Milliseconds);
        ms.set_rate(rate);
        HostClock ns;
        ns.set_rate(rate);
        for (int64_t frame : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{7}, int64_t{1439},
                              int64_t{86399}, int64_t{2000000}}) {
            const double seconds = static_cast<double>(frame) * static_cast<double>(rate.den) /
                                   static_cast<double>(rate.num);
            bool was_time = false;
            const EffectTime from_ms = ms.At(std::round(seconds * 1000), &was_time);
            EXPECT_TRUE(was_time);
            EXPECT_TRUE(Same(Of(from_ms), Exact(frame, rate))) << frame << " at " << rate.num;
            const EffectTime from_ns = ns.At(std::floor(seconds * 1e9) / 1e9, &was_time);
            EXPECT_TRUE(Same(Of(from_ns), Exact(frame, rate))) << frame << " at " << rate.num;
        }
    }
    HostClock unknown;
    unknown.set_unit(HostClock::Unit::Milliseconds);
    bool was_time = false;
    EXPECT_TRUE(Same(Of(unknown.At(42, &was_time)), Rational{21, 500}));

    // Halfway between frames is the later one; a time that is none stays
    // the last that was.
    HostClock clock;
    clock.set_rate(Rational{24, 1});
    EXPECT_TRUE(Same(Of(clock.At(1.5 / 24, &was_time)), Rational{1, 12}));
    EXPECT_TRUE(Same(Of(clock.At(std::nan(""), &was_time)), Rational{1, 12}));
    EXPECT_FALSE(was_time);
    EffectTime time;
    EXPECT_FALSE(minihost::kit::NearestFrameTime(1.0, Rational{0, 1}, &time));
    EXPECT_FALSE(minihost::kit::NearestFrameTime(3e9, Rational{24, 1}, &time));
}

}  // namespace
