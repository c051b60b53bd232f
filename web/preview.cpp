// The page's side of the effect: a session opened from the linked entry
// point, driven by the very flags of `ondula render`. The page composes
// those flags from its controls, so the command it offers to copy is the
// one that rendered the frame on show, and every refusal is worded as the
// command would word it.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "entry/effect_main.h"
#include "minihost/cli/keyframes.h"
#include "minihost/cli/options.h"
#include "minihost/cli/render_options.h"
#include "minihost/image/png_io.h"
#include "minihost/image/test_chart.h"
#include "minihost/session.h"
#include "web/frame_benchmark.h"

namespace minihost::web {
namespace {

using namespace minihost::cli;

struct State {
    // One session a envelope: the envelope is a host setting, fixed when the
    // session opens.
    std::unique_ptr<Session> smooth, flat;
    Image input;             // the user's image; empty: the chart
    std::string input_name;  // its name as the command gives it
    Image chart8, chart16;
    FrameResult frame;
    int32_t layer_width = 0, layer_height = 0;  // the layer at proxy scale
    std::vector<uint8_t> display;               // the frame as straight RGBA, 8 bits
    std::string text;                           // the last answer handed to the page
    std::string error;                          // "ondula render: ..." of the last refusal
};

State &Current()
{
    static State state;
    return state;
}

Session *SessionFor(EnvelopeShape envelope, Failure *failure)
{
    State &s = Current();
    std::unique_ptr<Session> &slot = envelope == EnvelopeShape::Flat ? s.flat : s.smooth;
    if (slot == nullptr) {
        SessionOptions options;
        options.entry = &EffectMain;
        options.envelope = envelope;
        options.threads = 1;
        options.show_message = [](const std::string &text) { std::printf("%s\n", text.c_str()); };
        slot = Session::Open(options, failure);
    }
    return slot.get();
}

std::string Json(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Number(Fixed value) { return FormatFixed(value); }

int Refuse(int code, const std::string &message)
{
    Current().error = "ondula render: " + OneLine(message);
    return code;
}

int Refuse(const Failure &failure) { return Refuse(ExitCodeFor(failure), failure.message); }

// Premultiplied ARGB to straight RGBA at 8 bits, for the canvas.
void MakeDisplay(const Image &image, std::vector<uint8_t> *out)
{
    out->resize(std::size_t(image.width()) * std::size_t(image.height()) * 4);
    uint8_t *q = out->data();
    for (int32_t y = 0; y < image.height(); ++y) {
        for (int32_t x = 0; x < image.width(); ++x, q += 4) {
            uint32_t a, r, g, b;
            if (image.depth() == 16) {
                const Pixel16 p = image.row16(y)[x];
                a = (p.alpha * 255u + 32767u) / 65535u;
                const auto un = [&p](uint32_t c) -> uint32_t {
                    return p.alpha == 0 ? 0 : (c * 255u + p.alpha / 2) / p.alpha;
                };
                r = un(p.red);
                g = un(p.green);
                b = un(p.blue);
            } else {
                const Pixel8 p = image.row8(y)[x];
                a = p.alpha;
                const auto un = [a](uint32_t c) -> uint32_t {
                    return a == 0 ? 0 : (c * 255u + a / 2) / a;
                };
                r = un(p.red);
                g = un(p.green);
                b = un(p.blue);
            }
            q[0] = uint8_t(r > 255 ? 255 : r);
            q[1] = uint8_t(g > 255 ? 255 : g);
            q[2] = uint8_t(b > 255 ? 255 : b);
            q[3] = uint8_t(a);
        }
    }
}

std::vector<std::string> SplitLines(const char *text)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

}  // namespace
}  // namespace minihost::web

using namespace minihost;
using namespace minihost::cli;
using minihost::web::Current;
using minihost::web::Json;
using minihost::web::Number;

extern "C" {

// The declarations as JSON: what the page builds its controls from.
EMSCRIPTEN_KEEPALIVE const char *ondula_declarations()
{
    web::State &s = Current();
    Failure failure;
    Session *session = web::SessionFor(EnvelopeShape::Smooth, &failure);
    if (session == nullptr) {
        web::Refuse(failure);
        return nullptr;
    }
    const std::vector<ParamRecord> &decls = session->Parameters();
    std::string out = "[";
    for (const ParamFlag &flag : ParamFlags(decls, RenderFlagSpecs())) {
        const ParamRecord &d = *flag.decl;
        if (out.size() > 1)
            out += ",";
        out += "{\"number\":" + std::to_string(flag.number) + ",\"name\":" + Json(d.name) +
               ",\"flag\":" + Json(flag.flag) + ",\"type\":" + Json(ParamTypeName(d.type)) +
               ",\"default_text\":" + Json(ParamDefaultText(d));
        switch (d.type) {
        case ParamTypeSlider:
            out += ",\"valid_min\":" + Number(d.u.slider.valid_min) +
                   ",\"valid_max\":" + Number(d.u.slider.valid_max) +
                   ",\"slider_min\":" + Number(d.u.slider.slider_min) +
                   ",\"slider_max\":" + Number(d.u.slider.slider_max) +
                   ",\"default\":" + Number(d.u.slider.dflt) +
                   ",\"precision\":" + std::to_string(d.u.slider.display[0]);
            break;
        case ParamTypeAngle:
            out += ",\"default\":" + Number(d.u.angle.dflt);
            break;
        case ParamTypePoint:
            out += ",\"x_default\":" + Number(d.u.point.x_default) +
                   ",\"y_default\":" + Number(d.u.point.y_default);
            break;
        case ParamTypePopup: {
            out += ",\"default\":" + std::to_string(d.u.popup.dflt) + ",\"choices\":[";
            const std::vector<std::string> choices = PopupChoices(d);
            for (std::size_t i = 0; i < choices.size(); ++i)
                out += (i > 0 ? "," : "") + Json(choices[i]);
            out += "]";
            break;
        }
        default:
            break;
        }
        out += "}";
    }
    s.text = out + "]";
    return s.text.c_str();
}

// Reads a PNG file of the page's file system as the layer, as `ondula render
// --input` would; `name` is what messages and the command call it. 0 or the
// command's exit code, with the message in ondula_error().
EMSCRIPTEN_KEEPALIVE int ondula_load_png(const char *path)
{
    web::State &s = Current();
    RenderOptions options;
    options.input_path = path;
    Failure failure;
    Image image;
    if (!LoadInput(options, &image, &failure))
        return web::Refuse(failure);
    s.input = std::move(image);
    s.input_name = path;
    return 0;
}

// The header alone, as `ondula render --input` checks it before decoding:
// not a PNG, or past the size limit. 0 or the command's exit code.
EMSCRIPTEN_KEEPALIVE int ondula_check_png(const char *path)
{
    PngInfo info;
    std::string error;
    if (!ReadPngInfo(path, &info, &error))
        return web::Refuse(ExitInput, error);
    if (info.width > kMaxInputSide || info.height > kMaxInputSide) {
        // LoadInput words the refusal, from the header, without decoding.
        RenderOptions options;
        options.input_path = path;
        Image unused;
        Failure failure;
        if (!LoadInput(options, &unused, &failure))
            return web::Refuse(failure);
    }
    // The page has at most 4 GB, and an allocation past it ends the module
    // rather than throwing: the image, its converted layer and the frame
    // must fit, with room to spare, or the image is refused here.
    const uint64_t pixel_bytes = info.depth == 16 ? 8 : 4;
    const uint64_t needed = uint64_t(info.width) * uint64_t(info.height) * pixel_bytes * 3;
    if (needed > (uint64_t{3} << 30))
        return web::Refuse(ExitInput, std::string("not enough memory to read ") + path);
    return 0;
}

// Back to the built-in chart.
EMSCRIPTEN_KEEPALIVE void ondula_use_chart()
{
    Current().input = Image();
    Current().input_name.clear();
}

// Renders one frame from the flags of `ondula render`, one a line
// (--input and --output are the page's business and not given). 0 or the
// command's exit code, with the message in ondula_error().
EMSCRIPTEN_KEEPALIVE int ondula_render(const char *flag_lines)
{
    web::State &s = Current();
    const std::vector<FlagSpec> specs = RenderFlagSpecs();
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(web::SplitLines(flag_lines), specs, &parsed, &error))
        return web::Refuse(ExitUsage, error);
    RenderOptions options;
    if (!ParseRenderOptions(parsed, &options, &error))
        return web::Refuse(ExitUsage, error);
    Failure failure;
    Session *session = web::SessionFor(options.envelope, &failure);
    if (session == nullptr)
        return web::Refuse(failure);

    std::optional<Ratio> fps;
    if (const ParsedFlag *f = parsed.Find("fps")) {
        Ratio rate{};
        if (ParseFrameRate(f->value, &rate, &error))
            fps = rate;
    }
    ParamTracks tracks;
    int code = ExitUsage;
    if (!ResolveParamTracks(parsed, session->Parameters(), specs, fps, &tracks, &error, &code))
        return web::Refuse(code, error);

    const Image *input = &s.input;
    if (s.input.empty()) {
        Image &chart = options.depth == 16 ? s.chart16 : s.chart8;
        if (chart.empty())
            chart = TestChart(kChartWidth, kChartHeight, options.depth == 16 ? 16 : 8);
        input = &chart;
    }
    FrameRequest request;
    request.input = input;
    request.values = tracks.At(session->Parameters(), SecondsOf(options.time, options.time_scale));
    request.depth = options.depth;
    request.time = options.time;
    request.time_scale = options.time_scale;
    request.downsample = options.downsample;
    request.pixel_aspect = options.pixel_aspect;
    request.keep_size = options.keep_size;

    FrameResult geometry;
    if (!session->FrameGeometry(request, input->width(), input->height(), &geometry, &failure))
        return web::Refuse(failure);
    FrameResult frame;
    if (!session->RenderFrame(request, &frame, &failure))
        return web::Refuse(failure);
    s.frame = std::move(frame);
    s.layer_width = (input->width() - 1) / request.downsample + 1;
    s.layer_height = (input->height() - 1) / request.downsample + 1;
    web::MakeDisplay(s.frame.image, &s.display);
    s.error.clear();
    return 0;
}

EMSCRIPTEN_KEEPALIVE const char *ondula_error() { return Current().error.c_str(); }

// The last frame: its size and depth, and where the layer lies in the
// whole (enlarged) frame.
EMSCRIPTEN_KEEPALIVE const char *ondula_frame_info()
{
    web::State &s = Current();
    const FrameResult &f = s.frame;
    s.text = "{\"width\":" + std::to_string(f.image.width()) +
             ",\"height\":" + std::to_string(f.image.height()) +
             ",\"depth\":" + std::to_string(f.image.depth()) +
             ",\"origin_x\":" + std::to_string(f.origin_x) +
             ",\"origin_y\":" + std::to_string(f.origin_y) +
             ",\"frame_width\":" + std::to_string(f.frame_width) +
             ",\"frame_height\":" + std::to_string(f.frame_height) +
             ",\"layer_width\":" + std::to_string(s.layer_width) +
             ",\"layer_height\":" + std::to_string(s.layer_height) +
             ",\"input_width\":" + std::to_string(s.input.empty() ? kChartWidth : s.input.width()) +
             ",\"input_height\":" +
             std::to_string(s.input.empty() ? kChartHeight : s.input.height()) + "}";
    return s.text.c_str();
}

// The last frame as straight RGBA at 8 bits, width * height * 4 bytes.
EMSCRIPTEN_KEEPALIVE const uint8_t *ondula_frame_display() { return Current().display.data(); }

// Writes the last frame as the command would write it. 0 or an exit code.
EMSCRIPTEN_KEEPALIVE int ondula_write_frame(const char *path)
{
    std::string error;
    if (!WritePng(path, Current().frame.image, &error))
        return web::Refuse(ExitOutput, error);
    return 0;
}

// Milliseconds per frame of the benchmark's frame (frame_benchmark.h) at
// width x height, on this one thread.
EMSCRIPTEN_KEEPALIVE double ondula_benchmark(int32_t width, int32_t height, int32_t frames)
{
    Failure failure;
    Session *session = web::SessionFor(EnvelopeShape::Smooth, &failure);
    if (session == nullptr || frames < 1)
        return -1;
    return web::BenchmarkFrameMs(*session, width, height, frames);
}

}  // extern "C"
