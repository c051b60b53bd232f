// One Render call set up the way minihost's session sets it up, without the
// frame expansion: the output has the input's size, so the frame can be
// compared with other tools that map an image onto one of the same size.
#pragma once

#include <cstdint>
#include <utility>

#include "host/host_interface.h"
#include "minihost/image/image.h"
#include "minihost/image/test_chart.h"
#include "minihost/services/host.h"
#include "render/render_driver.h"

namespace bench {

inline Fixed ToFixed(double v)
{
    return static_cast<Fixed>(v * 65536.0);
}

struct RenderFixture {
    // radius in percent of the layer's diagonal; threads 0 means all.
    RenderFixture(int32_t width, int32_t height, int depth, double radius, unsigned threads,
                  int32_t conversion = 2)
        : input(minihost::TestChart(width, height, depth)), output(width, height, depth)
    {
        host.SetThreads(threads);
        context = host.MakeContext();
        for (int i = 0; i < ParamCount; ++i)
            list[i] = &records[i];
        records[ParamInput].u.layer = input.buffer();
        records[ParamRadius].u.slider.value = ToFixed(radius);
        records[ParamCenter].u.point.x_value = ToFixed(width / 2.0);
        records[ParamCenter].u.point.y_value = ToFixed(height / 2.0);
        records[ParamConversion].u.popup.value = conversion;
        records[ParamWaveSpeed].u.slider.value = ToFixed(1.0);
        records[ParamWaveWidth].u.slider.value = ToFixed(20.0);
        records[ParamWaveHeight].u.slider.value = ToFixed(100.0);
        records[ParamPhase].u.angle.value = 0;
    }

    int32_t Render()
    {
        result = CallResult{};
        return output.depth() == 16 ? ondula::Render16(&context, &result, list, &output.buffer())
                                    : ondula::Render8(&context, &result, list, &output.buffer());
    }

    minihost::Host host;
    CallContext context{};
    CallResult result{};
    ParamRecord records[ParamCount]{};
    ParamRecord *list[ParamCount]{};
    minihost::Image input;
    minihost::Image output;
};

}  // namespace bench
