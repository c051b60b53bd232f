// The one image a still renders: kept apart from the frame sources of a
// range, which decode through ffmpeg, so that a front end without processes
// (the preview page) takes it alone.
#include <new>

#include "minihost/image/png_io.h"
#include "minihost/image/test_chart.h"
#include "minihost/jobs/frame_source.h"

namespace minihost {

bool LoadInput(const std::string &path, int depth, Image *image, Failure *failure)
{
    try {
        if (path.empty()) {
            *image = TestChart(kChartWidth, kChartHeight, depth == 16 ? 16 : 8);
            return true;
        }
        PngInfo info;
        if (!ReadPngInfo(path, &info, failure))
            return false;
        if (info.width > kMaxInputSide || info.height > kMaxInputSide)
            return SetFailure(failure, FailureKind::TooLarge,
                              TooLargeMessage(path, info.width, info.height));
        return ReadPng(path, image, failure, depth);
    } catch (const std::bad_alloc &) {
        *failure = {FailureKind::Input, "not enough memory to read " + path};
        return false;
    }
}

}  // namespace minihost
