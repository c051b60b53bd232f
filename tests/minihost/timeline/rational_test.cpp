// Exact times and rates read from text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "minihost/timeline/rational.h"

namespace minihost {
namespace {

// Checks that times and frame rates read from text become exact fractions, with no rounding
// through floating point. Seconds and rates are parsed from tables of good and bad texts, and each
// good rate is written out and read again. FrameTime then turns a frame number and a rate into a
// time, up to the sizes where the result no longer fits its 32-bit fields.
TEST(Rational, SecondsAndFrameRatesAreExact)
{
    struct Seconds {
        const char *text;
        int32_t time;
        uint32_t scale;
    } seconds[] = {
        {"0", 0, 1},
        {"0.25", 1, 4},
        {"-1.5", -3, 2},
        {"2", 2, 1},
        {"1001/24000", 1001, 24000},
        {".5", 1, 2},
        {"10/4", 5, 2},
        {"1e3", 1000, 1},
        {"2.5E-1", 1, 4},
        {"-15e-1", -3, 2},
    };
    for (const Seconds &row : seconds) {
        // Starts at 99 so that the "0" row passes only if the parser writes its result.
        int32_t time = 99;
        uint32_t scale = 99;
        Failure failure;
        ASSERT_TRUE(ParseTimeSeconds(row.text, &time, &scale, &failure))
            << row.text << ": " << failure.message;
        // Results are in lowest terms: "10/4" gives 5/2, and "2.5E-1" gives 1/4.
        EXPECT_EQ(time, row.time) << row.text;
        EXPECT_EQ(scale, row.scale) << row.text;
    }
    // The last two are well formed but do not fit: 1/10000000000 needs a scale above UINT32_MAX,
    // and 3000000000 is above INT32_MAX.
    for (const char *bad :
         {"", "abc", "1e", "1e3.5", "1.2.3", "1/0", "1/-2", "0.0000000001", "3000000000"}) {
        int32_t time = 0;
        uint32_t scale = 0;
        Failure failure;
        EXPECT_FALSE(ParseTimeSeconds(bad, &time, &scale, &failure)) << bad;
        EXPECT_FALSE(failure.message.empty());
    }

    struct Rate {
        const char *text;
        int32_t num;
        uint32_t den;
    } rates[] = {
        {"23.976", 24000, 1001},  {"29.97", 30000, 1001},      {"59.94", 60000, 1001},
        {"119.88", 120000, 1001}, {"23.98", 24000, 1001},      {"25", 25, 1},
        {"12.5", 25, 2},          {"30000/1001", 30000, 1001}, {"24.0", 24, 1},
    };
    // Decimals near a 1001-based rate select that rate: 23.976 and 23.98 both mean 24000/1001.
    // Others stay as written, so 12.5 is 25/2.
    for (const Rate &row : rates) {
        Rational fps{};
        Failure failure;
        ASSERT_TRUE(ParseFrameRate(row.text, &fps, &failure))
            << row.text << ": " << failure.message;
        EXPECT_EQ(fps.num, row.num) << row.text;
        EXPECT_EQ(fps.den, row.den) << row.text;
        // Written back as --fps takes it, the same rate.
        const std::string text = FormatRational(fps);
        EXPECT_EQ(text, row.den == 1 ? std::to_string(row.num)
                                     : std::to_string(row.num) + "/" + std::to_string(row.den));
        Rational again{};
        ASSERT_TRUE(ParseFrameRate(text, &again, &failure)) << text << ": " << failure.message;
        EXPECT_EQ(Compare(again, fps), 0) << text;
    }
    // Zero is a valid time but not a valid rate.
    for (const char *bad : {"0", "-25", "fast", "25/0"}) {
        Rational fps{};
        Failure failure;
        EXPECT_FALSE(ParseFrameRate(bad, &fps, &failure)) << bad;
    }

    int32_t time = 0;
    uint32_t scale = 0;
    Failure failure;
    // Frame 10 lasts until 10 * 1001 / 24000. The fraction is not reduced to 1001/2400, so the
    // scale stays the rate's numerator.
    ASSERT_TRUE(FrameTime(10, Rational{24000, 1001}, &time, &scale, &failure));
    EXPECT_EQ(time, 10010);
    EXPECT_EQ(scale, 24000u);
    // Too large to carry unreduced: reduced rather than refused.
    ASSERT_TRUE(FrameTime(3000000000, Rational{30, 1}, &time, &scale, &failure)) << failure.message;
    // 3000000000/30 has a numerator above INT32_MAX; divided through by 30 it fits.
    EXPECT_EQ(time, 100000000);
    EXPECT_EQ(scale, 1u);
    // Reducing by 16 still leaves about 4.3e12 over 1875.
    EXPECT_FALSE(FrameTime(int64_t{1} << 36, Rational{30000, 1001}, &time, &scale, &failure));
    // Here the product, about 2^72, is past 64 bits before any reducing.
    EXPECT_FALSE(FrameTime(int64_t{1} << 40, Rational{1, UINT32_MAX}, &time, &scale, &failure));
    // INT64_MIN has no positive counterpart in 64 bits, so it cannot simply be negated.
    EXPECT_FALSE(FrameTime(INT64_MIN, Rational{1, 1}, &time, &scale, &failure));
}

}  // namespace
}  // namespace minihost
