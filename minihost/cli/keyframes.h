// Parameter values that change over time. Any parameter flag takes either a
// plain value or keys "VALUE@TIME,VALUE@TIME,...": TIME is seconds ("1.5",
// "1.5s", "1001/24000") or a frame number at the clip's rate ("12f").
// Between two keys a value is interpolated linearly; before the first key
// and after the last it holds. A point's key is "X:Y@TIME" (the comma
// separates keys); a popup's choice holds from its key to the next one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_interface.h"
#include "minihost/cli/options.h"
#include "minihost/session.h"

namespace minihost::cli {

// An exact time: num / den seconds, den > 0, reduced.
struct Seconds {
    int64_t num = 0;
    int64_t den = 1;
};

// The time the effect is given as current_time / time_scale.
Seconds SecondsOf(int32_t time, uint32_t time_scale);
// -1, 0 or 1 as a is before, at or after b.
int Compare(Seconds a, Seconds b);

struct Key {
    Seconds time;
    ParamValue value;
    std::string text;  // the key as given, for messages
};

// Keys in strictly increasing time; one key is a constant value.
struct Track {
    std::vector<Key> keys;
    bool Animated() const { return keys.size() > 1; }
};

// Parses a plain value or a list of keys for the declaration. Every key's
// value is checked as a plain value would be (a slider's valid range). Key
// times in frames need `fps`. *error does not name the flag.
bool ParseTrack(const ParamRecord &decl, std::string_view text, const std::optional<Ratio> &fps,
                Track *track, std::string *error, bool *out_of_range = nullptr);

// The track's value at time t. Fixed values between keys are
// v0 + (v1 - v0) * (t - t0) / (t1 - t0) rounded to the nearest 1/65536,
// halves away from zero; exactly a key's value at its own time.
ParamValue ValueAt(const ParamRecord &decl, const Track &track, Seconds t);

// The parameter flags of a command, each a plain value or keys; by
// parameter number (index 0 is the layer and stays empty).
struct ParamTracks {
    std::vector<std::optional<Track>> tracks;

    bool Animated() const;
    // The values for one frame, in the form FrameRequest takes.
    std::vector<std::optional<ParamValue>> At(const std::vector<ParamRecord> &decls,
                                              Seconds t) const;
};

// Resolves the flags no FlagSpec of `known` names as parameter flags, each
// value a constant or keys, by parameter number. False with a one-line *error: an unknown flag
// (naming the nearest), a missing or invalid value or key, a value out of
// its range (naming the range; *exit_code ExitRange, otherwise ExitUsage),
// a flag given twice.
bool ResolveParamTracks(const ParsedArgs &parsed, const std::vector<ParamRecord> &decls,
                        const std::vector<FlagSpec> &known, const std::optional<Ratio> &fps,
                        ParamTracks *tracks, std::string *error, int *exit_code = nullptr);

// Help lines on the key syntax, for the commands that take it.
const char *KeyframeHelp();

}  // namespace minihost::cli
