/*
 * Runs the effect as a frei0r filter, where parameters are numbers from 0 to 1 and frames are
 * 8-bit RGBA with straight alpha. Info learns the effect's parameters once, through a session of
 * its own, and each Filter keeps its values in the order of that list. Update holds the filter's
 * lock while Render turns the time into a ratio, premultiplies a copy of the input, renders it and
 * writes the result back. The filter's session opens on the first frame and is kept for later
 * ones. When a frame cannot be rendered, the input is passed through.
 */
#include "frei0r/filter.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "entry/effect_main.h"
#include "minihost/image/straight_alpha.h"

namespace ondula_frei0r {

namespace {

using minihost::Failure;
using minihost::ParamValue;
using minihost::Session;
using minihost::SessionOptions;

constexpr const char *kPrefix = "ondula (frei0r): ";

// A NaN fails both comparisons and comes back unchanged, which is why SetParam turns it away
// before calling this.
double Clamp01(double value) { return value < 0 ? 0 : (value > 1 ? 1 : value); }

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Splits the popup's text at each bar: "A|B" gives A and B, "A||B" has an empty entry in the
// middle, and text without a bar gives one entry. A null pointer gives an empty list.
std::vector<std::string> Choices(const ParamRecord &decl)
{
    std::vector<std::string> choices;
    if (decl.u.popup.choices == nullptr)
        return choices;
    std::string all = decl.u.popup.choices;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = all.find('|', start);
        // For the last entry the count is npos, which substr takes as everything up to the end.
        choices.push_back(all.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return choices;
}

// One frei0r parameter per slider and angle, two per point, one per popup,
// in the order of the declarations; then the time unit.
FilterInfo Learn()
{
    FilterInfo info;
    SessionOptions options;
    options.entry = EffectMain;
    // Messages shown while learning are dropped; the session a filter opens for itself prints
    // them.
    options.show_message = [](const std::string &) {};
    Failure failure;
    std::unique_ptr<Session> session = Session::Open(options, &failure);
    if (session == nullptr) {
        info.error = failure.message;
        return info;
    }
    const std::vector<ParamRecord> &decls = session->Parameters();
    for (std::size_t i = 0; i < decls.size(); ++i) {
        const ParamRecord &decl = decls[i];
        // The name may fill its array without a terminator, so the length is bounded by the
        // array's size.
        const std::string name(decl.name, strnlen(decl.name, sizeof decl.name));
        FilterParam param;
        // Numbers start at 1 and follow the declarations, not this list. A declaration that yields
        // no frei0r parameter still uses up its number, and Values relies on that.
        param.number = static_cast<int>(i + 1);
        switch (decl.type) {
        case ParamTypeSlider: {
            const ParamSlider &s = decl.u.slider;
            param.mapping = Mapping::Slider;
            param.low = s.valid_min;
            param.high = s.valid_max;
            // The default's place within the valid range: 20 in a range of 0 to 100 gives 0.2.
            // Converting to double first keeps the subtractions from overflowing, and a range
            // without width gives 0 instead of dividing by it.
            param.dflt = s.valid_max > s.valid_min
                             ? Clamp01((static_cast<double>(s.dflt) - s.valid_min) /
                                       (static_cast<double>(s.valid_max) - s.valid_min))
                             : 0;
            param.name = name;
            param.explanation = name + ": 0 to 1 is " + Number(s.valid_min / 65536.0) +
                                " to " + Number(s.valid_max / 65536.0);
            info.params.push_back(param);
            break;
        }
        case ParamTypeAngle:
            param.mapping = Mapping::Angle;
            // The declared default is in 65536ths of a degree, so 90 degrees gives 0.25.
            param.dflt = Clamp01(decl.u.angle.dflt / (360.0 * 65536.0));
            param.name = name;
            param.explanation = name + ": 0 to 1 is 0 to 360 degrees";
            info.params.push_back(param);
            break;
        case ParamTypePoint:
            // One point becomes two entries with the same number, which Values joins again. The
            // declared default is a percentage in 65536ths, so 50 percent gives 0.5.
            param.mapping = Mapping::PointX;
            param.dflt = Clamp01(decl.u.point.x_default / (100.0 * 65536.0));
            param.name = name + " X";
            param.explanation = name + ", across the frame: 0 left edge, 1 right edge";
            info.params.push_back(param);
            param.mapping = Mapping::PointY;
            param.dflt = Clamp01(decl.u.point.y_default / (100.0 * 65536.0));
            param.name = name + " Y";
            param.explanation = name + ", down the frame: 0 top edge, 1 bottom edge";
            info.params.push_back(param);
            break;
        case ParamTypePopup: {
            const std::vector<std::string> choices = Choices(decl);
            param.mapping = Mapping::Choice;
            param.choices = decl.u.popup.count;
            // Leaves the switch before the push, so a popup without choices is not offered to the
            // host.
            if (param.choices < 1)
                break;
            // Choices count from 1: the second of three gives (2 - 1) / (3 - 1) = 0.5. A single
            // choice would divide by zero, so it gets 0.
            param.dflt = param.choices > 1 ? Clamp01(static_cast<double>(decl.u.popup.dflt - 1) /
                                                     (param.choices - 1))
                                           : 0;
            // The declared count and the split text must agree on two, since both names are used
            // below.
            if (param.choices == 2 && choices.size() == 2) {
                // Two choices read best as a switch named after the second.
                param.type = kParamBool;
                param.name = choices[1];
                param.explanation = name + ": " + choices[1] + " when set, " + choices[0] +
                                    " when not";
            } else {
                param.name = name;
                param.explanation = name + ": 0 to 1 steps through " +
                                    std::to_string(param.choices) + " choices";
            }
            info.params.push_back(param);
            break;
        }
        default:
            break;
        }
    }
    // This entry has to stay last, because Render finds the time unit at the end of the list.
    FilterParam unit;
    unit.type = kParamBool;
    unit.mapping = Mapping::TimeUnit;
    unit.name = "Time in Milliseconds";
    unit.explanation = "The host's time is in milliseconds (ffmpeg's is; set by itself there)";
    info.params.push_back(unit);
    info.ok = true;
    return info;
}

// Frame times have small denominators, 120000 at most (k * 1001 / 120000
// at 119.88 fps): a larger one is a host's rounding (GStreamer's
// nanoseconds), not a rate.
constexpr int64_t kMaxDenominator = 120000;

// The convergents of seconds' continued fraction, up to the first within
// `tolerance`: the simplest ratio the double may stand for.
bool Ratio(double seconds, double tolerance, int64_t *num, int64_t *den)
{
    // p1 / q1 is the latest convergent and p0 / q0 the one before it; these starting values make
    // the first convergent the whole part over 1. For 2.5 the whole part 2 gives 2/1, the rest
    // becomes 1 / 0.5 = 2, and the next step gives (2 * 2 + 1) / (2 * 1 + 0) = 5/2.
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double rest = seconds;
    for (int step = 0; step < 64; ++step) {
        // floor, not truncation, keeps the fraction at 0 or above for negative times too, so
        // denominators stay positive: -0.5 goes through -1/1 to -1/2.
        const double whole = std::floor(rest);
        // Written as a negation so that NaN is refused as well. Below this bound, and with p1
        // within 31 bits, the products that follow fit in 64 bits.
        if (!(std::fabs(whole) < 4294967296.0))
            return false;
        const auto a = static_cast<int64_t>(whole);
        const int64_t p2 = a * p1 + p0;
        const int64_t q2 = a * q1 + q0;
        // Keeps an accepted ratio within the 32-bit time and scale that SecondsToTime stores it
        // in.
        if (q2 > kMaxDenominator || p2 > 2147483647 || p2 < -2147483647)
            return false;
        if (std::fabs(static_cast<double>(p2) / static_cast<double>(q2) - seconds) <= tolerance) {
            *num = p2;
            *den = q2;
            return true;
        }
        const double fraction = rest - whole;
        // A fraction of zero ends the expansion, and the next step would divide by it.
        if (fraction <= 0)
            return false;
        rest = 1.0 / fraction;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
    }
    return false;
}

}  // namespace

// The first call runs Learn and later calls return the same object, so references into it stay
// valid while filters run. A failed Learn is kept too and is not tried again.
const FilterInfo &Info()
{
    static const FilterInfo info = Learn();
    return info;
}

bool SecondsToTime(double seconds, int32_t *time, uint32_t *time_scale)
{
    // Beyond this range the seconds would not fit in 32 bits even at a scale of 1.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 2147483647.0)
        return false;
    // The hosts' own arithmetic (a frame number over a rate, or times 1000
    // and back) errs by a few units in the last place. GStreamer's stamps
    // are whole nanoseconds, and some of its elements add up a frame
    // duration cut to the nanosecond: up to a nanosecond a frame, allowed
    // for at rates up to 120 fps. Within that, frame times at whole rates
    // come back exactly for hours; at 24000/1001 and the like GStreamer's
    // times are left a little off the frame (a fraction of a millisecond
    // after an hour).
    const double tight = 1e-12 * std::fmax(1.0, std::fabs(seconds));
    const double loose = tight + 1e-9 + 1.2e-7 * std::fabs(seconds);
    int64_t num = 0, den = 1;
    // The tight tolerance goes first, so that a precise time is not taken for a simpler ratio
    // nearby. 0.033333333 is about 3.3e-10 short of 1/30: the tight pass finds nothing, while the
    // loose one, at about 5e-9, accepts 1/30. A failed pass leaves num and den untouched.
    if (Ratio(seconds, tight, &num, &den) || Ratio(seconds, loose, &num, &den)) {
        *time = static_cast<int32_t>(num);
        *time_scale = static_cast<uint32_t>(den);
        return true;
    }
    // No simple ratio: as finely as 32 bits hold it.
    uint32_t scale = 1u << 20;
    // Halves the scale until the product fits in 31 bits. For a time near 5000 seconds, 2^20 and
    // 2^19 are too large and 2^18 remains.
    while (scale > 1 && std::fabs(seconds) * scale > 2147483647.0)
        scale >>= 1;
    *time = static_cast<int32_t>(std::lround(seconds * scale));
    *time_scale = scale;
    return true;
}

// Looks up which loaded object holds the address and decides from that object's file name or,
// failing that, from a symbol it exports itself.
bool CalledFromFfmpeg(const void *address)
{
    Dl_info where{};
    if (dladdr(address, &where) == 0 || where.dli_fname == nullptr)
        return false;
    const char *base = std::strrchr(where.dli_fname, '/');
    base = base != nullptr ? base + 1 : where.dli_fname;
    // Compares only the start of the name, so version suffixes after it do not matter.
    if (std::strncmp(base, "libavfilter", 11) == 0)
        return true;
    // A build with ffmpeg's libraries linked in: the caller exports them.
    void *object = dlopen(where.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only for an object that is already in the process, so this test
    // loads nothing new.
    if (object == nullptr)
        return false;
    // Its own, not one of a library it links.
    const void *symbol = dlsym(object, "avfilter_version");
    // A lookup through the handle also searches the object's dependencies, so the symbol's load
    // address has to be the caller's own.
    Dl_info found{};
    const bool ffmpeg = symbol != nullptr && dladdr(symbol, &found) != 0 &&
                        found.dli_fbase == where.dli_fbase;
    // Gives back the reference that the successful dlopen added.
    dlclose(object);
    return ffmpeg;
}

// Fills values_ in step with Info().params, one value for each entry, which the index checks
// elsewhere depend on. The time unit starts from the caller's finding and the others from their
// defaults.
Filter::Filter(unsigned width, unsigned height, bool time_in_ms)
    : width_(width), height_(height)
{
    for (const FilterParam &param : Info().params)
        values_.push_back(param.mapping == Mapping::TimeUnit ? (time_in_ms ? 1.0 : 0.0)
                                                               : param.dflt);
}

// A switch snaps to 0 or 1 at 0.5 and other values are clamped. The lock is the one Update holds
// for a whole frame, so a change waits for the frame in progress and never splits it.
void Filter::SetParam(int index, double value)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= values_.size() || std::isnan(value))
        return;  // a value that is no number leaves the parameter as it was
    const FilterParam &param = Info().params[static_cast<std::size_t>(index)];
    values_[static_cast<std::size_t>(index)] =
        param.type == kParamBool ? (value >= 0.5 ? 1.0 : 0.0) : Clamp01(value);
}

// An index outside the list reads as 0.
double Filter::GetParam(int index) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= values_.size())
        return 0;
    return values_[static_cast<std::size_t>(index)];
}

