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

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

FilterInfo Learn()
{
    FilterInfo info;
    SessionOptions options;
    options.entry = EffectMain;
    options.show_message = [](const std::string &) {};
    Failure failure;
    std::unique_ptr<Session> session = Session::Open(options, &failure);
    if (session == nullptr) {
        info.error = failure.message;
        return info;
    }
    info.controls = kit::NormalizedControls(kit::ParamTable(*session));
    for (const kit::NormalizedControl &control : info.controls)
        info.params.push_back(
            {control.name, control.explanation, control.is_switch ? kParamBool : kParamDouble});
    info.params.push_back(
        {"Time in Milliseconds",
         "The host's time is in milliseconds (ffmpeg's is; set by itself there)", kParamBool});
    info.ok = true;
    return info;
}

}  // namespace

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
    const bool ffmpeg = symbol != nullptr && dladdr(symbol, &found) != 0 &&
                        found.dli_fbase == where.dli_fbase;
    dlclose(object);
    return ffmpeg;
}

Filter::Filter(unsigned width, unsigned height, bool time_in_ms)
    : width_(width), height_(height)
{
    for (const kit::NormalizedControl &control : Info().controls)
        values_.push_back(control.dflt);
    values_.push_back(time_in_ms ? 1.0 : 0.0);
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
        values_[at] = value >= 0.5 ? 1.0 : 0.0;  // the time unit, a switch
    }
}

double Filter::GetParam(int index) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= values_.size())
        return 0;
    return values_[static_cast<std::size_t>(index)];
}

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
    std::string why;
    bool rendered = false;
    try {
        if (shared)
            kept_input_.assign(in, in + pixels);
        rendered = Render(time, shared ? kept_input_.data() : in, out, &why);
    } catch (const std::exception &error) {
        why = std::string("cannot render a frame of ") + std::to_string(width_) + " x " +
              std::to_string(height_) + " pixels: " + error.what();
    }
    if (rendered)
        return;
    // Nothing half-done reaches the host: the frame as it came.
    const uint32_t *as_it_came = shared && kept_input_.size() == pixels ? kept_input_.data() : in;
    if (out != as_it_came)
        std::memmove(out, as_it_came, pixels * 4);
    while (!why.empty() && (why.back() == '.' || why.back() == ' '))
        why.pop_back();
    Say(&said_refusal_, why + "; frames pass through unchanged");
}

bool Filter::Render(double time, const uint32_t *in, uint32_t *out, std::string *why)
{
    if (!Info().ok) {
        *why = "the effect did not set up: " + Info().error;
        return false;
    }
    if (session_ == nullptr) {
        if (session_failed_) {
            *why = "the effect did not set up";
            return false;
        }
        SessionOptions options;
        options.entry = EffectMain;
        options.show_message = [](const std::string &text) {
            std::fprintf(stderr, "%s%s\n", kPrefix, minihost::OneLine(text).c_str());
        };
        Failure failure;
        session_ = Session::Open(options, &failure);
        if (session_ == nullptr) {
            session_failed_ = true;
            *why = "the effect did not set up: " + failure.message;
            return false;
        }
        renderer_ = std::make_unique<kit::HostRenderer>(session_.get());
    }

    clock_.set_unit(values_.back() >= 0.5 ? kit::HostClock::Unit::Milliseconds
                                          : kit::HostClock::Unit::Seconds);
    const double last = clock_.last_seconds();
    bool was_time = true;
    const kit::EffectTime at = clock_.At(time, &was_time);
    if (!was_time)
        Say(&said_time_, "the host passed the time " + Number(time) +
                             ", which is none; such frames render at the last time that was "
                             "one (" + Number(last) +
                             " s). ffmpeg loses the time at some frame widths: pad the frame "
                             "before the filter");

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
    frame.time = at;
    frame.values = kit::ValuesFromControls(Info().controls, values_, width, height);
    frame.window = layer;
    minihost::FrameResult geometry;
    Failure failure;
    if (!renderer_->Render(frame, output, &geometry, &failure)) {
        *why = failure.message;
        return false;
    }
    return true;
}

}  // namespace ondula_frei0r
