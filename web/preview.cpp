// The page's side of the effect: a session opened from the linked entry
// point, driven by the host library's settings of a still render. The page
// hands over its controls' values by the names of the render command's
// flags; the values are read by the parameters' declarations, the frame is
// rendered from them, and the command the page offers to copy is written
// back from the same values, so it renders the frame on show. Every
// refusal is the host library's message, worded as the command words it.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry/effect_main.h"
#include "minihost/image/png_io.h"
#include "minihost/jobs/frame_source.h"
#include "minihost/jobs/render_settings.h"
#include "minihost/platform/json_text.h"
#include "minihost/session/params.h"
#include "minihost/session/session.h"
#include "minihost/timeline/rational.h"
#include "web/frame_benchmark.h"

namespace minihost::web {
namespace {

// The settings of the frame on show, read from the page's values.
struct Settings {
    RenderSettings render;
    EnvelopeShape envelope = EnvelopeShape::Smooth;
    int64_t frame = 0;
    Rational fps{25, 1};
    int32_t time = 0;  // time / time_scale seconds: the frame's
    uint32_t time_scale = 1;
    ParamTracks tracks;
};

struct State {
    // One session a envelope: the envelope is a host setting, fixed when the
    // session opens.
    std::unique_ptr<Session> smooth, flat;
    Image input;             // the user's image; empty: the chart
    std::string input_name;  // its name as the command gives it
    Image chart8, chart16;
    Settings settings;       // of the last frame rendered, or refused
    bool have_settings = false;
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

std::string Number(Fixed value) { return FormatFixed(value); }

// The command prints the host's message after its name, on one line.
int Refuse(const std::string &message)
{
    Current().error = "ondula render: " + OneLine(message);
    return 1;
}

int Refuse(const Failure &failure) { return Refuse(failure.message); }

// The parameter flags never take the command's own names.
std::vector<ParamFlag> Flags(const std::vector<ParamRecord> &decls)
{
    return ParamFlags(decls, RenderSettingNames());
}

// A word the shell passes through as it is, or the word in single quotes.
std::string ShellWord(const std::string &word)
{
    bool plain = !word.empty();
    for (const char c : word) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view("_./,:=@%+-").find(c) != std::string_view::npos;
        plain = plain && safe;
    }
    if (plain)
        return word;
    std::string out = "'";
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// "NAME=VALUE" lines: the settings frame, fps, depth, envelope, downsample
// and keep-size, and parameters by their flag names. A refusal is worded
// as the command words the same flag's.
bool ReadSettings(const char *lines, const std::vector<ParamRecord> *decls, Settings *out,
                  std::string *error)
{
    Settings result;
    std::vector<ParamSetting> params;
    std::string frame_text = "0", fps_text = "25";
    std::string_view rest = lines;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty())
            continue;
        const std::size_t eq = line.find('=');
        const std::string name(line.substr(0, eq));
        const std::string value(eq == std::string_view::npos ? "" : line.substr(eq + 1));
        std::string why;
        const auto fail = [&] {
            *error = "--" + name + ": " + why;
            return false;
        };
        int64_t n = 0;
        if (name == "frame") {
            frame_text = value;
        } else if (name == "fps") {
            fps_text = value;
        } else if (name == "depth") {
            if (value != "8" && value != "16") {
                why = "expected 8 or 16, got \"" + value + "\"";
                return fail();
            }
            result.render.depth = value == "8" ? 8 : 16;
        } else if (name == "envelope") {
            if (value != "smooth" && value != "flat") {
                why = "expected smooth or flat, got \"" + value + "\"";
                return fail();
            }
            result.envelope = value == "flat" ? EnvelopeShape::Flat : EnvelopeShape::Smooth;
        } else if (name == "downsample") {
            if (!ParseInteger(value, 1, 64, &n, &why))
                return fail();
            result.render.downsample = static_cast<int32_t>(n);
        } else if (name == "keep-size") {
            result.render.keep_size = value == "1";
        } else {
            params.push_back({name, value});
        }
    }
    std::string why;
    if (!ParseInteger(frame_text, -(int64_t{1} << 40), int64_t{1} << 40, &result.frame, &why)) {
        *error = "--frame: " + why;
        return false;
    }
    if (!ParseFrameRate(fps_text, &result.fps, &why)) {
        *error = "--fps: " + why;
        return false;
    }
    if (!FrameTime(result.frame, result.fps, &result.time, &result.time_scale, &why)) {
        *error = "--frame: " + why;
        return false;
    }
    if (decls != nullptr) {
        Failure failure;
        if (!ParseParamTracks(*decls, params, result.fps, &result.tracks, &failure,
                              RenderSettingNames())) {
            *error = "--" + failure.message;
            return false;
        }
    }
    *out = std::move(result);
    return true;
}

// The render command for `settings` on the page's image: every parameter
// the page set, then the frame's time and the page's other settings.
std::string CommandFor(const Settings &settings, const std::string &input_name,
                       const std::vector<ParamRecord> &decls)
{
    std::vector<std::string> words = {"ondula", "render"};
    if (!input_name.empty())
        words.insert(words.end(), {"--input", input_name});
    for (const ParamFlag &flag : Flags(decls)) {
        const auto number = static_cast<std::size_t>(flag.number);
        if (number >= settings.tracks.tracks.size() || !settings.tracks.tracks[number])
            continue;
        const Track &track = *settings.tracks.tracks[number];
        std::string value;
        if (track.Animated()) {
            for (const Key &key : track.keys)
                value += (value.empty() ? "" : ",") + key.text;
        } else {
            value = FormatParamValue(*flag.decl, track.keys.front().value);
        }
        words.insert(words.end(), {"--" + flag.flag, value});
    }
    words.insert(words.end(),
                 {"--frame", std::to_string(settings.frame), "--fps", FormatRational(settings.fps)});
    if (settings.render.depth != 0)
        words.insert(words.end(), {"--depth", std::to_string(settings.render.depth)});
    if (settings.envelope == EnvelopeShape::Flat)
        words.insert(words.end(), {"--envelope", "flat"});
    if (settings.render.downsample != 1)
        words.insert(words.end(), {"--downsample", std::to_string(settings.render.downsample)});
    if (settings.render.keep_size)
        words.push_back("--keep-size");
    std::string line;
    for (const std::string &word : words)
        line += (line.empty() ? "" : " ") + ShellWord(word);
    return line;
}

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

}  // namespace
}  // namespace minihost::web

