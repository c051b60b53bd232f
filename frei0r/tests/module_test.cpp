// The frei0r module as a host loads it: dlopen, the f0r_ entry points, and
// frames held against a minihost session rendering the same values.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>
extern "C" {
#include <frei0r.h>
}
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "entry/effect_main.h"
#include "minihost/image/straight_alpha.h"
#include "minihost/session/session.h"

namespace {

// Holds the loaded module and one pointer per f0r_ call, so the tests reach it by name at run
// time, as a host does. Nothing unloads it: the handle and the pointers stay good until the
// process ends.
struct Module {
    void *handle = nullptr;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*plugin_info)(f0r_plugin_info_t *) = nullptr;
    void (*param_info)(f0r_param_info_t *, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*set)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*get)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t *, uint32_t *) = nullptr;

    Module()
    {
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        // RTLD_LOCAL keeps the module's symbols apart from this program, which links an EffectMain
        // of its own for Expected.
        handle = dlopen(ONDULA_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
        // A failed load leaves every pointer null. A constructor cannot report that through
        // ASSERT, so SetUp checks the handle before a test body runs.
        if (handle == nullptr)
            return;
        Bind(&init, "f0r_init");
        Bind(&deinit, "f0r_deinit");
        Bind(&plugin_info, "f0r_get_plugin_info");
        Bind(&param_info, "f0r_get_param_info");
        Bind(&construct, "f0r_construct");
        Bind(&destruct, "f0r_destruct");
        Bind(&set, "f0r_set_param_value");
        Bind(&get, "f0r_get_param_value");
        Bind(&update, "f0r_update");
    }
    // F is deduced from the member passed in, so each pointer's declared type is the only
    // statement of its signature and must match frei0r.h. A name the module does not export leaves
    // the pointer null.
    template <typename F>
    void Bind(F *f, const char *name)
    {
        *f = reinterpret_cast<F>(dlsym(handle, name));
    }
    // frei0r takes a pointer to the value, a double for bools too; the by-value argument gives it
    // an address that lasts for the call.
    void Set(f0r_instance_t instance, int index, double value) { set(instance, &value, index); }
    double Get(f0r_instance_t instance, int index)
    {
        // -1 lies outside frei0r's [0, 1], so a call that writes nothing cannot pass for a stored
        // value.
        double value = -1;
        get(instance, &value, index);
        return value;
    }
};

// Loads the module on first use and shares it between the tests. SetUp makes that first call, so
// threads started by a test find it already loaded.
Module &M()
{
    static Module module;
    return module;
}

// The module is unloaded before the process ends, as hosts unload it.
class UnloadAtTheEnd : public testing::Environment {
public:
    void TearDown() override
    {
        if (M().handle != nullptr)
            dlclose(M().handle);
        M().handle = nullptr;
    }
};
testing::Environment *const kUnloadAtTheEnd = testing::AddGlobalTestEnvironment(new UnloadAtTheEnd);

// The frei0r parameters by index, as the README's table lists them.
enum {
    kRadius,
    kCenterX,
    kCenterY,
    kSymmetric,
    kSpeed,
    kWidth,
    kHeight,
    kPhase,
    kMillis,
    kFrameRate,
    kReferenceWidth,
    kCount
};

// Straight RGBA with every kind of alpha: opaque, clear, and between.
std::vector<uint32_t> Frame(unsigned width, unsigned height)
{
    std::vector<uint32_t> frame(std::size_t(width) * height);
    auto *bytes = reinterpret_cast<uint8_t *>(frame.data());
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // The sums wrap at 256 on purpose of variety only: on row 0, x = 10 gets alpha 50 and
            // x = 52 gets 260 - 256 = 4. The four leftmost columns are clear yet keep their
            // colours, which shows whether a frame was copied or went through premultiplication.
            uint8_t *p = bytes + (std::size_t(y) * width + x) * 4;
            p[0] = uint8_t(x * 7 + y * 3);
            p[1] = uint8_t(((x / 6 + y / 6) % 2) * 200 + 30);
            p[2] = uint8_t(y * 11);
            p[3] = x < 4 ? 0 : (y % 9 == 0 ? uint8_t(x * 5) : 255);
        }
    return frame;
}

