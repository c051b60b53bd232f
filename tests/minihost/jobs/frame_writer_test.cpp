// The pool that writes finished frames: clip frames leave in the order they
// came, however long each one takes to encode; memory stays bounded; the
// first failure stops the job and is the one reported; written frames' images
// come back cleared for later frames to render into.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "minihost/jobs/frame_writer.h"
#include "minihost/jobs/image_pool.h"

namespace minihost {
namespace {

TEST(AnimateWriter, DeliversInOrderWithBoundedFramesInFlight)
{
    constexpr std::size_t kCapacity = 5;
    std::atomic<int> held{0};
    std::atomic<int> most_held{0};
    std::mutex order_mutex;
    std::vector<int64_t> delivered;
    FrameWriter writer(
        4, kCapacity,
        [&](Frame &frame, std::vector<uint8_t> *bytes, Failure *) {
            // Later frames often finish first.
            std::mt19937 random(static_cast<uint32_t>(frame.number));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            bytes->assign(1, static_cast<uint8_t>(frame.image.width()));
            return true;
        },
        [&](int64_t frame, std::vector<uint8_t> &bytes, Failure *) {
            std::lock_guard<std::mutex> lock(order_mutex);
            EXPECT_EQ(bytes.size(), 1u);
            delivered.push_back(frame);
            --held;
            return true;
        });
    for (int64_t frame = 100; frame < 160; ++frame) {
        const int now = ++held;
        int seen = most_held.load();
        while (now > seen && !most_held.compare_exchange_weak(seen, now)) {
        }
        ASSERT_TRUE(writer.Submit(Frame{frame, Image(static_cast<int32_t>(frame), 1, 8)}));
    }
    Failure failure;
    ASSERT_TRUE(writer.Finish(&failure)) << failure.message;
    ASSERT_EQ(delivered.size(), 60u);
    for (std::size_t i = 0; i < delivered.size(); ++i)
        EXPECT_EQ(delivered[i], static_cast<int64_t>(100 + i));
    EXPECT_EQ(writer.Done(), 60);
    // Submit counts a frame before it waits for room.
    EXPECT_LE(most_held.load(), static_cast<int>(kCapacity) + 1);
}

TEST(AnimateWriter, FirstFailureStopsTheJob)
{
    std::atomic<int> prepared{0};
    FrameWriter writer(3, 4, [&](Frame &frame, std::vector<uint8_t> *, Failure *why) {
        ++prepared;
        if (frame.number == 7)
            return SetFailure(why, FailureKind::Output, "disk full at frame 7");
        return true;
    });
    int64_t submitted = 0;
    for (int64_t frame = 0; frame < 1000; ++frame) {
        if (!writer.Submit(Frame{frame, Image(1, 1, 8)}))
            break;
        ++submitted;
    }
    Failure failure;
    EXPECT_FALSE(writer.Finish(&failure));
    EXPECT_EQ(failure.message, "disk full at frame 7");
    EXPECT_EQ(failure.kind, FailureKind::Output);
    EXPECT_LT(submitted, 1000);  // Submit refused frames once one had failed
    EXPECT_LT(writer.Done(), submitted);
}

TEST(AnimateWriter, WrittenImagesComeBackClearedForTheNextFrame)
{
    ImagePool pool(2);
    FrameWriter writer(3, 4, [](Frame &frame, std::vector<uint8_t> *, Failure *) {
        // What a rendered frame leaves in its image.
        frame.image.row8(0)[1].alpha = 200;
        frame.image.set_offset(-4, -2);
        frame.image.set_color_info(std::make_shared<ColorInfo>());
        frame.image.buffer().extent_hint = PixelRect{-4, -2, 3, 3};
        return true;
    });
    writer.SetRecycle([&pool](Image &&image) { pool.Give(std::move(image)); });
    for (int64_t frame = 0; frame < 6; ++frame)
        ASSERT_TRUE(writer.Submit(Frame{frame, Image(7, 5, 8)}));
    Failure failure;
    ASSERT_TRUE(writer.Finish(&failure)) << failure.message;
    // As many as the pool keeps, each as a new image of its size is.
    for (int kept = 0; kept < 2; ++kept) {
        Image image = pool.Take();
        ASSERT_EQ(image.width(), 7);
        ASSERT_EQ(image.height(), 5);
        EXPECT_EQ(image.bytes(), Image(7, 5, 8).bytes());
        EXPECT_EQ(image.offset_x(), 0);
        EXPECT_EQ(image.offset_y(), 0);
        EXPECT_EQ(image.color_info(), nullptr);
        EXPECT_EQ(image.buffer().extent_hint.right, 7);
        EXPECT_EQ(image.buffer().extent_hint.left, 0);
    }
    EXPECT_TRUE(pool.Take().empty());
}

}  // namespace
}  // namespace minihost
