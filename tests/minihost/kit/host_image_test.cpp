// The host's images in and out of the effect, and frames rendered from
// them: every layout gives the pixels of the session's own frame.
#include "minihost/kit/host_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/effect_main.h"
#include "minihost/image/straight_alpha.h"
#include "minihost/image/test_chart.h"
#include "minihost/kit/param_table.h"

namespace minihost::kit {
namespace {

// Opens a session on the effect's own entry point. A message the effect shows counts as a failure
// of the running test. A session that does not open is reported here but still returned as null,
// so callers assert on the pointer before they use it.
std::unique_ptr<Session> Open()
{
    SessionOptions options;
    options.entry = EffectMain;
    options.show_message = [](const std::string &text) { ADD_FAILURE() << "shown: " << text; };
    Failure failure;
    auto session = Session::Open(options, &failure);
    EXPECT_NE(session, nullptr) << failure.message;
    return session;
}

// Every 8-bit colour at every alpha, straight, as RGBA bytes.
std::vector<uint8_t> AllStraight8()
{
    // One row for each alpha and one column for each value of c, so the bytes also serve as a 256
    // by 256 image with rows of 1024 bytes.
    std::vector<uint8_t> bytes(256 * 256 * 4);
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t c = 0; c < 256; ++c) {
            // Each colour channel takes all 256 values once in a row, since 255 - c and c ^ 0x5A
            // only reorder them. With a = 128 and c = 10 the pixel starts at byte 131112 and holds
            // 10, 245, 80, 128.
            uint8_t *p = &bytes[(a * 256 + c) * 4];
            p[0] = uint8_t(c);
            p[1] = uint8_t(255 - c);
            p[2] = uint8_t(c ^ 0x5A);
            p[3] = uint8_t(a);
        }
    return bytes;
}

// 8-bit straight RGBA in and out as PNG files are converted: both ways,
// every value.
TEST(HostImage, StraightEightBitsConvertAsPngFilesDo)
{
    const std::vector<uint8_t> straight = AllStraight8();
    // The image holds straight RGBA bytes only between the copy and the call after it, which turns
    // them into the effect's premultiplied pixels in place. The copy in one piece needs the
    // image's rows to follow each other without a gap.
    Image reference(256, 256, 8);
    std::memcpy(reference.buffer().data, straight.data(), straight.size());
    PremultiplyStraightRgba(&reference);

    const HostImage in{straight.data(), 256 * 4, {0, 0, 256, 256}, {}};
    Image layer;
    // The same straight bytes now go in by the host's path. The empty layout stands for 8-bit
    // straight RGBA here, and the import must give the very bytes of the reference.
    ImportLayer(in, 256, 256, 8, &layer);
    ASSERT_EQ(layer.bytes(), reference.bytes());

    // The expected bytes are taken from the premultiplied reference and not from the input,
    // because premultiplying at 8 bits loses colour: at alpha 0 all 256 colours of the row become
    // the same pixel.
    std::vector<uint8_t> expected(straight.size());
    UnpremultiplyToStraightRgba(reference, expected.data());
    // Export converts within the buffer it is given, so the buffer starts as a copy of the layer
    // in the effect's layout. Both layouts take 4 bytes a pixel here, so the size stays as it is.
    std::vector<uint8_t> out(layer.bytes());
    ExportInPlace(out.data(), 256 * 4, 256, 256, false, 8, PixelLayout{});
    EXPECT_EQ(out, expected);
}

// A frame kept in the effect's layout shown as a canvas takes it (the
// page's): at 8 bits the bytes an 8-bit PNG file of it holds; at 16 bits
// those of the frame at 8 bits; in a row longer than the image, nothing
// past its pixels written.
TEST(HostImage, ExportedImagesAreWhatTheirFilesHold)
{
    const std::vector<uint8_t> straight = AllStraight8();
    Image eight(256, 256, 8);
    std::memcpy(eight.buffer().data, straight.data(), straight.size());
    PremultiplyStraightRgba(&eight);
    // The sides are odd and unequal, so a width taken for a height, or a row length taken from the
    // wrong image, would show.
    const Image deep = TestChart(97, 61, 16);
    // The cast gives both list elements the type const Image *. Without it the list would mix
    // Image * and const Image *, and the loop would not compile.
    for (const Image *image : {static_cast<const Image *>(&eight), &deep}) {
        SCOPED_TRACE(testing::Message() << image->depth() << " bits");
        std::vector<uint8_t> expected(std::size_t(image->width()) * std::size_t(image->height()) *
                                      4);
        // A 16-bit frame is first brought to 8 bits and then unpremultiplied. The order matters,
        // as each step rounds: unpremultiplying at 16 bits first could end on other levels.
        UnpremultiplyToStraightRgba(image->depth() == 8 ? *image : ConvertDepth(*image, 8),
                                    expected.data());
        // Twelve spare bytes follow the pixels of each row, so the 97-pixel image has rows of 400
        // bytes of which 388 are pixels.
        const int64_t row = int64_t{image->width()} * 4 + 12;
        // The fill value marks bytes that were not written; the spare bytes must still hold it
        // after the export.
        std::vector<uint8_t> canvas(std::size_t(row) * std::size_t(image->height()), 0xEE);
        ExportImage(*image, HostTarget{canvas.data(),
                                       row,
                                       {0, 0, image->width(), image->height()},
                                       {Sample::U8, ChannelOrder::Rgba, Alpha::Straight}});
        for (int32_t y = 0; y < image->height(); ++y) {
            const uint8_t *got = canvas.data() + std::size_t(y) * std::size_t(row);
            ASSERT_EQ(std::memcmp(got, &expected[std::size_t(y) * std::size_t(image->width()) * 4],
                                  std::size_t(image->width()) * 4),
                      0)
                << "row " << y;
            // The spare bytes are checked after the last row as well, since the canvas has room
            // for them there too.
            for (int k = 0; k < 12; ++k)
                ASSERT_EQ(got[image->width() * 4 + k], 0xEE) << "row " << y;
        }
    }
}

// Premultiplied layouts come back as they went in, whatever the channel
// order and size; float through 16 bits.
TEST(HostImage, PremultipliedLayoutsGoAndComeBackUnchanged)
{
    // Each layout is premultiplied, so no division by alpha takes part in the round trip and the
    // bytes can be compared exactly.
    const struct {
        const char *name;
        PixelLayout layout;
    } cases[] = {
        {"BGRA 8", {Sample::U8, ChannelOrder::Bgra, Alpha::Premultiplied}},
        {"RGBA 16", {Sample::U16, ChannelOrder::Rgba, Alpha::Premultiplied}},
        {"ARGB 16", {Sample::U16, ChannelOrder::Argb, Alpha::Premultiplied}},
        {"RGBA float", {Sample::F32, ChannelOrder::Rgba, Alpha::Premultiplied}},
    };
    const int32_t width = 29, height = 7;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t pixel = PixelBytes(c.layout);
        std::vector<uint8_t> host(std::size_t(width) * height * pixel);
        // Values are made at 16 bits and then stored in the sample type of the case. At the last
        // pixel, i = 202, alpha is 59594, red 26462, green 19864 and blue 1414, so nothing passes
        // 65535 and no colour passes alpha.
        for (int32_t i = 0; i < width * height; ++i) {
            // alpha at least every colour: a premultiplied pixel
            const uint32_t a = 40000u + uint32_t(i) * 97u, r = uint32_t(i) * 131u % a, g = a / 3,
                           b = uint32_t(i) * 7u;
            const uint32_t rgba[4] = {r, g, b, a};
            // For each place in memory, the index into rgba of the channel that goes there. The
            // rows follow the numeric order of ChannelOrder as Rgba, Bgra, Argb, so a change of
            // that enum must be made here too; the last row reads A, R, G, B.
            const int order[3][4] = {{0, 1, 2, 3}, {2, 1, 0, 3}, {3, 0, 1, 2}};
            const int *from = order[static_cast<int>(c.layout.order)];
            uint8_t *p = &host[std::size_t(i) * pixel];
            for (int k = 0; k < 4; ++k) {
                const uint32_t v = rgba[from[k]];
                if (c.layout.sample == Sample::U8) {
                    // The high byte keeps the pixel premultiplied: a shift cannot make a colour
                    // larger than an alpha it did not exceed before. An alpha of 40000 becomes
                    // 156.
                    p[k] = uint8_t(v >> 8);
                } else if (c.layout.sample == Sample::U16) {
                    const uint16_t w = uint16_t(v);
                    std::memcpy(p + 2 * k, &w, 2);
                } else {
                    // The division is done in double and rounded to float once. The test compares
                    // bytes, so the export has to arrive at the same float, not just a close one.
                    const float f = static_cast<float>(uint16_t(v) / 65535.0);
                    std::memcpy(p + 4 * k, &f, 4);
                }
            }
        }
        const HostImage in{
            host.data(), int64_t(width) * int64_t(pixel), {0, 0, width, height}, c.layout};
        Image layer;
        const int depth = RenderDepth(c.layout);
        ImportLayer(in, width, height, depth, &layer);
        std::vector<uint8_t> out(host.size());
        // Size of a pixel in the effect's layout, four channels of two bytes or of one. It differs
        // from the host's pixel size only for float, where the host needs 16 bytes and the effect
        // 8.
        const std::size_t effect_pixel = depth == 16 ? 8 : 4;
        // Each row of the layer is put at the start of the host's row, as the export in place
        // expects it. For float that fills 232 of the 464 bytes, and the export has to widen the
        // row within its own memory.
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(&out[std::size_t(y) * std::size_t(width) * pixel],
                        layer.bytes().data() + std::size_t(y) * std::size_t(width) * effect_pixel,
                        std::size_t(width) * effect_pixel);
        ExportInPlace(out.data(), int64_t(width) * int64_t(pixel), width, height, false, depth,
                      c.layout);
        EXPECT_EQ(out, host);
    }
}

