// The page's side of the effect: a session opened from the linked entry
// point, driven by the host library's settings of a still render. The page
// hands over its controls' values by the names of the render command's
// flags; the values are read by the parameters' declarations, the frame is
// rendered from them, and the command the page offers to copy is written
// back from the same values, so it renders the frame on show. Every
// refusal is the host library's message, worded as the command words it;
// the page's own limits (its memory) are said as the page's.
//
// The page runs several of these modules, one a Web Worker, each with the
// image of its own: a frame's geometry is asked of one, and its parts
// (bands of rows) are rendered by all, each part the bytes of the whole
// frame there.
#include <emscripten/emscripten.h>

#include <algorithm>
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
#include "minihost/kit/host_image.h"
#include "minihost/kit/host_time.h"
#include "minihost/kit/param_table.h"
#include "minihost/platform/json_text.h"
#include "minihost/platform/memory.h"
#include "minihost/session/params.h"
#include "minihost/session/session.h"
#include "minihost/timeline/rational.h"
#include "web/frame_benchmark.h"
#include "web/frame_rows.h"

namespace minihost::web {
namespace {

// The settings of the frame on show, read from the page's values.
struct Settings {
    RenderSettings render;
    EnvelopeShape envelope = EnvelopeShape::Smooth;
    int64_t frame = 0;
    Rational fps{25, 1};
    kit::EffectTime time;  // the frame's
    ParamTracks tracks;
};

// What a module may hold: the browser gives a page's WebAssembly at most
// 4 GB. The image may take half of it; the rest is for its layer at another
// depth or scale, the parts and the frame being saved.
constexpr uint64_t kPageMemory = uint64_t{4} << 30;
constexpr uint64_t kPageImageBytes = uint64_t{2} << 30;

uint64_t Megabytes(uint64_t bytes)
{
    return (bytes + (uint64_t{1} << 20) - 1) >> 20;
}

// A session with what the page asks of it through the kit: its parameters
// as a front end presents them, and a renderer of frames.
struct Opened {
    std::unique_ptr<Session> session;
    std::unique_ptr<kit::HostRenderer> renderer;
    kit::ParamTable table;
};

struct State {
    // One session a envelope: the envelope is a host setting, fixed when the
    // session opens.
    Opened smooth, flat;
    Image input;             // the user's image; empty: the chart
    std::string input_name;  // its name as the command gives it
    Image chart8, chart16;
    // The input at the last part's depth and scale, when that is not the
    // input itself: made once, not for every part.
    const Image *layer_of = nullptr;
    int layer_depth = 0;
    int32_t layer_downsample = 0;
    Image layer;
    Image part;  // the last part rendered
    bool part_unchanged = false;
    int32_t display_width = 0, display_height = 0;
    std::vector<uint8_t> display;  // the part as straight RGBA, 8 bits, scaled down
    Image saving;                  // a frame put together for Download
    std::string text;              // the last answer handed to the page
    std::string error;             // "ondula render: ..." of the last refusal
};

State &Current()
{
    static State state;
    return state;
}

Opened *SessionFor(EnvelopeShape envelope, Failure *failure)
{
    State &s = Current();
    Opened &slot = envelope == EnvelopeShape::Flat ? s.flat : s.smooth;
    if (slot.session == nullptr) {
        SessionOptions options;
        options.entry = &EffectMain;
        options.envelope = envelope;
        options.threads = 1;
        options.show_message = [](const std::string &text) { std::printf("%s\n", text.c_str()); };
        slot.session = Session::Open(options, failure);
        if (slot.session == nullptr)
            return nullptr;
        // The parameter flags never take the command's own names.
        slot.table = kit::ParamTable(*slot.session, RenderSettingNames());
        slot.renderer = std::make_unique<kit::HostRenderer>(slot.session.get());
    }
    return &slot;
}

// The command prints the host's message after its name, on one line.
int Refuse(const std::string &message)
{
    Current().error = "ondula render: " + OneLine(message);
    return 1;
}

// The page's settings are the command's flags: a failure about one is
// worded as the command words it.
int Refuse(const Failure &failure)
{
    return Refuse(failure.setting.empty() ? failure.message
                                          : "--" + failure.setting + ": " + failure.message);
}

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
                  Failure *failure)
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
        const auto refuse = [&](const std::string &why) {
            return SetFailure(failure, FailureKind::Usage, why, name);
        };
        int64_t n = 0;
        if (name == "frame") {
            frame_text = value;
        } else if (name == "fps") {
            fps_text = value;
        } else if (name == "depth") {
            if (value != "8" && value != "16")
                return refuse("expected 8 or 16, got \"" + value + "\"");
            result.render.depth = value == "8" ? 8 : 16;
        } else if (name == "envelope") {
            if (value != "smooth" && value != "flat")
                return refuse("expected smooth or flat, got \"" + value + "\"");
            result.envelope = value == "flat" ? EnvelopeShape::Flat : EnvelopeShape::Smooth;
        } else if (name == "downsample") {
            if (!ParseInteger(value, 1, 64, &n, failure)) {
                failure->setting = name;
                return false;
            }
            result.render.downsample = static_cast<int32_t>(n);
        } else if (name == "keep-size") {
            result.render.keep_size = value == "1";
        } else {
            params.push_back({name, value});
        }
    }
    const auto about = [&](const char *setting) {
        failure->setting = setting;
        return false;
    };
    if (!ParseInteger(frame_text, -(int64_t{1} << 40), int64_t{1} << 40, &result.frame, failure))
        return about("frame");
    if (!ParseFrameRate(fps_text, &result.fps, failure))
        return about("fps");
    if (!kit::TimeOfFrame(result.frame, result.fps, &result.time, failure))
        return about("frame");
    if (decls != nullptr && !ParseParamTracks(*decls, params, result.fps, &result.tracks, failure,
                                              RenderSettingNames()))
        return false;
    *out = std::move(result);
    return true;
}

