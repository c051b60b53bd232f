/*
 * Turns pixels between a host's layouts (8-bit, 16-bit or float channels, in several orders, alpha
 * straight or premultiplied, rows down or up) and the effect's premultiplied ones of 8 or 16 bits,
 * and renders a window of a frame straight into the host's memory. Import fills a whole layer,
 * with zeros where the host's image does not reach. The effect then writes its pixels where the
 * output's own rows lie, and export turns them there without a second image. HostRenderer keeps
 * the imported layer from one render to the next, so one renderer serves one render at a time. The
 * rest maps rectangles and points between y-up and y-down coordinates and works out how much input
 * a window needs.
 */
#include "minihost/kit/host_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "minihost/image/straight_alpha.h"
#include "minihost/kit/pixel_rows.h"

namespace minihost::kit {

namespace {

// k counts red, green, blue, alpha from 0; the result is that channel's index among the four
// values a host pixel holds in memory.
constexpr int Place(ChannelOrder order, int k)
{
    return ChannelPlace(order, k);
}

// Float to the effect's depth and back: 0 to 1 onto 0 to 65535 at 16
// bits, and onto 0 to 255 at 8 (a float image that holds just the levels
// of an 8-bit file), rounded to nearest.
template <bool Deep>
inline uint32_t FromFloat(float v)
{
    constexpr double max = Deep ? 65535.0 : 255.0;
    if (!(v > 0.0f))
        return 0;  // also not a number
    // Clipped before the cast, infinity included: converting a double too large for the integer
    // type is undefined.
    if (v >= 1.0f)
        return static_cast<uint32_t>(max);
    // The product is positive here, so adding a half and cutting off rounds to nearest: 0.5 at 8
    // bits is 127.5, plus 0.5 is 128.
    return static_cast<uint32_t>(static_cast<double>(v) * max + 0.5);
}

// Divides by the maximum that FromFloat multiplies by, so a level survives the trip out and back:
// 128 at 8 bits becomes about 0.50196, and that times 255 rounds to 128 again.
template <bool Deep>
inline float ToFloat(uint32_t v)
{
    return static_cast<float>(v / (Deep ? 65535.0 : 255.0));
}

// A host channel as an integer to calculate with. Integer samples keep their own depth here; a
// float takes the effect's.
template <typename C, bool Deep>
inline uint32_t Wide(C v)
{
    if constexpr (std::is_same_v<C, float>)
        return FromFloat<Deep>(v);
    else
        return v;
}

// The way back for export. An integer channel takes v as it stands, with no scaling, so v means
// the same there only when the effect's depth is the channel's own.
template <typename C, bool Deep>
inline C Narrow(uint32_t v)
{
    if constexpr (std::is_same_v<C, float>)
        return ToFloat<Deep>(v);
    else
        return static_cast<C>(v);
}

// A row of host pixels (channels C, in order O) as the effect's at 16 bits
// (Deep) or 8: premultiplied at the host's own depth where its alpha is
// straight, as PNG files of that depth are, then brought to the effect's
// (8 -> 16 exactly, times 257; 16 -> 8 rounded to nearest). Float counts
// at the effect's depth: 8 bits where the effect renders it at 8.
template <typename C, ChannelOrder O, bool Straight, bool Deep>
void ImportRow(const uint8_t *in, int32_t count, uint8_t *out)
{
    // Which depth the channel values have once Wide has read them, and so which of the two
    // multiplications fits them.
    constexpr bool host8 = std::is_same_v<C, uint8_t> || (std::is_same_v<C, float> && !Deep);
    using P = std::conditional_t<Deep, Pixel16, Pixel8>;
    using Channel = decltype(P{}.alpha);
    const auto premultiply = [](uint32_t c, uint32_t a) -> uint32_t {
        if constexpr (!Straight)
            return c;
        else if constexpr (host8)
            return Premultiply8(c, a);
        else
            return Premultiply16(c, a);
    };
    // Runs after the multiplication, while colour and alpha still share a depth. Going up, 255 *
    // 257 = 65535. Going down, 32896 + 128 = 33024, and 33024 / 257 cuts to 128; the largest,
    // 65535, gives 255, so the cast loses nothing.
    const auto depth = [](uint32_t c) -> Channel {
        if constexpr (host8 == !Deep)
            return static_cast<Channel>(c);
        else if constexpr (Deep)
            return static_cast<Channel>(c * 257u);
        else
            return static_cast<Channel>((c + 128u) / 257u);
    };
    for (int32_t i = 0; i < count; ++i, in += 4 * sizeof(C), out += sizeof(P)) {
        // Copied through a local array because a host's row need not be aligned for C, and reading
        // it through a cast pointer would break the aliasing rules.
        C raw[4];
        std::memcpy(raw, in, sizeof raw);
        // Read before the colours, since each of them is multiplied by it when the host's alpha is
        // straight. Alpha itself only changes depth.
        const uint32_t a = Wide<C, Deep>(raw[Place(O, 3)]);
        // The effect's pixel lists alpha first, then red, green and blue, whatever the order of
        // the host's.
        const P p{depth(a), depth(premultiply(Wide<C, Deep>(raw[Place(O, 0)]), a)),
                  depth(premultiply(Wide<C, Deep>(raw[Place(O, 1)]), a)),
                  depth(premultiply(Wide<C, Deep>(raw[Place(O, 2)]), a))};
        std::memcpy(out, &p, sizeof p);
    }
}

// A row of the effect's pixels (16 bits when Deep, else 8) turned into the
// host's layout where it lies, at the effect's depth. A host pixel is at
// least as large as the effect's, so the row is turned from its end: each
// pixel is read before a later one is written over it.
template <typename C, ChannelOrder O, bool Straight, bool Deep>
void ExportRow(uint8_t *row, int32_t count)
{
    using P = std::conditional_t<Deep, Pixel16, Pixel8>;
    // Alpha is divided out on integers at the effect's depth, before Narrow makes a float of the
    // result.
    const auto unpremultiply = [](uint32_t c, uint32_t a) -> uint32_t {
        if constexpr (!Straight)
            return c;
        else if constexpr (Deep)
            return Unpremultiply16(c, a);
        else
            return Unpremultiply8(c, a);
    };
    for (int32_t x = count; x-- > 0;) {
        // The pixel is copied out whole before its place is written: at x = 0, or at any x when
        // both sizes are equal, the two are the same bytes. With 8-byte pixels growing to 16,
        // pixel 1 is read from bytes 8 to 15 and written to 16 to 31, over pixels 2 and 3, which
        // are done by then.
        P p;
        std::memcpy(&p, row + static_cast<std::size_t>(x) * sizeof(P), sizeof p);
        C raw[4];
        raw[Place(O, 0)] = Narrow<C, Deep>(unpremultiply(p.red, p.alpha));
        raw[Place(O, 1)] = Narrow<C, Deep>(unpremultiply(p.green, p.alpha));
        raw[Place(O, 2)] = Narrow<C, Deep>(unpremultiply(p.blue, p.alpha));
        raw[Place(O, 3)] = Narrow<C, Deep>(p.alpha);
        std::memcpy(row + static_cast<std::size_t>(x) * sizeof raw, raw, sizeof raw);
    }
}

using ImportFunction = void (*)(const uint8_t *, int32_t, uint8_t *);
using ExportFunction = void (*)(uint8_t *, int32_t);

// The row functions of a layout, chosen once for a whole image.
template <typename C, bool Straight, bool Deep>
std::pair<ImportFunction, ExportFunction> RowsOf(ChannelOrder order)
{
    // The order becomes a template argument here, so the loops over pixels have no layout left to
    // test.
    switch (order) {
    case ChannelOrder::Bgra:
        return {ImportRow<C, ChannelOrder::Bgra, Straight, Deep>,
                ExportRow<C, ChannelOrder::Bgra, Straight, Deep>};
    case ChannelOrder::Argb:
        return {ImportRow<C, ChannelOrder::Argb, Straight, Deep>,
                ExportRow<C, ChannelOrder::Argb, Straight, Deep>};
    case ChannelOrder::Rgba:
        break;
    }
    // Rgba ends here, and so would a value outside the enumeration, which leaves no path without a
    // return.
    return {ImportRow<C, ChannelOrder::Rgba, Straight, Deep>,
            ExportRow<C, ChannelOrder::Rgba, Straight, Deep>};
}

template <typename C, bool Deep>
std::pair<ImportFunction, ExportFunction> RowsOf(const PixelLayout &layout)
{
    return layout.alpha == Alpha::Straight ? RowsOf<C, true, Deep>(layout.order)
                                           : RowsOf<C, false, Deep>(layout.order);
}

// A layout is settled one property at a time: the sample here, then alpha, then the order.
template <bool Deep>
std::pair<ImportFunction, ExportFunction> RowsOf(const PixelLayout &layout)
{
    switch (layout.sample) {
    case Sample::U16:
        return RowsOf<uint16_t, Deep>(layout);
    case Sample::F32:
        return RowsOf<float, Deep>(layout);
    case Sample::U8:
        break;
    }
    return RowsOf<uint8_t, Deep>(layout);
}

// The import and export functions for a layout, as a pair. Any depth other than 16 counts as 8.
std::pair<ImportFunction, ExportFunction> RowsOf(const PixelLayout &layout, int depth)
{
    if (depth == 8 && layout.sample == Sample::U8) {
        const VectorRows8 rows = ChosenRowsOf(layout.order, layout.alpha);
        // Only import_row is tested, so a set of vector rows that has it must have export_row too.
        // Without one, the templates below do the same layout.
        if (rows.import_row != nullptr)
            return {rows.import_row, rows.export_row};
    }
    return depth == 16 ? RowsOf<true>(layout) : RowsOf<false>(layout);
}

// Row y counted from the row that pixels points at. row_bytes may be negative, for rows that run
// up in memory; the product is taken in 64 bits, so tall images with wide rows do not overflow it.
uint8_t *RowAt(void *pixels, int64_t row_bytes, int64_t y)
{
    return static_cast<uint8_t *>(pixels) + static_cast<std::ptrdiff_t>(y * row_bytes);
}

const uint8_t *RowAt(const void *pixels, int64_t row_bytes, int64_t y)
{
    return static_cast<const uint8_t *>(pixels) + static_cast<std::ptrdiff_t>(y * row_bytes);
}

// Compares addresses as integers, because the order of pointers into separate objects is
// unspecified. The ranges are half open, so neighbours do not overlap: 50 bytes at 100 end at 150,
// where another may begin.
bool Overlap(const void *a, std::size_t a_size, const void *b, std::size_t b_size)
{
    const auto begin_a = reinterpret_cast<uintptr_t>(a), begin_b = reinterpret_cast<uintptr_t>(b);
    return begin_a < begin_b + b_size && begin_b < begin_a + a_size;
}

// The request keeps the pointer to layer, not a copy, so the layer's description must outlive it.
WindowRequest RequestOf(const HostFrame &frame, const ImageBuffer *layer)
{
    WindowRequest request;
    request.layer = layer;
    request.full_width = frame.full_width;
    request.full_height = frame.full_height;
    request.scale = frame.scale;
    request.time = frame.time.time;
    request.time_scale = frame.time.time_scale;
    request.pixel_aspect = frame.pixel_aspect;
    request.values = frame.values;
    return request;
}

// An empty inner rectangle is refused even inside outer. Render relies on this: its window has at
// least one row and one column.
bool Within(const PixelRect &inner, const PixelRect &outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom && inner.left < inner.right && inner.top < inner.bottom;
}

}  // namespace

std::size_t PixelBytes(const PixelLayout &layout)
{
    switch (layout.sample) {
    case Sample::U8:
        return 4;
    case Sample::U16:
        return 8;
    case Sample::F32:
        return 16;
    }
    // Reached only by a value outside the enumeration.
    return 0;
}

// Decided by the layout alone, so float counts as 16 here; the overload for an image looks at the
// pixels and may find 8 enough.
int RenderDepth(const PixelLayout &layout)
{
    return layout.sample == Sample::U8 ? 8 : 16;
}

// Float pixels are searched, alpha included, for a value that is not a level of 8 bits, and the
// first one found settles it as 16. 128/255 times 255 lies within the tolerance of 128 and passes;
// 0.5 gives 127.5 and does not. Values outside 0 to 1 and not-a-numbers also mean 16. An image
// that passes has been read to its end, and one without pixels gives 8.
int RenderDepth(const HostImage &image)
{
    if (image.layout.sample != Sample::F32)
        return RenderDepth(image.layout);
    const int64_t width = int64_t{image.bounds.right} - image.bounds.left;
    for (int64_t y = 0; y < int64_t{image.bounds.bottom} - image.bounds.top; ++y) {
        const uint8_t *row = RowAt(image.pixels, image.row_bytes, y);
        for (int64_t i = 0; i < width * 4; ++i) {
            float v;
            std::memcpy(&v, row + i * 4, sizeof v);
            // The level's float as a reader divides it out, within a few of
            // its last bits: no other float lies that close.
            if (!(v >= 0.0f && v <= 1.0f))
                return 16;
            const double level = static_cast<double>(v) * 255.0;
            if (std::fabs(level - std::round(level)) > 1e-4)
                return 16;
        }
    }
    return 8;
}

// Moves the origin to the layer's top left and turns y over, so rect's y2 becomes the top. In a
// layer whose x1 is 2 and y2 is 50, x 10 to 30 and y 5 to 20 become left 8, top 30, right 28,
// bottom 45.
PixelRect FromYUp(const YUpRect &rect, const YUpRect &layer)
{
    return PixelRect{rect.x1 - layer.x1, layer.y2 - rect.y2, rect.x2 - layer.x1,
                     layer.y2 - rect.y1};
}

// The inverse of FromYUp with the same layer: left 8, top 30, right 28, bottom 45 give back x 10
// to 30 and y 5 to 20.
YUpRect ToYUp(const PixelRect &rect, const YUpRect &layer)
{
    return YUpRect{rect.left + layer.x1, layer.y2 - rect.bottom, rect.right + layer.x1,
                   layer.y2 - rect.top};
}

// Describes the host's memory without copying it, so data must outlive the result. For 4 rows of
// 64 bytes, pixels becomes data + 192 with a stride of -64, and row 3 lies at data itself. bounds
// must hold at least one row.
HostImage FromYUp(const void *data, int64_t row_bytes, const YUpRect &bounds, const YUpRect &layer,
                  const PixelLayout &layout)
{
    HostImage image;
    // The top row is the last in the host's order.
    image.pixels = RowAt(data, row_bytes, int64_t{bounds.y2} - bounds.y1 - 1);
    image.row_bytes = -row_bytes;
    image.bounds = FromYUp(bounds, layer);
    image.layout = layout;
    return image;
}

HostTarget FromYUp(void *data, int64_t row_bytes, const YUpRect &bounds, const YUpRect &layer,
                   const PixelLayout &layout)
{
    const HostImage image =
        FromYUp(static_cast<const void *>(data), row_bytes, bounds, layer, layout);
    // Casting const away is sound here: the pointer came in as data, which is not const.
    return HostTarget{const_cast<void *>(image.pixels), image.row_bytes, image.bounds, layout};
}

// Undoes the pixel aspect in x and turns y over. With x1 = 0, y2 = 100 and a pixel aspect of 2,
// the point (50, 30) lands at (25, 70). pixel_aspect must not be zero.
void CanonicalToLayer(double x, double y, const CanonicalLayer &layer, double *layer_x,
                      double *layer_y)
{
    *layer_x = (x - layer.x1) / layer.pixel_aspect;
    *layer_y = layer.y2 - y;
}

// The inverse of CanonicalToLayer: (25, 70) in that example goes back to (50, 30).
void LayerToCanonical(double layer_x, double layer_y, const CanonicalLayer &layer, double *x,
                      double *y)
{
    *x = layer_x * layer.pixel_aspect + layer.x1;
    *y = layer.y2 - layer_y;
}

// Makes *layer the whole width by height layer at the given depth, in the effect's layout. The
// image may cover part of it, stick out over its edges or miss it; what it does not cover becomes
// transparent black.
void ImportLayer(const HostImage &image, int32_t width, int32_t height, int depth, Image *layer,
                 Host *threads)
{
    // An image of the right size and depth is written into again. Its old pixels need no clearing,
    // since each row below is written over its full width.
    if (layer->empty() || layer->width() != width || layer->height() != height ||
        layer->depth() != depth) {
        *layer = Image(width, height, depth);
    }
    const PixelRect whole{0, 0, width, height};
    // The part of the layer the image covers. Bounds from -10 to 50 in a layer 40 wide give 0 to
    // 40, and reading then starts 10 pixels into the host's row.
    const PixelRect part{std::max(image.bounds.left, 0), std::max(image.bounds.top, 0),
                         std::min(image.bounds.right, width),
                         std::min(image.bounds.bottom, height)};
    const std::size_t pixel = depth == 16 ? sizeof(Pixel16) : sizeof(Pixel8);
    const std::size_t host_pixel = PixelBytes(image.layout);
    const ImportFunction import_row = RowsOf(image.layout, depth).first;
    // When the image misses the layer, part is inside out and its edges may lie outside the row,
    // so the fills and the row function must not be given them.
    const bool any = part.left < part.right && part.top < part.bottom;
    const ImageBuffer &to = layer->buffer();
    ForRowBands(threads, height, static_cast<std::size_t>(width) * pixel,
                [&](int32_t first, int32_t last) {
                    // A row writes only its own bytes of the layer, so bands can be done in any
                    // order or at the same time.
                    for (int32_t y = first; y < last; ++y) {
                        uint8_t *out = RowAt(to.data, to.row_bytes, y);
                        if (!any || y < part.top || y >= part.bottom) {
                            std::memset(out, 0, static_cast<std::size_t>(width) * pixel);
                            continue;
                        }
                        // Clears the columns to the left and right of the part; the row function
                        // writes those between.
                        std::memset(out, 0, static_cast<std::size_t>(part.left) * pixel);
                        std::memset(out + static_cast<std::size_t>(part.right) * pixel, 0,
                                    static_cast<std::size_t>(whole.right - part.right) * pixel);
                        // y and part.left are in the layer's coordinates; taking off the bounds'
                        // corner gives the place in the host's image. The step along the row is
                        // forward even when row_bytes is negative.
                        const uint8_t *in =
                            RowAt(image.pixels, image.row_bytes, y - image.bounds.top) +
                            static_cast<std::size_t>(part.left - image.bounds.left) * host_pixel;
                        import_row(in, part.right - part.left,
                                   out + static_cast<std::size_t>(part.left) * pixel);
                    }
                });
}

// Turns a rendered window, width by height pixels of the effect at the given depth, into the
// host's layout in the same memory. With rows_up, pixels is the lowest address and row_bytes is
// still positive. Each row must have room for width host pixels.
void ExportInPlace(void *pixels, int64_t row_bytes, int32_t width, int32_t height, bool rows_up,
                   int depth, const PixelLayout &layout, Host *threads)
{
    const ExportFunction export_row = RowsOf(layout, depth).second;
    const std::size_t in = depth == 16 ? sizeof(Pixel16) : sizeof(Pixel8);
    const std::size_t moved = static_cast<std::size_t>(width) * PixelBytes(layout);
    if (!rows_up) {
        ForRowBands(threads, height, moved, [&](int32_t first, int32_t last) {
            for (int32_t y = first; y < last; ++y)
                export_row(RowAt(pixels, row_bytes, y), width);
        });
        return;
    }
    // Rendered rows down into memory whose rows run up: row y holds the
    // window's row height - 1 - y. Each pair is swapped as it is turned,
    // a piece at a time through a buffer on the stack.
    const std::size_t size = static_cast<std::size_t>(width) * in;
    // Half the rows, rounded up, since each turn handles two. With a height of 5, y runs over 0, 1
    // and 2, and row 2 is its own partner. No two values of y share a row, so bands do not touch
    // each other's.
    ForRowBands(threads, (height + 1) / 2, 2 * moved, [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            uint8_t *top = RowAt(pixels, row_bytes, y);
            uint8_t *bottom = RowAt(pixels, row_bytes, height - 1 - y);
            if (top == bottom) {
                export_row(top, width);
                continue;
            }
            uint8_t held[1024];
            // Only the effect's bytes are swapped, as neither row is turned yet. 200 pixels of 8
            // bytes are 1600, moved as 1024 and then 576.
            for (std::size_t at = 0; at < size; at += sizeof held) {
                const std::size_t piece = std::min(sizeof held, size - at);
                std::memcpy(held, top + at, piece);
                std::memcpy(top + at, bottom + at, piece);
                std::memcpy(bottom + at, held, piece);
            }
            // Turned after the whole swap: a row may grow as it is turned, and the swap counts on
            // the effect's pixel size.
            export_row(top, width);
            export_row(bottom, width);
        }
    });
}

