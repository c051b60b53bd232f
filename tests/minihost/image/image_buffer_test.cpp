/*
 * Tests the Image container and its conversions, then the host's copy_image service that works on
 * the same buffers. Numbered makes images whose pixels tell their own position. Crop and
 * ConvertDepth are first checked against values worked out by hand, and the copy tests then use
 * them to build the expected result. A failure in those two can therefore show up as failures of
 * the copy as well.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "minihost/image/image.h"
#include "minihost/services/host.h"
#include "minihost/services/pixel_services.h"

namespace {

using minihost::Host;
using minihost::Image;

// Alpha and red hold 1 + x + 10 * y, so a pixel names its place as long as the width is at most 10
// and the value fits 8 bits. Starting at 1 keeps every such pixel apart from transparent zero. At
// 16 bits these two are the 8-bit value times 257, which narrows back exactly; blue is not scaled
// that way.
Image Numbered(int32_t w, int32_t h, int depth)
{
    Image image(w, h, depth);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const auto v = uint8_t(1 + x + 10 * y);
            if (depth == 16)
                image.row16(y)[x] = Pixel16{uint16_t(v * 257), uint16_t(v * 257), 0, uint16_t(v)};
            else
                image.row8(y)[x] = Pixel8{v, v, 0, 1};
        }
    return image;
}

TEST(ImageBuffer, RecordDescribesItsOwnPackedStorage)
{
    for (int depth : {8, 16}) {
        Image image(5, 3, depth);
        const ImageBuffer &b = image.buffer();
        EXPECT_EQ(b.flags & ImageFlagDeep, depth == 16 ? ImageFlagDeep : 0);
        // Rows are packed with no padding: 5 pixels take 20 bytes at 8 bits a channel and 40 at
        // 16.
        EXPECT_EQ(b.row_bytes, 5 * (depth == 16 ? 8 : 4));
        EXPECT_EQ(b.data, image.bytes().data());
        EXPECT_EQ(image.bytes().size(), std::size_t(b.row_bytes) * 3);
        EXPECT_EQ(b.extent_hint.right, 5);
        EXPECT_EQ(b.extent_hint.bottom, 3);
        for (uint8_t byte : image.bytes())
            ASSERT_EQ(byte, 0);  // transparent

        // A hint unlike the full-size default shows that a copy takes over the record's fields
        // while its data pointer moves to its own storage. A pointer copied as it stands would
        // refer to the other image's bytes.
        image.buffer().extent_hint = PixelRect{1, 1, 2, 2};
        Image copy = image;
        EXPECT_EQ(copy.buffer().data, copy.bytes().data());
        EXPECT_NE(copy.buffer().data, image.buffer().data);
        EXPECT_EQ(copy.buffer().extent_hint.left, 1);
        Image moved = std::move(copy);
        EXPECT_EQ(moved.buffer().data, moved.bytes().data());
        EXPECT_TRUE(copy.empty());
        EXPECT_EQ(copy.buffer().data, nullptr);
        // An image that was moved from must still accept a new value, again with a pointer into
        // its own storage.
        copy = moved;
        EXPECT_EQ(copy.buffer().data, copy.bytes().data());
    }
    // An image that cannot be made fails as an allocation does.
    EXPECT_THROW(Image(2, 2, 12), std::bad_array_new_length);
    EXPECT_THROW(Image(-1, 2, 8), std::bad_array_new_length);
    // One row would need 0x7FFFFFFF * 8 bytes, about 17 GB and more than a signed 32-bit count can
    // hold. std::bad_array_new_length derives from std::bad_alloc, so a handler for that catches
    // it too.
    EXPECT_THROW(Image(0x7FFFFFFF, 2, 16), std::bad_array_new_length);
}

TEST(ImageBuffer, ConvertDepthWidensExactlyAndNarrowsToNearest)
{
    Image eight(1, 1, 8);
    eight.row8(0)[0] = Pixel8{255, 128, 1, 0};
    const Image deep = minihost::ConvertDepth(eight, 16);
    EXPECT_EQ(deep.row16(0)[0].red, 128 * 257);
    EXPECT_EQ(deep.row16(0)[0].green, 257);
    EXPECT_EQ(minihost::ConvertDepth(deep, 8).bytes(), eight.bytes());

    // 128 / 257 = 0.498 -> 0, 129 / 257 = 0.502 -> 1, 65407 / 257 = 254.5 - 1/514 -> 254.
    Image wide(1, 1, 16);
    wide.row16(0)[0] = Pixel16{65535, 128, 129, 65406};
    const Pixel8 p = minihost::ConvertDepth(wide, 8).row8(0)[0];
    EXPECT_EQ(p.alpha, 255);
    EXPECT_EQ(p.red, 0);
    EXPECT_EQ(p.green, 1);
    // The last step rounds down because 65406 is just under 254.5 * 257 = 65406.5.
    EXPECT_EQ(p.blue, 254);
}

TEST(ImageBuffer, CropKeepsPixelsAndFillsOutsideTransparent)
{
    const Image image = Numbered(4, 3, 8);
    const Image inside = minihost::Crop(image, PixelRect{1, 1, 3, 3});
    ASSERT_EQ(inside.width(), 2);
    EXPECT_EQ(inside.row8(0)[0].alpha, 1 + 1 + 10);
    EXPECT_EQ(inside.row8(1)[1].alpha, 1 + 2 + 20);
    // The rectangle is in source coordinates with right and bottom exclusive, so output (0, 0) is
    // source (-1, -2). Output column 4 of row 3 is source (3, 1), with alpha 1 + 3 + 10 = 14, and
    // column 5 falls past the right edge.
    const Image over = minihost::Crop(image, PixelRect{-1, -2, 5, 2});
    ASSERT_EQ(over.width(), 6);
    ASSERT_EQ(over.height(), 4);
    EXPECT_EQ(over.row8(0)[0].alpha, 0);
    EXPECT_EQ(over.row8(2)[1].alpha, 1);
    EXPECT_EQ(over.row8(3)[4].alpha, 1 + 3 + 10);
    EXPECT_EQ(over.row8(3)[5].alpha, 0);
    EXPECT_EQ(minihost::Crop(image, PixelRect{10, 10, 12, 11}).bytes(),
              std::vector<uint8_t>(2 * 4, 0));
    // Right is less than left, so the width is -2 and fails as a negative image size does.
    EXPECT_THROW(minihost::Crop(image, PixelRect{3, 0, 1, 1}), std::bad_array_new_length);
}

class Copy : public ::testing::Test {
protected:
    // Without rectangles the whole source goes to the host's output origin. GoogleTest builds a
    // new fixture for each test, so origins and faults set on host_ do not carry over.
    int32_t Run(const Image &src, Image &dst, const PixelRect *from = nullptr,
                const PixelRect *to = nullptr)
    {
        CallContext context = host_.MakeContext();
        return host_.Services().copy_image(context.effect_handle, &src.buffer(), &dst.buffer(),
                                           from, to);
    }
    Host host_;
};

TEST_F(Copy, PlacesTheLayerAtTheOutputOriginWithTransparencyAround)
{
    struct Row {
        const char *name;
        int32_t ox, oy;
    };
    for (const Row &row :
         {Row{"origin", 0, 0}, Row{"inside", 2, 1}, Row{"past the left and top", -2, -1},
          Row{"past the right", 5, 0}, Row{"far away", 1 << 30, -(1 << 30)}}) {
        for (int depth : {8, 16}) {
            SCOPED_TRACE(::testing::Message() << row.name << ", " << depth << " bits");
            host_.SetOutputOrigin(row.ox, row.oy);
            const Image src = Numbered(3, 2, depth);
            Image dst(7, 4, depth);
            // A new image is already zero, so the output is dirtied first; otherwise a copy that
            // forgot to clear the surroundings would pass.
            std::fill(static_cast<uint8_t *>(dst.buffer().data),
                      static_cast<uint8_t *>(dst.buffer().data) + dst.bytes().size(),
                      uint8_t{0xAB});
            ASSERT_EQ(Run(src, dst), ErrNone);
            // Output pixel (x, y) shows source (x - ox, y - oy), so the expected image is a crop
            // that starts at minus the origin. For origin (2, 1) that is {-2, -1, 5, 3}, which
            // puts source (0, 0) at output (2, 1).
            const Image want =
                minihost::Crop(src, PixelRect{-row.ox, -row.oy, 7 - row.ox, 4 - row.oy});
            EXPECT_TRUE(dst.bytes() == want.bytes());
        }
    }
}

TEST_F(Copy, ConvertsBetweenDepths)
{
    host_.SetOutputOrigin(1, 0);
    const Image eight = Numbered(3, 2, 8);
    Image deep(4, 2, 16);
    ASSERT_EQ(Run(eight, deep), ErrNone);
    EXPECT_TRUE(deep.bytes() ==
                minihost::ConvertDepth(minihost::Crop(eight, PixelRect{-1, 0, 3, 2}), 16).bytes());
    Image back(4, 2, 8);
    // The deep image already contains the shift by one, so the way back must not add another.
    host_.SetOutputOrigin(0, 0);
    ASSERT_EQ(Run(deep, back), ErrNone);
    EXPECT_TRUE(back.bytes() == minihost::Crop(eight, PixelRect{-1, 0, 3, 2}).bytes());
}

TEST_F(Copy, RectanglesCopyAPartAndKeepTheRest)
{
    const Image src = Numbered(4, 3, 8);
    Image dst = Numbered(5, 5, 8);
    const Image before = dst;
    const PixelRect from{1, 1, 3, 3}, to{3, 0, 5, 2};
    ASSERT_EQ(Run(src, dst, &from, &to), ErrNone);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const bool copied = x >= 3 && y < 2;
            // The target starts at (3, 0) and the source part at (1, 1), so output (x, y) comes
            // from source (x - 2, y + 1). Output (4, 1) takes source (2, 2), alpha 23.
            const uint8_t want = copied ? src.row8(y + 1)[x - 2].alpha : before.row8(y)[x].alpha;
            EXPECT_EQ(dst.row8(y)[x].alpha, want) << x << ", " << y;
        }
}

TEST_F(Copy, OntoItselfShiftsWithoutSmearing)
{
    host_.SetOutputOrigin(1, 1);
    Image image = Numbered(4, 3, 8);
    // Taken before the call, which overwrites its own source. Row 0 has alphas 1, 2, 3, 4 and
    // moves down and right by one; a plain forward copy would read pixels it had just written and
    // repeat them.
    const Image want = minihost::Crop(image, PixelRect{-1, -1, 3, 2});
    ASSERT_EQ(Run(image, image), ErrNone);
    EXPECT_TRUE(image.bytes() == want.bytes());
}

// An image of no width but some height (or the other way round) has no
// storage: its rows are never touched, whichever side it is on.
TEST_F(Copy, EmptyImagesOnEitherSide)
{
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const Image src = Numbered(3, 2, depth);
        for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
            Image empty(w, h, depth);
            ASSERT_EQ(empty.buffer().data, nullptr);
            EXPECT_EQ(Run(src, empty), ErrNone);
            Image dst(4, 3, depth);
            EXPECT_EQ(Run(empty, dst), ErrNone);
            EXPECT_EQ(dst.bytes(), std::vector<uint8_t>(dst.bytes().size(), 0));
        }
    }
}

TEST_F(Copy, RefusesBrokenImagesAndHonoursInjectedFaults)
{
    const Image src = Numbered(3, 2, 8);
    Image dst(3, 2, 8);
    // Only this copy of the record loses its pointer; dst stays usable for the calls below.
    ImageBuffer broken = dst.buffer();
    broken.data = nullptr;
    CallContext context = host_.MakeContext();
    const HostServices &s = host_.Services();
    EXPECT_EQ(s.copy_image(context.effect_handle, &src.buffer(), &broken, nullptr, nullptr),
              minihost::ErrHostBadArgument);
    EXPECT_EQ(s.copy_image(context.effect_handle, nullptr, &dst.buffer(), nullptr, nullptr),
              minihost::ErrHostBadArgument);
    // The 1 means the next call from here, although two refused ones came before it. The fault
    // fires once and its code is returned as given, so the second Run succeeds.
    host_.FailCall(minihost::Service::CopyImage, 1, 9);
    EXPECT_EQ(Run(src, dst), 9);
    EXPECT_EQ(dst.bytes(), std::vector<uint8_t>(dst.bytes().size(), 0));  // untouched
    EXPECT_EQ(Run(src, dst), ErrNone);
    host_.ClearFaults();
}

}  // namespace
