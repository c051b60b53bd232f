// The bundle as a host meets it: its binary's exports read from the file,
// then its real entry points driven by the smallest host (driver.h) through
// describe, an instance and frames in the layouts hosts hand over (8 and 16
// bits and float, straight and premultiplied, rows up and down, the layer
// off the origin, proxies, a pixel aspect, a tile), each frame against the
// frame a session renders for the same request, which is what `ondula
// render` writes. Under Wine for the Windows bundle too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "entry/effect_main.h"
#include "minihost/image/test_chart.h"
#include "minihost/kit/host_image.h"
#include "minihost/kit/param_table.h"
#include "minihost/loader/elf_image.h"
#include "minihost/loader/pe_image.h"
#include "minihost/services/worker_pool.h"
#include "minihost/session/session.h"
#include "ofx/tests/driver.h"

namespace {

namespace kit = minihost::kit;
using ofx_driver::Bundle;
using ofx_driver::Effect;
using ofx_driver::PropSet;
using ofx_driver::Value;

// A file that cannot be opened gives an empty vector rather than an error, so the caller has to
// test for that.
std::vector<uint8_t> ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The two exports, and the identifier and API name that OfxGetPlugin hands
// out, in the file as written.
void CheckBinaryFile(const std::string &path, bool windows)
{
    SCOPED_TRACE(path);
    const std::vector<uint8_t> file = ReadAll(path);
    ASSERT_FALSE(file.empty());
    std::vector<std::string> exports;
    minihost::Failure failure;
    if (windows) {
        const auto image = minihost::PeImage::Parse(file, &failure);
        ASSERT_TRUE(image) << failure.message;
        EXPECT_EQ(image->machine(), 0x8664);
        EXPECT_TRUE(image->is_dll());
        ASSERT_TRUE(image->ExportNames(&exports, &failure)) << failure.message;
        std::vector<std::string> dlls;
        ASSERT_TRUE(image->ImportedDlls(&dlls, &failure)) << failure.message;
        for (const std::string &dll : dlls) {
            // Windows ignores case in DLL names and an import table may spell KERNEL32.dll, so the
            // name is lowered before the lookup.
            std::string lower;
            for (const char c : dll)
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Everything else is linked in: the bundle is one file that
            // needs only what every Windows has.
            const std::vector<std::string> system = {"kernel32.dll", "msvcrt.dll",  "user32.dll",
                                                     "advapi32.dll", "shell32.dll", "ole32.dll",
                                                     "ws2_32.dll",   "bcrypt.dll",  "ntdll.dll"};
            EXPECT_NE(std::find(system.begin(), system.end(), lower), system.end())
                << "imports " << dll;
        }
    } else {
        ASSERT_TRUE(minihost::ElfExportedNames(file, &exports, &failure)) << failure.message;
    }
    // The order in the file does not matter, hence the sort. Comparing the whole list also catches
    // a third export, which a search for the two names would miss.
    std::sort(exports.begin(), exports.end());
    EXPECT_EQ(exports, (std::vector<std::string>{"OfxGetNumberOfPlugins", "OfxGetPlugin"}));
    const std::string bytes(file.begin(), file.end());
    // The terminating zero is part of the search, so a longer string that merely starts with the
    // identifier does not match.
    EXPECT_NE(bytes.find(std::string("org.ondula.Ondula") + '\0'), std::string::npos);
    EXPECT_NE(bytes.find(std::string("OfxImageEffectPluginAPI") + '\0'), std::string::npos);
}

TEST(BundleFile, ExportsOnlyTheTwoEntryPoints)
{
#if defined(_WIN32)
    CheckBinaryFile(ONDULA_OFX_BINARY, true);
#else
    CheckBinaryFile(ONDULA_OFX_BINARY, false);
    // The Windows build's bundle, where one stands beside this build.
    if (std::filesystem::exists(ONDULA_WINDOWS_OFX_BINARY))
        CheckBinaryFile(ONDULA_WINDOWS_OFX_BINARY, true);
#endif
    // Hosts find the binary by this fixed layout,
    // Ondula.ofx.bundle/Contents/<architecture>/Ondula.ofx, so each folder is checked from the
    // inside out.
    const std::filesystem::path binary(ONDULA_OFX_BINARY);
    EXPECT_EQ(binary.filename(), "Ondula.ofx");
#if defined(_WIN32)
    EXPECT_EQ(binary.parent_path().filename(), "Win64");
#else
    EXPECT_EQ(binary.parent_path().filename(), "Linux-x86-64");
#endif
    EXPECT_EQ(binary.parent_path().parent_path().filename(), "Contents");
    EXPECT_EQ(binary.parent_path().parent_path().parent_path().filename(), "Ondula.ofx.bundle");
}

// Counts the threads of this process that carry the worker pool's name. The bundle is loaded into
// the same process, so its pool threads show up here too. Only Linux lists them this way;
// elsewhere the answer is 0.
int PoolThreadsByName()
{
#if defined(__linux__)
    int count = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // Reading by line drops the newline that ends the comm file. A thread that ended in the
        // meantime leaves the name empty and is not counted.
        std::getline(comm, name);
        count += name == minihost::WorkerPool::kThreadName;
    }
    return count;
#else
    return 0;
#endif
}