// Writes the image with its first row at target.pixels. The target's bounds are not looked at, so
// it must hold the image's full width and height.
void ExportImage(const Image &image, const HostTarget &target)
{
    const int depth = RenderDepth(target.layout);
    // Kept at this level because source may point at it until the end of the function.
    Image converted;
    const Image *source = &image;
    if (image.depth() != depth) {
        converted = ConvertDepth(image, depth);
        source = &converted;
    }
    // Each row of the effect's pixels where the target's row lies, turned
    // there: a host pixel at the render's depth is at least as large.
    const int32_t width = source->width();
    const std::size_t row =
        static_cast<std::size_t>(width) * (depth == 16 ? sizeof(Pixel16) : sizeof(Pixel8));
    // Rows are placed one by one through the target's own stride, so a target whose rows run up
    // gets them in the right place at once, and the export below has nothing to swap.
    for (int32_t y = 0; y < source->height(); ++y) {
        uint8_t *out = RowAt(target.pixels, target.row_bytes, y);
        std::memcpy(out, RowAt(source->buffer().data, source->buffer().row_bytes, y), row);
    }
    ExportInPlace(target.pixels, target.row_bytes, width, source->height(), false, depth,
                  target.layout);
}

// Checks the images, finds or makes the input layer, has the session render into the output's own
// memory, then turns the result into the host's layout. False with *failure: Usage for images that
// do not fit the frame, Input when the layer cannot be made, or what the session reports.
bool HostRenderer::Render(const HostFrame &frame, const HostTarget &output, FrameResult *geometry,
                          Failure *failure)
{
    const HostImage *input = frame.input;
    // A depth of 0 in the frame leaves the choice to the output's layout.
    const int depth = frame.depth != 0 ? frame.depth : RenderDepth(output.layout);
    const PixelRect &window = frame.window;
    const int64_t window_width = int64_t{window.right} - window.left;
    const int64_t out_stride = std::llabs(output.row_bytes);
    // The null tests come first, as the later ones read through input. The output's stride must
    // also fit 32 bits, because the effect's image description holds it so.
    if (input == nullptr || input->pixels == nullptr || output.pixels == nullptr ||
        frame.layer_width < 1 || frame.layer_height < 1 || !Within(window, output.bounds) ||
        std::llabs(input->row_bytes) < (int64_t{input->bounds.right} - input->bounds.left) *
                                           static_cast<int64_t>(PixelBytes(input->layout)) ||
        out_stride < (int64_t{output.bounds.right} - output.bounds.left) *
                         static_cast<int64_t>(PixelBytes(output.layout)) ||
        out_stride > std::numeric_limits<int32_t>::max()) {
        *failure = {FailureKind::Usage, "the host's images do not hold the frame's window"};
        return false;
    }

    // The window's memory in the output, from its lowest address: the effect
    // renders rows downward.
    const int32_t window_height = window.bottom - window.top;
    const bool rows_up = output.row_bytes < 0;
    uint8_t *window_top =
        RowAt(output.pixels, output.row_bytes, window.top - output.bounds.top) +
        static_cast<std::size_t>(window.left - output.bounds.left) * PixelBytes(output.layout);
    // With rows running up, the window's last row has the lowest address: a stride of -400 and 3
    // rows put it 800 bytes before window_top. The effect's first row goes there, and the export
    // swaps the rows afterwards.
    uint8_t *window_low =
        rows_up ? RowAt(window_top, output.row_bytes, window_height - 1) : window_top;
    // The last row counts only its pixels, not its full stride: 3 rows of 50 four-byte pixels at a
    // stride of 400 make 2 * 400 + 200 = 1000 bytes.
    const std::size_t window_size =
        static_cast<std::size_t>(window_height - 1) * static_cast<std::size_t>(out_stride) +
        static_cast<std::size_t>(window_width) * PixelBytes(output.layout);

    // The host's input is the layer as it stands when it is laid out as the
    // effect's and apart from the output; otherwise it is converted.
    const PixelLayout native{depth == 16 ? Sample::U16 : Sample::U8, ChannelOrder::Argb,
                             Alpha::Premultiplied};
    // Only the window's bytes are compared with the input's, so an input elsewhere in the same
    // block of memory can still be used directly.
    const bool as_is =
        input->layout.sample == native.sample && input->layout.order == native.order &&
        input->layout.alpha == native.alpha && input->row_bytes > 0 &&
        input->row_bytes <= std::numeric_limits<int32_t>::max() && input->bounds.left == 0 &&
        input->bounds.top == 0 && input->bounds.right == frame.layer_width &&
        input->bounds.bottom == frame.layer_height &&
        !Overlap(input->pixels,
                 static_cast<std::size_t>(input->row_bytes) *
                     static_cast<std::size_t>(frame.layer_height),
                 window_low, window_size);
    ImageBuffer layer{};
    try {
        if (as_is) {
            layer.flags = depth == 16 ? ImageFlagDeep : 0;
            layer.width = frame.layer_width;
            layer.height = frame.layer_height;
            layer.row_bytes = static_cast<int32_t>(input->row_bytes);
            // The layer now points into the host's own pixels, which must stay valid until the
            // render is over.
            layer.data = const_cast<void *>(input->pixels);
            layer.extent_hint = PixelRect{0, 0, layer.width, layer.height};
        } else {
            // The whole layer is copied before the effect writes anything, which is what lets a
            // host give the same memory as input and output. layer_ is kept, so the next frame of
            // the same size and depth reuses it.
            ImportLayer(*input, frame.layer_width, frame.layer_height, depth, &layer_,
                        &session_->host());
            layer = layer_.buffer();
        }
    } catch (const std::exception &) {
        *failure = {FailureKind::Input, "not enough memory for the input layer"};
        return false;
    }

    const WindowRequest request = RequestOf(frame, &layer);
    ImageBuffer target{};
    target.flags = layer.flags;
    target.width = static_cast<int32_t>(window_width);
    target.height = window_height;
    target.row_bytes = static_cast<int32_t>(out_stride);
    target.data = window_low;
    target.extent_hint = PixelRect{0, 0, target.width, target.height};
    // Hands the session the output's window whatever geometry it worked out. The lambda and the
    // target it returns live on this stack frame, so they are good only during the RenderWindow
    // call.
    const auto target_of = [&](const FrameResult &, PixelRect *rendered, Failure *) {
        *rendered = window;
        return &target;
    };
    if (!session_->RenderWindow(request, target_of, geometry, failure))
        return false;
    // An output in the effect's own layout, rows down, holds its pixels
    // already.
    if (rows_up || output.layout.sample != native.sample || output.layout.order != native.order ||
        output.layout.alpha != native.alpha)
        ExportInPlace(window_low, out_stride, target.width, target.height, rows_up, depth,
                      output.layout, &session_->host());
    return true;
}

