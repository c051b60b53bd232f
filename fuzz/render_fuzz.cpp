// Any bytes, read as one frame a host asks for: every parameter value (from
// inside its declared range, at its edges, or any 32 bits at all), time and
// time scale, downsample factors, pixel aspect, the proposed frame, origin,
// extent hint, a small input layer and output of either depth, the envelope
// shape, a handle limit and one failing host call. Frame setup and render run
// through EffectMain against minihost's real host; afterwards no handle may
// be live or locked but the global data, and none misused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "entry/effect_main.h"
#include "minihost/image/image.h"
#include "minihost/services/host.h"

namespace {

using minihost::Host;
using minihost::Image;
using minihost::Service;

constexpr int32_t Int32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t MaxLayerSide = 48;
// The frame setup may ask for up to 30000 pixels per side; the output handed
// to the render is cut to this, which keeps one run short. The render must
// cope with any output the host gives it, so nothing is lost but coverage of
// the far border.
constexpr int32_t MaxOutputSide = 64;

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "fuzz_render: %s\n", what);
    std::abort();
}

// Reads the input front to back; past its end every value is 0.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    // A choice among n, n > 0.
    unsigned Pick(unsigned n) { return Byte() % n; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

int32_t Special(Reader &in, int32_t lo, int32_t hi)
{
    const int64_t values[] = {0,        1,        -1,           65536,           -65536,
                              32768,    lo,       hi,           int64_t{lo} - 1, int64_t{hi} + 1,
                              Int32Min, Int32Max, Int32Min + 1, 0x7fff0000,      -0x7fff0000,
                              0x8000,   0xffff};
    const int64_t v = values[in.Pick(sizeof values / sizeof values[0])];
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// A 32-bit value: half the time inside [lo, hi], otherwise a whole unit
// inside, one of the telling values, or any bits.
int32_t Value(Reader &in, int32_t lo, int32_t hi, int32_t unit = 65536)
{
    switch (in.Pick(8)) {
    case 0:
    case 1:
    case 2:
    case 3: {
        const int64_t span = int64_t{hi} - lo;
        return static_cast<int32_t>(lo + span * in.U16() / 65535);
    }
    case 4: {
        const int64_t units = (int64_t{hi} - lo) / unit + 1;
        return static_cast<int32_t>(lo + (in.U16() % units) * unit);
    }
    case 5:
        return Special(in, lo, hi);
    default:
        return in.I32();
    }
}

int32_t OutputSide(Reader &in)
{
    return static_cast<int32_t>(in.Pick(MaxOutputSide + 1));
}

Ratio FuzzRatio(Reader &in, bool downsample)
{
    static const Ratio downsamples[] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 8}, {2, 3}, {1, 16}};
    static const Ratio aspects[] = {{1, 1}, {10, 11}, {40, 33}, {2, 1}, {1, 2}, {4, 3}, {6, 5}};
    switch (in.Pick(8)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
        return downsample ? downsamples[in.Pick(7)] : aspects[in.Pick(7)];
    case 5:
        return Ratio{static_cast<int32_t>(in.Pick(21)) - 4, in.Pick(17)};  // 0 over 0 too
    default:
        return Ratio{in.I32(), in.U32()};
    }
}

void FillLayer(Image *image, uint32_t seed)
{
    uint32_t state = seed | 1u;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int32_t y = 0; y < image->height(); ++y) {
        for (int32_t x = 0; x < image->width(); ++x) {
            const uint32_t v = next();
            if (image->depth() == 16) {
                const uint16_t a = static_cast<uint16_t>(v);
                image->row16(y)[x] =
                    Pixel16{a, static_cast<uint16_t>(a / 2), static_cast<uint16_t>(a / 3),
                            static_cast<uint16_t>(a / 5)};
            } else {
                const uint8_t a = static_cast<uint8_t>(v);
                image->row8(y)[x] =
                    Pixel8{a, static_cast<uint8_t>(a / 2), static_cast<uint8_t>(a / 3),
                           static_cast<uint8_t>(a / 5)};
            }
        }
    }
}

