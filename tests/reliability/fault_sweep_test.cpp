// Every failing host call of every selector. For each selector the effect
// handles, one run on a fresh host counts the calls of each fallible service;
// then each of those calls, the k-th of its service for every k the run
// reaches, fails in turn on a fresh host, and the outcome is held against
// what the effect promises for that failure: the code that comes back, the
// message and the flag that shows it, what is written and what is not, and
// that no handle or string table is left behind. The effect is the built
// plug-in, loaded and driven through its entry point as a host does.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "minihost/image/image.h"
#include "minihost/image/test_chart.h"
#include "minihost/loader/plugin.h"
#include "minihost/services/host.h"
#include "tests/fixed_units.h"

namespace {

using minihost::EnvelopeShape;
using minihost::Host;
using minihost::Image;
using minihost::Service;

constexpr std::size_t kServiceCount = static_cast<std::size_t>(Service::Count);
using Counts = std::array<uint64_t, kServiceCount>;

constexpr std::size_t Index(Service service)
{
    return static_cast<std::size_t>(service);
}

// How an armed call fails.
enum class Answer {
    Code,        // returns a code: each of kCodes in turn
    Null,        // new_handle, get_string: answers null
    NoFunction,  // get_callback: succeeds without a function
};

// A code the interface names and one it does not; both must reach the host
// as the service returned them.
constexpr int32_t kCodes[] = {ErrOutOfMemory, -1701};

// What the effect promises when the call fails.
enum class Promise {
    InitFails,        // the code; "Ondula could not be initialized." shown; nothing set up
    EarlierDeclared,  // the code; the parameters before it stay declared; no count, no message
    Untouched,        // the code; neither the result nor the output is touched
    EnvelopeBuffer,   // ErrOutOfMemory; "Couldn't allocate buffer for ondula." shown
    PartFrame,        // the code; the pixels sampled before as without the fault, none after
    EmptyText,        // goes on; the text of this call is empty, the rest as without the fault
    EdgesByOne,       // goes on; every edge in reach moves out by one pixel only
    Undisplaced,      // goes on; nothing moves: the layer at the origin, transparent around it
    Fallback,         // goes on silently, with the pixel function that needs no wave table
};

// A run that goes on as without the fault makes the same calls.
bool SameCalls(Promise promise)
{
    return promise == Promise::EmptyText || promise == Promise::Undisplaced ||
           promise == Promise::Fallback;
}

struct Row {
    Service service;
    uint64_t k;  // 0: every k the call reaches
    Answer answer;
    Promise promise;
    // Unless it goes on as without the fault: the calls the run makes of
    // the other services (unlisted: none).
    std::vector<std::pair<Service, uint64_t>> calls;
};

enum class Kind { GlobalSetup, About, ParamsSetup, FrameSetup, Render };

struct FrameSpec {
    int32_t width = 0, height = 0;  // the input layer
    int32_t proposed_width = 0;     // FrameSetup: the frame the host proposes; 0: the layer's
    int depth = 8;
    double radius = 0, cx = 0, cy = 0;
    int32_t conversion = 1;
    double speed = 0, wave_width = 20, wave_height = 0, phase = 0;
    EnvelopeShape envelope = EnvelopeShape::Smooth;
};

// FrameSetup's answer when the envelope function is missing.
struct Geometry {
    bool written = false;  // false: the result is left as it was
    int32_t code = ErrNone;
    int32_t origin_x = 0, origin_y = 0, width = 0, height = 0;
};

struct Scenario {
    std::string name;
    Kind kind;
    Selector selector;
    FrameSpec frame;
    bool fallback = false;            // Render: the wave table's handle cannot be had
    int32_t expected_code = ErrNone;  // without a fault
    Geometry edges_by_one;
    std::vector<Row> rows;
};

constexpr uint32_t kHostFlags = 0x1u;  // a bit the host had set before the call
constexpr char kInitMessage[] = "Ondula could not be initialized.";
constexpr char kBufferMessage[] = "Couldn't allocate buffer for ondula.";
constexpr uint64_t kNever = uint64_t{1} << 40;

EffectMainFunction Entry()
{
    static const std::unique_ptr<minihost::Plugin> plugin = [] {
        minihost::Failure failure;
        auto loaded = minihost::Plugin::Load(ONDULA_PLUGIN_PATH, &failure);
        if (loaded == nullptr)
            ADD_FAILURE() << failure.message;
        return loaded;
    }();
    return plugin != nullptr ? plugin->entry() : nullptr;
}

// A pixel no render produces: colour above alpha cannot come out of
// premultiplied pixels.
void FillSentinel(Image *image)
{
    for (int32_t y = 0; y < image->height(); ++y)
        for (int32_t x = 0; x < image->width(); ++x) {
            if (image->depth() == 16)
                image->row16(y)[x] = Pixel16{1, 0xeeee, 0xeeee, 0xeeee};
            else
                image->row8(y)[x] = Pixel8{1, 0xee, 0xee, 0xee};
        }
}

std::size_t PixelSize(const Image &image)
{
    return image.depth() == 16 ? 8u : 4u;
}

bool SamePixel(const Image &a, const Image &b, std::size_t i)
{
    const std::size_t n = PixelSize(a);
    return std::memcmp(a.bytes().data() + i * n, b.bytes().data() + i * n, n) == 0;
}

// The layer placed at the origin, transparent around it.
Image Placed(const Image &layer, int32_t width, int32_t height, int32_t origin_x, int32_t origin_y)
{
    Image out(width, height, layer.depth());
    for (int32_t y = 0; y < layer.height(); ++y)
        for (int32_t x = 0; x < layer.width(); ++x) {
            const int32_t ox = x + origin_x, oy = y + origin_y;
            if (ox < 0 || oy < 0 || ox >= width || oy >= height)
                continue;
            if (layer.depth() == 16)
                out.row16(oy)[ox] = layer.row16(y)[x];
            else
                out.row8(oy)[ox] = layer.row8(y)[x];
        }
    return out;
}

// A declaration as the host keeps it; the popup's choices read while the
// table they live in is loaded.
struct Declared {
    ParamRecord record;
    bool choices_null = false;
    std::string choices;
};

std::vector<Declared> DeclaredBy(const Host &host)
{
    std::vector<Declared> out;
    for (const ParamRecord &record : host.Parameters()) {
        Declared d{record, false, {}};
        if (record.type == ParamTypePopup) {
            d.choices_null = record.u.popup.choices == nullptr;
            if (!d.choices_null)
                d.choices = record.u.popup.choices;
        }
        out.push_back(d);
    }
    return out;
}

// The fields a declaration defines for its type; what earlier declarations
// left in the rest of the reused record is not the host's to read.
std::string Describe(const Declared &d)
{
    const ParamRecord &r = d.record;
    std::ostringstream o;
    o << "type " << r.type << " \"" << std::string(r.name, strnlen(r.name, ParamNameSize))
      << "\" flags " << r.flags;
    switch (r.type) {
    case ParamTypeSlider: {
        const ParamSlider &s = r.u.slider;
        o << " value " << s.value << " texts "
          << (s.texts[0][0] == 0 && s.texts[1][0] == 0 ? "empty" : "set") << " valid "
          << s.valid_min << ".." << s.valid_max << " slider " << s.slider_min << ".."
          << s.slider_max << " default " << s.dflt << " display " << s.display[0] << ","
          << s.display[1];
        break;
    }
    case ParamTypePoint: {
        const ParamPoint &p = r.u.point;
        o << " value " << p.x_value << "," << p.y_value << " flag " << int{p.flag} << " default "
          << p.x_default << "," << p.y_default;
        break;
    }
    case ParamTypePopup: {
        const ParamPopup &p = r.u.popup;
        o << " value " << p.value << " count " << p.count << " default " << p.dflt << " choices "
          << (d.choices_null ? std::string("null") : "\"" + d.choices + "\"");
        break;
    }
    case ParamTypeAngle:
        o << " value " << r.u.angle.value << " default " << r.u.angle.dflt;
        break;
    default:
        break;
    }
    return o.str();
}

std::string Message(const CallResult &result)
{
    return std::string(result.message, strnlen(result.message, MessageSize));
}

// The result's fields, the message and the global-data handle aside.
std::string Fields(const CallResult &r)
{
    std::ostringstream o;
    o << "version " << r.version << " count " << r.param_count << " size " << r.width << "x"
      << r.height << " origin " << r.origin_x << "," << r.origin_y << " flags 0x" << std::hex
      << r.flags;
    return o.str();
}

// One run of a scenario's selector on a fresh host, with what a host does
// before it.
struct Stage {
    Host host;
    Handle global = nullptr;
    CallContext context{};
    CallResult result{};
    CallResult before{};
    std::vector<ParamRecord> records;
    std::vector<ParamRecord *> list;
    Image input, output, output_before;
    int32_t origin_x = 0, origin_y = 0;
    Counts start{};
    Counts calls{};  // of the selector's run
    int32_t code = 0;
    std::string problem;  // a step before the selector went wrong
};

CallContext ContextOf(Stage &s)
{
    CallContext context = s.host.MakeContext();
    context.global_data = s.global;
    context.current_time = 1;  // a quarter second in
    context.time_scale = 4;
    context.output_origin_x = s.origin_x;
    context.output_origin_y = s.origin_y;
    return context;
}

CallResult FreshResult(const Stage &s)
{
    CallResult result{};
    result.global_data = s.global;
    return result;
}

bool Prepare(Stage &s, const Scenario &sc)
{
    const EffectMainFunction entry = Entry();
    s.host.SetThreads(1);  // the k-th sample is the same pixel in every run
    s.host.SetEnvelope(sc.frame.envelope);
    if (sc.kind != Kind::GlobalSetup) {
        CallContext context = ContextOf(s);
        CallResult result = FreshResult(s);
        if (entry(SelectorGlobalSetup, &context, &result, nullptr, nullptr) != ErrNone ||
            result.global_data == nullptr) {
            s.problem = "global setup failed without a fault";
            return false;
        }
        s.global = result.global_data;
    }
    if (sc.kind != Kind::GlobalSetup && sc.kind != Kind::ParamsSetup) {
        CallContext context = ContextOf(s);
        CallResult result = FreshResult(s);
        if (entry(SelectorParamsSetup, &context, &result, nullptr, nullptr) != ErrNone ||
            s.host.Parameters().size() != ParamCount - 1) {
            s.problem = "parameter setup failed without a fault";
            return false;
        }
    }

    std::memset(&s.result, 0x5a, sizeof s.result);
    s.result.flags = kHostFlags;
    if (sc.kind != Kind::GlobalSetup)
        s.result.global_data = s.global;

    if (sc.kind == Kind::FrameSetup || sc.kind == Kind::Render) {
        const FrameSpec &f = sc.frame;
        s.input = minihost::TestChart(f.width, f.height, f.depth);
        s.records.assign(ParamCount, ParamRecord{});
        s.records[ParamInput].type = ParamTypeLayer;
        s.records[ParamInput].u.layer = s.input.buffer();
        for (std::size_t i = 1; i < ParamCount; ++i)
            s.records[i] = s.host.Parameters()[i - 1];
        s.records[ParamRadius].u.slider.value = FixedUnits(f.radius);
        s.records[ParamCenter].u.point.x_value = FixedUnits(f.cx);
        s.records[ParamCenter].u.point.y_value = FixedUnits(f.cy);
        s.records[ParamConversion].u.popup.value = f.conversion;
        s.records[ParamWaveSpeed].u.slider.value = FixedUnits(f.speed);
        s.records[ParamWaveWidth].u.slider.value = FixedUnits(f.wave_width);
        s.records[ParamWaveHeight].u.slider.value = FixedUnits(f.wave_height);
        s.records[ParamPhase].u.angle.value = FixedUnits(f.phase);
        for (ParamRecord &record : s.records)
            s.list.push_back(&record);
    }
    if (sc.kind == Kind::FrameSetup) {
        s.result.width = sc.frame.proposed_width != 0 ? sc.frame.proposed_width : sc.frame.width;
        s.result.height = sc.frame.height;
    }
    if (sc.kind == Kind::Render) {
        // The frame as frame setup enlarges it, then the output for it.
        CallContext context = ContextOf(s);
        CallResult frame = FreshResult(s);
        frame.width = sc.frame.width;
        frame.height = sc.frame.height;
        if (entry(SelectorFrameSetup, &context, &frame, s.list.data(), nullptr) != ErrNone) {
            s.problem = "frame setup failed without a fault";
            return false;
        }
        s.origin_x = frame.origin_x;
        s.origin_y = frame.origin_y;
        s.output = Image(frame.width, frame.height, sc.frame.depth);
        FillSentinel(&s.output);
        s.output.buffer().extent_hint = PixelRect{
            -s.origin_x, -s.origin_y, frame.width - s.origin_x, frame.height - s.origin_y};
        s.host.SetOutputOrigin(s.origin_x, s.origin_y);
        s.result.width = frame.width;
        s.result.height = frame.height;
        s.result.origin_x = s.origin_x;
        s.result.origin_y = s.origin_y;
        s.output_before = s.output;
    }
    s.before = s.result;
    return true;
}

// Runs the selector with the k-th call of `service` failing (none when k is
// 0); the per-pixel services are counted throughout.
void Run(Stage &s, const Scenario &sc, Service service, uint64_t k, int32_t code)
{
    const EffectMainFunction entry = Entry();
    if (sc.fallback)
        s.host.FailCall(Service::NewHandle, 2);
    if (k != 0)
        s.host.FailCall(service, k, code);
    s.host.FailCall(Service::PointSample8, kNever);  // keeps the samplers counting
    for (std::size_t i = 0; i < kServiceCount; ++i)
        s.start[i] = s.host.Calls(static_cast<Service>(i));

    s.context = ContextOf(s);
    ParamList params =
        sc.kind == Kind::FrameSetup || sc.kind == Kind::Render ? s.list.data() : nullptr;
    ImageBuffer *output = sc.kind == Kind::Render ? &s.output.buffer() : nullptr;
    s.code = entry(sc.selector, &s.context, &s.result, params, output);

    for (std::size_t i = 0; i < kServiceCount; ++i)
        s.calls[i] = s.host.Calls(static_cast<Service>(i)) - s.start[i];
    s.host.ClearFaults();
}

struct Problems {
    std::vector<std::string> list;
    void Expect(bool ok, const std::string &what)
    {
        if (!ok)
            list.push_back(what);
    }
    template <typename T>
    void Equal(const T &actual, const T &expected, const std::string &what)
    {
        if (!(actual == expected)) {
            std::ostringstream o;
            o << what << ": " << actual << ", expected " << expected;
            list.push_back(o.str());
        }
    }
};

// What a host checks after every call, and after GlobalRelease.
void CheckHandles(Stage &s, const Scenario &sc, Problems *p)
{
    const bool set_up = sc.kind != Kind::GlobalSetup || s.code == ErrNone;
    const std::size_t live = set_up ? 1 : 0;  // the global data, and its string table
    p->Equal(s.host.LiveHandles(), live, "live handles");
    p->Equal(s.host.LiveStringTables(), live, "live string tables");
    p->Equal(s.host.LockedHandles(), std::size_t{0}, "locked handles");
    p->Equal(s.host.DisposedLocked(), std::size_t{0}, "handles disposed of while locked");
    p->Equal(s.host.HandleMisuse(), std::size_t{0}, "handle misuse");

    // The host releases, also after a failed global setup.
    Handle global = sc.kind == Kind::GlobalSetup ? s.context.global_data : s.global;
    CallContext context = s.host.MakeContext();
    context.global_data = global;
    CallResult result{};
    result.global_data = global;
    p->Equal(Entry()(SelectorGlobalRelease, &context, &result, nullptr, nullptr), int32_t{ErrNone},
             "global release");
    p->Expect(context.global_data == nullptr && result.global_data == nullptr,
              "global release leaves the global data");
    p->Equal(s.host.LiveHandles(), std::size_t{0}, "live handles after release");
    p->Equal(s.host.LiveStringTables(), std::size_t{0}, "string tables after release");
    p->Equal(s.host.HandleMisuse(), std::size_t{0}, "handle misuse after release");
}

// The outcome of the run without a fault, to compare the others with.
struct Baseline {
    int32_t code = 0;
    Counts calls{};
    CallResult result{};
    std::vector<Declared> declared;
    Image output;
};

bool Untouched(const Stage &s)
{
    return std::memcmp(&s.result, &s.before, sizeof s.result) == 0;
}

void CheckPoint(const Scenario &sc, const Baseline &base, Stage &s, const Row &row, uint64_t k,
                int32_t injected, Problems *p)
{
    const Service service = row.service;
    // The calls made.
    if (SameCalls(row.promise)) {
        for (std::size_t i = 0; i < kServiceCount; ++i)
            p->Equal(s.calls[i], base.calls[i],
                     std::string("calls of ") + minihost::ServiceName(static_cast<Service>(i)));
    } else {
        Counts expected{};
        for (const auto &[other, n] : row.calls)
            expected[Index(other)] = n;
        expected[Index(service)] = k;
        for (std::size_t i = 0; i < kServiceCount; ++i)
            p->Equal(s.calls[i], expected[i],
                     std::string("calls of ") + minihost::ServiceName(static_cast<Service>(i)));
    }

    const bool null_answer = row.answer == Answer::Null;
    const std::string message = Message(s.result);
    switch (row.promise) {
    case Promise::InitFails: {
        p->Equal(s.code, null_answer ? int32_t{ErrOutOfMemory} : injected, "code");
        p->Equal(s.result.flags, s.before.flags | OutFlagShowMessage, "flags");
        p->Equal(message, std::string(kInitMessage), "message");
        CallResult rest = s.result;
        rest.flags = s.before.flags;
        std::memcpy(rest.message, s.before.message, MessageSize);
        p->Expect(std::memcmp(&rest, &s.before, sizeof rest) == 0,
                  "global data, version or another field was written");
        p->Expect(s.context.global_data == nullptr, "the context's global data was written");
        break;
    }
    case Promise::EarlierDeclared: {
        p->Equal(s.code, injected, "code");
        p->Expect(Untouched(s), "the result was written (count or message)");
        const std::vector<Declared> declared = DeclaredBy(s.host);
        p->Equal(declared.size(), static_cast<std::size_t>(k - 1), "parameters declared");
        for (std::size_t i = 0; i < declared.size() && i < base.declared.size(); ++i)
            p->Equal(Describe(declared[i]), Describe(base.declared[i]),
                     "parameter " + std::to_string(i + 1));
        break;
    }
    case Promise::Untouched:
        p->Equal(s.code, injected, "code");
        p->Expect(Untouched(s), "the result was written");
        p->Expect(s.output.bytes() == s.output_before.bytes(), "the output was written");
        break;
    case Promise::EnvelopeBuffer: {
        p->Equal(s.code, int32_t{ErrOutOfMemory}, "code");
        p->Equal(s.result.flags, s.before.flags | OutFlagShowMessage, "flags");
        p->Equal(message, std::string(kBufferMessage), "message");
        CallResult expected = s.before;
        expected.flags |= OutFlagShowMessage;
        p->Equal(Fields(s.result), Fields(expected), "result");
        p->Expect(s.output.bytes() == s.output_before.bytes(), "the output was written");
        break;
    }
    case Promise::PartFrame: {
        p->Equal(s.code, injected, "code");
        p->Expect(Untouched(s), "the result was written");
        // One thread: the samples before the failing one wrote their pixels,
        // the failing one and every later pixel stay as they were.
        const std::size_t pixels = s.output.bytes().size() / PixelSize(s.output);
        std::size_t written = 0;
        bool as_without = true;
        for (std::size_t i = 0; i < pixels; ++i) {
            if (SamePixel(s.output, s.output_before, i))
                continue;
            ++written;
            as_without = as_without && SamePixel(s.output, base.output, i);
        }
        p->Equal(written, static_cast<std::size_t>(k - 1), "pixels written");
        p->Expect(as_without, "a written pixel differs from the frame without the fault");
        break;
    }
    case Promise::EmptyText: {
        p->Equal(s.code, base.code, "code");
        p->Equal(Fields(s.result), Fields(base.result), "result");
        if (sc.kind == Kind::ParamsSetup) {
            p->Equal(message, Message(base.result), "message");
            // Strings 1 to 8 are fetched in order: the names, and the
            // popup's choices (string 4) right after its name.
            std::vector<Declared> expected = base.declared;
            if (k == 4) {
                expected[2].choices.clear();
            } else {
                const std::size_t param = k < 4 ? k - 1 : k - 2;
                std::memset(expected[param].record.name, 0, ParamNameSize);
            }
            const std::vector<Declared> declared = DeclaredBy(s.host);
            p->Equal(declared.size(), expected.size(), "parameters declared");
            for (std::size_t i = 0; i < declared.size() && i < expected.size(); ++i)
                p->Equal(Describe(declared[i]), Describe(expected[i]),
                         "parameter " + std::to_string(i + 1));
        } else {
            p->Equal(message, std::string(), "message");
        }
        break;
    }
    case Promise::EdgesByOne: {
        const Geometry &g = sc.edges_by_one;
        p->Equal(s.code, g.code, "code");
        if (!g.written) {
            p->Expect(Untouched(s), "the result was written");
            break;
        }
        CallResult expected = s.before;
        expected.origin_x = g.origin_x;
        expected.origin_y = g.origin_y;
        expected.width = g.width;
        expected.height = g.height;
        p->Equal(Fields(s.result), Fields(expected), "result");
        p->Equal(message, Message(s.before), "message");
        break;
    }
    case Promise::Undisplaced: {
        p->Equal(s.code, int32_t{ErrNone}, "code");
        p->Expect(Untouched(s), "the result was written");
        const Image expected =
            Placed(s.input, s.output.width(), s.output.height(), s.origin_x, s.origin_y);
        p->Expect(s.output.bytes() == expected.bytes(), "the frame is not the undisplaced layer");
        break;
    }
    case Promise::Fallback: {
        p->Equal(s.code, int32_t{ErrNone}, "code");
        p->Expect(Untouched(s), "the result was written");
        const std::size_t pixels = s.output.bytes().size() / PixelSize(s.output);
        std::size_t left = 0;
        for (std::size_t i = 0; i < pixels; ++i)
            if (SamePixel(s.output, s.output_before, i))
                ++left;
        p->Equal(left, std::size_t{0}, "pixels not rendered");
        break;
    }
    }
    CheckHandles(s, sc, p);
}

std::string AnswerName(Answer answer, int32_t code)
{
    switch (answer) {
    case Answer::Null:
        return "null";
    case Answer::NoFunction:
        return "no function";
    case Answer::Code:
        break;
    }
    return "code " + std::to_string(code);
}

struct Tally {
    uint64_t reached = 0;
    uint64_t passed = 0;
};

// Sweeps one scenario; adds its fault points to the selector's tally.
void Sweep(const Scenario &sc, Tally *tally, int *reported)
{
    SCOPED_TRACE(sc.name);
    const auto report = [&](const std::string &what) {
        if ((*reported)++ < 40)
            ADD_FAILURE() << sc.name << ": " << what;
    };

    Baseline base;
    {
        auto s = std::make_unique<Stage>();
        if (!Prepare(*s, sc)) {
            report(s->problem);
            return;
        }
        Run(*s, sc, Service::Count, 0, 0);
        base.code = s->code;
        base.calls = s->calls;
        base.result = s->result;
        base.declared = DeclaredBy(s->host);
        base.output = s->output;
        Problems p;
        p.Equal(s->code, sc.expected_code, "code without a fault");
        if (sc.kind == Kind::Render && sc.frame.radius != 0) {
            // Every output pixel is sampled once, by exactly one call.
            const Service sample =
                sc.frame.depth == 16 ? Service::PointSample16 : Service::PointSample8;
            const uint64_t pixels = static_cast<uint64_t>(s->output.width()) *
                                    static_cast<uint64_t>(s->output.height());
            p.Equal(s->calls[Index(sample)], pixels, "samples per frame");
        }
        CheckHandles(*s, sc, &p);
        for (const std::string &problem : p.list)
            report("without a fault: " + problem);
    }

    // Every row's call must be one the run makes.
    for (const Row &row : sc.rows) {
        const uint64_t made = base.calls[Index(row.service)];
        if (row.k == 0 ? made == 0 : row.k > made)
            report(std::string("the promised call ") + minihost::ServiceName(row.service) + " " +
                   std::to_string(row.k) + " is never made");
    }

    for (std::size_t i = 0; i < kServiceCount; ++i) {
        const auto service = static_cast<Service>(i);
        for (uint64_t k = 1; k <= base.calls[i]; ++k) {
            ++tally->reached;
            bool pass = true;
            bool promised = false;
            for (const Row &row : sc.rows) {
                if (row.service != service || (row.k != 0 && row.k != k))
                    continue;
                promised = true;
                std::vector<int32_t> codes = {ErrOutOfMemory};
                if (row.answer == Answer::Code)
                    codes.assign(std::begin(kCodes), std::end(kCodes));
                if (row.answer == Answer::NoFunction)
                    codes = {ErrNone};
                for (const int32_t code : codes) {
                    auto s = std::make_unique<Stage>();
                    if (!Prepare(*s, sc)) {
                        report(s->problem);
                        pass = false;
                        continue;
                    }
                    Run(*s, sc, service, k, code);
                    Problems p;
                    CheckPoint(sc, base, *s, row, k, code, &p);
                    for (const std::string &problem : p.list) {
                        report(std::string(minihost::ServiceName(service)) + " call " +
                               std::to_string(k) + " failing (" + AnswerName(row.answer, code) +
                               "): " + problem);
                    }
                    pass = pass && p.list.empty();
                    if (row.promise == Promise::PartFrame) {
                        // On every worker thread the failing sample is some
                        // pixel or other, and the others stop where they
                        // notice; the code and the handles are the same.
                        auto all = std::make_unique<Stage>();
                        Problems q;
                        if (Prepare(*all, sc)) {
                            all->host.SetThreads(0);
                            Run(*all, sc, service, k, code);
                            q.Equal(all->code, code, "code on every thread");
                            q.Expect(Untouched(*all), "the result was written, on every thread");
                            CheckHandles(*all, sc, &q);
                        } else {
                            q.list.push_back(all->problem);
                        }
                        for (const std::string &problem : q.list)
                            report(std::string(minihost::ServiceName(service)) + " call " +
                                   std::to_string(k) + " failing (" + AnswerName(row.answer, code) +
                                   "), all threads: " + problem);
                        pass = pass && q.list.empty();
                    }
                }
            }
            if (!promised) {
                report(std::string("no promise for a failing ") + minihost::ServiceName(service) +
                       " call " + std::to_string(k));
                pass = false;
            }
            tally->passed += pass ? 1 : 0;
        }
    }
}

std::vector<Row> RenderRows(int depth)
{
    const Service sample = depth == 16 ? Service::PointSample16 : Service::PointSample8;
    const Service iterate = depth == 16 ? Service::Iterate16 : Service::Iterate8;
    return {
        // The envelope function is fetched before anything is allocated.
        {Service::GetCallback, 1, Answer::Code, Promise::Untouched, {}},
        // Without it every envelope entry is 0.
        {Service::GetCallback, 1, Answer::NoFunction, Promise::Undisplaced, {}},
        {Service::NewHandle, 1, Answer::Null, Promise::EnvelopeBuffer, {{Service::GetCallback, 1}}},
        {Service::NewHandle, 2, Answer::Null, Promise::Fallback, {}},
        // Its code comes back after both tables are given back.
        {iterate,
         1,
         Answer::Code,
         Promise::Untouched,
         {{Service::GetCallback, 1}, {Service::NewHandle, 2}}},
        // A sampler failing mid-frame: the pixel function hands its code to
        // the iteration, which stops there; the render returns it, tables
        // freed, with no message.
        {sample,
         0,
         Answer::Code,
         Promise::PartFrame,
         {{Service::GetCallback, 1}, {Service::NewHandle, 2}, {iterate, 1}}},
    };
}

std::vector<Scenario> Scenarios()
{
    std::vector<Scenario> out;

    out.push_back({"global setup",
                   Kind::GlobalSetup,
                   SelectorGlobalSetup,
                   {},
                   false,
                   ErrNone,
                   {},
                   {
                       {Service::LoadStringTable, 1, Answer::Code, Promise::InitFails, {}},
                       {Service::NewHandle,
                        1,
                        Answer::Null,
                        Promise::InitFails,
                        {{Service::LoadStringTable, 1}}},
                   }});

    out.push_back({"about",
                   Kind::About,
                   SelectorAbout,
                   {},
                   false,
                   ErrNone,
                   {},
                   {{Service::GetString, 1, Answer::Null, Promise::EmptyText, {}}}});

    {
        Scenario params{
            "parameter setup", Kind::ParamsSetup, SelectorParamsSetup, {}, false, ErrNone, {}, {}};
        // Strings fetched up to and including the k-th declaration: its
        // name, and for the popup (the third) its choices.
        const uint64_t strings[] = {1, 2, 4, 5, 6, 7, 8};
        for (uint64_t k = 1; k <= 7; ++k)
            params.rows.push_back({Service::AddParam,
                                   k,
                                   Answer::Code,
                                   Promise::EarlierDeclared,
                                   {{Service::GetString, strings[k - 1]}}});
        params.rows.push_back({Service::GetString, 0, Answer::Null, Promise::EmptyText, {}});
        out.push_back(params);
    }

    const std::vector<Row> frame_rows = {
        {Service::GetCallback, 1, Answer::Code, Promise::Untouched, {}},
        {Service::GetCallback, 1, Answer::NoFunction, Promise::EdgesByOne, {}},
    };
    // 300 x 400, Radius 20 percent of the 500-pixel diagonal (r = 100),
    // Wave Height 100 (a reach of 25 pixels), a flat envelope.
    FrameSpec frame;
    frame.width = 300;
    frame.height = 400;
    frame.radius = 20;
    frame.wave_height = 100;
    frame.envelope = EnvelopeShape::Flat;
    {
        // Near the top left corner: the left and the top edge are searched.
        Scenario s{"frame setup, enlarged",
                   Kind::FrameSetup,
                   SelectorFrameSetup,
                   frame,
                   false,
                   ErrNone,
                   {true, ErrNone, 1, 1, 301, 401},
                   frame_rows};
        s.frame.cx = 10;
        s.frame.cy = 10;
        out.push_back(s);
    }
    {
        // Within reach of no edge: nothing is written.
        Scenario s{"frame setup, unchanged",
                   Kind::FrameSetup,
                   SelectorFrameSetup,
                   frame,
                   false,
                   ErrNone,
                   {false},
                   frame_rows};
        s.frame.cx = 150;
        s.frame.cy = 200;
        out.push_back(s);
    }
    {
        // The left edge moves out by 26 pixels, past 30000; by one pixel it
        // would not.
        Scenario s{"frame setup, refused",
                   Kind::FrameSetup,
                   SelectorFrameSetup,
                   frame,
                   false,
                   ErrBufferLimit,
                   {true, ErrNone, 1, 0, 29976, 400},
                   frame_rows};
        s.frame.proposed_width = 29975;
        s.frame.cx = 10;
        s.frame.cy = 200;
        s.rows.push_back({Service::GetString, 1, Answer::Null, Promise::EmptyText, {}});
        out.push_back(s);
    }

    for (int depth : {8, 16}) {
        const std::string bits = depth == 16 ? "16-bit" : "8-bit";
        FrameSpec copy;
        copy.width = 6;
        copy.height = 5;
        copy.depth = depth;
        copy.wave_height = 20;  // Radius 0: the input is copied
        out.push_back({"render " + bits + ", copy",
                       Kind::Render,
                       SelectorRender,
                       copy,
                       false,
                       ErrNone,
                       {},
                       {{Service::CopyImage, 1, Answer::Code, Promise::Untouched, {}}}});

        // A wave over the whole of a 6 x 5 layer, 1.5 pixels high, a little
        // enlarged by frame setup: every sample of the frame is a fault point.
        for (bool fallback : {false, true}) {
            FrameSpec wave;
            wave.width = 6;
            wave.height = 5;
            wave.depth = depth;
            wave.radius = 100;
            wave.cx = 3;
            wave.cy = 2.5;
            // Both conversions on both paths.
            wave.conversion = (depth == 16) == fallback ? 1 : 2;
            wave.speed = 1;
            wave.wave_width = 3;
            wave.wave_height = 6;
            wave.phase = 30;
            const std::string name = "render " + bits + ", " + (fallback ? "fallback" : "table") +
                                     ", " + (wave.conversion == 1 ? "Asymmetric" : "Symmetric");
            out.push_back({name,
                           Kind::Render,
                           SelectorRender,
                           wave,
                           fallback,
                           ErrNone,
                           {},
                           RenderRows(depth)});
        }
    }
    return out;
}

const char *SelectorName(Selector selector)
{
    switch (selector) {
    case SelectorAbout:
        return "About";
    case SelectorGlobalSetup:
        return "GlobalSetup";
    case SelectorParamsSetup:
        return "ParamsSetup";
    case SelectorFrameSetup:
        return "FrameSetup";
    case SelectorRender:
        return "Render";
    default:
        return "other";
    }
}

TEST(FaultSweep, EveryFailingHostCallOfEverySelector)
{
    ASSERT_NE(Entry(), nullptr);
    std::map<Selector, Tally> tallies;
    int reported = 0;
    for (const Scenario &sc : Scenarios())
        Sweep(sc, &tallies[sc.selector], &reported);

    // Global release, and the selectors the effect does not handle, make no
    // call that can fail: with every service armed, none is consumed.
    for (const Selector selector :
         {Selector{SelectorGlobalRelease}, Selector{2}, Selector{5}, Selector{9}, Selector{12}}) {
        SCOPED_TRACE(selector);
        const Scenario sc{"no fallible call", Kind::About, selector, {}, false, ErrNone, {}, {}};
        auto s = std::make_unique<Stage>();
        ASSERT_TRUE(Prepare(*s, sc)) << s->problem;
        for (std::size_t i = 0; i < kServiceCount; ++i)
            s->host.FailCall(static_cast<Service>(i), 1);
        Counts start{};
        for (std::size_t i = 0; i < kServiceCount; ++i)
            start[i] = s->host.Calls(static_cast<Service>(i));
        CallContext context = ContextOf(*s);
        EXPECT_EQ(Entry()(selector, &context, &s->result, nullptr, nullptr), ErrNone);
        for (std::size_t i = 0; i < kServiceCount; ++i)
            EXPECT_EQ(s->host.Calls(static_cast<Service>(i)), start[i])
                << minihost::ServiceName(static_cast<Service>(i));
        s->host.ClearFaults();
        if (selector == SelectorGlobalRelease) {
            EXPECT_EQ(context.global_data, nullptr);
            EXPECT_EQ(s->result.global_data, nullptr);
            EXPECT_EQ(s->host.LiveHandles(), 0u);
            EXPECT_EQ(s->host.LiveStringTables(), 0u);
            EXPECT_EQ(s->host.HandleMisuse(), 0u);
        } else {
            EXPECT_TRUE(Untouched(*s));
            Problems p;
            CheckHandles(*s, sc, &p);
            for (const std::string &problem : p.list)
                ADD_FAILURE() << problem;
        }
    }

    uint64_t reached = 0, passed = 0;
    std::string by_selector;
    for (const auto &[selector, tally] : tallies) {
        EXPECT_GT(tally.reached, 0u) << SelectorName(selector) << " reached no fault point";
        reached += tally.reached;
        passed += tally.passed;
        RecordProperty(std::string("fault_points_") + SelectorName(selector),
                       std::to_string(tally.reached));
        by_selector += std::string(by_selector.empty() ? "" : ", ") + SelectorName(selector) + " " +
                       std::to_string(tally.reached);
    }
    RecordProperty("fault_points", std::to_string(reached));
    RecordProperty("fault_points_passed", std::to_string(passed));
    std::cout << "fault sweep: " << reached << " fault points reached, " << passed << " passed ("
              << by_selector << ")" << std::endl;
    EXPECT_EQ(passed, reached);
}

}  // namespace
