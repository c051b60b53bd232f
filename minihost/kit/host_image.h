// A host's images in and out of the effect: the host's pixel layouts
// (channel order, 8 or 16 bits or float, straight or premultiplied alpha,
// rows running down or up in memory, an image that covers only part of the
// layer) to the effect's (alpha, red, green, blue, premultiplied, rows
// down), and one frame rendered from the host's input into the host's
// output image.
//
// Coordinates are layer pixels at the render's scale: (0, 0) is the
// layer's top-left pixel, x runs right, y down. A host whose y axis points
// up (OpenFX) turns its rectangles with FromYUp and ToYUp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/host_interface.h"
#include "minihost/image/image.h"
#include "minihost/kit/host_time.h"
#include "minihost/kit/param_table.h"
#include "minihost/platform/failure.h"
#include "minihost/session/session.h"

namespace minihost::kit {

enum class Sample { U8, U16, F32 };            // one channel, in this machine's byte order
enum class ChannelOrder { Rgba, Bgra, Argb };  // in memory, first to last
enum class Alpha { Straight, Premultiplied };

struct PixelLayout {
    Sample sample = Sample::U8;
    ChannelOrder order = ChannelOrder::Rgba;
    Alpha alpha = Alpha::Straight;
};

std::size_t PixelBytes(const PixelLayout &layout);
// The depth the effect renders a layout at: 8 for 8-bit channels, 16 for
// 16-bit and for float ones (converted to 16 bits and back: 0 to 1 is 0 to
// 65535, rounded to nearest, clamped; not a number is 0).
int RenderDepth(const PixelLayout &layout);

// A host's image: the pixels of `bounds`, the one at (bounds.left,
// bounds.top) at `pixels`, each row `row_bytes` from the one above it
// (negative where the host keeps its rows bottom-up in memory).
struct HostImage {
    const void *pixels = nullptr;
    int64_t row_bytes = 0;
    PixelRect bounds{};
    PixelLayout layout;
};
// The same, writable: an output image.
struct HostTarget {
    void *pixels = nullptr;
    int64_t row_bytes = 0;
    PixelRect bounds{};
    PixelLayout layout;
};

// A rectangle of a host whose y axis points up: x1 <= x < x2, y1 <= y < y2,
// the row y1 at the bottom.
struct YUpRect {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
// A rectangle in layer pixels from the host's, `layer` being where the
// layer lies in the host's coordinates; and back.
PixelRect FromYUp(const YUpRect &rect, const YUpRect &layer);
YUpRect ToYUp(const PixelRect &rect, const YUpRect &layer);
// The depth the effect renders an image at: as its layout says, but 8 for
// float channels that hold nothing but the 256 levels of 8 bits (an 8-bit
// file a host reads into floats): those render as the file itself does,
// and float channels at 8 bits are 0 to 1 onto 0 to 255 both ways. Reads
// every pixel of a float image.
int RenderDepth(const HostImage &image);

// A y-up host's image (its rows from y1 up, `data` at the pixel (x1, y1),
// `row_bytes` from a row to the one above it) as the kit takes it.
HostImage FromYUp(const void *data, int64_t row_bytes, const YUpRect &bounds, const YUpRect &layer,
                  const PixelLayout &layout);
HostTarget FromYUp(void *data, int64_t row_bytes, const YUpRect &bounds, const YUpRect &layer,
                   const PixelLayout &layout);

// A point in a host's canonical coordinates (OpenFX's: full-resolution
// pixels with x scaled by the pixel aspect, y up) in layer pixels at full
// resolution, and back. `layer` is the layer's rectangle in canonical
// coordinates (its left edge x1, its top edge y2).
struct CanonicalLayer {
    double x1 = 0, y2 = 0;
    double pixel_aspect = 1;
};
void CanonicalToLayer(double x, double y, const CanonicalLayer &layer, double *layer_x,
                      double *layer_y);
void LayerToCanonical(double layer_x, double layer_y, const CanonicalLayer &layer, double *x,
                      double *y);

// The host's pixels of `image` that lie in the layer, as the effect takes
// them, into `layer` (width x height pixels at `depth`); the layer's other
// pixels are transparent. Reuses the layer's storage when it has that size.
// With `threads`, that host's threads share the rows.
void ImportLayer(const HostImage &image, int32_t width, int32_t height, int depth, Image *layer,
                 Host *threads = nullptr);

// The window the effect rendered into `target`'s memory (effect pixels at
// `row_bytes`, rows downward from `pixels`, `rows_up`: upward), turned into
// the target's layout in place. With `threads`, that host's threads share
// the rows.
void ExportInPlace(void *pixels, int64_t row_bytes, int32_t width, int32_t height, bool rows_up,
                   int depth, const PixelLayout &layout, Host *threads = nullptr);

// The effect's pixels of `image` (8 or 16 bits) into `target`, which holds
// as many: at the target's depth (16 bits to 8 rounded to nearest, 8 to 16
// exactly), then in its layout, as ExportInPlace turns them. What a front
// end shows of a frame it keeps in the effect's layout (the page's canvas:
// straight RGBA at 8 bits).
void ExportImage(const Image &image, const HostTarget &target);

// One frame: the layer from the host's input, rendered into `window` of the
// host's output.
struct HostFrame {
    const HostImage *input = nullptr;  // the layer, or the part of it the host has
    int32_t layer_width = 0;           // the layer at the render's scale
    int32_t layer_height = 0;
    int32_t full_width = 0;  // at full resolution
    int32_t full_height = 0;
    Ratio scale{1, 1};  // the render's scale
    EffectTime time;
    Ratio pixel_aspect{1, 1};
    std::vector<std::optional<ParamValue>> values;  // by parameter number
    PixelRect window{};                             // to render: within the output's bounds
    int depth = 0;  // 8 or 16; 0: RenderDepth of the output's layout
};

// Renders frames from a host's images with one session, keeping the
// converted layer from one frame to the next.
class HostRenderer {
public:
    explicit HostRenderer(Session *session) : session_(session) {}

    // Renders the window of the frame into `output`: the frame's pixels
    // there, the window's part outside the frame transparent. The effect
    // renders straight into the output's memory and the pixels are turned
    // into its layout there: no frame of the kit's own. The input is
    // converted into a layer of the effect's layout, or used as it is where
    // it is one already (premultiplied alpha, red, green, blue at the
    // depth, the whole layer, rows down, apart from the output). On failure
    // the window's pixels are undefined.
    bool Render(const HostFrame &frame, const HostTarget &output, FrameResult *geometry,
                Failure *failure);
    // The frame the effect renders for `frame` (its input and window are
    // not read; `depth` 8 or 16): in layer pixels at the render's scale, the
    // region a host gives the effect's output (OpenFX's region of
    // definition).
    bool Frame(const HostFrame &frame, int depth, PixelRect *rect, FrameResult *geometry,
               Failure *failure);

private:
    Session *session_;
    Image layer_;
};

// What the effect reads of the layer to render `window`: the window grown by
// the farthest the wave moves a sample (the parameters' reach, twice over:
// a pixel near the centre moves up to twice the amplitude) and the
// sampler's neighbour, within the layer. In layer pixels at `scale`.
PixelRect RegionOfInterest(const PixelRect &window, const ParamTable &table,
                           const std::vector<std::optional<ParamValue>> &values, Ratio scale,
                           int32_t layer_width, int32_t layer_height);

}  // namespace minihost::kit