using namespace minihost;
using minihost::web::Current;
using minihost::JsonText;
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
    for (const ParamFlag &flag : web::Flags(decls)) {
        const ParamRecord &d = *flag.decl;
        if (out.size() > 1)
            out += ",";
        out += "{\"number\":" + std::to_string(flag.number) + ",\"name\":" + JsonText(d.name) +
               ",\"flag\":" + JsonText(flag.flag) + ",\"type\":" + JsonText(ParamTypeName(d.type)) +
               ",\"default_text\":" + JsonText(ParamDefaultText(d));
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
                out += (i > 0 ? "," : "") + JsonText(choices[i]);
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
// --input` would; `path` is what messages and the command call it. 0, or 1
// with the message in ondula_error().
EMSCRIPTEN_KEEPALIVE int ondula_load_png(const char *path)
{
    web::State &s = Current();
    Failure failure;
    Image image;
    if (!LoadInput(path, 0, &image, &failure))
        return web::Refuse(failure);
    s.input = std::move(image);
    s.input_name = path;
    return 0;
}

// The header alone, as `ondula render --input` checks it before decoding:
// not a PNG, or past the size limit. 0, or 1 with the message.
EMSCRIPTEN_KEEPALIVE int ondula_check_png(const char *path)
{
    PngInfo info;
    std::string error;
    if (!ReadPngInfo(path, &info, &error))
        return web::Refuse(error);
    if (info.width > kMaxInputSide || info.height > kMaxInputSide)
        return web::Refuse(TooLargeMessage(path, info.width, info.height));
    // The page has at most 4 GB, and an allocation past it ends the module
    // rather than throwing: the image, its converted layer and the frame
    // must fit, with room to spare, or the image is refused here.
    const uint64_t pixel_bytes = info.depth == 16 ? 8 : 4;
    const uint64_t needed = uint64_t(info.width) * uint64_t(info.height) * pixel_bytes * 3;
    if (needed > (uint64_t{3} << 30))
        return web::Refuse(std::string("not enough memory to read ") + path);
    return 0;
}

// Back to the built-in chart.
EMSCRIPTEN_KEEPALIVE void ondula_use_chart()
{
    Current().input = Image();
    Current().input_name.clear();
}

// Renders one frame from the page's settings, "NAME=VALUE" a line: frame,
// fps, depth, envelope, downsample, keep-size (1 or 0) and parameters by
// the names of their flags. 0, or 1 with the message in ondula_error().
EMSCRIPTEN_KEEPALIVE int ondula_render(const char *setting_lines)
{
    web::State &s = Current();
    web::Settings settings;
    std::string error;
    // The host's settings first: the envelope names the session.
    if (!web::ReadSettings(setting_lines, nullptr, &settings, &error))
        return web::Refuse(error);
    Failure failure;
    Session *session = web::SessionFor(settings.envelope, &failure);
    if (session == nullptr)
        return web::Refuse(failure);
    if (!web::ReadSettings(setting_lines, &session->Parameters(), &settings, &error))
        return web::Refuse(error);

    const Image *input = &s.input;
    if (s.input.empty()) {
        Image &chart = settings.render.depth == 16 ? s.chart16 : s.chart8;
        if (chart.empty() && !LoadInput("", settings.render.depth, &chart, &failure))
            return web::Refuse(failure);
        input = &chart;
    }
    FrameRequest request =
        RequestFor(settings.render, settings.time, settings.time_scale,
                   settings.tracks.At(session->Parameters(),
                                      SecondsOf(settings.time, settings.time_scale)));
    request.input = input;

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
    s.settings = std::move(settings);
    s.have_settings = true;
    s.error.clear();
    return 0;
}

// The `ondula render` line of the frame on show (the last that rendered),
// on the page's image; empty before any.
EMSCRIPTEN_KEEPALIVE const char *ondula_command()
{
    web::State &s = Current();
    Failure failure;
    Session *session = web::SessionFor(s.settings.envelope, &failure);
    s.text = s.have_settings && session != nullptr
                 ? web::CommandFor(s.settings, s.input_name, session->Parameters())
                 : std::string();
    return s.text.c_str();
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

// Writes the last frame as the command would write it. 0, or 1 with the
// message.
EMSCRIPTEN_KEEPALIVE int ondula_write_frame(const char *path)
{
    std::string error;
    if (!WritePng(path, Current().frame.image, &error))
        return web::Refuse(error);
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