struct Values {
    double radius = 0.4, cx = 0.25, cy = 0.75, speed = 0.6, width = 0.5, height = 0.3, phase = 0.25;
    bool symmetric = true;
};

// Sets every parameter but kMillis, which keeps its default of seconds unless a test sets it.
void Apply(f0r_instance_t instance, const Values &v)
{
    M().Set(instance, kRadius, v.radius);
    M().Set(instance, kCenterX, v.cx);
    M().Set(instance, kCenterY, v.cy);
    M().Set(instance, kSymmetric, v.symmetric ? 1.0 : 0.0);
    M().Set(instance, kSpeed, v.speed);
    M().Set(instance, kWidth, v.width);
    M().Set(instance, kHeight, v.height);
    M().Set(instance, kPhase, v.phase);
}

// What minihost renders for the same frame: radius 40, centre at a quarter
// and three quarters, Symmetric, speed 3, width 51, height 120, phase 90, at
// time `num` / `den` seconds; in straight RGBA as the module hands it back.
std::vector<uint32_t> Expected(const std::vector<uint32_t> &input, unsigned width, unsigned height,
                               int32_t num, uint32_t den, int32_t downsample = 1)
{
    minihost::SessionOptions options;
    options.entry = EffectMain;
    minihost::Failure failure;
    auto session = minihost::Session::Open(options, &failure);
    EXPECT_NE(session, nullptr) << failure.message;
    if (session == nullptr)
        return {};
    minihost::Image layer(int32_t(width), int32_t(height), 8);
    std::memcpy(layer.buffer().data, input.data(), input.size() * 4);
    minihost::PremultiplyStraightRgba(&layer);
    minihost::FrameRequest request;
    request.input = &layer;
    request.depth = 8;
    request.keep_size = true;
    request.time = num;
    request.time_scale = den;
    request.downsample = downsample;
    request.values.resize(8);
    const Fixed one = 65536;
    request.values[1] = minihost::ParamValue{40 * one, 0, 0, 0};
    request.values[2] = minihost::ParamValue{0, Fixed(std::lround(width * 0.25 * one)),
                                             Fixed(std::lround(height * 0.75 * one)), 0};
    request.values[3] = minihost::ParamValue{0, 0, 0, 2};
    request.values[4] = minihost::ParamValue{3 * one, 0, 0, 0};
    request.values[5] = minihost::ParamValue{51 * one, 0, 0, 0};
    request.values[6] = minihost::ParamValue{120 * one, 0, 0, 0};
    request.values[7] = minihost::ParamValue{90 * one, 0, 0, 0};
    minihost::FrameResult result;
    EXPECT_TRUE(session->RenderFrame(request, &result, &failure)) << failure.message;
    std::vector<uint32_t> out(input.size() / std::size_t(downsample * downsample));
    minihost::UnpremultiplyToStraightRgba(result.image, reinterpret_cast<uint8_t *>(out.data()));
    return out;
}

std::vector<uint32_t> Through(f0r_instance_t instance, const std::vector<uint32_t> &input,
                              double time)
{
    std::vector<uint32_t> out(input.size(), 0xDEADBEEF);
    M().update(instance, time, input.data(), out.data());
    return out;
}

// Wraps each test in an init and deinit pair on the one loaded module, so the module sees the pair
// repeated without being unloaded in between.
class Frei0rModule : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(M().handle, nullptr) << dlerror();
        ASSERT_NE(M().update, nullptr);
        ASSERT_EQ(M().init(), 1);
    }
    void TearDown() override { M().deinit(); }
};