// The render command for `settings` on the page's image: every parameter
// the page set, then the frame's time and the page's other settings.
std::string CommandFor(const Settings &settings, const std::string &input_name,
                       const kit::ParamTable &table)
{
    std::vector<std::string> words = {"ondula", "render"};
    if (!input_name.empty())
        words.insert(words.end(), {"--input", input_name});
    for (const kit::ParamInfo &info : table.params()) {
        const auto number = static_cast<std::size_t>(info.number);
        if (number >= settings.tracks.tracks.size() || !settings.tracks.tracks[number])
            continue;
        const Track &track = *settings.tracks.tracks[number];
        std::string value;
        if (track.Animated()) {
            for (const Key &key : track.keys)
                value += (value.empty() ? "" : ",") + key.text;
        } else {
            value = FormatParamValue(*info.decl, track.keys.front().value);
        }
        words.insert(words.end(), {"--" + info.flag, value});
    }
    words.insert(words.end(), {"--frame", std::to_string(settings.frame), "--fps",
                               FormatRational(settings.fps)});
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

// The settings read, the session for their envelope and the frame they
// describe, as the kit takes it (all but its input's pixels): what every
// call on a frame starts from. False with the message in the state's error.
struct Prepared {
    Settings settings;
    Opened *opened = nullptr;
    const Image *input = nullptr;  // at full resolution
    int depth = 8;                 // the frame's
    kit::HostFrame frame;
};

bool Prepare(const char *setting_lines, Prepared *out)
{
    State &s = Current();
    Failure failure;
    // The host's settings first: the envelope names the session.
    if (!ReadSettings(setting_lines, nullptr, &out->settings, &failure))
        return Refuse(failure) == 0;
    out->opened = SessionFor(out->settings.envelope, &failure);
    if (out->opened == nullptr)
        return Refuse(failure) == 0;
    const Session &session = *out->opened->session;
    if (!ReadSettings(setting_lines, &session.Parameters(), &out->settings, &failure))
        return Refuse(failure) == 0;
    out->input = &s.input;
    if (s.input.empty()) {
        Image &chart = out->settings.render.depth == 16 ? s.chart16 : s.chart8;
        if (chart.empty() && !LoadInput("", out->settings.render.depth, &chart, &failure))
            return Refuse(failure) == 0;
        out->input = &chart;
    }
    const Settings &set = out->settings;
    const Image &input = *out->input;
    out->depth = set.render.depth != 0 ? set.render.depth : input.depth();
    const int32_t ds = set.render.downsample;
    kit::HostFrame &frame = out->frame;
    frame.layer_width = (input.width() - 1) / ds + 1;
    frame.layer_height = (input.height() - 1) / ds + 1;
    frame.full_width = input.width();
    frame.full_height = input.height();
    frame.scale = Ratio{1, static_cast<uint32_t>(ds)};
    frame.time = set.time;
    frame.pixel_aspect = set.render.pixel_aspect;
    frame.values =
        set.tracks.At(session.Parameters(), SecondsOf(set.time.time, set.time.time_scale));
    return true;
}

// The input's bytes at `depth`, scaled down by `downsample`.
uint64_t LayerBytes(const Image &input, int depth, int32_t downsample)
{
    return ImageBytes((input.width() - 1) / downsample + 1, (input.height() - 1) / downsample + 1,
                      depth);
}

// The layer of the frame `p` describes: the input itself where it is one
// (the frame's depth, full size), else made from it as the command makes
// it, once for every part at that depth and scale.
const Image &LayerFor(const Prepared &p)
{
    State &s = Current();
    const int32_t ds = p.settings.render.downsample;
    if (p.input->depth() == p.depth && ds == 1)
        return *p.input;
    if (s.layer_of != p.input || s.layer_depth != p.depth || s.layer_downsample != ds) {
        s.layer = Image();  // the old one first
        s.layer_of = nullptr;
        s.layer = LayerAt(*p.input, p.depth, ds);
        s.layer_of = p.input;
        s.layer_depth = p.depth;
        s.layer_downsample = ds;
    }
    return s.layer;
}

// The part as the canvas takes it: straight RGBA at 8 bits, scaled down by
// `scale` (a frame larger than a screen is shown at a screen's size, each
// pixel the mean of a scale x scale block).
void MakeDisplay(const Image &part, int32_t scale, std::vector<uint8_t> *out, int32_t *out_w,
                 int32_t *out_h)
{
    Image scaled;
    const Image &shown = scale > 1 ? (scaled = Downscale(part, scale)) : part;
    *out_w = shown.width();
    *out_h = shown.height();
    out->resize(std::size_t(shown.width()) * std::size_t(shown.height()) * 4);
    const kit::HostTarget canvas{out->data(),
                                 int64_t{shown.width()} * 4,
                                 PixelRect{0, 0, shown.width(), shown.height()},
                                 {kit::Sample::U8, kit::ChannelOrder::Rgba, kit::Alpha::Straight}};
    kit::ExportImage(shown, canvas);
}

// The session the page's controls are made from (the envelope changes no
// parameter), or null with the message in the state's error.
const Opened *Declaring()
{
    Failure failure;
    const Opened *opened = SessionFor(EnvelopeShape::Smooth, &failure);
    if (opened == nullptr)
        Refuse(failure);
    return opened;
}

const char *KindName(kit::ParamKind kind)
{
    switch (kind) {
    case kit::ParamKind::Number:
        return "number";
    case kit::ParamKind::Angle:
        return "angle";
    case kit::ParamKind::Point:
        return "point";
    case kit::ParamKind::Choice:
        return "choice";
    case kit::ParamKind::Other:
        break;
    }
    return "other";
}

}  // namespace
}  // namespace minihost::web