// The effect's declarations as the kit presents them: what the bundle must
// declare.
struct Reference {
    // Declared before the table, which points into it, so that it is destroyed after it.
    std::unique_ptr<minihost::Session> session;
    kit::ParamTable table;
};
Reference OpenReference()
{
    Reference ref;
    minihost::SessionOptions options;
    options.entry = EffectMain;
    options.threads = 1;  // no pool threads of this program's own
    options.show_message = [](const std::string &) {};
    minihost::Failure failure;
    ref.session = minihost::Session::Open(options, &failure);
    // The ASSERT macros need a function that returns void, so a failed open is recorded here and
    // handed back as a null session with a default table.
    EXPECT_NE(ref.session, nullptr) << failure.message;
    if (ref.session != nullptr)
        ref.table = kit::ParamTable(*ref.session);
    // Handing the struct over moves the pointer, not the session, so what the table points to
    // stays where it is.
    return ref;
}

TEST(Bundle, DescribesTheEffectFromItsDeclarations)
{
    Bundle bundle(ONDULA_OFX_BINARY);
    ASSERT_TRUE(bundle.ok()) << bundle.error();
    EXPECT_EQ(bundle.count(), 1);
    EXPECT_STREQ(bundle.plugin()->pluginApi, kOfxImageEffectPluginApi);
    EXPECT_EQ(bundle.plugin()->apiVersion, 1);
    EXPECT_STREQ(bundle.plugin()->pluginIdentifier, "org.ondula.Ondula");
    Effect descriptor;
    ASSERT_EQ(bundle.Describe(&descriptor), kOfxStatOK);
    const PropSet &props = descriptor.props;
    EXPECT_EQ(props.String(kOfxPropLabel), "Ondula");
    EXPECT_EQ(props.String(kOfxImageEffectPluginPropGrouping), "Distort");
    EXPECT_EQ(props.String(kOfxImageEffectPropSupportedContexts, 0), kOfxImageEffectContextFilter);
    EXPECT_EQ(props.String(kOfxImageEffectPropSupportedContexts, 1), kOfxImageEffectContextGeneral);
    EXPECT_EQ(props.props.at(kOfxImageEffectPropSupportedPixelDepths).size(), 3u);
    EXPECT_EQ(props.Int(kOfxImageEffectPropSupportsMultiResolution), 1);
    EXPECT_EQ(props.Int(kOfxImageEffectPropSupportsTiles), 1);
    ASSERT_EQ(descriptor.clips.count(kOfxImageEffectSimpleSourceClipName), 1u);
    ASSERT_EQ(descriptor.clips.count(kOfxImageEffectOutputClipName), 1u);

    const Reference ref = OpenReference();
    // The sizes must agree before the loop walks both lists side by side. Since DefineParams skips
    // the kind Other, equal sizes also mean that no parameter was left out.
    ASSERT_EQ(descriptor.param_order.size(), ref.table.params().size());
    // The names and their order are written out instead of being derived with OfxName, because
    // projects store them: a change in the naming rule has to fail here.
    const struct {
        const char *name;
        const char *type;
    } expected[] = {
        {"radius", kOfxParamTypeDouble},           {"centerOfOndula", kOfxParamTypeDouble2D},
        {"typeOfConversion", kOfxParamTypeChoice}, {"waveSpeed", kOfxParamTypeDouble},
        {"waveWidth", kOfxParamTypeDouble},        {"waveHeight", kOfxParamTypeDouble},
        {"ondulaPhase", kOfxParamTypeDouble}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        // Stops the test at a wrong name, since the lookup by that name below would throw if it
        // were missing.
        ASSERT_EQ(descriptor.param_order[i], expected[i].name);
        const ofx_driver::Param &param = *descriptor.params.at(expected[i].name);
        const kit::ParamInfo &info = ref.table.params()[i];
        EXPECT_EQ(param.type, expected[i].type);
        EXPECT_EQ(param.props.String(kOfxPropLabel), info.name);
        EXPECT_EQ(param.props.Int(kOfxParamPropAnimates), 1);
        EXPECT_FALSE(param.props.String(kOfxParamPropHint).empty());
        // Only numbers take their limits from the table. An angle's are fixed in DefineParams, and
        // the choice and the centre are checked on their own after the loop.
        if (info.kind == kit::ParamKind::Number) {
            EXPECT_EQ(param.props.Double(kOfxParamPropDefault), info.dflt);
            EXPECT_EQ(param.props.Double(kOfxParamPropMin), info.valid_min);
            EXPECT_EQ(param.props.Double(kOfxParamPropMax), info.valid_max);
            EXPECT_EQ(param.props.Double(kOfxParamPropDisplayMin), info.slider_min);
            EXPECT_EQ(param.props.Double(kOfxParamPropDisplayMax), info.slider_max);
        }
    }
    const ofx_driver::Param &choice = *descriptor.params.at("typeOfConversion");
    EXPECT_EQ(choice.props.String(kOfxParamPropChoiceOption, 0), "Asymmetric");
    EXPECT_EQ(choice.props.String(kOfxParamPropChoiceOption, 1), "Symmetric");
    // The effect's first choice, 1 in its own counting, is the host's index 0.
    EXPECT_EQ(choice.props.Int(kOfxParamPropDefault), 0);
    const ofx_driver::Param &center = *descriptor.params.at("centerOfOndula");
    EXPECT_EQ(center.props.String(kOfxParamPropDoubleType), kOfxParamDoubleTypeXYAbsolute);
    // The centre is half way along both axes, so y is 0.5 after the flip as well, 1.0 - 0.5.
    EXPECT_EQ(center.props.Double(kOfxParamPropDefault, 0), 0.5);
    EXPECT_EQ(center.props.Double(kOfxParamPropDefault, 1), 0.5);
    EXPECT_EQ(bundle.Call(kOfxActionUnload, nullptr, nullptr, nullptr), kOfxStatOK);
}

