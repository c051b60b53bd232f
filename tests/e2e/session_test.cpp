// The session through the real plug-in library, as the host loads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <process.h>
// Windows' <process.h> declares the call as _getpid, so the macro lets the test below write
// getpid() on either system.
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "minihost/image/test_chart.h"
#include "minihost/session/session.h"

namespace minihost {
namespace {

// Options shared by the tests, which change a copy where they need to. A message the effect asks
// to show is recorded as a test failure, so an unexpected one can't pass unnoticed.
SessionOptions Options()
{
    SessionOptions options;
    options.plugin_path = ONDULA_PLUGIN_PATH;
    options.show_message = [](const std::string &text) { ADD_FAILURE() << "shown: " << text; };
    return options;
}

// EXPECT and not ASSERT: gtest's ASSERT macros return without a value and so can't stand in a
// function that returns one. A failed open therefore comes back as null, and the caller has to
// ASSERT on the pointer before using it.
std::unique_ptr<Session> OpenOrFail(SessionOptions options = Options())
{
    Failure failure;
    auto session = Session::Open(options, &failure);
    EXPECT_NE(session, nullptr) << failure.message;
    return session;
}

// Values by parameter number for the flags a test sets.
std::vector<std::optional<ParamValue>> Values(double radius, double height)
{
    // One slot for each parameter number. The slots not set below stay nullopt, and a test may
    // fill them afterwards, as the window test does with the centre.
    std::vector<std::optional<ParamValue>> values(ParamCount);
    // Fixed counts in 65536ths, so a radius of 30 is stored as 30 * 65536 = 1966080. The cast
    // drops what is finer than that.
    values[ParamRadius] = ParamValue{static_cast<Fixed>(radius * 65536), 0, 0, 0};
    values[ParamWaveHeight] = ParamValue{static_cast<Fixed>(height * 65536), 0, 0, 0};
    return values;
}

TEST(Session, SetupReportsVersionParametersAndKeepsOnlyTheGlobalData)
{
    auto session = OpenOrFail();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->version(), 0x120601u);
    EXPECT_EQ(session->capability_flags(), 0x2000244u);
    const auto &params = session->Parameters();
    ASSERT_EQ(params.size(), 7u);
    const char *names[] = {"Radius",     "Center of Ondula", "Type of Conversion", "Wave Speed",
                           "Wave Width", "Wave Height",      "Ondula Phase"};
    // The ASSERT on the size comes first because this loop indexes names[] by params.size(); an
    // eighth parameter would read past the array.
    for (std::size_t i = 0; i < params.size(); ++i)
        EXPECT_STREQ(params[i].name, names[i]);
    // One live handle is the resting state of an open session. The later tests compare with this
    // same 1 after a render, good or failed, to show that the render's own handles were freed.
    EXPECT_EQ(session->host().LiveHandles(), 1u);  // the global data
    EXPECT_EQ(session->host().LockedHandles(), 0u);
    EXPECT_EQ(session->host().LiveStringTables(), 1u);

