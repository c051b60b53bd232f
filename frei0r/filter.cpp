#include "frei0r/filter.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "entry/effect_main.h"

namespace ondula_frei0r {

namespace {

namespace kit = minihost::kit;
using minihost::Failure;
using minihost::Session;
using minihost::SessionOptions;

constexpr const char *kPrefix = "ondula (frei0r): ";

// A failure as the filter says it on standard error: a value's failure
// names the effect's parameter by its flag name.
std::string Said(const Failure &failure)
{
    return failure.setting.empty() ? failure.message : failure.setting + ": " + failure.message;
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A control's meaning for the host's description of it (melt -query,
// gst-inspect): the unit and the mapping from 0 to 1 onto it, so that a
// number can be worked out from a value.
std::string Explanation(const kit::NormalizedControl &control, const kit::ParamTable &table)
{
    const kit::ParamInfo *param = table.Find(control.number);
    if (param == nullptr)
        return control.explanation;
    const std::string &meaning = param->presentation.meaning;
    switch (control.mapping) {
    case kit::NormalizedControl::Mapping::Number: {
        const double low = control.offset(), span = control.factor();
        std::string text = control.name + (meaning.empty() ? "" : ", " + meaning) + ": 0 to 1 is " +
                           Number(low) + " to " + Number(low + span) + ", " +
                           (low != 0 ? Number(low) + " + " : "") + Number(span) + " x";
        if (low < 0 && low + span > 0) {
            text += "; " + Number(-low / span) + " is 0";
            if (param->presentation.unit == "cycles/s")
                text += ", a still wave";
        }
        return text + " (ondula params --frei0r gives the numbers for the command's flags)";
    }
    case kit::NormalizedControl::Mapping::Angle:
        return control.name + ", degrees: 0 to 1 is 0 to 360, 360 x";
    case kit::NormalizedControl::Mapping::PointX:
        return param->name + ", across the frame: 0 left edge, 1 right edge (x times the "
                             "frame's width in pixels)";
    case kit::NormalizedControl::Mapping::PointY:
        return param->name + ", down the frame: 0 top edge, 1 bottom edge (y times the "
                             "frame's height in pixels)";
    case kit::NormalizedControl::Mapping::Choice:
        return control.explanation;
    }
    return control.explanation;
}

FilterInfo Learn()
{
    FilterInfo info;
    SessionOptions options;
    options.entry = EffectMain;
    options.show_message = [](const std::string &) {};
    std::unique_ptr<Session> session = Session::Open(options, &info.failure);
    if (session == nullptr)
        return info;
    const kit::ParamTable table(*session);
    info.controls = kit::NormalizedControls(table);
    for (const kit::NormalizedControl &control : info.controls)
        info.params.push_back({control.name, Explanation(control, table),
                               control.is_switch ? kParamBool : kParamDouble});
    // The filter's own, after the effect's: hosts store values by index, so
    // a new one goes at the end.
    info.params.push_back(
        {"Time in Milliseconds",
         "The host's time is in milliseconds (ffmpeg's is; set by itself there, or by "
         "ONDULA_FREI0R_TIME_UNIT=ms or s in the environment)",
         kParamBool});
    info.params.push_back(
        {"Frame Rate",
         "The host's frame rate over 1000 (0.024 is 24 fps, 0.02997 is 30000/1001); 0: unknown. "
         "With it, a host's time is the time of the nearest frame: give it where the host's "
         "times are rounded (ffmpeg from Matroska, GStreamer at 23.976 fps)",
         kParamDouble});
    info.params.push_back(
        {"Reference Width",
         "The width in pixels of the full-size frame over 100000 (0.0192 is 1920); 0: none. "
         "A smaller frame (a scaled preview) is then rendered as a proxy of it: pixel sizes "
         "(Wave Width, Wave Height) shrink with the frame, so it looks as the full render",
         kParamDouble});
    info.ok = true;
    return info;
}

}  // namespace

// The first call runs Learn and later calls return the same object, so references into it stay
// valid while filters run. A failed Learn is kept too and is not tried again.
const FilterInfo &Info()
{
    static const FilterInfo info = Learn();
    return info;
}

bool CalledFromFfmpeg(const void *address)
{
    Dl_info where{};
    if (dladdr(address, &where) == 0 || where.dli_fname == nullptr)
        return false;
    const char *base = std::strrchr(where.dli_fname, '/');
    base = base != nullptr ? base + 1 : where.dli_fname;
    if (std::strncmp(base, "libavfilter", 11) == 0)
        return true;
    // A build with ffmpeg's libraries linked in: the caller exports them.
    void *object = dlopen(where.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (object == nullptr)
        return false;
    // Its own, not one of a library it links.
    const void *symbol = dlsym(object, "avfilter_version");
    Dl_info found{};
    const bool ffmpeg =
        symbol != nullptr && dladdr(symbol, &found) != 0 && found.dli_fbase == where.dli_fbase;
    dlclose(object);
    return ffmpeg;
}

Filter::Filter(unsigned width, unsigned height, bool time_in_ms) : width_(width), height_(height)
{
    for (const kit::NormalizedControl &control : Info().controls)
        values_.push_back(control.dflt);
    values_.push_back(time_in_ms ? 1.0 : 0.0);
    values_.push_back(0);  // the frame rate: unknown
    values_.push_back(0);  // the reference width: none
}

void Filter::SetParam(int index, double value)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= values_.size())
        return;
    const auto at = static_cast<std::size_t>(index);
    const std::vector<kit::NormalizedControl> &controls = Info().controls;
    // A value that is no number leaves the parameter as it was.
    if (at < controls.size()) {
        if (const std::optional<double> held = controls[at].Held(value))
            values_[at] = *held;
    } else if (!std::isnan(value)) {
        if (at == controls.size() + kTimeUnit)
            values_[at] = value >= 0.5 ? 1.0 : 0.0;  // a switch
        else
            values_[at] = value < 0 ? 0 : (value > 1 ? 1 : value);
    }
}

// An index outside the list reads as 0.
double Filter::GetParam(int index) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= values_.size())
        return 0;
    return values_[static_cast<std::size_t>(index)];
}

