#include "render/fast_distance.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using ondula::FastDistance;
using ondula::FastDistanceWide;
using ondula::HypotTable;

class FastDistanceTest : public ::testing::Test {
protected:
    void SetUp() override { ondula::FillHypotTable(&table); }
    HypotTable table{};
};

TEST_F(FastDistanceTest, TableHoldsTheRoundedLengths)
{
    // Entry 2 lies just below a rounding tie: a single-precision fill gives 16385.
    const struct {
        int index;
        uint16_t entry;
    } rows[] = {{0, 16384},  {1, 16384},   {2, 16384},   {3, 16385},   {16, 16416}, {32, 16512},
                {64, 16888}, {128, 18318}, {192, 20480}, {255, 23125}, {256, 23170}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(table.entries[row.index], row.entry);
    }
}

TEST_F(FastDistanceTest, KnownOperands)
{
    const struct {
        int16_t dx, dy;
        int32_t length;
    } rows[] = {{0, 0, 0},
                {3, 4, 5},
                {-3, 4, 5},
                {3, -4, 5},
                {4, 3, 5},
                {-4, -3, 5},
                {30, 40, 50},
                {300, 400, 500},
                {100, 100, 141},
                {16, 16, 22},
                {682, 674, 956},
                {1, 1, 1},
                {18, 6, 18},
                {161, 61, 171},
                {0, 32767, 32767},
                {-32767, 0, 32767},
                // Equal operands index entry 256: the operand times 23170, shifted by 14.
                {1000, -1000, 1414},
                {32767, 32767, 46338},
                // -32768 has no 16-bit magnitude; it counts as 32768.
                {-32768, 0, 32768},
                {0, -32768, 32768},
                {-32768, -32768, 46340},
                {-32768, 32767, 46250}};  // index 255
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "(" << row.dx << ", " << row.dy << ")");
        EXPECT_EQ(FastDistance(&table, row.dx, row.dy), row.length);
        EXPECT_EQ(FastDistanceWide(&table, row.dx, row.dy), row.length);
    }
}

TEST_F(FastDistanceTest, AnAxisGivesTheOperand)
{
    for (int32_t d = 0; d <= 32767; ++d) {
        const auto v = static_cast<int16_t>(d);
        ASSERT_EQ(FastDistance(&table, 0, v), d);
        ASSERT_EQ(FastDistance(&table, v, 0), d);
        ASSERT_EQ(FastDistance(&table, static_cast<int16_t>(-v), 0), d);
    }
}

// The approximation against the exact length over the 16-bit range: never
// above the length rounded up, and short of it by no more than the bound of
// the larger magnitude's band. All pairs below 512, a stride beyond.
TEST_F(FastDistanceTest, StaysWithinTheStatedShortfall)
{
    const struct {
        int32_t from;
        double shortfall;
    } bands[] = {{16000, 0.0021}, {1600, 0.0024}, {160, 0.0068}, {16, 0.0514}, {1, 0.293}};
    double worst[5] = {};
    const auto check = [&](int32_t big, int32_t small) {
        const double exact = std::hypot(double(big), double(small));
        const int32_t got =
            FastDistance(&table, static_cast<int16_t>(small), static_cast<int16_t>(big));
        EXPECT_LE(got, std::ceil(exact)) << big << ", " << small;
        const double shortfall = (exact - got) / exact;
        for (int b = 0; b < 5; ++b) {
            if (big >= bands[b].from) {
                EXPECT_LE(shortfall, bands[b].shortfall) << big << ", " << small;
                worst[b] = std::max(worst[b], shortfall);
                return;
            }
        }
    };
    for (int32_t big = 1; big <= 32767; ++big) {
        const int32_t stride = big < 512 ? 1 : 37;
        for (int32_t small = 0; small < big; small += stride)
            check(big, small);
        check(big, big);
    }
    // The worst cases named for the small bands are reached.
    EXPECT_NEAR(worst[4], 1.0 - 1.0 / std::sqrt(2.0), 1e-9);          // (1, 1)
    EXPECT_NEAR(worst[3], 1.0 - 18.0 / std::hypot(18.0, 6.0), 1e-9);  // (18, 6)
}

// Where both forms apply they agree: every 16-bit pair, by a stride through
// each larger magnitude, both signs.
TEST_F(FastDistanceTest, WideFormMatchesTheSixteenBitForm)
{
    for (int32_t big = 0; big <= 32768; ++big) {
        for (int32_t small = 0; small <= big && small < 32768; small += 1 + big / 16) {
            const int32_t big_operand = big == 32768 ? -32768 : -big;
            const auto a = static_cast<int16_t>(big_operand);
            const auto b = static_cast<int16_t>(small);
            ASSERT_EQ(FastDistanceWide(&table, a, b), FastDistance(&table, a, b))
                << big << ", " << small;
            ASSERT_EQ(FastDistanceWide(&table, b, a), FastDistance(&table, b, a))
                << big << ", " << small;
        }
    }
}

// Up to a radius of 1448 pixels (23168 sixteenths) every distance stays
// below 32768, so carrying it in 32 bits changes no result of the 16-bit
// form. The entries rise with the index and the index with the smaller
// operand, so the largest result of each larger operand is at equal operands.
TEST_F(FastDistanceTest, NoDistanceUpTo1448PixelsLeavesSixteenBits)
{
    for (int i = 1; i <= 256; ++i)
        ASSERT_LE(table.entries[i - 1], table.entries[i]) << i;
    int64_t largest = 0;
    for (int32_t big = 0; big <= 1448 * 16; ++big)
        largest = std::max(largest, FastDistanceWide(&table, big, big));
    EXPECT_EQ(largest, 32763);
    // Just past it the 16-bit form runs out: 2048 pixels along an axis.
    EXPECT_EQ(FastDistanceWide(&table, 2048 * 16, 0), 32768);
}

TEST_F(FastDistanceTest, WideOperands)
{
    constexpr int32_t Min = std::numeric_limits<int32_t>::min();
    const struct {
        int32_t dx, dy;
        int64_t length;
    } rows[] = {
        {40000, 0, 40000},
        {0, -40000, 40000},
        {300000, 400000, 500000},  // index 192: exactly 1.25 times the larger
        {-400000, 300000, 500000},
        {33488, 33488, 47358},  // 23170 * 33488 >> 14
        {Min, 0, int64_t{1} << 31},
        {Min, Min, int64_t{23170} << 17},
        {1 << 30, (1 << 30) - 1, 1515520000},  // index 255: 23125 * 2^16
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "(" << row.dx << ", " << row.dy << ")");
        EXPECT_EQ(FastDistanceWide(&table, row.dx, row.dy), row.length);
    }
}

}  // namespace
