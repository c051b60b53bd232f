// Several sessions in one process: each has its own host, so sessions that
// render side by side on their own threads keep their handles apart, and a
// session opened from a linked EffectMain renders what the loaded library
// renders.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "entry/effect_main.h"
#include "minihost/image/test_chart.h"
#include "minihost/session/session.h"

namespace minihost {
namespace {

// With a null entry the session loads the library at plugin_path; with one, it calls that function
// and its plugin() stays null.
SessionOptions Options(EffectMainFunction entry = nullptr)
{
    SessionOptions options;
    options.plugin_path = ONDULA_PLUGIN_PATH;
    options.entry = entry;
    options.threads = 3;
    // A message shown by the effect counts as a failure, even if the render itself succeeds.
    options.show_message = [](const std::string &text) { ADD_FAILURE() << "shown: " << text; };
    return options;
}

// The request keeps a pointer to `input`, so the image must outlive it. Time is frame / 24
// seconds: frame 6 is 0.25 s.
FrameRequest Request(const Image &input, int frame)
{
    FrameRequest request;
    request.input = &input;
    request.time = frame;
    request.time_scale = 24;
    request.values.resize(8);
    // Values are 16.16 fixed point, so 65536 is 1.0. The radius cycles from 20 to 26: frame 6 gets
    // 26 and frame 7 is back at 20.
    request.values[1] = ParamValue{(20 + frame % 7) * 65536, 0, 0, 0};  // Radius
    request.values[6] = ParamValue{80 * 65536, 0, 0, 0};                // Wave Height
    return request;
}

// Frames 0 .. count-1 of one session, and its host's accounting after them.
struct SessionRun {
    std::vector<std::vector<uint8_t>> frames;
    std::string error;
    std::size_t live = 0, locked = 0, misuse = 0, disposed_locked = 0;
};

// Errors come back in the result, as a function that returns a value cannot use ASSERT, and the
// callers check them after joining their threads.
SessionRun RenderFrames(const SessionOptions &options, const Image &input, int count)
{
    SessionRun run;
    Failure failure;
    auto session = Session::Open(options, &failure);
    if (session == nullptr) {
        run.error = failure.message;
        return run;
    }
    for (int frame = 0; frame < count; ++frame) {
        FrameResult result;
        if (!session->RenderFrame(Request(input, frame), &result, &failure)) {
            run.error = failure.message;
            return run;
        }
        run.frames.push_back(result.image.bytes());
    }
    // The counts are read while the session is still open, which is why a good run reports one
    // live handle and not zero.
    Host &host = session->host();
    run.live = host.LiveHandles();
    run.locked = host.LockedHandles();
    run.misuse = host.HandleMisuse();
    run.disposed_locked = host.DisposedLocked();
    return run;
}

// The runs made alone give the reference frames. The two charts differ in size and depth, so a
// handle taken from the other session would be likely to change the pixels or the counts.
TEST(ManySessions, SideBySideOnTwoThreadsEachKeepItsOwnHandles)
{
    const Image chart8 = TestChart(96, 64, 8);
    const Image chart16 = TestChart(80, 72, 16);
    constexpr int kFrames = 12;
    const SessionRun alone8 = RenderFrames(Options(), chart8, kFrames);
    const SessionRun alone16 = RenderFrames(Options(), chart16, kFrames);
    ASSERT_EQ(alone8.error, "");
    ASSERT_EQ(alone16.error, "");

    // Each thread writes its own result and shares only constant charts; both are joined before
    // anything is compared.
    SessionRun a, b;
    std::thread first([&] { a = RenderFrames(Options(), chart8, kFrames); });
    std::thread second([&] { b = RenderFrames(Options(), chart16, kFrames); });
    first.join();
    second.join();
    for (const SessionRun *run : {&a, &b}) {
        ASSERT_EQ(run->error, "");
        EXPECT_EQ(run->live, 1u);  // the global data, released at close
        EXPECT_EQ(run->locked, 0u);
        EXPECT_EQ(run->misuse, 0u);
        EXPECT_EQ(run->disposed_locked, 0u);
    }
    EXPECT_EQ(a.frames, alone8.frames);
    EXPECT_EQ(b.frames, alone16.frames);
}

TEST(ManySessions, ALinkedEffectRendersWhatTheLoadedLibraryRenders)
{
    Failure failure;
    auto linked = Session::Open(Options(&EffectMain), &failure);
    ASSERT_NE(linked, nullptr) << failure.message;
    EXPECT_EQ(linked->plugin(), nullptr);
    EXPECT_EQ(linked->version(), 0x120601u);
    EXPECT_EQ(linked->Parameters().size(), 7u);

    const Image chart = TestChart(70, 50, 8);
    const SessionRun loaded = RenderFrames(Options(), chart, 3);
    // `linked` is still open here, so this is a second live session on the same linked function.
    const SessionRun direct = RenderFrames(Options(&EffectMain), chart, 3);
    ASSERT_EQ(loaded.error, "");
    ASSERT_EQ(direct.error, "");
    EXPECT_EQ(direct.frames, loaded.frames);
    EXPECT_EQ(direct.live, 1u);
}

}  // namespace
}  // namespace minihost
