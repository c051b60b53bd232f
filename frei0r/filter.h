// The frei0r filter: a host of the effect for ffmpeg, MLT and GStreamer.
// frei0r speaks doubles in [0, 1], straight-alpha RGBA8888 frames of one
// size per instance, and a time in whatever unit its host chose; the kit
// maps all of it onto a minihost session. What is frei0r's own here: its
// parameter list (the kit's [0, 1] controls, then the time unit), the
// instances, and what a frame that cannot render does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "minihost/kit/host_image.h"
#include "minihost/kit/host_time.h"
#include "minihost/kit/param_table.h"
#include "minihost/session/session.h"

namespace ondula_frei0r {

// The filter's own parameters, after the effect's controls, by their place
// among them: hosts store frei0r values by index (Shotcut's projects), so
// these keep their places and new ones come after.
enum OwnParam { kTimeUnit, kFrameRate, kReferenceWidth, kOwnCount };

// frei0r's parameter types, as its header numbers them.
constexpr int kParamBool = 0;
constexpr int kParamDouble = 1;

// One frei0r parameter, as f0r_get_param_info describes it.
struct FilterParam {
    std::string name;
    std::string explanation;
    int type = kParamDouble;
};

// What every instance shares, learnt once from the effect's own
// declarations (a session opened and closed for it).
struct FilterInfo {
    bool ok = false;
    minihost::Failure failure;  // when not ok
    // The effect's parameters as [0, 1] controls: frei0r's first parameters.
    std::vector<minihost::kit::NormalizedControl> controls;
    // frei0r's parameters: the controls, then the time unit.
    std::vector<FilterParam> params;
};
const FilterInfo &Info();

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
    bool Render(double time, const uint32_t *in, uint32_t *out, minihost::Failure *failure);
    void Say(bool *said, const std::string &text);

    const unsigned width_;
    const unsigned height_;
    std::vector<double> values_;  // by frei0r index, as held
    // MLT's threads=N calls one instance from several threads at once; the
    // session renders one frame at a time.
    mutable std::mutex mutex_;
    std::unique_ptr<minihost::Session> session_;
    std::unique_ptr<minihost::kit::HostRenderer> renderer_;
    bool session_failed_ = false;
    minihost::kit::HostClock clock_;
    // A host that hands over one buffer as input and output gets the frame
    // as it came when it cannot render: kept here for that.
    std::vector<uint32_t> kept_input_;
    bool said_time_ = false;
    bool said_refusal_ = false;
};

}  // namespace ondula_frei0r