// Prints a text once for each flag, so a condition that lasts for many frames fills one line and
// not one per frame.
void Filter::Say(bool *said, const std::string &text)
{
    if (*said)
        return;
    *said = true;
    std::fprintf(stderr, "%s%s\n", kPrefix, text.c_str());
}

void Filter::Update(double time, const uint32_t *in, uint32_t *out)
{
    if (in == nullptr || out == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t pixels = std::size_t(width_) * std::size_t(height_);
    // The frame renders into `out`: where that is `in` too, the frame as it
    // came is kept to pass through should it not render.
    const bool shared = out < in + pixels && in < out + pixels;
    Failure failure;
    bool rendered = false;
    try {
        if (shared)
            kept_input_.assign(in, in + pixels);
        rendered = Render(time, shared ? kept_input_.data() : in, out, &failure);
    } catch (const std::exception &error) {
        SetFailure(&failure, minihost::FailureKind::Input,
                   std::string("cannot render a frame of ") + std::to_string(width_) + " x " +
                       std::to_string(height_) + " pixels: " + error.what());
    }
    if (rendered)
        return;
    // Nothing half-done reaches the host: the frame as it came.
    const uint32_t *as_it_came = shared && kept_input_.size() == pixels ? kept_input_.data() : in;
    if (out != as_it_came)
        std::memmove(out, as_it_came, pixels * 4);
    std::string why = Said(failure);
    while (!why.empty() && (why.back() == '.' || why.back() == ' '))
        why.pop_back();
    Say(&said_refusal_, why + "; frames pass through unchanged");
}

bool Filter::Render(double time, const uint32_t *in, uint32_t *out, Failure *failure)
{
    if (!Info().ok) {
        *failure = Info().failure;
        return Within(failure, "the effect did not set up: ");
    }
    if (session_ == nullptr) {
        if (session_failed_)
            return SetFailure(failure, minihost::FailureKind::Effect, "the effect did not set up");
        SessionOptions options;
        options.entry = EffectMain;
        options.show_message = [](const std::string &text) {
            std::fprintf(stderr, "%s%s\n", kPrefix, minihost::OneLine(text).c_str());
        };
        session_ = Session::Open(options, failure);
        if (session_ == nullptr) {
            session_failed_ = true;
            return Within(failure, "the effect did not set up: ");
        }
        renderer_ = std::make_unique<kit::HostRenderer>(session_.get());
    }

    const std::size_t own = Info().controls.size();
    clock_.set_unit(values_[own + kTimeUnit] >= 0.5 ? kit::HostClock::Unit::Milliseconds
                                                    : kit::HostClock::Unit::Seconds);
    // The rate as the host's double holds it; one that is no rate leaves
    // the times as they come.
    minihost::Rational rate{0, 1};
    if (values_[own + kFrameRate] > 0 &&
        !kit::RateFromDouble(values_[own + kFrameRate] * 1000, &rate))
        rate = minihost::Rational{0, 1};
    clock_.set_rate(rate);
    const double last = clock_.last_seconds();
    bool was_time = true;
    const kit::EffectTime at = clock_.At(time, &was_time);
    if (!was_time)
        Say(&said_time_,
            "the host passed the time " + Number(time) +
                ", which is none; such frames render at the last time that was "
                "one (" +
                Number(last) + " s). ffmpeg 5.1 loses the time at many frame widths, this one's " +
                std::to_string(width_) +
                " among them: pad the frame to a width "
                "that is a multiple of 64 (" +
                std::to_string((width_ + 63) / 64 * 64) + ") before the filter and crop it after");

    // The frame is the layer's size, as a frei0r filter's output is.
    const auto width = static_cast<int32_t>(width_);
    const auto height = static_cast<int32_t>(height_);
    const PixelRect layer{0, 0, width, height};
    const kit::HostImage input{in, int64_t{width} * 4, layer, {}};
    const kit::HostTarget output{out, int64_t{width} * 4, layer, {}};
    kit::HostFrame frame;
    frame.input = &input;
    frame.layer_width = frame.full_width = width;
    frame.layer_height = frame.full_height = height;
    // A frame narrower than the reference width is a proxy of the full
    // frame: the effect renders it at that scale, its pixel sizes with it.
    const double reference = std::round(values_[own + kReferenceWidth] * 100000);
    if (reference > width && reference <= 1e6) {
        frame.full_width = static_cast<int32_t>(reference);
        frame.full_height =
            static_cast<int32_t>(std::lround(static_cast<double>(height) * reference / width));
        frame.scale = Ratio{width, static_cast<uint32_t>(frame.full_width)};
    }
    frame.time = at;
    frame.values =
        kit::ValuesFromControls(Info().controls, values_, frame.full_width, frame.full_height);
    frame.window = layer;
    minihost::FrameResult geometry;
    return renderer_->Render(frame, output, &geometry, failure);
}

}  // namespace ondula_frei0r