// Takes no lock of its own: Render calls it while Update holds mutex_, and locking that mutex
// again on the same thread would not work.
std::vector<std::optional<ParamValue>> Filter::Values() const
{
    const std::vector<FilterParam> &params = Info().params;
    int count = 0;
    for (const FilterParam &param : params)
        count = std::max(count, param.number);
    // Indexed by declaration number, hence one slot more than the highest. Slot 0 and the numbers
    // without a frei0r parameter stay empty.
    std::vector<std::optional<ParamValue>> values(static_cast<std::size_t>(count) + 1);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const FilterParam &param = params[i];
        const double x = values_[i];
        if (param.mapping == Mapping::TimeUnit)
            continue;
        std::optional<ParamValue> &value = values[static_cast<std::size_t>(param.number)];
        // A point arrives twice: X creates the value, and Y finds it and adds the other
        // coordinate.
        if (!value)
            value = ParamValue{};
        switch (param.mapping) {
        case Mapping::Slider:
            // Whole Fixed units at both ends: 0 and 1 give the range's ends.
            value->value = minihost::ToFixed(param.low + x * (param.high - param.low));
            break;
        case Mapping::Angle:
            value->value = minihost::ToFixed(x * (360.0 * 65536.0));
            break;
        case Mapping::PointX:
            // From a fraction of the frame to pixels in 65536ths: 0.5 at a width of 1920 is pixel
            // 960.
            value->x = minihost::ToFixed(x * width_ * 65536.0);
            break;
        case Mapping::PointY:
            value->y = minihost::ToFixed(x * height_ * 65536.0);
            break;
        case Mapping::Choice:
            // The inverse of the default worked out in Learn: with three choices, 0.5 gives 1 + 1
            // = 2, and 0.2 rounds down to choice 1.
            value->choice = 1 + static_cast<int32_t>(std::lround(x * (param.choices - 1)));
            break;
        case Mapping::TimeUnit:
            break;
        }
    }
    return values;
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
    std::string why;
    bool rendered = false;
    // An exception, such as a failed allocation for a large frame, ends here and becomes a refusal
    // instead of crossing into the host.
    try {
        rendered = Render(time, in, out, &why);
    } catch (const std::exception &error) {
        why = std::string("cannot render a frame of ") + std::to_string(width_) + " x " +
              std::to_string(height_) + " pixels: " + error.what();
    }
    if (rendered)
        return;
    // Nothing half-done reaches the host: the frame as it came.
    if (out != in)
        std::memmove(out, in, std::size_t(width_) * std::size_t(height_) * 4);
    // The text goes on after a semicolon, so a closing period or space is taken off first.
    while (!why.empty() && (why.back() == '.' || why.back() == ' '))
        why.pop_back();
    Say(&said_refusal_, why + "; frames pass through unchanged");
}