// One frame's request, host side.
struct FrameCase {
    const char *name;
    std::string depth;    // the host's
    std::string premult;  // the source's
    bool rows_up;
    // 1 is full size; a larger factor stands for a host's proxy, so 4 means a render scale of
    // 0.25.
    int32_t downsample;
    // Width of a pixel in canonical units: at 2, a layer of 96 pixels spans 192.
    double par;
    OfxPointD layer_at;    // the layer's bottom-left corner, canonical
    bool tile;             // a window inside the frame, not all of it
    int eight_bit_floats;  // float holding 8-bit levels: renders at 8
    double frame;          // the host's time
    // Values: Radius, the centre (canonical), conversion index, Wave Speed,
    // Wave Width, Wave Height, Phase.
    double radius;
    OfxPointD center;
    // Counted from 0 as the host does; the session's request adds 1.
    int conversion;
    double speed, wave_width, height, phase;
};

// The kit's view of a host image.
kit::HostImage KitView(const ofx_driver::Image &image, const kit::PixelLayout &layout)
{
    const PropSet &p = image.props;
    const kit::YUpRect bounds{p.Int(kOfxImagePropBounds, 0), p.Int(kOfxImagePropBounds, 1),
                              p.Int(kOfxImagePropBounds, 2), p.Int(kOfxImagePropBounds, 3)};
    // The address is that of the lowest row, as in OpenFX, and the row step leads upwards from
    // there, so it is negative where the rows lie top down in memory.
    return kit::FromYUp(static_cast<const void *>(ofx_driver::Row(image, bounds.y1)),
                        p.Int(kOfxImagePropRowBytes), bounds, bounds, layout);
}