// The host and the effect, set up once: global setup and the parameter
// declarations stay for the whole run, as in a host session.
struct Effect {
    Host host;
    Handle global_data = nullptr;
    std::vector<ParamRecord> declared;

    Effect()
    {
        CallContext context = host.MakeContext();
        CallResult result{};
        if (EffectMain(SelectorGlobalSetup, &context, &result, nullptr, nullptr) != ErrNone)
            Fail("global setup failed");
        global_data = result.global_data;
        context = host.MakeContext();
        context.global_data = global_data;
        result = CallResult{};
        result.global_data = global_data;
        if (EffectMain(SelectorParamsSetup, &context, &result, nullptr, nullptr) != ErrNone)
            Fail("parameter setup failed");
        declared = host.Parameters();
        if (declared.size() + 1 != ParamCount)
            Fail("unexpected parameter count");
    }
};

Effect &TheEffect()
{
    static Effect *effect = new Effect;  // lives for the run
    return *effect;
}

// Each parameter's value: sliders within or around their valid range,
// the point around the layer, the popup near its choices, the angle over a
// few turns; and any bits for all of them.
void SetValues(Reader &in, const std::vector<ParamRecord> &declared, int32_t width, int32_t height,
               ParamRecord *records)
{
    for (std::size_t i = 0; i < declared.size(); ++i) {
        ParamRecord &record = records[i + 1];
        record = declared[i];
        switch (record.type) {
        case ParamTypeSlider:
            record.u.slider.value = Value(in, record.u.slider.valid_min, record.u.slider.valid_max);
            break;
        case ParamTypeAngle:
            record.u.angle.value = Value(in, -720 * 65536, 720 * 65536);
            break;
        case ParamTypePopup:
            record.u.popup.value = Value(in, 1, record.u.popup.count, 1);
            break;
        case ParamTypePoint:
            record.u.point.x_value = Value(in, -width * 65536, 2 * width * 65536);
            record.u.point.y_value = Value(in, -height * 65536, 2 * height * 65536);
            break;
        default:
            break;
        }
    }
}

// True when a call is made to fail.
bool ArmFault(Reader &in, Host &host)
{
    static const int32_t codes[] = {ErrOutOfMemory, 7, -1, ErrNone};
    const int32_t code = codes[in.Pick(4)];
    switch (in.Pick(16)) {
    case 0:
        host.FailCall(Service::NewHandle, 1);
        break;  // the envelope table
    case 1:
    case 2:
        host.FailCall(Service::NewHandle, 2);
        break;  // the wave table
    case 3:
        host.FailCall(Service::GetCallback, 1 + in.Pick(2), code);
        break;
    case 4:
        host.FailCall(Service::PointSample8, 1 + in.U16(), code == 0 ? 7 : code);
        break;
    case 5:
        host.FailCall(Service::PointSample16, 1 + in.U16(), code == 0 ? 7 : code);
        break;
    case 6:
        host.FailCall(in.Pick(2) ? Service::Iterate8 : Service::Iterate16, 1, code);
        break;
    case 7:
        host.FailCall(Service::CopyImage, 1, code);
        break;
    default:
        return false;
    }
    return true;
}

// ONDULA_FUZZ_TRACE=1 prints what each run did: for reading a finding or a
// seed.
bool Trace()
{
    static const bool trace = std::getenv("ONDULA_FUZZ_TRACE") != nullptr;
    return trace;
}

void CheckHandles(const Host &host, const char *after)
{
    static char text[128];
    const auto fail = [&](const char *what) {
        std::snprintf(text, sizeof text, "%s after %s", what, after);
        Fail(text);
    };
    if (host.LiveHandles() != 1)  // the global data
        fail("a handle left live");
    if (host.LockedHandles() != 0)
        fail("a handle left locked");
    if (host.HandleMisuse() != 0)
        fail("a handle misused");
    if (host.DisposedLocked() != 0)
        fail("a handle disposed of while still locked");
    if (host.LiveStringTables() != 1)
        fail("the string table lost or doubled");
}

