/*
 * Recognises, checks and expands file name patterns that hold a frame number, and parses frame
 * ranges. The three pattern functions scan left to right, step over "%%" as a pair and leave every
 * other "%" to FieldAt, so they agree on what a field is. CheckFramePattern should pass before
 * FramePath is used, since FramePath reports no errors.
 */
#include "minihost/timeline/frames.h"

#include "minihost/timeline/rational.h"

namespace minihost {

namespace {

constexpr int64_t kMaxFrame = 99999999;

// Length of the field at pattern[at] (which is '%'), and its width; 0
// when it is not a frame number field.
std::size_t FieldAt(const std::string &pattern, std::size_t at, int *width)
{
    // For "%04d" the width becomes 4 and the result is 4, the characters from "%" to "d". "%4d"
    // and "%0d" give 0, as a width needs both the zero and a digit from 1 to 9.
    std::size_t i = at + 1;
    *width = 0;
    if (i < pattern.size() && pattern[i] == '0') {
        ++i;
        if (i >= pattern.size() || pattern[i] < '1' || pattern[i] > '9')
            return 0;
        *width = pattern[i] - '0';
        ++i;
    }
    if (i < pattern.size() && pattern[i] == 'd')
        return i + 1 - at;
    return 0;
}

}  // namespace

bool IsFramePattern(const std::string &path)
{
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%')
            continue;
        // Skipping both characters keeps "%%d" from being read as a field.
        if (i + 1 < path.size() && path[i + 1] == '%') {
            ++i;
            continue;
        }
        int width = 0;
        // A malformed "%" is passed over here, so "50%_%d" counts as a pattern though
        // CheckFramePattern refuses it.
        if (FieldAt(path, i, &width) > 0)
            return true;
    }
    return false;
}

bool CheckFramePattern(const std::string &pattern, Failure *failure)
{
    int fields = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        int width = 0;
        const std::size_t length = FieldAt(pattern, i, &width);
        if (length == 0)
            return SetFailure(failure, FailureKind::Usage,
                              "\"" + pattern +
                                  "\": a frame number is written %d or %04d (a plain % as %%)");
        ++fields;
        // Stops on the field's last character; the loop's ++i then moves past it.
        i += length - 1;
    }
    if (fields != 1)
        return SetFailure(failure, FailureKind::Usage,
                          "\"" + pattern + "\" must hold one frame number such as %04d, not " +
                              std::to_string(fields));
    return true;
}

std::string FramePath(const std::string &pattern, int64_t frame)
{
    std::string path;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            path += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            path += '%';
            ++i;
            continue;
        }
        int width = 0;
        const std::size_t length = FieldAt(pattern, i, &width);
        if (length == 0) {
            path += '%';
            continue;
        }
        std::string digits = std::to_string(frame);
        // Pads but never cuts: with "%04d", frame 7 gives "0007" and frame 12345 gives "12345".
        if (digits.size() < static_cast<std::size_t>(width))
            digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
        path += digits;
        i += length - 1;
    }
    return path;
}

bool ParseFrameRange(const std::string &text, int64_t *first, int64_t *last, Failure *failure)
{
    // Searching from index 1 leaves a leading minus in the number, so "-5" goes whole to
    // ParseInteger.
    const auto dash = text.find('-', 1);
    int64_t a = 0, b = 0;
    const bool ok = dash == std::string::npos
                        ? ParseInteger(text, 0, kMaxFrame, &a, failure)
                        : ParseInteger(text.substr(0, dash), 0, kMaxFrame, &a, failure) &&
                              ParseInteger(text.substr(dash + 1), 0, kMaxFrame, &b, failure);
    // A number past the frames is said as it is, with the range.
    if (!ok && failure->kind == FailureKind::Range)
        return false;
    // The parser's message is read here, so failure must not be null.
    if (!ok)
        return SetFailure(failure, FailureKind::Usage,
                          "expected frames A-B such as 0-47, or one frame such as 12, got \"" +
                              text.substr(0, 40) + "\" (" + failure->message + ")");
    if (dash == std::string::npos)
        b = a;
    if (b < a)
        return SetFailure(failure, FailureKind::Usage,
                          "the range " + text + " ends before it starts");
    *first = a;
    *last = b;
    return true;
}

}  // namespace minihost