// A host image of `layer` (premultiplied ARGB, rows down) in the host's
// layout over `bounds`, rows up or down in memory.
ofx_driver::Image HostImageOf(const minihost::Image &layer, const OfxRectI &bounds,
                              const kit::PixelLayout &layout, const std::string &depth,
                              const std::string &premult, bool rows_up)
{
    ofx_driver::Image image = ofx_driver::MakeImage(bounds, depth, premult, rows_up);
    const int32_t w = layer.width(), h = layer.height();
    const std::size_t pixel = static_cast<std::size_t>(ofx_driver::PixelBytes(depth));
    // The effect's rows at the host's row size: the kit turns them into the
    // host's pixels in place.
    const std::size_t effect_row = static_cast<std::size_t>(w) * (layer.depth() == 16 ? 8u : 4u);
    // Sized for the host's pixels, which can be larger than the effect's. For a row of 96 pixels
    // at 8 bits the effect fills 384 bytes, while RGBA floats need 1536; the rows are therefore
    // placed at the host's spacing, with room for the export to widen them.
    std::vector<uint8_t> rows(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * pixel);
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(&rows[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) * pixel],
                    &layer.bytes()[static_cast<std::size_t>(r) * effect_row], effect_row);
    kit::ExportInPlace(rows.data(), static_cast<int64_t>(w) * static_cast<int64_t>(pixel), w, h,
                       false, layer.depth(), layout);
    // The layer's row 0 is its top and the host's y runs upwards, so over y 0 to 64 row 0 lands at
    // y 63 and row 63 at y 0. Row() finds where that y lies in memory.
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(ofx_driver::Row(image, bounds.y2 - 1 - r),
                    &rows[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) * pixel],
                    static_cast<std::size_t>(w) * pixel);
    return image;
}

// Rendered on our own threads, or on the host's where it offers them.
class Frames : public ::testing::TestWithParam<bool> {};

