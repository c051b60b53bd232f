// A loaded effect in minihost with a parameter set for one frame: the
// declared records from ParamsSetup with their values filled in.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "minihost/services/host.h"
#include "setup/global_setup.h"
#include "setup/params_setup.h"

namespace ondula_test {

struct FrameInput {
    int32_t layer_width, layer_height;  // the input layer: only its diagonal
    int32_t width, height;              // the frame the host proposes
    Fixed radius, wave_height;          // Fixed, percent and pixels
    Fixed center_x, center_y;           // Fixed pixels
};

constexpr Fixed F(int32_t value)
{
    return value * 65536;
}

class Frame {
public:
    Frame()
    {
        host.SetEnvelope(minihost::EnvelopeShape::Flat);
        context = host.MakeContext();
        CallResult setup{};
        EXPECT_EQ(ondula::GlobalSetup(&context, &setup), ErrNone);
        EXPECT_EQ(ondula::ParamsSetup(&context, &setup), ErrNone);
        const std::vector<ParamRecord> &declared = host.Parameters();
        EXPECT_EQ(declared.size(), 7u);
        std::memset(&records[0], 0, sizeof records[0]);
        records[0].type = ParamTypeLayer;
        for (std::size_t i = 0; i < declared.size() && i < 7; ++i)
            records[i + 1] = declared[i];
        for (std::size_t i = 0; i < records.size(); ++i)
            list[i] = &records[i];
        // What a host leaves in the result between calls.
        std::memset(&result, 0x5a, sizeof result);
        result.flags = 0x1u;
    }
    ~Frame()
    {
        CallResult release{};
        release.global_data = context.global_data;
        ondula::GlobalRelease(&context, &release);
        EXPECT_EQ(host.LiveHandles(), 0u);
        EXPECT_EQ(host.HandleMisuse(), 0u);
    }

    void Set(const FrameInput &in)
    {
        records[ParamInput].u.layer.width = in.layer_width;
        records[ParamInput].u.layer.height = in.layer_height;
        result.width = in.width;
        result.height = in.height;
        records[ParamRadius].u.slider.value = in.radius;
        records[ParamWaveHeight].u.slider.value = in.wave_height;
        records[ParamCenter].u.point.x_value = in.center_x;
        records[ParamCenter].u.point.y_value = in.center_y;
    }

    minihost::Host host;
    CallContext context{};
    CallResult result{};
    std::array<ParamRecord, ParamCount> records{};
    std::array<ParamRecord *, ParamCount> list{};
};

}  // namespace ondula_test
