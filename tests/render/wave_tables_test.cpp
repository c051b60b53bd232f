/*
 * Checks the numbers behind the render's lookup tables: how many entries a 16.16 length needs, how
 * the phase setting becomes an angle, and what the wave and envelope fills write into a buffer.
 * The first two are plain calculations, tested with rows of inputs and expected results. The fills
 * take the host's functions as arguments, so their tests share a fixture that owns a minihost
 * Host, and they compare whole tables exactly, truncation included.
 */
#include "render/wave_tables.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "minihost/services/host.h"

namespace {

using ondula::TableEntries;

// Kept in 64 bits because some rows go past a 32-bit Fixed: 32768 * 65536 is 2^31, one more than
// int32_t can hold.
constexpr int64_t Px = 65536;

// The count is the length rounded up to whole pixels, plus two: 10.5 pixels give 11 + 2 = 13. A
// single unit, 1/65536 of a pixel, already counts as a whole pixel and gives 3.
TEST(WaveTables, EntryCounts)
{
    const struct {
        const char *name;
        int64_t length;
        int64_t entries;
    } rows[] = {
        {"zero", 0, 2},
        {"one unit", 1, 3},
        {"10 pixels: n = 11", 10 * Px, 12},
        {"10.5 pixels: n = 12", 10 * Px + Px / 2, 13},
        {"32767 pixels", 32767 * Px, 32769},
        {"32768 pixels, past 16 bits", 32768 * Px, 32770},
        {"40000.25 pixels", 40000 * Px + Px / 4, 40003},
        {"the longest carried", ondula::MaxWideLength, (int64_t{1} << 22) + 2},
        {"negative counts as zero", -5 * Px, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TableEntries(row.length), row.entries);
    }
}

// The result is the phase plus 90 degrees, moved by whole turns to lie above -180 and up to 180
// inclusive. The smallest Fixed is -32768 degrees, which makes -32678; 91 turns (32760 degrees)
// more give 82.
TEST(WaveTables, PhaseAngleIsBroughtIntoHalfOpenRange)
{
    constexpr int32_t Deg = 65536;
    const struct {
        const char *name;
        Fixed phase;
        Fixed angle;
    } rows[] = {
        {"0 becomes 90", 0, 90 * Deg},
        {"90 gives 180 and stays", 90 * Deg, 180 * Deg},
        {"91 gives 181, becomes -179", 91 * Deg, -179 * Deg},
        {"-270 gives -180, becomes 180", -270 * Deg, 180 * Deg},
        {"270 gives 360, becomes 0", 270 * Deg, 0},
        {"-90 gives 0", -90 * Deg, 0},
        {"450 gives 540, becomes 180", 450 * Deg, 180 * Deg},
        {"-450 gives -360, becomes 0", -450 * Deg, 0},
        {"one unit past 90", 1, 90 * Deg + 1},
        {"smallest Fixed", std::numeric_limits<int32_t>::min(), 82 * Deg},
        // 32767.99998 + 90 = 32857.99998 degrees, that is 97.99998: no wrap in 32 bits.
        {"largest Fixed", std::numeric_limits<int32_t>::max(), 98 * Deg - 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ondula::PhaseAngle(row.phase), row.angle);
    }
}

class WaveTablesHost : public ::testing::Test {
protected:
    minihost::Host host;
    // Must stay below host: members are initialized in declaration order, and this one reads the
    // host's service table.
    MathFunction1 sine = host.Services().sin_fn;
};

// With phase pi/2 the entries follow cos(d * pi / half_wavelength); the last
// entry is 0.
TEST_F(WaveTablesHost, WaveTableEntries)
{
    const double half_pi = 1.5707963267948966;
    // The sixth-turn rows prove that the last entry is forced to 0, since entry 6 would otherwise
    // be cos(2 * pi) * 458752 = 458752. Symmetric entries are the asymmetric ones divided by their
    // index: entry 2 goes from -229376 to -114688.
    const struct {
        const char *name;
        double half_wavelength;
        Fixed amplitude;
        int32_t conversion;
        std::vector<Fixed> entries;
    } rows[] = {
        {"asymmetric, quarter turns", 2.0, 10 * Px, 1, {655360, 0, -655360, 0, 655360, 0}},
        {"symmetric: over the distance, entry 0 is 0",
         2.0,
         10 * Px,
         2,
         {0, 0, -327680, 0, 163840, 0}},
        {"asymmetric, sixth turns",
         3.0,
         7 * Px,
         1,
         {458752, 229376, -229376, -458752, -229376, 229376, 0}},
        // -458752 / 3 and 229376 / 5 truncate toward zero.
        {"symmetric, sixth turns", 3.0, 7 * Px, 2, {0, 229376, -114688, -152917, -57344, 45875, 0}},
        {"any conversion but 1 is symmetric",
         3.0,
         7 * Px,
         5,
         {0, 229376, -114688, -152917, -57344, 45875, 0}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The filler 12345 appears in no expected row, so an entry the fill skips makes the
        // comparison fail.
        std::vector<Fixed> table(row.entries.size(), 12345);
        ondula::FillWaveTable(table.data(), static_cast<int64_t>(table.size()), half_pi,
                              row.half_wavelength, row.amplitude, row.conversion, sine);
        EXPECT_EQ(table, row.entries);
    }
}

TEST_F(WaveTablesHost, EnvelopeTableSamplesTheHostFunction)
{
    EnvelopeFunction envelope = nullptr;
    ASSERT_EQ(host.Services().get_callback(host.MakeContext().effect_handle, 1, 0, CallbackEnvelope,
                                           &envelope),
              ErrNone);
    ASSERT_NE(envelope, nullptr);
    // n = 3: t = 0, 1/4, 1/2, 3/4 of the smooth fade 1 - u^2 (3 - 2u).
    std::vector<Fixed> table(4, -1);
    // Entry i is taken at i / 4, so the end of the fade, t = 1, is not in the table. At 1/4 the
    // fade is 1 - 0.0625 * 2.5 = 0.84375, times 65536 = 55296.
    ondula::FillEnvelopeTable(table.data(), 4, envelope);
    EXPECT_EQ(table, (std::vector<Fixed>{65536, 55296, 32768, 10240}));

    // A host that answers without a function: nothing moves.
    ondula::FillEnvelopeTable(table.data(), 4, nullptr);
    EXPECT_EQ(table, (std::vector<Fixed>{0, 0, 0, 0}));
}

}  // namespace