TEST_F(Frei0rModule, DescribesItselfAndExportsOnlyTheFrei0rCalls)
{
    f0r_plugin_info_t info{};
    M().plugin_info(&info);
    EXPECT_STREQ(info.name, "Ondula");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_EQ(info.num_params, kCount);
    EXPECT_EQ(dlsym(M().handle, "EffectMain"), nullptr);

    const struct {
        const char *name;
        int type;
        double dflt;
    } table[kCount] = {
        {"Radius", F0R_PARAM_DOUBLE, 0.0},
        {"Center of Ondula X", F0R_PARAM_DOUBLE, 0.5},
        {"Center of Ondula Y", F0R_PARAM_DOUBLE, 0.5},
        {"Symmetric", F0R_PARAM_BOOL, 0.0},
        {"Wave Speed", F0R_PARAM_DOUBLE, 16.0 / 30.0},  // 1 in -15 to 15
        {"Wave Width", F0R_PARAM_DOUBLE, 18.0 / 98.0},  // 20 in 2 to 100
        {"Wave Height", F0R_PARAM_DOUBLE, 0.05},        // 20 in 0 to 400
        {"Ondula Phase", F0R_PARAM_DOUBLE, 0.0},
        {"Time in Milliseconds", F0R_PARAM_BOOL, 0.0},  // not called from ffmpeg
        {"Frame Rate", F0R_PARAM_DOUBLE, 0.0},          // unknown
        {"Reference Width", F0R_PARAM_DOUBLE, 0.0},     // none
    };
    f0r_instance_t instance = M().construct(640, 480);
    ASSERT_NE(instance, nullptr);
    for (int i = 0; i < kCount; ++i) {
        f0r_param_info_t param{};
        M().param_info(&param, i);
        EXPECT_STREQ(param.name, table[i].name) << i;
        EXPECT_EQ(param.type, table[i].type) << i;
        ASSERT_NE(param.explanation, nullptr);
        EXPECT_DOUBLE_EQ(M().Get(instance, i), table[i].dflt) << param.name;
    }
    // What hosts show of a number (melt -query, gst-inspect): its unit and
    // the mapping, enough to work a number out from a value.
    f0r_param_info_t speed{};
    M().param_info(&speed, kSpeed);
    EXPECT_NE(std::string(speed.explanation).find("cycles per second"), std::string::npos);
    EXPECT_NE(std::string(speed.explanation).find("-15 + 30 x; 0.5 is 0, a still wave"),
              std::string::npos)
        << speed.explanation;
    M().destruct(instance);
    EXPECT_EQ(M().construct(0, 480), nullptr);
}

// The editors' panels name the filter's values as saved projects keep
// them: Kdenlive's description by name, in the filter's order; Shotcut's
// folder by index.
TEST_F(Frei0rModule, TheEditorsPanelsNameTheParametersAsTheFilterDoes)
{
    const auto read = [](const std::string &path) {
        std::FILE *file = std::fopen(path.c_str(), "rb");
        std::string text;
        if (file == nullptr)
            return text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, n);
        std::fclose(file);
        return text;
    };
    const std::string kdenlive = read(ONDULA_SOURCE_DIR "/packaging/kdenlive/frei0r_ondula.xml");
    const std::string shotcut = read(ONDULA_SOURCE_DIR "/packaging/shotcut/ondula/meta.qml");
    ASSERT_FALSE(kdenlive.empty());
    ASSERT_FALSE(shotcut.empty());
    std::vector<std::string> described;
    const std::string key = "<parameter type=\"";
    for (std::size_t at = kdenlive.find(key); at != std::string::npos;
         at = kdenlive.find(key, at + 1)) {
        const std::size_t name = kdenlive.find(" name=\"", at) + 7;
        described.push_back(kdenlive.substr(name, kdenlive.find('"', name) - name));
    }
    ASSERT_EQ(described.size(), std::size_t{kMillis});
    for (int i = 0; i < kMillis; ++i) {
        f0r_param_info_t param{};
        M().param_info(&param, i);
        EXPECT_EQ(described[std::size_t(i)], param.name) << i;
        // Shotcut's keyframes list names the index of every number.
        if (param.type == F0R_PARAM_DOUBLE) {
            EXPECT_NE(shotcut.find("property: '" + std::to_string(i) + "'"), std::string::npos)
                << param.name;
        }
    }
}

