// Parameter values that change over time: a track of keys, each a value at
// an exact time. Between two keys a value is interpolated linearly; before
// the first key and after the last it holds; a popup's choice holds from
// its key to the next one. Reading keys from text ("VALUE@TIME,...") needs
// the declarations and lives with the parameter values (session/params.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_interface.h"
#include "minihost/timeline/rational.h"

namespace minihost {

// A parameter's value as the user gives it. Which member counts follows the
// declaration's type: slider and angle `value`; point `x`, `y` in layer
// pixels at full resolution; popup `choice` (from 1).
struct ParamValue {
    Fixed value = 0;
    Fixed x = 0;
    Fixed y = 0;
    int32_t choice = 0;
};

struct Key {
    Rational time;
    ParamValue value;
    std::string text;  // the key as given, for messages
};

// Keys in strictly increasing time; one key is a constant value.
struct Track {
    std::vector<Key> keys;
    bool Animated() const { return keys.size() > 1; }
};

// A key's time: seconds ("1.5", "1.5s", "1001/24000") or a frame number at
// `fps` ("12f"). False with *failure (Usage), which does not name the key:
// callers prefix it.
bool ParseKeyTime(std::string_view text, const std::optional<Rational> &fps, Rational *time,
                  Failure *failure);

// The track's value at time t. Fixed values between keys are
// v0 + (v1 - v0) * (t - t0) / (t1 - t0) rounded to the nearest 1/65536,
// halves away from zero; exactly a key's value at its own time.
ParamValue ValueAt(const ParamRecord &decl, const Track &track, Rational t);

// A track per parameter, by parameter number (index 0 is the layer and
// stays empty); an absent track takes the declared default.
struct ParamTracks {
    std::vector<std::optional<Track>> tracks;

    bool Animated() const;
    // The values for one frame, in the form FrameRequest takes.
    std::vector<std::optional<ParamValue>> At(const std::vector<ParamRecord> &decls,
                                              Rational t) const;
};

}  // namespace minihost