TEST_P(Frames, EqualTheSessionsOwn)
{
    const bool host_threads = GetParam();
    // Has to come before the bundle is loaded, because the plug-in asks for the thread suite once,
    // during its load action.
    ofx_driver::OfferThreads(host_threads);
    // The counter is shared by the whole program, so only the difference from here on belongs to
    // this run.
    const int calls_before = ofx_driver::ThreadCalls();
    // Between them the cases take byte, short and float pixels, both forms of alpha, both row
    // orders, full, half and quarter size, and whole frames as well as tiles.
    const FrameCase cases[] = {
        {"RGBA 8 straight, rows up",
         kOfxBitDepthByte,
         kOfxImageUnPreMultiplied,
         true,
         1,
         1.0,
         {0, 0},
         false,
         0,
         1,
         40,
         {30, 20},
         1,
         2,
         12.5,
         80,
         30},
        {"RGBA 16 premultiplied, rows down, half size, the layer off the origin",
         kOfxBitDepthShort,
         kOfxImagePreMultiplied,
         false,
         2,
         1.0,
         {-14, 10},
         false,
         0,
         3,
         35.5,
         {36.25, 43.5},
         0,
         -3.25,
         9,
         140,
         0},
        {"float from 8-bit levels, straight, pixel aspect 2, a tile",
         kOfxBitDepthFloat,
         kOfxImageUnPreMultiplied,
         true,
         1,
         2.0,
         {6, -4},
         true,
         1,
         7,
         60,
         {120, 40},
         1,
         1,
         20,
         200,
         -45},
        {"float premultiplied, quarter size, a tile",
         kOfxBitDepthFloat,
         kOfxImagePreMultiplied,
         false,
         4,
         1.0,
         {0, 0},
         true,
         0,
         12,
         70,
         {60, 10},
         1,
         6,
         30,
         400,
         90},
    };
    Bundle bundle(ONDULA_OFX_BINARY);
    ASSERT_TRUE(bundle.ok()) << bundle.error();
    Effect descriptor;
    ASSERT_EQ(bundle.Describe(&descriptor), kOfxStatOK);
    const Reference ref = OpenReference();
    ASSERT_NE(ref.session, nullptr);
    // Both sides divide by 2 and by 4, so the proxies come out whole: 48 by 32 at half size, 24 by
    // 16 at a quarter.
    const int32_t width = 96, height = 64;

    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        const bool straight = c.premult == kOfxImageUnPreMultiplied;
        // The session renders at 8 or 16 bits, so float frames are compared at 16 unless the case
        // marks them as holding 8-bit levels.
        const int bits = c.depth == kOfxBitDepthByte || c.eight_bit_floats ? 8 : 16;
        const kit::Sample sample = c.depth == kOfxBitDepthByte    ? kit::Sample::U8
                                   : c.depth == kOfxBitDepthShort ? kit::Sample::U16
                                                                  : kit::Sample::F32;
        const kit::PixelLayout source_layout{sample, kit::ChannelOrder::Rgba,
                                             straight ? kit::Alpha::Straight
                                                      : kit::Alpha::Premultiplied};
        // The layer as the command holds it: straight pixels premultiplied
        // as a PNG file's are; at a proxy, its box-filtered copy.
        minihost::Image layer = minihost::TestChart(width, height, bits);
        // Going to straight alpha and back rounds the colours. The chart makes that trip once
        // here, so that the session starts from the same rounded pixels that the bundle will
        // import.
        if (straight) {
            const ofx_driver::Image host =
                HostImageOf(layer, {0, 0, width, height}, source_layout, c.depth, c.premult, false);
            kit::ImportLayer(KitView(host, source_layout), width, height, bits, &layer);
        }
        // This reduced copy is what the bundle gets as the host's image; the session is given the
        // full layer and the factor instead.
        const minihost::Image proxy =
            c.downsample > 1 ? minihost::Downscale(layer, c.downsample) : layer;

        // Where the layer lies: canonical, and in pixels at the scale.
        const double s = 1.0 / c.downsample;
        // Canonical units stretch x by the pixel aspect and leave y alone: the third case spans x
        // 6 to 198 and y -4 to 60.
        const OfxRectD rod{c.layer_at.x, c.layer_at.y, c.layer_at.x + width * c.par,
                           c.layer_at.y + height};
        // The half-size case starts at x -14 * 0.5 = -7 and y 5, and so covers x -7 to 41 and y 5
        // to 37. floor goes downwards for negative positions too, where a bare cast would go
        // towards zero. The far edges add the proxy's size instead of being rounded themselves, so
        // the bounds always fit the pixel count.
        const OfxRectI layer_px{static_cast<int>(std::floor(rod.x1 * s / c.par)),
                                static_cast<int>(std::floor(rod.y1 * s)),
                                static_cast<int>(std::floor(rod.x1 * s / c.par)) + proxy.width(),
                                static_cast<int>(std::floor(rod.y1 * s)) + proxy.height()};
        const ofx_driver::Image source =
            HostImageOf(proxy, layer_px, source_layout, c.depth, c.premult, c.rows_up);

        Effect instance;
        // Each case sets the centre itself, so the project's size, of which the default centre is
        // a share, plays no part in the expected frame.
        ASSERT_EQ(bundle.CreateInstance(descriptor, {1920, 1080}, &instance), kOfxStatOK);
        ofx_driver::Clip &src = *instance.clips.at(kOfxImageEffectSimpleSourceClipName);
        ofx_driver::Clip &out = *instance.clips.at(kOfxImageEffectOutputClipName);
        src.rod = rod;
        // The clip holds a pointer, so the image must live until the instance has rendered.
        src.image = &source;
        src.props.Set(kOfxImagePropPixelAspectRatio, {c.par});
        src.props.Set(kOfxImageEffectPropPreMultiplication, {c.premult});
        src.props.Set(kOfxImageEffectPropPixelDepth, {c.depth});
        out.props.Set(kOfxImageEffectPropFrameRate, {24.0});
        out.props.Set(kOfxImagePropPixelAspectRatio, {c.par});
        auto &params = instance.params;
        params.at("radius")->value = {c.radius};
        params.at("centerOfOndula")->value = {c.center.x, c.center.y};
        params.at("typeOfConversion")->value = {double(c.conversion)};
        params.at("waveSpeed")->value = {c.speed};
        params.at("waveWidth")->value = {c.wave_width};
        params.at("waveHeight")->value = {c.height};
        params.at("ondulaPhase")->value = {c.phase};

        // A host asks for the preferences before it makes the output image. The alpha named in the
        // answer is set on the output clip below and later used for the output's pixels.
        PropSet prefs;
        ASSERT_EQ(bundle.Call(kOfxImageEffectActionGetClipPreferences, &instance, nullptr, &prefs),
                  kOfxStatOK);
        const std::string out_premult = prefs.String(kOfxImageEffectPropPreMultiplication);
        EXPECT_EQ(out_premult, straight ? kOfxImageUnPreMultiplied : kOfxImagePreMultiplied);
        // The wave moves with time even when no parameter is animated, so the host must not reuse
        // one frame for the others.
        EXPECT_EQ(prefs.Int(kOfxImageEffectFrameVarying), 1);
        out.props.Set(kOfxImageEffectPropPreMultiplication, {out_premult});

        PropSet in;
        in.Set(kOfxPropTime, {c.frame});
        in.Set(kOfxImageEffectPropRenderScale, {s, s});
        PropSet rod_out;
        ASSERT_EQ(bundle.Call(kOfxImageEffectActionGetRegionOfDefinition, &instance, &in, &rod_out),
                  kOfxStatOK);
        // Brings the canonical answer back to pixels at the render scale. The edges should already
        // be whole there, so they are rounded to the nearest: an edge that arrives as 40.9999999
        // has to count as 41, which floor would turn into 40.
        const OfxRectI frame_px{
            static_cast<int>(
                std::lround(rod_out.Double(kOfxImageEffectPropRegionOfDefinition, 0) * s / c.par)),
            static_cast<int>(
                std::lround(rod_out.Double(kOfxImageEffectPropRegionOfDefinition, 1) * s)),
            static_cast<int>(
                std::lround(rod_out.Double(kOfxImageEffectPropRegionOfDefinition, 2) * s / c.par)),
            static_cast<int>(
                std::lround(rod_out.Double(kOfxImageEffectPropRegionOfDefinition, 3) * s))};

        // The session's frame for the same request, as `ondula render`
        // renders it: time k/24, the proxy factor, the centre in layer
        // pixels from the top-left corner.
        minihost::FrameRequest request;
        // The session gets the full-size layer and the proxy factor, while the bundle was handed
        // the reduced image, so equal frames also show that the two routes to a proxy agree.
        request.input = &layer;
        request.depth = bits;
        request.time = static_cast<int32_t>(c.frame);
        // Matches the frame rate of 24 set on the output clip: host frame 3 is 3/24, or 0.125
        // seconds.
        request.time_scale = 24;
        request.downsample = c.downsample;
        request.pixel_aspect = c.par == 2.0 ? Ratio{2, 1} : Ratio{1, 1};
        request.values = ref.table.NoValues();
        // The slots are the effect's parameter numbers, which start at 1 in the declared order;
        // slot 0 stays as NoValues left it.
        request.values[1] = kit::NumberValue(c.radius);
        // Canonical to layer pixels, written out here instead of calling the kit's conversion that
        // ValuesAt uses. In the second case x is 36.25 + 14 = 50.25 and y is 74 - 43.5 = 30.5 down
        // from the top; in the third x is (120 - 6) / 2 = 57.
        request.values[2] = kit::PointValue((c.center.x - rod.x1) / c.par, rod.y2 - c.center.y);
        request.values[3] = kit::ChoiceValue(c.conversion + 1);
        request.values[4] = kit::NumberValue(c.speed);
        request.values[5] = kit::NumberValue(c.wave_width);
        request.values[6] = kit::NumberValue(c.height);
        request.values[7] = kit::NumberValue(c.phase);
        minihost::FrameResult whole;
        minihost::Failure failure;
        ASSERT_TRUE(ref.session->RenderFrame(request, &whole, &failure)) << failure.message;
        // The region of definition is the frame, placed by its origin.
        const OfxRectI expected_px{
            layer_px.x1 - whole.origin_x, layer_px.y2 + whole.origin_y - whole.frame_height,
            layer_px.x1 - whole.origin_x + whole.frame_width, layer_px.y2 + whole.origin_y};
        // The origin is the place of the layer's top-left corner within the frame. For a layer
        // over x 0 to 96 and y 0 to 64, an origin of 10, 8 in a frame of 116 by 80 gives x -10 to
        // 106 and y -8 to 72.
        EXPECT_EQ(frame_px.x1, expected_px.x1);
        EXPECT_EQ(frame_px.y1, expected_px.y1);
        EXPECT_EQ(frame_px.x2, expected_px.x2);
        EXPECT_EQ(frame_px.y2, expected_px.y2);

        // The region of interest of the whole frame lies within the layer.
        PropSet roi_in = in;
        // Asks for the whole region of definition, which can reach past the layer, so the answer
        // has to be cut back to what the source holds.
        roi_in.Set(kOfxImageEffectPropRegionOfInterest,
                   rod_out.props.at(kOfxImageEffectPropRegionOfDefinition));
        PropSet roi_out;
        ASSERT_EQ(
            bundle.Call(kOfxImageEffectActionGetRegionsOfInterest, &instance, &roi_in, &roi_out),
            kOfxStatOK);
        // OpenFX has one such property per clip, named by this prefix and the clip's name.
        const std::string roi_name =
            std::string("OfxImageClipPropRoI_") + kOfxImageEffectSimpleSourceClipName;
        // Index 0 is the left edge and index 3 the top one; the small allowance is for rounding in
        // floating point.
        EXPECT_GE(roi_out.Double(roi_name, 0), rod.x1 - 1e-9);
        EXPECT_LE(roi_out.Double(roi_name, 3), rod.y2 + 1e-9);

        // The output: the frame, or a tile across its middle.
        OfxRectI window = expected_px;
        // Each side is cut by a different amount, so that a swapped or shifted edge shows. A frame
        // over x -10 to 106 and y -8 to 72 gives a tile over x -7 to 101 and y 18 to 70.
        if (c.tile)
            window = OfxRectI{window.x1 + 3, window.y1 + (window.y2 - window.y1) / 3, window.x2 - 5,
                              window.y2 - 2};
        const kit::PixelLayout out_layout{sample, kit::ChannelOrder::Rgba,
                                          straight ? kit::Alpha::Straight
                                                   : kit::Alpha::Premultiplied};
        // The output's rows run the opposite way to the source's, so a plug-in that took the row
        // order of one for both would fail here.
        ofx_driver::Image output = ofx_driver::MakeImage(window, c.depth, out_premult, !c.rows_up);
        out.image = &output;
        PropSet render;
        render.Set(kOfxPropTime, {c.frame});
        render.Set(kOfxImageEffectPropRenderScale, {s, s});
        render.Set(kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
        render.Set(kOfxImageEffectPropFieldToRender, {std::string(kOfxImageFieldNone)});
        // On a failure the message left on the instance is printed, which is where the effect's
        // own words end up.
        ASSERT_EQ(bundle.Call(kOfxImageEffectActionRender, &instance, &render, nullptr), kOfxStatOK)
            << instance.persistent;

        // The session's whole frame in the host's pixel format, from which the loop below cuts the
        // window. Its rows are laid out upwards in every case; that does not matter, since both
        // images are read through Row().
        const ofx_driver::Image expected =
            HostImageOf(whole.image, expected_px, out_layout, c.depth, out_premult, true);
        const std::size_t row_size = static_cast<std::size_t>(window.x2 - window.x1) *
                                     static_cast<std::size_t>(ofx_driver::PixelBytes(c.depth));
        for (int y = window.y1; y < window.y2; ++y) {
            // Skips the pixels left of the window: a tile that starts 3 pixels in starts 48 bytes
            // into a row of RGBA floats.
            const unsigned char *want =
                ofx_driver::Row(expected, y) +
                static_cast<std::size_t>(window.x1 - expected_px.x1) *
                    static_cast<std::size_t>(ofx_driver::PixelBytes(c.depth));
            const unsigned char *got = ofx_driver::Row(output, y);
            // The frames must agree to the byte, floats included, with no tolerance. Walking to
            // the first difference, instead of comparing the row in one call, lets the message say
            // where it is.
            std::size_t at = 0;
            while (at < row_size && got[at] == want[at])
                ++at;
            ASSERT_EQ(at, row_size) << "host row " << y << ", byte " << at << " of " << row_size;
        }
        // Every case gives its instance back before the next one starts, so the thread count after
        // the loop finds none alive.
        EXPECT_EQ(bundle.Call(kOfxActionDestroyInstance, &instance, nullptr, nullptr), kOfxStatOK);
    }
    // The last instance gone, so are the bundle's render threads (the
    // reference renders on this thread alone).
    EXPECT_EQ(PoolThreadsByName(), 0);
    EXPECT_EQ(bundle.Call(kOfxActionUnload, nullptr, nullptr, nullptr), kOfxStatOK);
    // The four cases render a frame each, so at least four calls are due when the host offers its
    // threads; when it does not, the counter must not move at all.
    if (host_threads)
        EXPECT_GE(ofx_driver::ThreadCalls() - calls_before, 4);
    else
        EXPECT_EQ(ofx_driver::ThreadCalls(), calls_before);
    // The offer is a setting of the driver that outlives this test, so it is withdrawn for the
    // tests that follow.
    ofx_driver::OfferThreads(false);
}

