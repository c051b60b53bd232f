// The session through the real plug-in library, as the host loads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "minihost/image/test_chart.h"
#include "minihost/session/session.h"

namespace minihost {
namespace {

SessionOptions Options()
{
    SessionOptions options;
    options.plugin_path = ONDULA_PLUGIN_PATH;
    options.show_message = [](const std::string &text) { ADD_FAILURE() << "shown: " << text; };
    return options;
}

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
    std::vector<std::optional<ParamValue>> values(ParamCount);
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
    const char *names[] = {"Radius", "Center of Ondula", "Type of Conversion", "Wave Speed",
                           "Wave Width", "Wave Height", "Ondula Phase"};
    for (std::size_t i = 0; i < params.size(); ++i)
        EXPECT_STREQ(params[i].name, names[i]);
    EXPECT_EQ(session->host().LiveHandles(), 1u);  // the global data
    EXPECT_EQ(session->host().LockedHandles(), 0u);
    EXPECT_EQ(session->host().LiveStringTables(), 1u);

    std::string about;
    Failure failure;
    ASSERT_TRUE(session->About(&about, &failure)) << failure.message;
    EXPECT_EQ(about.rfind("Ondula, v2.4#{cr}#{cr}#{copy}", 0), 0u) << about;
    const std::string shown = DisplayText(about);
    EXPECT_EQ(shown.rfind("Ondula, v2.4\n\n\xC2\xA9", 0), 0u) << shown;
    EXPECT_NE(shown.find("\n\nDistort the image in a wave-like radial manner."), std::string::npos);
    EXPECT_EQ(OneLine(shown).find('\n'), std::string::npos);
}

TEST(Session, LocalizationRenamesParameters)
{
    const std::string path = ::testing::TempDir() + "session_strings_" + std::to_string(getpid()) + ".txt";
    std::ofstream(path) << "$$$/KV/Ondula/LStr/0001=Rayon\n"
                           "$$$/KV/Ondula/LStr/0004=Un|Deux\n";
    SessionOptions options = Options();
    options.strings_path = path;
    auto session = OpenOrFail(options);
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(session->Parameters()[0].name, "Rayon");
    EXPECT_STREQ(session->Parameters()[2].u.popup.choices, "Un|Deux");
    EXPECT_STREQ(session->Parameters()[3].name, "Wave Speed");
    std::remove(path.c_str());
}

TEST(Session, OpenFailuresAreClassified)
{
    struct Row { const char *name; std::string plugin, strings; FailureKind kind; } rows[] = {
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
    EXPECT_GE(waved.image.width(), 160);
    EXPECT_GE(waved.image.height(), 120);
    EXPECT_EQ(waved.frame_width, waved.image.width());
    EXPECT_EQ(waved.frame_height, waved.image.height());
    EXPECT_EQ(session->host().LiveHandles(), 1u);
    EXPECT_EQ(session->host().LockedHandles(), 0u);

    request.keep_size = true;
    FrameResult kept;
    ASSERT_TRUE(session->RenderFrame(request, &kept, &failure)) << failure.message;
    ASSERT_EQ(kept.image.width(), 160);
    ASSERT_EQ(kept.image.height(), 120);
    EXPECT_NE(kept.image.bytes(), chart.bytes());

    request.time = 1;
    request.time_scale = 4;
    FrameResult later;
    ASSERT_TRUE(session->RenderFrame(request, &later, &failure)) << failure.message;
    EXPECT_NE(later.image.bytes(), kept.image.bytes());  // the wave travels

    // The same frame on one thread and on many.
    session->host().SetThreads(1);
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

    request.depth = 8;
    FrameResult shallow;
    ASSERT_TRUE(session->RenderFrame(request, &shallow, &failure)) << failure.message;
    EXPECT_EQ(shallow.image.depth(), 8);
    EXPECT_EQ(shallow.image.width(), deep.image.width());

    request.downsample = 2;
    request.keep_size = true;
    FrameResult proxy;
    ASSERT_TRUE(session->RenderFrame(request, &proxy, &failure)) << failure.message;
    EXPECT_EQ(proxy.image.width(), 51);  // rounded up
    EXPECT_EQ(proxy.image.height(), 31);
}

// A frame rendered a part at a time (as the preview page's workers render
// it) is the whole frame's bytes, with each part's place as its offset.
TEST(Session, PartsOfAFrameAreTheWholeFramesPixels)
{
    auto session = OpenOrFail();
    ASSERT_NE(session, nullptr);
    const Image chart8 = TestChart(97, 61, 8), chart16 = TestChart(97, 61, 16);
    struct Case {
        const char *what;
        const Image *input;
        int depth;
        int32_t downsample;
        bool keep_size;
        double radius, height;
        int32_t centre_x;
    } cases[] = {
        {"8-bit, enlarged", &chart8, 8, 1, false, 60, 90, 40},
        {"16-bit, keep-size", &chart16, 16, 1, true, 45, 120, 20},
        {"16 bits from 8, proxy 1/3", &chart8, 16, 3, false, 70, 60, 50},
        {"radius 0: the layer copied", &chart8, 8, 1, false, 0, 60, 40},
        {"centre far outside", &chart16, 8, 2, true, 100, 150, -200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FrameRequest request;
        request.input = c.input;
        request.depth = c.depth;
        request.downsample = c.downsample;
        request.keep_size = c.keep_size;
        request.values = Values(c.radius, c.height);
        request.values[ParamCenter] = ParamValue{0, c.centre_x << 16, 30 << 16, 0};
        FrameResult whole;
        Failure failure;
        ASSERT_TRUE(session->RenderFrame(request, &whole, &failure)) << failure.message;
        const int32_t w = whole.image.width(), h = whole.image.height();
        const std::size_t pixel = c.depth == 16 ? 8 : 4;
        // The layer as the session would make it, kept by the caller.
        Image layer = c.input->depth() == c.depth ? *c.input : ConvertDepth(*c.input, c.depth);
        if (c.downsample > 1)
            layer = Downscale(layer, c.downsample);
        for (const bool given : {false, true}) {
            request.layer = given ? &layer : nullptr;
            // Rows in bands of uneven height, and one rectangle off the corner.
            const PixelRect parts[] = {{0, 0, w, 7},   {0, 7, w, 8},      {0, 8, w, h / 2},
                                       {0, h / 2, w, h}, {3, 5, w - 2, h - 4}};
            for (const PixelRect &part : parts) {
                request.part = part;
                FrameResult piece;
                ASSERT_TRUE(session->RenderFrame(request, &piece, &failure)) << failure.message;
                ASSERT_EQ(piece.image.width(), part.right - part.left);
                ASSERT_EQ(piece.image.height(), part.bottom - part.top);
                EXPECT_EQ(piece.image.offset_x(), whole.image.offset_x() + part.left);
                EXPECT_EQ(piece.image.offset_y(), whole.image.offset_y() + part.top);
                EXPECT_EQ(piece.origin_x, whole.origin_x);
                for (int32_t y = part.top; y < part.bottom; ++y) {
                    const uint8_t *a = whole.image.bytes().data() +
                                       std::size_t(y) * std::size_t(whole.image.buffer().row_bytes) +
                                       std::size_t(part.left) * pixel;
                    const uint8_t *b = piece.image.bytes().data() +
                                       std::size_t(y - part.top) *
                                           std::size_t(piece.image.buffer().row_bytes);
                    ASSERT_EQ(std::memcmp(a, b, std::size_t(part.right - part.left) * pixel), 0)
                        << "row " << y << " of part " << part.left << "," << part.top;
                }
            }
        }
        request.layer = nullptr;
        request.part = PixelRect{0, 0, w + 1, 2};
        FrameResult outside;
        EXPECT_FALSE(session->RenderFrame(request, &outside, &failure));
        EXPECT_NE(failure.message.find("lies outside the frame"), std::string::npos);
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
    request.values[ParamCenter] = ParamValue{0, -50 * 65536, 0, 0};
    FrameResult frame;
    Failure failure;
    EXPECT_FALSE(session->RenderFrame(request, &frame, &failure));
    EXPECT_EQ(failure.kind, FailureKind::Effect);
    EXPECT_NE(failure.message.find("code 516"), std::string::npos) << failure.message;
    EXPECT_NE(failure.message.find("larger than 30000 pixels"), std::string::npos)
        << failure.message;

    // The envelope table is the render's first allocation.
    const Image chart = TestChart(64, 48, 8);
    request.input = &chart;
    request.values = Values(30, 60);
    session->host().FailCall(Service::NewHandle, 1);
    EXPECT_FALSE(session->RenderFrame(request, &frame, &failure));
    EXPECT_EQ(failure.kind, FailureKind::Effect);
    EXPECT_NE(failure.message.find("code 4: Couldn't allocate buffer for ondula."),
              std::string::npos)
        << failure.message;
    EXPECT_EQ(session->host().LiveHandles(), 1u);

    // A failing sampler stops the render with its code.
    session->host().FailCall(Service::PointSample8, 100, 1234);
    EXPECT_FALSE(session->RenderFrame(request, &frame, &failure));
    EXPECT_NE(failure.message.find("code 1234"), std::string::npos) << failure.message;
    EXPECT_EQ(session->host().LiveHandles(), 1u);
    EXPECT_EQ(session->host().LockedHandles(), 0u);

    ASSERT_TRUE(session->RenderFrame(request, &frame, &failure)) << failure.message;
}

TEST(Session, DownscaleAveragesBlocks)
{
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
    EXPECT_EQ(a.red, 150);
    EXPECT_EQ(a.green, 75);
    EXPECT_EQ(a.blue, 1);  // 0.5 rounds up
    EXPECT_EQ(b.alpha, 128);  // a partial block averages what it holds
    EXPECT_EQ(b.blue, 30);
}

}  // namespace
}  // namespace minihost
