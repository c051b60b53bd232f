/*
 * Checks a bisection that looks for the point where an edge meets an envelope, and the 32-bit
 * frame edges that EdgeExpansion reports. The first test passes a probe as the envelope, so the
 * points asked for are compared as well as the answer. The second goes through a host's context,
 * first with bounds far past 32 bits and then with NaN.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/edge_expansion.h"
#include "minihost/services/host.h"

namespace {

// The probe is handed only t, with no room for a context, so its log lives at file scope and is
// cleared before each row.
std::vector<double> evaluated;

double CountingFlat(double t)
{
    evaluated.push_back(t);
    return 1.0;
}

TEST(ReachBisection, FollowsTheSearch)
{
    struct Row {
        const char *name;
        double a, k, b, eps;
        EnvelopeFunction f;
        std::vector<double> at;
        double reach;
    };
    // With the probe fixed at 1, the numbers follow b + a * t against k. In the first row t = 0
    // gives 50, over 30, and t = -0.5 gives 0, under it; the halved steps end at t = -0.203125,
    // where 50 - 20.3125 = 29.6875 is within eps of 30.
    const Row rows[] = {
        {"edge beyond the reach at t = 0: searched inward",
         100,
         30,
         50,
         1.0,
         CountingFlat,
         {0, -0.5, -0.25, -0.125, -0.1875, -0.21875, -0.203125},
         29.6875},
        {"never reached: nine evaluations, nothing",
         100,
         25,
         -200,
         1.0,
         CountingFlat,
         {0, 0.5, 0.75, 0.875, 0.9375, 0.96875, 0.984375, 0.9921875, 0.99609375},
         0.0},
        {"left edge of a layer, center 10 px in",
         100,
         25,
         -10,
         1.0,
         CountingFlat,
         {0, 0.5, 0.25, 0.375, 0.3125, 0.34375},
         24.375},
        {"no function", 100, 30, 50, 1.0, nullptr, {}, 0.0},
        {"no tolerance", 100, 30, 50, 0.0, CountingFlat, {}, 0.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        evaluated.clear();
        // The 8 bounds the halvings after the look at t = 0, hence nine evaluations in the second
        // row. The inputs and results are binary fractions, so exact comparison holds.
        EXPECT_EQ(ondula::ReachBisection(row.a, row.k, row.b, 8, row.eps, row.f), row.reach);
        EXPECT_EQ(evaluated, row.at);
    }
}

TEST(EdgeExpansion, EdgesPastThe32BitRangeAreHeldAtItsEnds)
{
    minihost::Host host;
    host.SetEnvelope(minihost::EnvelopeShape::Flat);
    CallContext context = host.MakeContext();
    // Each start value differs from the expected one, so a place left unwritten fails.
    int32_t left = 1, top = 1, right = 0, bottom = 0, width = 0, height = 0;
    uint8_t unchanged = 1;
    ASSERT_EQ(ondula::EdgeExpansion(&context, 100, 100, 0, 0, 1e12, 1e12, 1e12, 1e12, &left, &top,
                                    &right, &bottom, &width, &height, &unchanged),
              ErrNone);
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int32_t highest = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(left, lowest);
    EXPECT_EQ(top, lowest);
    EXPECT_EQ(right, highest);
    EXPECT_EQ(bottom, highest);
    EXPECT_EQ(width, highest);  // saturated: still refused as too large
    EXPECT_EQ(height, highest);
    EXPECT_EQ(unchanged, 0);

    // NaN bounds search nothing and leave the frame as it is; the optional
    // places may be absent.
    const double nan = std::nan("");
    ASSERT_EQ(ondula::EdgeExpansion(&context, 100, 50, nan, nan, nan, nan, nan, nan, &left, &top,
                                    &right, &bottom, nullptr, nullptr, nullptr),
              ErrNone);
    // The four edges still held the extremes of the first call, so these values show they were
    // written again.
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(right, 100);
    EXPECT_EQ(bottom, 50);
}

}  // namespace