void CheckMessage(const CallResult &result, int32_t code)
{
    if (std::memchr(result.message, '\0', MessageSize) == nullptr)
        Fail("the message is not terminated");
    if (code == ErrBufferLimit &&
        ((result.flags & OutFlagShowMessage) == 0 || result.message[0] == '\0'))
        Fail("a refused frame without a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Effect &effect = TheEffect();
    Host &host = effect.host;
    host.Activate();
    host.ClearFaults();
    Reader in(data, size);

    // The host's settings for this frame.
    host.SetEnvelope(in.Pick(2) ? minihost::EnvelopeShape::Flat : minihost::EnvelopeShape::Smooth);
    // Now and then the worker threads: under the sanitizers they cost a few
    // times a whole single-threaded run.
    const unsigned threads = in.Pick(16) == 0 ? 2 + in.Pick(3) : 1;
    host.SetThreads(threads);
    static const uint64_t limits[] = {uint64_t{1} << 16, uint64_t{1} << 20, uint64_t{1} << 16,
                                      uint64_t{1} << 24};
    host.SetHandleLimit(limits[in.Pick(4)]);

    const int32_t width = static_cast<int32_t>(in.Pick(MaxLayerSide + 1));
    const int32_t height = static_cast<int32_t>(in.Pick(MaxLayerSide + 1));
    const int in_depth = in.Pick(2) ? 16 : 8;
    const int out_depth = in.Pick(4) == 0 ? 24 - in_depth : in_depth;
    Image layer(width, height, in_depth);
    FillLayer(&layer, in.U32());

    CallContext context = host.MakeContext();
    context.global_data = effect.global_data;
    switch (in.Pick(4)) {
    case 0:
        break;  // time 0
    case 1:
        context.current_time = in.I32();
        context.time_scale = in.U32();
        break;
    default:
        context.current_time = static_cast<int32_t>(in.U16()) - 1000;
        context.time_scale = 1 + in.Pick(48);
        break;
    }
    context.downsample_x = FuzzRatio(in, true);
    context.downsample_y = in.Pick(2) ? context.downsample_x : FuzzRatio(in, true);
    context.pixel_aspect_ratio = FuzzRatio(in, false);

    ParamRecord records[ParamCount]{};
    records[ParamInput].type = ParamTypeLayer;
    records[ParamInput].u.layer = layer.buffer();
    SetValues(in, effect.declared, width, height, records);
    ParamRecord *list[ParamCount];
    for (int i = 0; i < ParamCount; ++i)
        list[i] = &records[i];

    const bool faulted = ArmFault(in, host);

    // Frame setup, over the frame the host proposes.
    CallResult setup{};
    setup.global_data = effect.global_data;
    switch (in.Pick(4)) {
    case 0:
        setup.width = in.I32();
        setup.height = in.I32();
        break;
    case 1:
        setup.width = OutputSide(in);
        setup.height = OutputSide(in);
        break;
    default:
        setup.width = width;
        setup.height = height;
        break;
    }
    const int32_t proposed_width = setup.width, proposed_height = setup.height;
    const int32_t setup_code = EffectMain(SelectorFrameSetup, &context, &setup, list, nullptr);
    CheckMessage(setup, setup_code);
    CheckHandles(host, "frame setup");
    // A frame the setup sizes holds at least one pixel and at most 30000 per
    // side; a refused one keeps the proposed size.
    const bool sized = setup.width != proposed_width || setup.height != proposed_height;
    if (sized && (setup_code != ErrNone || setup.width < 1 || setup.width > 30000 ||
                  setup.height < 1 || setup.height > 30000))
        Fail("frame setup wrote a size out of bounds, or wrote one and failed");

    // The render, into the frame the setup asked for (cut to a small size),
    // or into whatever frame the host makes of it.
    int32_t out_width = setup.width, out_height = setup.height;
    int32_t origin_x = setup.origin_x, origin_y = setup.origin_y;
    if (in.Pick(4) == 0) {
        out_width = OutputSide(in);
        out_height = OutputSide(in);
    }
    out_width = std::clamp(out_width, 0, MaxOutputSide);
    out_height = std::clamp(out_height, 0, MaxOutputSide);
    switch (in.Pick(8)) {
    case 0:
        origin_x = in.I32();
        origin_y = in.I32();
        break;
    case 1:
        origin_x += static_cast<int8_t>(in.Byte());
        origin_y += static_cast<int8_t>(in.Byte());
        break;
    default:
        break;
    }
    Image output(out_width, out_height, out_depth);
    ImageBuffer &buffer = output.buffer();
    buffer.flags |= static_cast<int32_t>(in.Pick(4) == 0 ? in.U32() & ~1u : 0u);
    // The extent hint is in layer coordinates.
    const int64_t ox = origin_x, oy = origin_y;
    const auto layer_coord = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, Int32Min, Int32Max));
    };
    switch (in.Pick(8)) {
    case 0:
        buffer.extent_hint = PixelRect{in.I32(), in.I32(), in.I32(), in.I32()};
        break;
    case 1: {
        const int32_t l = OutputSide(in);
        const int32_t t = OutputSide(in);
        const int32_t r = l + OutputSide(in);
        const int32_t b = t + OutputSide(in);
        buffer.extent_hint = PixelRect{layer_coord(l - ox), layer_coord(t - oy),
                                       layer_coord(r - ox), layer_coord(b - oy)};
        break;
    }
    default:
        buffer.extent_hint = PixelRect{layer_coord(-ox), layer_coord(-oy),
                                       layer_coord(out_width - ox), layer_coord(out_height - oy)};
        break;
    }
    context.output_origin_x = origin_x;
    context.output_origin_y = origin_y;
    host.SetOutputOrigin(origin_x, origin_y);

    CallResult render{};
    render.global_data = effect.global_data;
    render.width = out_width;
    render.height = out_height;
    render.origin_x = origin_x;
    render.origin_y = origin_y;
    const int32_t render_code = EffectMain(SelectorRender, &context, &render, list, &buffer);
    CheckMessage(render, render_code);
    CheckHandles(host, "render");
    if (Trace()) {
        std::fprintf(stderr,
                     "layer %dx%d, %d to %d bits; frame setup %d: %dx%d at (%d, %d)%s; "
                     "render %d into %dx%d at (%d, %d) on %u threads%s\n",
                     width, height, in_depth, out_depth, setup_code, setup.width, setup.height,
                     setup.origin_x, setup.origin_y,
                     (setup.flags & OutFlagShowMessage) ? " with a message" : "", render_code,
                     out_width, out_height, origin_x, origin_y, threads,
                     faulted ? ", a host call failing" : "");
    }
    if (render.global_data != effect.global_data || context.global_data != effect.global_data)
        Fail("the global data changed");

    // Several threads render the same bytes as one.
    if (threads > 1 && !faulted && render_code == ErrNone) {
        host.SetThreads(1);
        Image alone(out_width, out_height, out_depth);
        alone.buffer().flags = buffer.flags;
        alone.buffer().extent_hint = buffer.extent_hint;
        CallResult again{};
        again.global_data = effect.global_data;
        if (EffectMain(SelectorRender, &context, &again, list, &alone.buffer()) != ErrNone)
            Fail("a render failed on one thread that passed on several");
        if (alone.bytes() != output.bytes())
            Fail("one thread and several rendered different bytes");
        CheckHandles(host, "the render on one thread");
    }
    return 0;
}
