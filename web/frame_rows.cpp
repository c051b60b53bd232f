/*
 * Renders a band of a frame's rows by itself. RenderRows first asks the renderer where the whole
 * frame lies, checks the rows against the image, turns them into a window in layer pixels and
 * renders just that window into storage of its size. The frame call must come first, since without
 * keep_size its rectangle decides which rows exist.
 */
#include "web/frame_rows.h"

#include <string>

namespace minihost::web {

kit::PixelLayout EffectLayout(int depth)
{
    return {depth == 16 ? kit::Sample::U16 : kit::Sample::U8, kit::ChannelOrder::Argb,
            kit::Alpha::Premultiplied};
}

bool RenderRows(kit::HostRenderer &renderer, const kit::HostFrame &frame, int depth, bool keep_size,
                int32_t top, int32_t bottom, Image *rows, FrameResult *geometry, Failure *failure)
{
    PixelRect whole{};
    if (!renderer.Frame(frame, depth, &whole, geometry, failure))
        return false;
    // The image's rectangle in layer pixels at the render's scale.
    const PixelRect image =
        keep_size ? PixelRect{0, 0, frame.layer_width, frame.layer_height} : whole;
    if (top < 0 || bottom <= top || bottom > image.bottom - image.top) {
        *failure = {FailureKind::Usage, "rows " + std::to_string(top) + " to " +
                                            std::to_string(bottom) + " lie outside the frame"};
        return false;
    }
    // Rows count from the image's top, which need not be 0: with the top at -20, rows 0 to 10
    // become the window from -20 to -10.
    kit::HostFrame band = frame;
    band.window = PixelRect{image.left, image.top + top, image.right, image.top + bottom};
    // The band's storage from the last one where it has the size: every
    // pixel is rendered over.
    const int32_t width = image.right - image.left, height = bottom - top;
    if (rows->empty() || rows->width() != width || rows->height() != height ||
        rows->depth() != depth)
        *rows = Image(width, height, depth);
    const kit::HostTarget target{rows->buffer().data, rows->buffer().row_bytes, band.window,
                                 EffectLayout(depth)};
    return renderer.Render(band, target, geometry, failure);
}

}  // namespace minihost::web