    std::string about;
    Failure failure;
    ASSERT_TRUE(session->About(&about, &failure)) << failure.message;
    // rfind with position 0 can match only at the very start, so this is a "starts with" check
    // that doesn't search the rest of the text.
    EXPECT_EQ(about.rfind("Ondula, v2.4#{cr}#{cr}#{copy}", 0), 0u) << about;
    const std::string shown = DisplayText(about);
    EXPECT_EQ(shown.rfind("Ondula, v2.4\n\n\xC2\xA9", 0), 0u) << shown;
    EXPECT_NE(shown.find("\n\nDistort the image in a wave-like radial manner."), std::string::npos);
    EXPECT_EQ(OneLine(shown).find('\n'), std::string::npos);
}

TEST(Session, LocalizationRenamesParameters)
{
    // The process id keeps test programs running at the same time from writing each other's
    // strings file.
    const std::string path =
        ::testing::TempDir() + "session_strings_" + std::to_string(getpid()) + ".txt";
    // The stream is a temporary, destroyed at the end of this statement. The file is thus flushed
    // and closed before Session::Open reads it.
    std::ofstream(path) << "$$$/KV/Ondula/LStr/0001=Rayon\n"
                           "$$$/KV/Ondula/LStr/0004=Un|Deux\n";
    SessionOptions options = Options();
    options.strings_path = path;
    auto session = OpenOrFail(options);
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(session->Parameters()[0].name, "Rayon");
    EXPECT_STREQ(session->Parameters()[2].u.popup.choices, "Un|Deux");
    // The strings file has no entry for this name, so the built-in one must remain: a partial
    // translation is allowed.
    EXPECT_STREQ(session->Parameters()[3].name, "Wave Speed");
    std::remove(path.c_str());
}

TEST(Session, OpenFailuresAreClassified)
{
    // The first two rows fail on the library, once absent and once present but not loadable. The
    // third pairs a good library with an absent strings file, so the expected kind tells which
    // path was at fault.
    struct Row {
        const char *name;
        std::string plugin, strings;
        FailureKind kind;
    } rows[] = {
        {"missing plug-in", "/nonexistent/Ondula.so", "", FailureKind::Plugin},
        {"not a library", ONDULA_SOURCE_DIR "/CMakeLists.txt", "", FailureKind::Plugin},
        {"missing strings", ONDULA_PLUGIN_PATH, "/nonexistent/strings.txt", FailureKind::Input},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SessionOptions options = Options();
        options.plugin_path = row.plugin;
        options.strings_path = row.strings;
        Failure failure;
        EXPECT_EQ(Session::Open(options, &failure), nullptr);
        EXPECT_EQ(failure.kind, row.kind);
        EXPECT_FALSE(failure.message.empty());
        EXPECT_EQ(failure.message.find('\n'), std::string::npos) << failure.message;
    }
}

TEST(Session, SetupFailuresCarryTheEffectsMessage)
{
    // The k-th call of `service` is made to fail with `code`. With k = 3 the first two AddParam
    // calls succeed and the third returns 55. A row's message ends in the effect's own words where
    // it gave some, and at the code where it didn't.
    struct Row {
        const char *name;
        Service service;
        uint64_t k;
        int32_t code;
        const char *message;
    } rows[] = {
        {"string table", Service::LoadStringTable, 1, 77,
         "the effect's global setup failed with code 77: Ondula could not be initialized."},
        {"global data", Service::NewHandle, 1, ErrOutOfMemory,
         "the effect's global setup failed with code 4: Ondula could not be initialized."},
        {"third parameter", Service::AddParam, 3, 55,
         "the effect's parameter setup failed with code 55"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SessionOptions options = Options();
        // The failure has to be armed through `prepare`, since the setup calls happen inside Open
        // and there is no session to reach the host through before it returns.
        options.prepare = [&](Host &host) { host.FailCall(row.service, row.k, row.code); };
        Failure failure;
        EXPECT_EQ(Session::Open(options, &failure), nullptr);
        EXPECT_EQ(failure.kind, FailureKind::Effect);
        EXPECT_EQ(failure.message, row.message);
    }
}

TEST(Session, DefaultsLeaveTheLayerAloneAndTheWaveMovesPixels)
{
    auto session = OpenOrFail();
    ASSERT_NE(session, nullptr);
    const Image chart = TestChart(160, 120, 8);
    FrameRequest request;
    request.input = &chart;
    FrameResult plain;
    Failure failure;
    ASSERT_TRUE(session->RenderFrame(request, &plain, &failure)) << failure.message;
    EXPECT_EQ(plain.image.width(), 160);
    EXPECT_EQ(plain.image.height(), 120);
    EXPECT_EQ(plain.image.bytes(), chart.bytes());  // Radius 0 copies the input

    request.values = Values(30, 60);
    FrameResult waved;
    ASSERT_TRUE(session->RenderFrame(request, &waved, &failure)) << failure.message;
    // At least the layer's size, not exactly: without keep_size the frame may grow to hold pixels
    // the wave pushes past the layer's edges.
    EXPECT_GE(waved.image.width(), 160);
    EXPECT_GE(waved.image.height(), 120);
    EXPECT_EQ(waved.frame_width, waved.image.width());
    EXPECT_EQ(waved.frame_height, waved.image.height());
    EXPECT_EQ(session->host().LiveHandles(), 1u);
    EXPECT_EQ(session->host().LockedHandles(), 0u);

    // The request is reused from here on, so the radius, height and this flag also hold for the
    // renders below. The output is now the layer's own 160 by 120.
    request.keep_size = true;
    FrameResult kept;
    ASSERT_TRUE(session->RenderFrame(request, &kept, &failure)) << failure.message;
    ASSERT_EQ(kept.image.width(), 160);
    ASSERT_EQ(kept.image.height(), 120);
    EXPECT_NE(kept.image.bytes(), chart.bytes());

    // Time is a fraction, time over time_scale: 1/4 here.
    request.time = 1;
    request.time_scale = 4;
    FrameResult later;
    ASSERT_TRUE(session->RenderFrame(request, &later, &failure)) << failure.message;
    EXPECT_NE(later.image.bytes(), kept.image.bytes());  // the wave travels

    // The same frame on one thread and on many.
    session->host().SetThreads(1);
    // Same request as for `later`, which ran on the host's default thread count. The three images
    // must match byte for byte, so the split of work between threads may not affect a pixel.
    FrameResult one;
    ASSERT_TRUE(session->RenderFrame(request, &one, &failure)) << failure.message;
    session->host().SetThreads(7);
    FrameResult seven;
    ASSERT_TRUE(session->RenderFrame(request, &seven, &failure)) << failure.message;
    EXPECT_EQ(one.image.bytes(), seven.image.bytes());
    EXPECT_EQ(one.image.bytes(), later.image.bytes());
}

TEST(Session, DepthsAndProxies)
{
    auto session = OpenOrFail();
    ASSERT_NE(session, nullptr);
    const Image chart16 = TestChart(101, 61, 16);
    FrameRequest request;
    request.input = &chart16;
    request.values = Values(25, 40);
    FrameResult deep;
    Failure failure;
    ASSERT_TRUE(session->RenderFrame(request, &deep, &failure)) << failure.message;
    EXPECT_EQ(deep.image.depth(), 16);

    // The request can ask for another depth than the input's. Left unset above, the output
    // followed the 16-bit chart. The frame's width must not depend on the depth.
    request.depth = 8;
    FrameResult shallow;
    ASSERT_TRUE(session->RenderFrame(request, &shallow, &failure)) << failure.message;
    EXPECT_EQ(shallow.image.depth(), 8);
    EXPECT_EQ(shallow.image.width(), deep.image.width());

    request.downsample = 2;
    request.keep_size = true;
    FrameResult proxy;
    ASSERT_TRUE(session->RenderFrame(request, &proxy, &failure)) << failure.message;
    // 101 / 2 = 50.5 gives 51, and 61 / 2 = 30.5 gives 31: the odd chart size is what exercises
    // the rounding.
    EXPECT_EQ(proxy.image.width(), 51);  // rounded up
    EXPECT_EQ(proxy.image.height(), 31);
}

// A window of the frame, rendered alone into a buffer the caller holds, is
// the frame's own pixels at that place: inside the layer, across the
// frame's edge (the rest transparent), and the layer's rectangle that
// --keep-size keeps; at both depths, at a proxy scale and a pixel aspect.
TEST(Session, AWindowRendersTheFramesOwnPixels)
{
    auto session = OpenOrFail();
    ASSERT_NE(session, nullptr);
    struct Case {
        const char *name;
        int depth;
        double radius, height;
        int32_t conversion, downsample;
        Ratio pixel_aspect;
        double center_x, center_y;  // full-resolution layer pixels
    };
    const Case cases[] = {
        {"symmetric", 8, 40, 120, 2, 1, {1, 1}, 50, 30},
        {"asymmetric, 16 bits", 16, 35, 90, 1, 1, {1, 1}, 20, 55},
        {"wide radius, centre off the layer", 8, 150, 200, 2, 1, {1, 1}, -10, 70},
        {"proxy, pixel aspect", 16, 45, 160, 2, 2, {9, 10}, 60, 20},
        {"radius 0 copies", 8, 0, 80, 2, 1, {1, 1}, 40, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Image chart = TestChart(97, 61, c.depth);
        FrameRequest request;
        request.input = &chart;
        request.values = Values(c.radius, c.height);
        // A ParamValue is filled by kind: the first field holds a number, the second and third a
        // point's x and y, the fourth a popup's choice.
        request.values[ParamConversion] = ParamValue{0, 0, 0, c.conversion};
        request.values[ParamCenter] = ParamValue{0, static_cast<Fixed>(c.center_x * 65536),
                                                 static_cast<Fixed>(c.center_y * 65536), 0};
        request.downsample = c.downsample;
        request.pixel_aspect = c.pixel_aspect;
        request.time = 3;
        request.time_scale = 8;
        FrameResult whole;
        Failure failure;
        ASSERT_TRUE(session->RenderFrame(request, &whole, &failure)) << failure.message;
        // RenderFrame reduces the input itself, while RenderWindow takes a layer already reduced.
        // For the proxy case the 97 by 61 chart becomes 49 by 31 here.
        const Image layer = c.downsample > 1 ? Downscale(chart, c.downsample) : chart;

        WindowRequest window_request;
        // Only a pointer into `layer` is handed over, so `layer` has to outlive the RenderWindow
        // calls below.
        window_request.layer = &layer.buffer();
        // The full size stays that of the unreduced chart, 97 by 61, even when the layer is
        // smaller; `scale` gives the ratio between them.
        window_request.full_width = chart.width();
        window_request.full_height = chart.height();
        window_request.scale = Ratio{1, static_cast<uint32_t>(c.downsample)};
        window_request.time = request.time;
        window_request.time_scale = request.time_scale;
        window_request.pixel_aspect = request.pixel_aspect;
        window_request.values = request.values;
        // Windows are given in layer pixels, with the layer's corner at 0,0. The origin is the
        // layer's place within the frame, so the frame starts at its negative: an origin_x of 12
        // puts the frame's left edge at -12.
        const int32_t left = -whole.origin_x, top = -whole.origin_y;
        // In order: the whole layer, a part inside it, a window over the frame's top left corner
        // with 6 columns and 3 rows outside, and one over its right edge with 4 columns inside and
        // 3 outside.
        const PixelRect windows[] = {
            {0, 0, layer.width(), layer.height()},
            {7, 5, 30, 21},
            {left - 6, top - 3, left + 17, top + 9},
            {left + whole.frame_width - 4, 10, left + whole.frame_width + 3, 12},
        };
        for (const PixelRect &window : windows) {
            SCOPED_TRACE(testing::Message() << window.left << "," << window.top << " to "
                                            << window.right << "," << window.bottom);
            Image out(window.right - window.left, window.bottom - window.top, c.depth);
            // A pattern rather than zeros, so that a pixel the render leaves unwritten differs
            // from the expected one. With zeros, a transparent border that was skipped would go
            // unseen.
            std::memset(out.buffer().data, 0xA5, out.bytes().size());
            FrameResult geometry;
            // The callback picks the window and returns the buffer to render into, which the test
            // owns. It captures by reference, so `out` and `window` must live until RenderWindow
            // returns.
            const auto target = [&](const FrameResult &, PixelRect *w, Failure *) {
                *w = window;
                return &out.buffer();
            };
            ASSERT_TRUE(session->RenderWindow(window_request, target, &geometry, &failure))
                << failure.message;
            // The geometry reported is that of the whole frame, whichever window was asked for.
            EXPECT_EQ(geometry.origin_x, whole.origin_x);
            EXPECT_EQ(geometry.frame_width, whole.frame_width);
            // From layer to frame coordinates by subtracting the frame's corner: the third window
            // becomes -6,-3 to 17,9. Crop has to fill the part outside the frame with transparent
            // pixels for the comparison to hold.
            const Image expected =
                Crop(whole.image, PixelRect{window.left - left, window.top - top,
                                            window.right - left, window.bottom - top});
            EXPECT_EQ(out.bytes(), expected.bytes());
        }
        EXPECT_EQ(session->host().LiveHandles(), 1u);
    }
}

TEST(Session, EffectErrorsCarryTheEffectsMessage)
{
    auto session = OpenOrFail();
    ASSERT_NE(session, nullptr);
    // A layer so wide that the frame, enlarged past its left edge by the
    // wave centred just outside it, passes the effect's limit.
    const Image wide(29990, 1, 8);
    FrameRequest request;
    request.input = &wide;
    request.values = Values(100, 400);
    // The centre is 50 pixels left of the layer, within the radius of 100. The layer is 29990
    // wide, so growing by more than 10 pixels passes the limit of 30000.
    request.values[ParamCenter] = ParamValue{0, -50 * 65536, 0, 0};
    FrameResult frame;
    Failure failure;
    EXPECT_FALSE(session->RenderFrame(request, &frame, &failure));
    EXPECT_EQ(failure.kind, FailureKind::TooLarge);
    EXPECT_EQ(failure.code, ErrBufferLimit);
    EXPECT_NE(failure.message.find("code 516"), std::string::npos) << failure.message;
    EXPECT_NE(failure.message.find("larger than 30000 pixels"), std::string::npos)
        << failure.message;

    // The envelope table is the render's first allocation.
    const Image chart = TestChart(64, 48, 8);
    request.input = &chart;
    // A fresh set of values also clears the centre set above.
    request.values = Values(30, 60);
    // The count starts at this call, not at the session's opening: setup has already made a handle
    // for the global data, and 1 still means the next one.
    session->host().FailCall(Service::NewHandle, 1);
    EXPECT_FALSE(session->RenderFrame(request, &frame, &failure));
    EXPECT_EQ(failure.kind, FailureKind::Effect);
    EXPECT_NE(failure.message.find("code 4: Couldn't allocate buffer for ondula."),
              std::string::npos)
        << failure.message;
    EXPECT_EQ(session->host().LiveHandles(), 1u);

    // A failing sampler stops the render with its code.
    session->host().FailCall(Service::PointSample8, 100, 1234);
    // The chart is 8 bits deep, so the render goes through PointSample8. Failing at the 100th call
    // stops it midway, with its buffers in use, and the checks below require them unlocked and
    // freed all the same.
    EXPECT_FALSE(session->RenderFrame(request, &frame, &failure));
    EXPECT_NE(failure.message.find("code 1234"), std::string::npos) << failure.message;
    EXPECT_EQ(session->host().LiveHandles(), 1u);
    EXPECT_EQ(session->host().LockedHandles(), 0u);

    // An injected failure strikes once, and the session stays usable after failed renders.
    ASSERT_TRUE(session->RenderFrame(request, &frame, &failure)) << failure.message;
}

TEST(Session, DownscaleAveragesBlocks)
{
    // Three pixels at a factor of 2 make one full block and one holding a single pixel, so the
    // width is 3 / 2 rounded up to 2.
    Image image(3, 1, 8);
    Pixel8 *row = image.row8(0);
    row[0] = {255, 200, 100, 0};
    row[1] = {255, 100, 50, 1};
    row[2] = {128, 10, 20, 30};
    const Image half = Downscale(image, 2);
    ASSERT_EQ(half.width(), 2);
    ASSERT_EQ(half.height(), 1);
    const Pixel8 a = half.row8(0)[0];
    const Pixel8 b = half.row8(0)[1];
    EXPECT_EQ(a.alpha, 255);
    // Red is (200 + 100) / 2 = 150 and green (100 + 50) / 2 = 75.
    EXPECT_EQ(a.red, 150);
    EXPECT_EQ(a.green, 75);
    EXPECT_EQ(a.blue, 1);     // 0.5 rounds up
    EXPECT_EQ(b.alpha, 128);  // a partial block averages what it holds
    // The lone pixel keeps its blue of 30: its sum is divided by one pixel, not by the two of a
    // full block, and its alpha of 128 doesn't darken it.
    EXPECT_EQ(b.blue, 30);
}

}  // namespace
}  // namespace minihost
