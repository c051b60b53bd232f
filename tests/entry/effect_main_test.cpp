#include "entry/effect_main.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../geometry/frame_fixture.h"
#include "minihost/image/image.h"
#include "minihost/services/host.h"

namespace {

using minihost::Service;
using ondula_test::F;
using ondula_test::Frame;

TEST(EffectMain, UnhandledSelectorsTouchNothing)
{
    // Records full of garbage: a handler that read a service pointer or
    // wrote a field would crash or show up in the comparison.
    const uint32_t selectors[] = {2,  5,           6,           7,           8,          9,
                                  12, 0x7fffffffu, 0x80000000u, 0x8000000au, 0xffffffffu};
    for (uint32_t selector : selectors) {
        SCOPED_TRACE(selector);
        CallContext context;
        CallResult result;
        std::memset(&context, 0xa5, sizeof context);
        std::memset(&result, 0xa5, sizeof result);
        CallContext context_before;
        CallResult result_before;
        std::memcpy(&context_before, &context, sizeof context);
        std::memcpy(&result_before, &result, sizeof result);

        EXPECT_EQ(EffectMain(selector, &context, &result, nullptr, nullptr), ErrNone);
        EXPECT_EQ(std::memcmp(&context, &context_before, sizeof context), 0);
        EXPECT_EQ(std::memcmp(&result, &result_before, sizeof result), 0);
    }
}

TEST(EffectMain, RunsTheHandlersAndPassesTheirCodesOn)
{
    minihost::Host host;
    host.SetEnvelope(minihost::EnvelopeShape::Flat);
    CallContext context = host.MakeContext();
    CallResult result{};

    ASSERT_EQ(EffectMain(SelectorGlobalSetup, &context, &result, nullptr, nullptr), ErrNone);
    EXPECT_EQ(result.version, 0x120601u);
    EXPECT_NE(context.global_data, nullptr);

    EXPECT_EQ(EffectMain(SelectorAbout, &context, &result, nullptr, nullptr), ErrNone);
    EXPECT_EQ(std::string(result.message).rfind("Ondula, v2.4", 0), 0u);

    EXPECT_EQ(EffectMain(SelectorParamsSetup, &context, &result, nullptr, nullptr), ErrNone);
    EXPECT_EQ(result.param_count, 8);
    EXPECT_EQ(host.Parameters().size(), 7u);

    // A frame of 30001 pixels: FrameSetup's refusal comes back unchanged.
    ParamRecord records[ParamCount];
    std::memset(records, 0, sizeof records);
    for (std::size_t i = 0; i < 7; ++i)
        records[i + 1] = host.Parameters()[i];
    records[ParamInput].u.layer.width = 300;
    records[ParamInput].u.layer.height = 400;
    records[ParamRadius].u.slider.value = F(20);
    records[ParamWaveHeight].u.slider.value = F(100);
    records[ParamCenter].u.point.x_value = F(10);
    records[ParamCenter].u.point.y_value = F(200);
    ParamRecord *list[ParamCount];
    for (std::size_t i = 0; i < ParamCount; ++i)
        list[i] = &records[i];
    result.width = 29975;
    result.height = 400;
    EXPECT_EQ(EffectMain(SelectorFrameSetup, &context, &result, list, nullptr), ErrBufferLimit);
    EXPECT_NE(result.flags & OutFlagShowMessage, 0u);

    host.FailCall(Service::GetCallback, 1, 4321);
    EXPECT_EQ(EffectMain(SelectorFrameSetup, &context, &result, list, nullptr), 4321);

    ASSERT_EQ(EffectMain(SelectorGlobalRelease, &context, &result, nullptr, nullptr), ErrNone);
    EXPECT_EQ(context.global_data, nullptr);
    EXPECT_EQ(result.global_data, nullptr);
    EXPECT_EQ(host.LiveHandles(), 0u);
    EXPECT_EQ(host.LiveStringTables(), 0u);
    EXPECT_EQ(host.HandleMisuse(), 0u);
}

TEST(EffectMain, RenderTakesTheDriverOfTheOutputDepth)
{
    // Each depth's iteration service is set to fail with its own code, so
    // the code that comes back names the driver that ran.
    constexpr int32_t Ran8 = 0x7a08;
    constexpr int32_t Ran16 = 0x7a16;
    struct Row {
        const char *name;
        int input_depth;
        int output_depth;
        int32_t other_output_flags;
        int32_t expected;
    };
    const Row rows[] = {
        {"8-bit output", 8, 8, 0, Ran8},
        {"16-bit output from an 8-bit layer", 8, 16, 0, Ran16},
        {"8-bit output from a 16-bit layer", 16, 8, 0, Ran8},
        {"16-bit output, other bits set", 8, 16, static_cast<int32_t>(0xfffffffeu), Ran16},
        {"8-bit output, other bits set", 16, 8, static_cast<int32_t>(0xfffffffeu), Ran8},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Frame frame;
        frame.Set({64, 48, 64, 48, F(20), F(20), F(32), F(24)});
        minihost::Image input(64, 48, row.input_depth);
        minihost::Image output(64, 48, row.output_depth);
        frame.records[ParamInput].u.layer = input.buffer();
        ImageBuffer out = output.buffer();
        out.flags |= row.other_output_flags;
        frame.host.FailCall(Service::Iterate8, 1, Ran8);
        frame.host.FailCall(Service::Iterate16, 1, Ran16);

        EXPECT_EQ(
            EffectMain(SelectorRender, &frame.context, &frame.result, frame.list.data(), &out),
            row.expected);
        frame.host.ClearFaults();
    }
}

}  // namespace