// The host's layout of the session's own frame: straight RGBA through the
// PNG files' conversion, the others channel by channel.
std::vector<uint8_t> InLayout(const Image &frame, const PixelLayout &layout)
{
    // The result has no spare bytes between rows; callers add row padding and row direction
    // themselves. The frame must already have the depth that suits the layout, as samples are
    // stored without scaling between 8 and 16 bits.
    const int32_t w = frame.width(), h = frame.height();
    const std::size_t pixel = PixelBytes(layout);
    std::vector<uint8_t> out(std::size_t(w) * std::size_t(h) * pixel);
    // Only this layout is unpremultiplied. All others fall through to a plain reordering of the
    // channels, so they are right for premultiplied layouts only.
    if (layout.sample == Sample::U8 && layout.alpha == Alpha::Straight &&
        layout.order == ChannelOrder::Rgba) {
        UnpremultiplyToStraightRgba(frame, out.data());
        return out;
    }
    // These indices count from A, R, G, B, the order of the argb array below, and not from R, G,
    // B, A as in the round trip test above. The rows again follow the numeric order of
    // ChannelOrder.
    const int order[3][4] = {{1, 2, 3, 0}, {3, 2, 1, 0}, {0, 1, 2, 3}};  // from A, R, G, B
    const int *from = order[static_cast<int>(layout.order)];
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t argb[4];
            if (frame.depth() == 16) {
                const Pixel16 p = frame.row16(y)[x];
                argb[0] = p.alpha, argb[1] = p.red, argb[2] = p.green, argb[3] = p.blue;
            } else {
                const Pixel8 p = frame.row8(y)[x];
                argb[0] = p.alpha, argb[1] = p.red, argb[2] = p.green, argb[3] = p.blue;
            }
            uint8_t *q = &out[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * pixel];
            for (int k = 0; k < 4; ++k) {
                const uint32_t v = argb[from[k]];
                if (layout.sample == Sample::U8) {
                    q[k] = uint8_t(v);
                } else if (layout.sample == Sample::U16) {
                    const uint16_t s = uint16_t(v);
                    std::memcpy(q + 2 * k, &s, 2);
                } else {
                    // Float samples take 65535 as full scale, so the frame has to be a 16-bit one.
                    const float f = static_cast<float>(v / 65535.0);
                    std::memcpy(q + 4 * k, &f, 4);
                }
            }
        }
    return out;
}

