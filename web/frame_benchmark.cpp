/*
 * Times repeated renders of one fixed frame on a session the caller has opened. The request and
 * the kit's frame are filled from the same chart and values, and the row range picks between them:
 * bottom > top renders that band through RenderRows, anything else the whole frame through the
 * session. One render runs before the clock starts, and a failed render gives -1.
 */
#include "web/frame_benchmark.h"

#include <chrono>

#include "minihost/image/test_chart.h"
#include "web/frame_rows.h"

namespace minihost::web {

double BenchmarkFrameMs(Session &session, int32_t width, int32_t height, int32_t frames,
                        int32_t top, int32_t bottom)
{
    // The chart must outlive the renders, since request and layer point into it.
    const Image chart = TestChart(width, height, 8);
    FrameRequest request;
    request.input = &chart;
    request.values.resize(session.Parameters().size() + 1);
    const auto set = [&](int number, Fixed value) {
        ParamValue v;
        v.value = value;
        request.values[static_cast<std::size_t>(number)] = v;
    };
    // By declaration order: Radius, Center, Conversion, Speed, Width, Height.
    set(1, 100 << 16);
    ParamValue conversion;
    conversion.choice = 2;
    request.values[3] = conversion;
    set(5, 20 << 16);
    set(6, 100 << 16);
    // A band alone: the chart is the layer as it is (8 bits, full size),
    // through the kit as the page renders its bands.
    const kit::HostImage layer{chart.buffer().data, chart.buffer().row_bytes,
                               PixelRect{0, 0, width, height}, EffectLayout(8)};
    kit::HostFrame frame_of;
    frame_of.input = &layer;
    frame_of.layer_width = frame_of.full_width = width;
    frame_of.layer_height = frame_of.full_height = height;
    frame_of.values = request.values;
    kit::HostRenderer renderer(&session);
    FrameResult frame, geometry;
    Failure failure;
    const auto render = [&] {
        return bottom > top ? RenderRows(renderer, frame_of, 8, false, top, bottom, &frame.image,
                                         &geometry, &failure)
                            : session.RenderFrame(request, &frame, &failure);
    };
    if (!render())
        return -1;
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < frames; ++i)
        if (!render())
            return -1;
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    // frames must be at least 1, as it is the divisor; the exported benchmark calls refuse less
    // before coming here.
    return elapsed.count() / frames;
}

}  // namespace minihost::web