// Where the effect's whole frame lies in the layer's coordinates, without rendering it. An origin
// of (10, 5) and a frame of 120 by 90 give left -10, top -5, right 110, bottom 85. *rect is
// written only on success.
bool HostRenderer::Frame(const HostFrame &frame, int depth, PixelRect *rect, FrameResult *geometry,
                         Failure *failure)
{
    // Frame setup reads the layer's size, not its pixels.
    ImageBuffer layer{};
    layer.flags = depth == 16 ? ImageFlagDeep : 0;
    layer.width = frame.layer_width;
    layer.height = frame.layer_height;
    layer.extent_hint = PixelRect{0, 0, layer.width, layer.height};
    const WindowRequest request = RequestOf(frame, &layer);
    if (!session_->FrameGeometry(request, geometry, failure))
        return false;
    *rect = PixelRect{-geometry->origin_x, -geometry->origin_y,
                      geometry->frame_width - geometry->origin_x,
                      geometry->frame_height - geometry->origin_y};
    return true;
}

// The part of the layer needed to render window, from the reach that the table's number parameters
// declare. The widest single reach counts, not their sum. With a reach of 1 per unit, a value of
// 20 and a scale of 1/2, the margin is 2 * 20 / 2 + 2 = 22 pixels, so a window from 100 to 200
// asks for 78 to 222, cut to the layer.
PixelRect RegionOfInterest(const PixelRect &window, const ParamTable &table,
                           const std::vector<std::optional<ParamValue>> &values, Ratio scale,
                           int32_t layer_width, int32_t layer_height)
{
    const PixelRect layer{0, 0, layer_width, layer_height};
    double reach = 0;
    // Kept apart from reach, which may be 0 because the values are: then the margin is 2 pixels,
    // whereas a table that declares no reach needs the whole layer.
    bool known = false;
    for (const ParamInfo &info : table.params()) {
        if (info.presentation.reach <= 0 || info.kind != ParamKind::Number)
            continue;
        known = true;
        // A negative number becomes a huge index here and so falls to the default below, as does a
        // value that was not given.
        const std::size_t number = static_cast<std::size_t>(info.number);
        const double value =
            number < values.size() && values[number] ? NumberUnits(*values[number]) : info.dflt;
        reach = std::max(reach, info.presentation.reach * std::fabs(value));
    }
    if (!known || scale.den == 0)
        return layer;
    // Twice the reach at the render's scale, one more pixel for the
    // sampler's neighbour and one for the truncations on the way.
    const double margin =
        std::ceil(2 * reach * static_cast<double>(scale.num) / static_cast<double>(scale.den)) + 2;
    // Written so that not a number fails it too. What passes fits the 32-bit cast below.
    if (!(margin < 1e9))
        return layer;
    // Adds in 64 bits and clamps, so a window near the ends of the 32-bit range cannot wrap
    // around.
    const auto grow = [&](int32_t edge, int32_t by) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{edge} + by,
                                                        std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    };
    const auto m = static_cast<int32_t>(margin);
    PixelRect roi{std::max(grow(window.left, -m), layer.left),
                  std::max(grow(window.top, -m), layer.top),
                  std::min(grow(window.right, m), layer.right),
                  std::min(grow(window.bottom, m), layer.bottom)};
    // A window further outside the layer than the margin needs none of it; the crossed edges are
    // replaced by a plain empty rectangle.
    if (roi.left >= roi.right || roi.top >= roi.bottom)
        return PixelRect{0, 0, 0, 0};
    return roi;
}

}  // namespace minihost::kit