// Frames from host images in every layout, rows down and up in memory,
// images that start off the layer's corner and cover only part of it, and
// a window of the frame: the session's own frame at that place, turned
// into the host's layout.
TEST(HostImage, FramesFromHostImagesAreTheSessionsOwn)
{
    auto session = Open();
    ASSERT_NE(session, nullptr);
    const ParamTable table(*session);
    const int32_t width = 83, height = 47;
    struct Case {
        const char *name;
        PixelLayout layout;
        // Rows lie bottom first in memory, for the input and the output alike. The flag also picks
        // the choice given to parameter 3, so that both choices are rendered across the cases.
        bool rows_up;
        bool whole_frame;  // the window: the whole frame, or a part across its edge
        Ratio pixel_aspect;
        int32_t downsample;
    };
    const Case cases[] = {
        {"RGBA 8 straight, the layer", {}, false, false, {1, 1}, 1},
        {"BGRA 8 premultiplied, rows up",
         {Sample::U8, ChannelOrder::Bgra, Alpha::Premultiplied},
         true,
         true,
         {1, 1},
         1},
        {"RGBA 16 premultiplied, rows up",
         {Sample::U16, ChannelOrder::Rgba, Alpha::Premultiplied},
         true,
         false,
         {9, 10},
         1},
        {"ARGB 16 premultiplied, as the effect's",
         {Sample::U16, ChannelOrder::Argb, Alpha::Premultiplied},
         false,
         true,
         {1, 1},
         1},
        {"RGBA float premultiplied, rows up",
         {Sample::F32, ChannelOrder::Rgba, Alpha::Premultiplied},
         true,
         true,
         {1, 1},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int depth = RenderDepth(c.layout);
        const bool straight = c.layout.alpha == Alpha::Straight;
        // The session gets the chart at full size together with the downsample factor, while the
        // host hands over a layer that is already reduced. The two ways must meet in the same
        // frame.
        const Image chart = TestChart(width, height, depth);
        const Image layer = c.downsample > 1 ? Downscale(chart, c.downsample) : chart;
        // The host's input: the layer in its layout, two pixels more on
        // every side, placed at (-2, -2).
        const Image padded = Crop(layer, PixelRect{-2, -2, layer.width() + 2, layer.height() + 2});
        // The bytes in the host's layout, top row first and without padding; they are placed into
        // the host's memory further down.
        const std::vector<uint8_t> input = InLayout(padded, c.layout);
        // What the session renders from: the layer, or for straight alpha
        // the host's pixels premultiplied as a PNG file's are.
        Image source = chart;
        // Going to straight 8 bits and back can change a pixel, so the session's source must take
        // the same loss as the host's input. The copy fits because the straight case has a
        // downsample of 1, which makes the layer and the chart the same size.
        if (straight) {
            const std::vector<uint8_t> own = InLayout(layer, c.layout);
            std::memcpy(source.buffer().data, own.data(), own.size());
            PremultiplyStraightRgba(&source);
        }
        // Parameters without a value here stay unset. Index 1 is the radius, 2 a point, 3 the
        // conversion and 6 the height, as the region of interest test below fills them. The same
        // values go to the session and to the host's renderer.
        std::vector<std::optional<ParamValue>> values = table.NoValues();
        values[1] = NumberValue(45);
        values[2] = PointValue(30, 20);
        values[3] = ChoiceValue(c.rows_up ? 1 : 2);
        values[6] = NumberValue(140);

        FrameRequest request;
        request.input = &source;
        request.values = values;
        // The host's frame below is given the same 5/24 s; with another time the two frames could
        // not be compared.
        request.time = 5;
        request.time_scale = 24;
        request.pixel_aspect = c.pixel_aspect;
        request.downsample = c.downsample;
        FrameResult whole;
        Failure failure;
        ASSERT_TRUE(session->RenderFrame(request, &whole, &failure)) << failure.message;
        // The frame's edges in the layer's coordinates, where the layer's corner is (0, 0). With
        // an origin of (10, 6) and a frame of 103 by 59 this gives {-10, -6, 93, 53}.
        const PixelRect frame{-whole.origin_x, -whole.origin_y, whole.frame_width - whole.origin_x,
                              whole.frame_height - whole.origin_y};
        // The partial window reaches 3 pixels past the frame's left edge and 2 below its bottom.
        // For a frame of {-10, -6, 93, 53} it is {-13, 4, 30, 55}, so pixels outside the frame are
        // asked for too.
        const PixelRect window =
            c.whole_frame ? frame
                          : PixelRect{frame.left - 3, 4, std::min(frame.left + 40, frame.right),
                                      frame.bottom + 2};

        // The host's output: the window and a pixel more around it.
        const std::size_t pixel = PixelBytes(c.layout);
        // The 12 extra bytes make the row length differ from width times pixel size, so the import
        // has to step by row_bytes.
        const int64_t in_row = int64_t(padded.width()) * int64_t(pixel) + 12;
        std::vector<uint8_t> in_memory(std::size_t(in_row) * std::size_t(padded.height()));
        for (int32_t y = 0; y < padded.height(); ++y) {
            // With rows up, the image's top row goes to the last row in memory and its bottom row
            // to the first.
            const int32_t at = c.rows_up ? padded.height() - 1 - y : y;
            std::memcpy(&in_memory[std::size_t(at) * std::size_t(in_row)],
                        &input[std::size_t(y) * std::size_t(padded.width()) * pixel],
                        std::size_t(padded.width()) * pixel);
        }
        HostImage in;
        in.layout = c.layout;
        in.bounds = PixelRect{-2, -2, layer.width() + 2, layer.height() + 2};
        // A negative row length goes with a pointer to the top row, which lies last in memory. Row
        // y is then at pixels + y * row_bytes in both directions. The sign and the pointer must
        // change together, or rows would be read outside the buffer.
        in.row_bytes = c.rows_up ? -in_row : in_row;
        in.pixels = c.rows_up ? &in_memory[std::size_t(padded.height() - 1) * std::size_t(in_row)]
                              : in_memory.data();

        // The host's memory is one pixel larger than the window on each side. That margin shows
        // whether the renderer keeps to the window or fills the whole of the bounds.
        const PixelRect bounds{window.left - 1, window.top - 1, window.right + 1,
                               window.bottom + 1};
        const int32_t out_width = bounds.right - bounds.left,
                      out_height = bounds.bottom - bounds.top;
        const int64_t out_row = int64_t(out_width) * int64_t(pixel) + 4;
        std::vector<uint8_t> out_memory(std::size_t(out_row) * std::size_t(out_height), 0xA5);
        HostTarget out;
        out.layout = c.layout;
        out.bounds = bounds;
        out.row_bytes = c.rows_up ? -out_row : out_row;
        out.pixels = c.rows_up ? &out_memory[std::size_t(out_height - 1) * std::size_t(out_row)]
                               : out_memory.data();

        HostFrame host_frame;
        host_frame.input = &in;
        host_frame.layer_width = layer.width();
        host_frame.layer_height = layer.height();
        // The full size is that of the layer before downsampling, and layer_width and layer_height
        // are those of the reduced one. The scale of 1/downsample ties them together.
        host_frame.full_width = width;
        host_frame.full_height = height;
        host_frame.scale = Ratio{1, static_cast<uint32_t>(c.downsample)};
        host_frame.time = EffectTime{5, 24};
        host_frame.pixel_aspect = c.pixel_aspect;
        host_frame.values = values;
        host_frame.window = window;
        HostRenderer renderer(session.get());
        FrameResult geometry;
        ASSERT_TRUE(renderer.Render(host_frame, out, &geometry, &failure)) << failure.message;
        // The geometry describes the whole frame even when the window is a part of it, so it is
        // compared with the session's full render.
        EXPECT_EQ(geometry.origin_x, whole.origin_x);
        EXPECT_EQ(geometry.frame_height, whole.frame_height);
        PixelRect defined;
        // Asking for the frame's rectangle alone must agree with what the render reported, since a
        // host uses it to choose its window.
        ASSERT_TRUE(renderer.Frame(host_frame, depth, &defined, &geometry, &failure));
        EXPECT_EQ(defined.left, frame.left);
        EXPECT_EQ(defined.bottom, frame.bottom);

        // The window is moved from the layer's coordinates into those of the frame's image, whose
        // corner is (0, 0). The partial window therefore starts at -3, and the crop supplies the
        // pixels past the frame's edge.
        const std::vector<uint8_t> expected = InLayout(
            Crop(whole.image, PixelRect{window.left - frame.left, window.top - frame.top,
                                        window.right - frame.left, window.bottom - frame.top}),
            c.layout);
        const int32_t window_width = window.right - window.left;
        for (int32_t y = 0; y < out_height; ++y) {
            const uint8_t *row =
                &out_memory[std::size_t(c.rows_up ? out_height - 1 - y : y) * std::size_t(out_row)];
            // The bounds start one row above the window, so this is y - 1: -1 for the first row
            // and the window's height for the last, which are the two margin rows.
            const int32_t wy = y + bounds.top - window.top;
            if (wy < 0 || wy >= window.bottom - window.top) {
                // Outside the window the host's pixels are left alone.
                EXPECT_EQ(row[0], 0xA5) << "row " << y;
                continue;
            }
            // The first byte belongs to the margin pixel left of the window. The comparison after
            // it skips that whole pixel.
            EXPECT_EQ(row[0], 0xA5) << "row " << y;
            ASSERT_EQ(std::memcmp(row + pixel,
                                  &expected[std::size_t(wy) * std::size_t(window_width) * pixel],
                                  std::size_t(window_width) * pixel),
                      0)
                << "row " << y;
        }
    }
}

// A float straight pixel: to 16 bits rounded to nearest, then
// premultiplied as a 16-bit PNG file's.
TEST(HostImage, FloatStraightGoesThroughSixteenBits)
{
    // Half of 65535 is 32767.5, which rounds to 32768 for alpha and for green before
    // premultiplying. Red at full scale becomes alpha itself, and the negative blue is held at 0.
    const float pixel[4] = {1.0f, 0.5f, -0.25f, 0.5f};
    const HostImage in{
        pixel, sizeof pixel, {0, 0, 1, 1}, {Sample::F32, ChannelOrder::Rgba, Alpha::Straight}};
    Image layer;
    ImportLayer(in, 1, 1, 16, &layer);
    const Pixel16 p = layer.row16(0)[0];
    EXPECT_EQ(p.alpha, 32768);
    EXPECT_EQ(p.red, 32768);
    EXPECT_EQ(p.green, Premultiply16(32768, 32768));
    EXPECT_EQ(p.blue, 0);
}

// Floats that hold only the levels of 8 bits (an 8-bit file a host read
// into floats) render at 8 bits, as the file itself: the frame is the 8-bit
// frame, level for level, back in floats. Any other float renders at 16.
TEST(HostImage, FloatsOfEightBitLevelsRenderAsTheEightBitFile)
{
    auto session = Open();
    ASSERT_NE(session, nullptr);
    const ParamTable table(*session);
    const int32_t width = 61, height = 37;
    const std::vector<uint8_t> bytes = InLayout(TestChart(width, height, 8), PixelLayout{});
    std::vector<uint8_t> straight(bytes);
    // The index i steps over the alpha bytes. Every seventh pixel gets alpha 0 and the others
    // their pixel number modulo 256, while the colour bytes stay, so there are transparent pixels
    // that still carry a colour.
    for (std::size_t i = 3; i < straight.size(); i += 4)
        straight[i] = uint8_t(i % 7 == 0 ? 0 : (i / 4) % 256);  // every alpha, colour under 0
    std::vector<float> floats(straight.size());
    for (std::size_t i = 0; i < straight.size(); ++i)
        floats[i] = straight[i] / 255.0f;
    const PixelLayout float_layout{Sample::F32, ChannelOrder::Rgba, Alpha::Straight};
    const PixelRect whole{0, 0, width, height};
    const HostImage in8{straight.data(), width * 4, whole, {}};
    const HostImage in_float{floats.data(), width * 16, whole, float_layout};
    EXPECT_EQ(RenderDepth(in8), 8);
    EXPECT_EQ(RenderDepth(in_float), 8);
    // One value out of 9028 is enough to call for 16 bits: halfway between levels 0 and 1, above
    // full scale, or just below zero. It sits in the middle of the data, so looking at the first
    // pixels alone would miss it.
    for (const float odd : {0.5f / 255.0f, 1.25f, -0.0f - 1e-3f}) {
        std::vector<float> other(floats);
        other[other.size() / 2] = odd;
        const HostImage in_other{other.data(), width * 16, whole, float_layout};
        EXPECT_EQ(RenderDepth(in_other), 16) << odd;
    }

    HostFrame frame;
    frame.layer_width = width;
    frame.layer_height = height;
    frame.full_width = width;
    frame.full_height = height;
    frame.time = EffectTime{7, 24};
    frame.values = table.NoValues();
    frame.values[1] = NumberValue(60);
    frame.values[2] = PointValue(12, 30);
    frame.values[6] = NumberValue(180);
    HostRenderer renderer(session.get());
    Failure failure;
    FrameResult geometry;
    PixelRect rect;
    // The rectangle is asked for before an input is set, so it has to come from the sizes, the
    // time and the values. It then serves as the window and sizes both output buffers.
    ASSERT_TRUE(renderer.Frame(frame, 8, &rect, &geometry, &failure)) << failure.message;
    frame.window = rect;
    const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;

    std::vector<uint8_t> out8(std::size_t(w) * std::size_t(h) * 4);
    frame.input = &in8;
    ASSERT_TRUE(
        renderer.Render(frame, HostTarget{out8.data(), w * 4, rect, {}}, &geometry, &failure))
        << failure.message;
    std::vector<float> out_float(out8.size());
    frame.input = &in_float;
    // The depth is taken from the image's values, because the layout cannot tell: the same float
    // layout gave 16 above as soon as one value was off the 8-bit levels.
    frame.depth = RenderDepth(in_float);
    ASSERT_TRUE(renderer.Render(frame, HostTarget{out_float.data(), w * 16, rect, float_layout},
                                &geometry, &failure))
        << failure.message;
    // Exact equality holds only if each float is the 8-bit level divided by 255 in single
    // precision, the same way the input floats were made. A frame rendered at 16 bits could land
    // between levels.
    for (std::size_t i = 0; i < out8.size(); ++i)
        ASSERT_EQ(out_float[i], out8[i] / 255.0f) << "channel " << i;
}

// What a window needs of the layer: with the host's input cut to the
// region of interest, the window's pixels are those of the whole layer.
TEST(HostImage, TheRegionOfInterestHoldsWhatTheWindowReads)
{
    auto session = Open();
    ASSERT_NE(session, nullptr);
    const ParamTable table(*session);
    const int32_t width = 400, height = 300;
    // The effect's own 16-bit layout, so the memory of an Image can be handed over as it is, for
    // input and output.
    const PixelLayout native{Sample::U16, ChannelOrder::Argb, Alpha::Premultiplied};
    const struct {
        const char *name;
        double radius, height;
        int32_t conversion, downsample;
        Ratio pixel_aspect;
    } cases[] = {
        {"symmetric", 40, 100, 2, 1, {1, 1}},
        {"asymmetric", 40, 100, 1, 1, {1, 1}},
        {"wide radius, pixel aspect", 140, 60, 2, 1, {2, 1}},
        {"proxy", 50, 120, 2, 2, {1, 1}},
        {"symmetric, high", 100, 400, 2, 1, {10, 11}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Image chart = TestChart(width, height, 16);
        const Image layer = c.downsample > 1 ? Downscale(chart, c.downsample) : chart;
        std::vector<std::optional<ParamValue>> values = table.NoValues();
        values[1] = NumberValue(c.radius);
        // The point is the middle of the full-size layer. It stays the same for the reduced case,
        // where the scale passed along relates it to the smaller layer.
        values[2] = PointValue(200, 150);
        values[3] = ChoiceValue(c.conversion);
        values[6] = NumberValue(c.height);
        const Ratio scale{1, static_cast<uint32_t>(c.downsample)};
        // The windows are in the coordinates of the layer as rendered, so the reduced one for the
        // proxy case. One lies in the layer's corner and one crosses its left edge, where the
        // region has to be cut to the layer.
        for (const PixelRect &window :
             {PixelRect{95, 70, 105, 80}, PixelRect{80, 60, 90, 64}, PixelRect{60, 40, 70, 50},
              PixelRect{0, 0, 8, 8}, PixelRect{-20, 40, 10, 44}}) {
            SCOPED_TRACE(testing::Message() << window.left << "," << window.top);
            const PixelRect roi =
                RegionOfInterest(window, table, values, scale, layer.width(), layer.height());
            // An empty region would leave no pixels to crop, so the test stops here.
            ASSERT_LT(roi.left, roi.right);
            // Only the region's pixels, in a buffer of their own.
            const Image part = Crop(layer, roi);
            const HostImage whole_in{layer.buffer().data,
                                     layer.buffer().row_bytes,
                                     {0, 0, layer.width(), layer.height()},
                                     native};
            // The bounds keep the part at its place in the layer. The frame below still gets the
            // whole layer's size, so only the pixels at hand differ between the two renders.
            const HostImage part_in{part.buffer().data, part.buffer().row_bytes, roi, native};
            std::vector<uint8_t> rendered[2];
            for (int k = 0; k < 2; ++k) {
                Image out(window.right - window.left, window.bottom - window.top, 16);
                const HostTarget target{out.buffer().data, out.buffer().row_bytes, window, native};
                HostFrame frame;
                frame.input = k == 0 ? &whole_in : &part_in;
                frame.layer_width = layer.width();
                frame.layer_height = layer.height();
                frame.full_width = width;
                frame.full_height = height;
                frame.scale = scale;
                frame.time = EffectTime{1, 3};
                frame.pixel_aspect = c.pixel_aspect;
                frame.values = values;
                frame.window = window;
                // A new renderer for each pass, so nothing it holds from the whole layer can help
                // the render from the part.
                HostRenderer renderer(session.get());
                FrameResult geometry;
                Failure failure;
                ASSERT_TRUE(renderer.Render(frame, target, &geometry, &failure)) << failure.message;
                rendered[k] = out.bytes();
            }
            // A region too small by even one pixel that matters would show here as a difference in
            // the window's bytes.
            EXPECT_EQ(rendered[0], rendered[1]);
        }
    }
    // Where no parameter says how far the wave reaches, the whole layer.
    const PixelRect all = RegionOfInterest({3, 3, 4, 4}, ParamTable(), {}, {1, 1}, 50, 40);
    // A window of a single pixel must still get the region out to the layer's edges, since the
    // table has no parameters to narrow it.
    EXPECT_EQ(all.right, 50);
    EXPECT_EQ(all.top, 0);
}

}  // namespace
}  // namespace minihost::kit
