// How the host library reports a failure: one line of text and its class.
#pragma once

#include <cstdint>
#include <string>

namespace minihost {

// What went wrong, by the class of cause; a front end maps each to what it
// reports (the ondula command to an exit code).
enum class FailureKind {
    None,
    Usage,    // a flag or value the user gave
    Input,    // an input file: image or strings
    Output,   // writing the result
    Plugin,   // loading the plug-in
    Effect,   // the effect returned a non-zero code, or broke the contract
    TooLarge, // an image past the size the host accepts
    Range,    // a parameter value outside its declared range
    NoEncoder, // a clip was asked for and its encoder (ffmpeg) is not installed
};

struct Failure {
    FailureKind kind = FailureKind::None;
    std::string message;  // one line
    int32_t code = 0;     // FailureKind::Effect: the code the effect returned
};

}  // namespace minihost