TEST_F(Frei0rModule, ClampsValuesAndIgnoresWhatIsNoNumber)
{
    f0r_instance_t instance = M().construct(32, 16);
    ASSERT_NE(instance, nullptr);
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int index;
        double given, kept;
    } cases[] = {
        {kRadius, 1.7, 1.0},     {kRadius, -3, 0.0},   {kSpeed, inf, 1.0},
        {kWidth, -inf, 0.0},     {kHeight, 0.3, 0.3},  {kSymmetric, 0.5, 1.0},
        {kSymmetric, 0.49, 0.0}, {kSymmetric, 7, 1.0}, {kCenterX, 2.5, 1.0},
    };
    for (const auto &c : cases) {
        M().Set(instance, c.index, c.given);
        EXPECT_EQ(M().Get(instance, c.index), c.kept) << c.index << " " << c.given;
    }
    M().Set(instance, kHeight, std::nan(""));
    EXPECT_EQ(M().Get(instance, kHeight), 0.3);
    M().Set(instance, 99, 0.5);  // no such parameter: nothing happens
    M().destruct(instance);
}

// Frames through the module equal minihost's, whatever unit and rounding
// the host's time arrives in: MLT's frame / fps, ffmpeg's milliseconds,
// GStreamer's whole nanoseconds.
TEST_F(Frei0rModule, FramesEqualASessionsAtTheSameTime)
{
    // At 97 by 61 the centre falls between pixels (24.25, 45.75); at 64 by 48 it falls on whole
    // ones (16, 36).
    for (const auto &[width, height] : {std::pair{97u, 61u}, std::pair{64u, 48u}}) {
        const std::vector<uint32_t> input = Frame(width, height);
        f0r_instance_t seconds = M().construct(width, height);
        f0r_instance_t millis = M().construct(width, height);
        Apply(seconds, Values());
        Apply(millis, Values());
        M().Set(millis, kMillis, 1.0);
        // At this rate frame k is at k * 1001 / 24000 seconds, which a double mostly cannot hold
        // exactly. The two instances get it through different arithmetic, and both must arrive at
        // the same ratio.
        const double fps = 24000.0 / 1001.0;
        for (int frame : {0, 1, 7, 23, 1000}) {
            const std::vector<uint32_t> expected =
                Expected(input, width, height, frame * 1001, 24000);
            const double time = frame / fps;
            EXPECT_EQ(Through(seconds, input, time), expected) << width << " frame " << frame;
            EXPECT_EQ(Through(millis, input, frame * (1001.0 / 24000.0) * 1000), expected)
                << width << " frame " << frame << " in milliseconds";
        }
        // GStreamer's rawvideoparse adds up a duration cut to the nanosecond.
        for (int frame : {0, 1, 2, 11, 1000}) {
            // One frame is cut to 41666666 ns, so by frame 1000 the time is about 667 ns short of
            // 1000 / 24 s. It must still be taken for that ratio. The same instance has just
            // rendered later times, so going back to frame 0 is covered as well.
            const double nanoseconds = frame * std::floor(1e9 / 24);
            EXPECT_EQ(Through(seconds, input, nanoseconds / 1e9),
                      Expected(input, width, height, frame, 24))
                << width << " frame " << frame << " from nanoseconds";
        }
        M().destruct(seconds);
        M().destruct(millis);
    }
}

