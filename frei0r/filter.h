// The frei0r filter: a host of the effect for ffmpeg, MLT and GStreamer.
// frei0r speaks doubles in [0, 1], straight-alpha RGBA8888 frames of one
// size per instance, and a time in whatever unit its host chose; this maps
// all of it onto a minihost session.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "minihost/image/image.h"
#include "minihost/session/session.h"

namespace ondula_frei0r {

// frei0r's parameter types, as its header numbers them.
constexpr int kParamBool = 0;
constexpr int kParamDouble = 1;

// How one frei0r parameter reaches the effect.
enum class Mapping {
    Slider,   // [0, 1] onto the declared valid range
    Angle,    // [0, 1] onto 0 to 360 degrees
    PointX,   // [0, 1] across the layer's width, 0.5 its centre
    PointY,   // [0, 1] down the layer's height
    Choice,   // a popup: a bool for two choices, otherwise [0, 1] over them
    TimeUnit, // ours: the host's time is in milliseconds
};

struct FilterParam {
    std::string name;
    std::string explanation;
    int type = kParamDouble;
    Mapping mapping = Mapping::Slider;
    int number = 0;  // the effect's parameter number
    double low = 0;  // Slider: the valid range in Fixed units
    double high = 0;
    int choices = 0;     // Choice
    double dflt = 0;     // the frei0r value of the declared default
};

// What every instance shares, learnt once from the effect's own
// declarations (a session opened and closed for it).
struct FilterInfo {
    bool ok = false;
    std::string error;  // when not ok
    std::vector<FilterParam> params;
};
const FilterInfo &Info();

// Seconds as the effect takes them, current_time / time_scale: the ratio
// of small whole numbers the host's double stands for (frame k at 24 fps
// is k/24, whatever rounding the host's arithmetic left), so the frames
// equal those `ondula animate` renders at the same rate. False for a time
// that is not finite or does not fit.
bool SecondsToTime(double seconds, int32_t *time, uint32_t *time_scale);

// True when `address` (a return address) lies in ffmpeg's filter library,
// whose frei0r filter passes milliseconds.
bool CalledFromFfmpeg(const void *address);

class Filter {
public:
    Filter(unsigned width, unsigned height, bool time_in_ms);

    void SetParam(int index, double value);
    double GetParam(int index) const;
    // Renders `in` into `out` (width * height straight RGBA pixels each);
    // what cannot render passes through unchanged, said once on stderr.
    void Update(double time, const uint32_t *in, uint32_t *out);

private:
    bool Render(double time, const uint32_t *in, uint32_t *out, std::string *why);
    std::vector<std::optional<minihost::ParamValue>> Values() const;
    void Say(bool *said, const std::string &text);

    const unsigned width_;
    const unsigned height_;
    std::vector<double> values_;  // by frei0r index, clamped
    // MLT's threads=N calls one instance from several threads at once; the
    // session renders one frame at a time.
    mutable std::mutex mutex_;
    std::unique_ptr<minihost::Session> session_;
    bool session_failed_ = false;
    minihost::Image layer_;
    double last_seconds_ = 0;  // the last time that was one
    bool said_time_ = false;
    bool said_refusal_ = false;
};

}  // namespace ondula_frei0r