// Writes to out only in its last step, after the render has succeeded. A false return therefore
// leaves the output to Update, with the reason in why.
bool Filter::Render(double time, const uint32_t *in, uint32_t *out, std::string *why)
{
    if (!Info().ok) {
        *why = "the effect did not set up: " + Info().error;
        return false;
    }
    if (session_ == nullptr) {
        // Remembers a failed opening, so later frames are refused at once and do not set the
        // effect up again.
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
    }
    // The frame's size is fixed for the filter's life, so one image is allocated and reused.
    if (layer_.empty())
        layer_ = minihost::Image(static_cast<int32_t>(width_), static_cast<int32_t>(height_), 8);

    // Needs the check of Info().ok above: a list left empty by a failed setup would make this
    // index wrap around.
    const std::size_t index = Info().params.size() - 1;  // the time unit
    double seconds = values_[index] >= 0.5 ? time / 1000.0 : time;
    minihost::FrameRequest request;
    if (!SecondsToTime(seconds, &request.time, &request.time_scale)) {
        Say(&said_time_, "the host passed the time " + Number(time) +
                             ", which is none; such frames render at the last time that was "
                             "one (" + Number(last_seconds_) +
                             " s). ffmpeg loses the time at some frame widths: pad the frame "
                             "before the filter");
        // last_seconds_ is replaced only after a time has converted, or by itself here, so a bad
        // time never becomes the fallback for later frames.
        seconds = last_seconds_;
        SecondsToTime(seconds, &request.time, &request.time_scale);
    }
    last_seconds_ = seconds;

    // Premultiplying happens in place, so it works on a copy and the host's input stays whole for
    // the pass-through, even when out and in are the same buffer.
    std::memcpy(layer_.buffer().data, in, std::size_t(width_) * std::size_t(height_) * 4);
    minihost::PremultiplyStraightRgba(&layer_);
    request.input = &layer_;
    request.depth = 8;
    request.keep_size = true;  // a frei0r filter's output has its input's size
    request.values = Values();
    minihost::FrameResult result;
    Failure failure;
    if (!session_->RenderFrame(request, &result, &failure)) {
        *why = failure.message;
        return false;
    }
    minihost::UnpremultiplyToStraightRgba(result.image, reinterpret_cast<uint8_t *>(out));
    return true;
}

}  // namespace ondula_frei0r