// Matroska's time base of 1/1000: ffmpeg hands over whole milliseconds
// (42 for 1/24 s). With the frame rate given, each is its frame's time.
TEST_F(Frei0rModule, AFrameRateSnapsRoundedTimesToTheirFrames)
{
    const unsigned width = 64, height = 48;
    const std::vector<uint32_t> input = Frame(width, height);
    for (const auto &[fps_num, fps_den, control] :
         {std::tuple{24, 1u, 0.024}, std::tuple{30000, 1001u, 0.02997}, std::tuple{60, 1u, 0.06}}) {
        f0r_instance_t snapped = M().construct(width, height);
        f0r_instance_t unsnapped = M().construct(width, height);
        for (f0r_instance_t instance : {snapped, unsnapped}) {
            Apply(instance, Values());
            M().Set(instance, kMillis, 1.0);
        }
        M().Set(snapped, kFrameRate, control);
        int differ = 0;
        for (int frame : {1, 2, 5, 13}) {
            const double ms = std::round(frame * 1000.0 * fps_den / fps_num);
            const std::vector<uint32_t> expected = Expected(
                input, width, height, int32_t(frame * int32_t(fps_den)), uint32_t(fps_num));
            EXPECT_EQ(Through(snapped, input, ms), expected) << fps_num << " frame " << frame;
            differ += Through(unsnapped, input, ms) != expected;
        }
        EXPECT_GT(differ, 0) << "at " << fps_num << "/" << fps_den
                             << " rounded milliseconds alone give the frames' times";
        M().destruct(snapped);
        M().destruct(unsnapped);
    }
}

// A preview scaled to half the width, told the full width, is the proxy of
// the full frame: what a session renders at half size from the full frame
// (here each small pixel made four, so the proxy's layer is the small frame).
TEST_F(Frei0rModule, AReferenceWidthRendersASmallerFrameAsAProxy)
{
    const unsigned width = 64, height = 48;
    const std::vector<uint32_t> small = Frame(width, height);
    std::vector<uint32_t> full(small.size() * 4);
    for (unsigned y = 0; y < height * 2; ++y)
        for (unsigned x = 0; x < width * 2; ++x)
            full[std::size_t(y) * width * 2 + x] = small[std::size_t(y / 2) * width + x / 2];
    f0r_instance_t instance = M().construct(width, height);
    Apply(instance, Values());
    const std::vector<uint32_t> unscaled = Through(instance, small, 0.5);
    M().Set(instance, kReferenceWidth, 2.0 * width / 100000);
    const std::vector<uint32_t> proxy = Through(instance, small, 0.5);
    EXPECT_EQ(proxy, Expected(full, width * 2, height * 2, 1, 2, 2));
    EXPECT_NE(proxy, unscaled);
    // The frame's own width, or less, is no proxy.
    M().Set(instance, kReferenceWidth, 1.0 * width / 100000);
    EXPECT_EQ(Through(instance, small, 0.5), unscaled);
    M().destruct(instance);
}

// A static ffmpeg's filter is part of the program, not a library the
// filter can see; the environment says what the time is there.
TEST_F(Frei0rModule, TheEnvironmentSaysWhatTheTimeIs)
{
    for (const auto &[unit, ms] : {std::pair{"ms", 1.0}, std::pair{"s", 0.0}}) {
        setenv("ONDULA_FREI0R_TIME_UNIT", unit, 1);
        f0r_instance_t instance = M().construct(32, 16);
        EXPECT_EQ(M().Get(instance, kMillis), ms) << unit;
        M().destruct(instance);
    }
    unsetenv("ONDULA_FREI0R_TIME_UNIT");
    f0r_instance_t instance = M().construct(32, 16);
    EXPECT_EQ(M().Get(instance, kMillis), 0.0);  // not called from ffmpeg
    M().destruct(instance);
}

