#include "geometry/frame_setup.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "frame_fixture.h"

namespace {

using minihost::Service;
using ondula_test::F;
using ondula_test::Frame;
using ondula_test::FrameInput;

constexpr const char *LimitMessage =
    "Ondula cannot allocate a buffer larger than 30000 pixels in either "
    "dimension.";

// Layer 300 by 400 (diagonal 500), Radius 20 (r = 100 px), Wave Height 100
// (25 px each way): an edge up to 125 px from the center is in reach.
FrameInput Base(int32_t cx, int32_t cy)
{
    return {300, 400, 300, 400, F(20), F(100), F(cx), F(cy)};
}

TEST(FrameSetup, WritesTheEnlargedFrame)
{
    struct Row {
        const char *name;
        FrameInput in;
        bool no_function;
        int32_t origin_x, origin_y, width, height;
    };
    auto with_size = [](FrameInput in, int32_t w, int32_t h) {
        in.width = w;
        in.height = h;
        return in;
    };
    const Row rows[] = {
        // Reach 24.375 past the left edge, plus one pixel, floored.
        {"left edge", Base(10, 200), false, 26, 0, 326, 400},
        {"right and bottom edges", Base(290, 390), false, 0, 0, 326, 426},
        {"width 30000 is accepted", with_size(Base(10, 200), 29974, 400), false, 26, 0, 30000, 400},
        {"height 30000 is accepted", with_size(Base(150, 10), 300, 29974), false, 0, 26, 300,
         30000},
        {"proposed width 0 becomes 1", with_size(Base(1000, 10), 0, 400), false, 0, 26, 1, 426},
        {"envelope fetched without a function: one pixel per edge", Base(10, 200), true, 1, 0, 301,
         400},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Frame frame;
        frame.Set(row.in);
        if (row.no_function)
            frame.host.FailCall(Service::GetCallback, 1, ErrNone);
        CallResult &result = frame.result;
        const std::string before_message(result.message, MessageSize);

        ASSERT_EQ(ondula::FrameSetup(&frame.context, &result, frame.list.data()), ErrNone);
        EXPECT_EQ(result.origin_x, row.origin_x);
        EXPECT_EQ(result.origin_y, row.origin_y);
        EXPECT_EQ(result.width, row.width);
        EXPECT_EQ(result.height, row.height);
        EXPECT_EQ(result.flags, 0x1u);
        EXPECT_EQ(std::string(result.message, MessageSize), before_message);
    }
}

TEST(FrameSetup, RefusesFramesPast30000)
{
    struct Row {
        const char *name;
        FrameInput in;
        Ratio downsample_x;
        int32_t origin_x, origin_y;
    };
    FrameInput wide = Base(10, 200);
    wide.width = 29975;
    FrameInput tall = Base(150, 10);
    tall.height = 29975;
    // The widest frame a host can propose, with a Radius far past its
    // declared range: the right edge lands past the 32-bit range and must
    // still be refused, not wrapped into a small frame.
    const FrameInput huge = {0x7fffffff, 1, 0x7fffffff, 400, 0x7fffffff, F(100), F(10), F(200)};
    // Downsample x 4000 makes ax 100000 and Radius 20000 % makes r 100000:
    // the left edge moves out by 99611, which the origin's 16 bits cannot
    // hold: -(-99611 cut to 16 bits) is -31461.
    const FrameInput far = {300, 400, 300, 400, F(20000), F(100), 0, F(200)};
    const Row rows[] = {
        {"width 30001", wide, {1, 1}, 26, 0},
        {"height 30001", tall, {1, 1}, 0, 26},
        {"right edge past the 32-bit range", huge, {1, 1}, 1, 1},
        {"origin cut to 16 bits", far, {4000, 1}, -31461, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Frame frame;
        frame.Set(row.in);
        frame.context.downsample_x = row.downsample_x;
        CallResult &result = frame.result;

        EXPECT_EQ(ondula::FrameSetup(&frame.context, &result, frame.list.data()), ErrBufferLimit);
        EXPECT_EQ(result.flags, 0x1u | OutFlagShowMessage);
        EXPECT_STREQ(result.message, LimitMessage);
        EXPECT_EQ(result.width, row.in.width);
        EXPECT_EQ(result.height, row.in.height);
        // The origin is written before the refusal.
        EXPECT_EQ(result.origin_x, row.origin_x);
        EXPECT_EQ(result.origin_y, row.origin_y);
    }
}

TEST(FrameSetup, LeavesTheResultUntouched)
{
    struct Row {
        const char *name;
        FrameInput in;
        int32_t callback_fault;  // 0: none
        int32_t expected;
        uint64_t callback_calls;
    };
    FrameInput no_radius = Base(10, 200);
    no_radius.radius = 0;
    FrameInput no_height = Base(10, 200);
    no_height.wave_height = 0;
    FrameInput empty_layer = Base(10, 200);
    empty_layer.layer_width = 0;
    empty_layer.layer_height = 0;
    const Row rows[] = {
        {"Radius 0", no_radius, 0, ErrNone, 0},
        {"Wave Height 0", no_height, 0, ErrNone, 0},
        {"layer 0 by 0: radius 0, nothing searched", empty_layer, 0, ErrNone, 1},
        {"center deep inside", Base(150, 200), 0, ErrNone, 1},
        {"edge exactly at the reach is not searched", Base(125, 275), 0, ErrNone, 1},
        {"envelope cannot be fetched", Base(10, 200), 4321, 4321, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Frame frame;
        frame.Set(row.in);
        if (row.callback_fault != 0)
            frame.host.FailCall(Service::GetCallback, 1, row.callback_fault);
        const uint64_t calls_before = frame.host.Calls(Service::GetCallback);
        CallResult before;
        std::memcpy(&before, &frame.result, sizeof before);

        EXPECT_EQ(ondula::FrameSetup(&frame.context, &frame.result, frame.list.data()),
                  row.expected);
        EXPECT_EQ(std::memcmp(&before, &frame.result, sizeof before), 0);
        EXPECT_EQ(frame.host.Calls(Service::GetCallback) - calls_before, row.callback_calls);
    }
}

TEST(FrameSetup, PixelAspectAndDownsampleEnterTheReach)
{
    // par 2 and downsample 1/2: the diagonal is hypot(600, 400), so r is
    // 144.22; ax = 25 * 0.5 * 2 = 25, ay = 12.5. The top edge, 150 px from
    // the center, comes within ay + r and moves out by one pixel; at par 1
    // and full size (reach 125) it stays where it is.
    Frame frame;
    frame.Set(Base(10, 150));
    frame.context.pixel_aspect_ratio = Ratio{2, 1};
    frame.context.downsample_x = Ratio{1, 2};
    frame.context.downsample_y = Ratio{1, 2};
    ASSERT_EQ(ondula::FrameSetup(&frame.context, &frame.result, frame.list.data()), ErrNone);
    EXPECT_EQ(frame.result.origin_x, 26);
    EXPECT_EQ(frame.result.origin_y, 1);
    EXPECT_EQ(frame.result.width, 326);
    EXPECT_EQ(frame.result.height, 401);
}

}  // namespace
