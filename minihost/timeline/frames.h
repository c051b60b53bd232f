// Numbered frame files ("in/%04d.png") and frame ranges ("1-48").
#pragma once

#include <cstdint>
#include <string>

#include "minihost/platform/failure.h"

namespace minihost {

// True when `path` holds a frame number field: "%d" or "%0Nd" (N from 1
// to 9). "%%" stands for a plain "%".
bool IsFramePattern(const std::string &path);
// Checks that `pattern` holds exactly one frame number field and no other
// "%" than "%%"; false with *failure (Usage).
bool CheckFramePattern(const std::string &pattern, Failure *failure);
// The file name of frame `frame` (not negative). The pattern must pass
// CheckFramePattern. Never treated as a printf format.
std::string FramePath(const std::string &pattern, int64_t frame);

// "A-B" (inclusive, A <= B) or a single frame "N"; frames from 0 to
// 99999999 (Range for a number past them, Usage for anything else).
bool ParseFrameRange(const std::string &text, int64_t *first, int64_t *last, Failure *failure);

}  // namespace minihost