TEST_F(Frei0rModule, ATimeThatIsNoneRendersAtTheLastOneAndSaysSoOnce)
{
    const unsigned width = 48, height = 40;
    const std::vector<uint32_t> input = Frame(width, height);
    f0r_instance_t instance = M().construct(width, height);
    Apply(instance, Values());
    testing::internal::CaptureStderr();
    // ffmpeg's lost time stamp, in milliseconds at 24 fps, before any good one.
    const std::vector<uint32_t> first = Through(instance, input, -3.8430716820228234e20);
    const std::vector<uint32_t> later = Through(instance, input, 0.5);
    const std::vector<uint32_t> nan = Through(instance, input, std::nan(""));
    const std::vector<uint32_t> inf =
        Through(instance, input, std::numeric_limits<double>::infinity());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, Expected(input, width, height, 0, 1));
    EXPECT_EQ(later, Expected(input, width, height, 1, 2));
    EXPECT_EQ(nan, later);
    EXPECT_EQ(inf, later);
    EXPECT_NE(said.find("ondula (frei0r): the host passed the time -3.84307e+20"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    M().destruct(instance);
}

TEST_F(Frei0rModule, AFrameTheEffectRefusesPassesThroughAndSaysWhyOnce)
{
    // Wider than the effect renders.
    const unsigned width = 30001, height = 2;
    const std::vector<uint32_t> input = Frame(width, height);
    f0r_instance_t instance = M().construct(width, height);
    Apply(instance, Values());
    testing::internal::CaptureStderr();
    // Compares every byte, including the colours under clear alpha, so the frame must be a plain
    // copy of the input and not the outcome of a round trip through premultiplied pixels.
    EXPECT_EQ(Through(instance, input, 0), input);
    EXPECT_EQ(Through(instance, input, 1), input);
    const std::string said = testing::internal::GetCapturedStderr();
    // rfind from position 0 can match only at the start, so this checks the prefix of the message.
    EXPECT_EQ(said.rfind("ondula (frei0r): ", 0), 0u) << said;
    EXPECT_NE(said.find("30000"), std::string::npos) << said;
    EXPECT_NE(said.find("pass through unchanged"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    M().destruct(instance);
}

// A host may hand over one buffer as input and output: the frame renders
// as from two, and one the effect refuses comes back as it was.
TEST_F(Frei0rModule, OneBufferForInputAndOutput)
{
    for (const auto &[width, height] : {std::pair{61u, 37u}, std::pair{30001u, 2u}}) {
        const std::vector<uint32_t> input = Frame(width, height);
        f0r_instance_t instance = M().construct(width, height);
        Apply(instance, Values());
        const std::vector<uint32_t> apart = Through(instance, input, 0.5);
        std::vector<uint32_t> shared = input;
        testing::internal::CaptureStderr();
        M().update(instance, 0.5, shared.data(), shared.data());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(shared, apart) << width;
        if (width > 30000) {
            EXPECT_EQ(shared, input);
        }
        M().destruct(instance);
    }
}

// As MLT runs one instance per render thread: each has its own host.
TEST_F(Frei0rModule, InstancesOnTwoThreadsRenderWhatOneRendersAlone)
{
    const unsigned width = 80, height = 56;
    const std::vector<uint32_t> input = Frame(width, height);
    constexpr int kFrames = 6;
    // Runs an instance's whole life on the calling thread. The threads share only the input, which
    // they read, and each fills a vector of its own, so the test needs no lock.
    auto render = [&](std::vector<std::vector<uint32_t>> *frames) {
        f0r_instance_t instance = M().construct(width, height);
        Apply(instance, Values());
        for (int frame = 0; frame < kFrames; ++frame)
            frames->push_back(Through(instance, input, frame / 25.0));
        M().destruct(instance);
    };
    std::vector<std::vector<uint32_t>> alone, a, b;
    render(&alone);
    std::thread first(render, &a);
    std::thread second(render, &b);
    first.join();
    second.join();
    // Compared only after both joins, when nothing writes to the vectors any more.
    EXPECT_EQ(a, alone);
    EXPECT_EQ(b, alone);
    // Frames that agree with each other could still all be wrong, so the lone run is also held
    // against a session: frame 3 at 0.12 s against 3 / 25.
    for (int frame = 0; frame < kFrames; ++frame)
        EXPECT_EQ(alone[std::size_t(frame)], Expected(input, width, height, frame, 25)) << frame;
}

// The threads of this process, as the kernel lists them.
std::size_t TaskCount()
{
    std::size_t count = 0;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    while (const dirent *entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

// One load of the module as ffmpeg makes it for a filter graph: an
// instance renders frames on the render threads, and the module is
// unloaded. With `leave_instance` the host forgets to destruct it.
bool LoadRenderUnload(bool leave_instance, std::string *why)
{
    void *handle = dlopen(ONDULA_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *why = dlerror();
        return false;
    }
    const auto init = reinterpret_cast<int (*)()>(dlsym(handle, "f0r_init"));
    const auto deinit = reinterpret_cast<void (*)()>(dlsym(handle, "f0r_deinit"));
    const auto construct =
        reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(handle, "f0r_construct"));
    const auto destruct = reinterpret_cast<void (*)(f0r_instance_t)>(dlsym(handle, "f0r_destruct"));
    const auto set = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(
        dlsym(handle, "f0r_set_param_value"));
    const auto update =
        reinterpret_cast<void (*)(f0r_instance_t, double, const uint32_t *, uint32_t *)>(
            dlsym(handle, "f0r_update"));
    if (init == nullptr || init() != 1) {
        *why = "f0r_init failed";
        return false;
    }
    const unsigned width = 64, height = 48;
    f0r_instance_t instance = construct(width, height);
    double radius = 0.5, wave_height = 0.3;
    set(instance, &radius, kRadius);
    set(instance, &wave_height, kHeight);
    const std::vector<uint32_t> input = Frame(width, height);
    std::vector<uint32_t> out(input.size());
    for (int frame = 0; frame < 2; ++frame)
        update(instance, frame / 24.0, input.data(), out.data());
    if (!leave_instance)
        destruct(instance);
    deinit();
    dlclose(handle);
    if (void *still = dlopen(ONDULA_FREI0R_MODULE, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        *why = "the module stayed mapped after dlclose";
        return false;
    }
    return true;
}

// Runs `body` in a process of its own (this test program started anew for
// the one test), where no other test holds the module loaded; it passes
// when `body` returns true, and prints what it says on stderr otherwise.
template <typename Body>
void InProcessOfItsOwn(Body body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string why;
            const bool ok = body(&why);
            if (!ok)
                std::fprintf(stderr, "%s\n", why.c_str());
            std::fflush(stderr);
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Hosts unload their frei0r modules: the render threads end with the last
// instance, before the module's code goes, and nothing keeps it mapped.
TEST(Frei0rUnload, LoadsRendersAndUnloadsAHundredTimesLeavingNoThread)
{
    InProcessOfItsOwn([](std::string *why) {
        // Counted after the first round: a sanitizer starts a thread of its
        // own with the first thread the process makes.
        std::size_t before = 0;
        for (int round = 0; round < 100; ++round) {
            if (!LoadRenderUnload(false, why)) {
                *why = "round " + std::to_string(round) + ": " + *why;
                return false;
            }
            if (round == 0)
                before = TaskCount();
            if (TaskCount() != before) {
                *why = "round " + std::to_string(round) + ": " + std::to_string(TaskCount()) +
                       " threads, " + std::to_string(before) + " before";
                return false;
            }
        }
        return true;
    });
}

// A host that unloads the module with an instance still alive: unloading
// joins the threads (the instance is lost, so the process is one of its own).
TEST(Frei0rUnload, UnloadingWithAnInstanceLeftJoinsItsThreads)
{
    InProcessOfItsOwn([](std::string *why) {
        if (!LoadRenderUnload(false, why))
            return false;
        const std::size_t before = TaskCount();
        if (!LoadRenderUnload(true, why))
            return false;
        if (TaskCount() != before) {
            *why = std::to_string(TaskCount()) + " threads, " + std::to_string(before) + " before";
            return false;
        }
        return true;
    });
}

}  // namespace