using namespace minihost;
using minihost::JsonText;
using minihost::web::Current;

extern "C" {

// The parameters as JSON, as the kit presents them: what the page builds
// its controls from (names, flags, units, ranges, defaults, choices).
EMSCRIPTEN_KEEPALIVE const char *ondula_declarations()
{
    web::State &s = Current();
    const web::Opened *opened = web::Declaring();
    if (opened == nullptr)
        return nullptr;
    std::string out = "[";
    for (const kit::ParamInfo &info : opened->table.params()) {
        if (out.size() > 1)
            out += ",";
        out += "{\"number\":" + std::to_string(info.number) + ",\"name\":" + JsonText(info.name) +
               ",\"flag\":" + JsonText(info.flag) +
               ",\"kind\":" + JsonText(web::KindName(info.kind)) +
               ",\"unit\":" + JsonText(info.presentation.unit) +
               ",\"meaning\":" + JsonText(info.presentation.meaning);
        switch (info.kind) {
        case kit::ParamKind::Number:
            out += ",\"valid_min\":" + kit::UnitsText(info.valid_min) +
                   ",\"valid_max\":" + kit::UnitsText(info.valid_max) +
                   ",\"slider_min\":" + kit::UnitsText(info.slider_min) +
                   ",\"slider_max\":" + kit::UnitsText(info.slider_max) +
                   ",\"default\":" + kit::UnitsText(info.dflt) +
                   ",\"decimals\":" + std::to_string(info.decimals);
            break;
        case kit::ParamKind::Angle:
            out += ",\"default\":" + kit::UnitsText(info.dflt);
            break;
        case kit::ParamKind::Choice: {
            out += ",\"default\":" + std::to_string(info.default_choice) + ",\"choices\":[";
            for (std::size_t i = 0; i < info.choices.size(); ++i)
                out += (i > 0 ? "," : "") + JsonText(info.choices[i]);
            out += "]";
            break;
        }
        case kit::ParamKind::Point:
        case kit::ParamKind::Other:
            break;
        }
        out += "}";
    }
    s.text = out + "]";
    return s.text.c_str();
}

// The image this module holds (the chart when none) as JSON: its size and
// depth, and each point's declared default on it in layer pixels, as the
// command takes the point's default.
EMSCRIPTEN_KEEPALIVE const char *ondula_image_info()
{
    web::State &s = Current();
    const web::Opened *opened = web::Declaring();
    if (opened == nullptr)
        return nullptr;
    // The chart's size, as LoadInput makes it.
    const int32_t width = s.input.empty() ? kChartWidth : s.input.width();
    const int32_t height = s.input.empty() ? kChartHeight : s.input.height();
    std::string points;
    for (const kit::ParamInfo &info : opened->table.params()) {
        if (info.kind != kit::ParamKind::Point)
            continue;
        points += std::string(points.empty() ? "" : ",") + "\"" + std::to_string(info.number) +
                  "\":{\"x\":" + kit::UnitsText(kit::ShareToPixels(info.x_default, width)) +
                  ",\"y\":" + kit::UnitsText(kit::ShareToPixels(info.y_default, height)) + "}";
    }
    s.text = "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
             ",\"depth\":" + std::to_string(s.input.empty() ? 8 : s.input.depth()) +
             ",\"points\":{" + points + "}}";
    return s.text.c_str();
}

// Reads a PNG file of the page's file system as the layer, as `ondula render
// --input` would; `path` is what messages and the command call it. 0, or 1
// with the message in ondula_error().
EMSCRIPTEN_KEEPALIVE int ondula_load_png(const char *path)
{
    web::State &s = Current();
    Failure failure;
    // The image on show stays while the new one is read, unless the two
    // would not fit together: then it goes first, and a failed read leaves
    // the chart (ondula_lost_image() says so).
    PngInfo info;
    if (ReadPngInfo(path, &info, &failure) &&
        ImageBytes(info.width, info.height, info.depth) + s.input.bytes().size() >
            web::kPageImageBytes) {
        s.input = Image();
        s.input_name.clear();
    }
    s.layer = Image();
    s.layer_of = nullptr;
    Image image;
    if (!LoadInput(path, 0, &image, &failure))
        return web::Refuse(failure);
    s.input = std::move(image);
    s.input_name = path;
    return 0;
}

// Whether this module holds the chart after a failed read of an image
// that took the place of the one before.
EMSCRIPTEN_KEEPALIVE int ondula_has_image()
{
    return Current().input.empty() ? 0 : 1;
}

// The header alone, as `ondula render --input` weighs it before decoding
// (not a PNG, past the side limit, a file too short for its image), then
// against the page's own memory. 0, or 1 with the message.
EMSCRIPTEN_KEEPALIVE int ondula_check_png(const char *path)
{
    PngInfo info;
    Failure failure;
    if (!ReadPngInfo(path, &info, &failure))
        return web::Refuse(failure);
    if (info.width > kMaxInputSide || info.height > kMaxInputSide)
        return web::Refuse(TooLargeMessage(path, info.width, info.height));
    if (!info.holds_image)
        return web::Refuse(info.short_by);
    // An allocation past the module's memory ends the module rather than
    // failing: the image must fit with room for its frame.
    const uint64_t bytes = ImageBytes(info.width, info.height, info.depth);
    if (bytes > web::kPageImageBytes) {
        web::Current().error = "preview page: " + std::string(path) + " needs " +
                               std::to_string(web::Megabytes(bytes)) + " MB as a " +
                               std::to_string(info.width) + " x " + std::to_string(info.height) +
                               " image at " + std::to_string(info.depth) +
                               " bits; the page holds images of up to " +
                               std::to_string(web::Megabytes(web::kPageImageBytes)) +
                               " MB (the browser gives its WebAssembly 4 GB)";
        return 1;
    }
    return 0;
}

// Back to the built-in chart.
EMSCRIPTEN_KEEPALIVE void ondula_use_chart()
{
    web::State &s = Current();
    s.input = Image();
    s.input_name.clear();
    s.layer = Image();
    s.layer_of = nullptr;
}

// The frame that the page's settings ("NAME=VALUE" a line: frame, fps,
// depth, envelope, downsample, keep-size (1 or 0) and parameters by the
// names of their flags) describe, without rendering it: its size and
// where the layer lies in it, the command that renders it and the note the
// command makes when the frame is the layer unchanged. JSON, or null with
// the message in ondula_error().
EMSCRIPTEN_KEEPALIVE const char *ondula_geometry(const char *setting_lines)
{
    web::State &s = Current();
    web::Prepared p;
    if (!web::Prepare(setting_lines, &p))
        return nullptr;
    Failure failure;
    FrameResult g;
    PixelRect whole{};
    if (!p.opened->renderer->Frame(p.frame, p.depth, &whole, &g, &failure)) {
        web::Refuse(failure);
        return nullptr;
    }
    const int32_t ds = p.settings.render.downsample;
    const int32_t layer_w = p.frame.layer_width, layer_h = p.frame.layer_height;
    const bool keep = p.settings.render.keep_size;
    const int32_t w = keep ? layer_w : g.frame_width, h = keep ? layer_h : g.frame_height;
    const int depth = p.depth;
    // The page's memory: the image, its layer at this depth and scale, and
    // a frame to save.
    const uint64_t layer_bytes =
        p.input->depth() == depth && ds == 1 ? 0 : web::LayerBytes(*p.input, depth, ds);
    const uint64_t frame_bytes = ImageBytes(w, h, depth);
    const uint64_t needs = uint64_t(p.input->bytes().size()) + layer_bytes;
    if (needs > web::kPageMemory - (uint64_t{256} << 20)) {
        s.error = "preview page: a " + std::to_string(depth) + "-bit frame of " +
                  (s.input_name.empty() ? std::string("the chart") : s.input_name) + " needs " +
                  std::to_string(web::Megabytes(needs)) +
                  " MB for its image and layer; the page has 4 GB";
        return nullptr;
    }
    const std::vector<ParamRecord> &decls = p.opened->session->Parameters();
    const bool unchanged_size = g.origin_x == 0 && g.origin_y == 0 && w == p.input->width() &&
                                h == p.input->height() && depth == p.input->depth();
    s.text =
        "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
        ",\"depth\":" + std::to_string(depth) + ",\"origin_x\":" + std::to_string(g.origin_x) +
        ",\"origin_y\":" + std::to_string(g.origin_y) +
        ",\"frame_width\":" + std::to_string(g.frame_width) +
        ",\"frame_height\":" + std::to_string(g.frame_height) +
        ",\"layer_width\":" + std::to_string(layer_w) +
        ",\"layer_height\":" + std::to_string(layer_h) +
        ",\"input_width\":" + std::to_string(p.input->width()) +
        ",\"input_height\":" + std::to_string(p.input->height()) +
        ",\"keep_size\":" + (keep ? "true" : "false") +
        ",\"frame_bytes\":" + std::to_string(frame_bytes) + ",\"can_save\":" +
        (frame_bytes * 2 + needs <= web::kPageMemory - (uint64_t{256} << 20) ? "true" : "false") +
        ",\"may_be_unchanged\":" + (unchanged_size ? "true" : "false") +
        ",\"unchanged_note\":" + JsonText(UnchangedNote(web::Flags(decls), p.frame.values)) +
        ",\"output_name\":" + JsonText(DefaultOutputPath(s.input_name)) +
        ",\"command\":" + JsonText(web::CommandFor(p.settings, s.input_name, p.opened->table)) +
        "}";
    return s.text.c_str();
}

// Renders rows [top, bottom) of the frame the settings describe (as
// ondula_geometry), keeps them, and makes them ready to show at 1 / scale.
// 0, or 1 with the message in ondula_error().
EMSCRIPTEN_KEEPALIVE int ondula_render_part(const char *setting_lines, int32_t top, int32_t bottom,
                                            int32_t scale)
{
    web::State &s = Current();
    web::Prepared p;
    if (!web::Prepare(setting_lines, &p))
        return 1;
    const Image &layer = web::LayerFor(p);
    const kit::HostImage input{layer.buffer().data, layer.buffer().row_bytes,
                               PixelRect{0, 0, layer.width(), layer.height()},
                               web::EffectLayout(p.depth)};
    p.frame.input = &input;
    Failure failure;
    FrameResult geometry;
    if (!web::RenderRows(*p.opened->renderer, p.frame, p.depth, p.settings.render.keep_size, top,
                         bottom, &s.part, &geometry, &failure))
        return web::Refuse(failure);
    // The command says when its frame is the layer: here, whether this part
    // is the layer's pixels (the page asks only when the sizes agree).
    const Image &img = s.part;
    s.part_unchanged =
        img.depth() == p.input->depth() && img.width() == p.input->width() && top >= 0 &&
        bottom <= p.input->height() &&
        std::equal(img.bytes().begin(), img.bytes().end(),
                   p.input->bytes().begin() + std::ptrdiff_t(top) * p.input->buffer().row_bytes);
    web::MakeDisplay(img, std::max(1, scale), &s.display, &s.display_width, &s.display_height);
    return 0;
}

// The last part: its display size, whether it is the layer's own pixels,
// and its raw pixels' size (premultiplied ARGB at its depth, rows packed).
EMSCRIPTEN_KEEPALIVE const char *ondula_part_info()
{
    web::State &s = Current();
    s.text = "{\"display_width\":" + std::to_string(s.display_width) +
             ",\"display_height\":" + std::to_string(s.display_height) +
             ",\"unchanged\":" + (s.part_unchanged ? "true" : "false") +
             ",\"raw_bytes\":" + std::to_string(s.part.bytes().size()) + "}";
    return s.text.c_str();
}

// The last part as straight RGBA at 8 bits, display_width * display_height * 4 bytes.
EMSCRIPTEN_KEEPALIVE const uint8_t *ondula_part_display()
{
    return Current().display.data();
}

// The last part's raw pixels, raw_bytes of them.
EMSCRIPTEN_KEEPALIVE const uint8_t *ondula_part_raw()
{
    return Current().part.bytes().data();
}

// A frame of width x height at `depth` to fill with parts' raw pixels
// (rows packed) for Download: the address of its first row, or null with
// the message. Its top-left lies at (offset_x, offset_y) of the layer.
EMSCRIPTEN_KEEPALIVE uint8_t *ondula_frame_begin(int32_t width, int32_t height, int32_t depth,
                                                 int32_t offset_x, int32_t offset_y)
{
    web::State &s = Current();
    s.saving = Image();
    const uint64_t bytes = ImageBytes(width, height, depth);
    if (width < 1 || height < 1 || (depth != 8 && depth != 16) ||
        bytes * 2 + s.input.bytes().size() > web::kPageMemory - (uint64_t{256} << 20)) {
        s.error = "preview page: a frame of " + std::to_string(width) + " x " +
                  std::to_string(height) + " pixels at " + std::to_string(depth) + " bits needs " +
                  std::to_string(web::Megabytes(bytes * 2)) +
                  " MB to save as PNG here; the page has 4 GB: use the command";
        return nullptr;
    }
    s.saving = Image(width, height, depth);
    s.saving.set_offset(offset_x, offset_y);
    s.saving.set_color_info(s.input.empty() ? nullptr : s.input.color_info());
    return static_cast<uint8_t *>(s.saving.buffer().data);
}

// Writes the frame put together as the command would write it, and lets
// it go. 0, or 1 with the message.
EMSCRIPTEN_KEEPALIVE int ondula_write_frame(const char *path)
{
    web::State &s = Current();
    Failure failure;
    // One thread: the module has no others (what it writes, the page
    // deflates again).
    png_files::PngWriteOptions options;
    options.threads = 1;
    const bool ok = WritePng(path, s.saving, options, &failure);
    s.saving = Image();
    if (!ok)
        return web::Refuse(failure);
    return 0;
}

EMSCRIPTEN_KEEPALIVE const char *ondula_error()
{
    return Current().error.c_str();
}

// Milliseconds per frame of the benchmark's frame (frame_benchmark.h) at
// width x height, on this one module.
EMSCRIPTEN_KEEPALIVE double ondula_benchmark(int32_t width, int32_t height, int32_t frames)
{
    Failure failure;
    const web::Opened *opened = web::SessionFor(EnvelopeShape::Smooth, &failure);
    if (opened == nullptr || frames < 1)
        return -1;
    return web::BenchmarkFrameMs(*opened->session, width, height, frames);
}

// The same for rows [top, bottom) of that frame alone: one worker's share.
EMSCRIPTEN_KEEPALIVE double ondula_benchmark_part(int32_t width, int32_t height, int32_t frames,
                                                  int32_t top, int32_t bottom)
{
    Failure failure;
    const web::Opened *opened = web::SessionFor(EnvelopeShape::Smooth, &failure);
    if (opened == nullptr || frames < 1)
        return -1;
    return web::BenchmarkFrameMs(*opened->session, width, height, frames, top, bottom);
}

}  // extern "C"
