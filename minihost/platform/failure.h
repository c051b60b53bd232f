// How every part of the host library reports a failure: its kind, one line
// of text, and the setting the text is about. Front ends word it their own
// way: the ondula command prints "--output: " before a message about the
// output and exits with a code chosen by the kind alone.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace minihost {

// What went wrong, by the class of cause.
enum class FailureKind {
    None,
    Usage,      // a setting or value the caller gave
    Input,      // an input file: image, video, strings
    Output,     // writing the result
    Plugin,     // loading the plug-in
    Effect,     // the effect returned a non-zero code, or broke the contract
    TooLarge,   // an image or frame past the size the host or the effect accepts, or
                // past the memory allowed
    Range,      // a value outside its range (a parameter's, a time, a count)
    NoProgram,  // a program the work runs (ffmpeg, ffprobe) is missing or cannot start
};

struct Failure {
    FailureKind kind = FailureKind::None;
    std::string message = {};  // one line, without the setting
    // The setting the message is about, by the name the command's flag
    // has ("output", "input", "crf", "radius"); empty when the message
    // stands alone.
    std::string setting = {};
    int32_t code = 0;  // from the effect (Effect, TooLarge): the code it returned
};

// Sets *failure and returns false: `return SetFailure(failure, FailureKind::Input, text);`.
inline bool SetFailure(Failure *failure, FailureKind kind, std::string message,
                       std::string setting = {})
{
    *failure = Failure{kind, std::move(message), std::move(setting), 0};
    return false;
}

// Puts `context` before the message ("frame 12: " + message), keeping the
// kind and the setting.
inline bool Within(Failure *failure, const std::string &context)
{
    failure->message.insert(0, context);
    return false;
}

}  // namespace minihost
