#include "web/frame_rows.h"

#include <string>

namespace minihost::web {

bool RenderRows(Session &session, const WindowRequest &request, bool keep_size, int32_t top,
                int32_t bottom, Image *rows, FrameResult *geometry, Failure *failure)
{
    const ImageBuffer &layer = *request.layer;
    const int depth = (layer.flags & ImageFlagDeep) ? 16 : 8;
    const auto target = [&](const FrameResult &g, PixelRect *window, Failure *why) -> ImageBuffer * {
        // The image's rectangle in layer pixels at the render's scale.
        const PixelRect image = keep_size ? PixelRect{0, 0, layer.width, layer.height}
                                          : PixelRect{-g.origin_x, -g.origin_y,
                                                      g.frame_width - g.origin_x,
                                                      g.frame_height - g.origin_y};
        if (top < 0 || bottom <= top || bottom > image.bottom - image.top) {
            *why = {FailureKind::Usage, "rows " + std::to_string(top) + " to " +
                                            std::to_string(bottom) + " lie outside the frame"};
            return nullptr;
        }
        *window = PixelRect{image.left, image.top + top, image.right, image.top + bottom};
        *rows = Image(image.right - image.left, bottom - top, depth);
        return &rows->buffer();
    };
    return session.RenderWindow(request, target, geometry, failure);
}

}  // namespace minihost::web