INSTANTIATE_TEST_SUITE_P(Bundle, Frames, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             // Names the two runs in the report, as in
                             // Bundle/Frames.EqualTheSessionsOwn/OnOurOwnThreads, where they would
                             // otherwise be numbered.
                             return param.param ? "OnTheHostsThreads" : "OnOurOwnThreads";
                         });

}  // namespace

namespace {

// Radius or Wave Height 0: the host passes the source through. A frame the
// effect refuses (wider than it renders) fails the action with the
// effect's own words on the instance.
TEST(Bundle, IdentityAndRefusal)
{
    Bundle bundle(ONDULA_OFX_BINARY);
    ASSERT_TRUE(bundle.ok()) << bundle.error();
    Effect descriptor;
    ASSERT_EQ(bundle.Describe(&descriptor), kOfxStatOK);
    Effect instance;
    ASSERT_EQ(bundle.CreateInstance(descriptor, {1920, 1080}, &instance), kOfxStatOK);
    ofx_driver::Clip &src = *instance.clips.at(kOfxImageEffectSimpleSourceClipName);
    // 10 pixels short of the 30000 that the refusal must name, so a little growth at one side is
    // enough to pass it.
    src.rod = OfxRectD{0, 0, 29990, 40};
    src.props.Set(kOfxImagePropPixelAspectRatio, {1.0});
    instance.clips.at(kOfxImageEffectOutputClipName)
        ->props.Set(kOfxImageEffectPropFrameRate, {25.0});
    PropSet in;
    in.Set(kOfxPropTime, {2.0});
    in.Set(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    in.Set(kOfxImageEffectPropFieldToRender, {std::string(kOfxImageFieldNone)});
    in.Set(kOfxImageEffectPropRenderWindow, {0, 0, 10, 10});

    PropSet out;
    // No value has been set on the instance yet, so it is the declared defaults that leave the
    // picture unchanged.
    ASSERT_EQ(bundle.Call(kOfxImageEffectActionIsIdentity, &instance, &in, &out), kOfxStatOK);
    // An identity is answered by naming the clip to show and the time to take it at, here the very
    // time asked for.
    EXPECT_EQ(out.String(kOfxPropName), kOfxImageEffectSimpleSourceClipName);
    EXPECT_EQ(out.Double(kOfxPropTime), 2.0);

    instance.params.at("radius")->value = {50};
    instance.params.at("waveHeight")->value = {400};
    // 10 pixels from the left edge with a radius of 50, the wave reaches beyond the layer.
    instance.params.at("centerOfOndula")->value = {10, 20};
    PropSet none;
    // For this action the default reply means that the frame is no identity and has to be
    // rendered. The fresh property set keeps the first answer out of it.
    EXPECT_EQ(bundle.Call(kOfxImageEffectActionIsIdentity, &instance, &in, &none),
              kOfxStatReplyDefault);
    PropSet rod;
    // The refusal already comes when the frame's size is asked for, before any render.
    EXPECT_EQ(bundle.Call(kOfxImageEffectActionGetRegionOfDefinition, &instance, &in, &rod),
              kOfxStatFailed);
    EXPECT_NE(instance.persistent.find("30000"), std::string::npos) << instance.persistent;
    // A refused frame must leave the instance in a state that can still be destroyed, and the
    // plug-in one that can be unloaded.
    EXPECT_EQ(bundle.Call(kOfxActionDestroyInstance, &instance, nullptr, nullptr), kOfxStatOK);
    EXPECT_EQ(bundle.Call(kOfxActionUnload, nullptr, nullptr, nullptr), kOfxStatOK);
}

}  // namespace
