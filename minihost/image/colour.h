// How a picture's numbers are to be read as colours, by the code points of
// ITU-T H.273 (the ones video streams, Matroska, QuickTime and PNG's cICP
// use alike): primaries, transfer, the Y'CbCr matrix, and the range. The
// effect moves pixels and changes no colour, so a description travels
// from the input to every output that can hold it.
#pragma once

#include <memory>
#include <string>

#include "minihost/image/image.h"

namespace minihost {

struct Colour {
    int primaries = 1;  // 1 BT.709/sRGB, 5 BT.601 625, 6 BT.601 525, 9 BT.2020, ...
    int transfer = 13;  // 1 BT.709, 13 sRGB, 16 PQ, 18 HLG, ...
    int matrix = 0;     // 0 RGB (none), 1 BT.709, 5 and 6 BT.601, 9 BT.2020, ...
    bool full_range = true;
    bool operator==(const Colour &other) const = default;
};

// What PNG files and the built-in chart are: sRGB.
constexpr Colour kSrgb{1, 13, 0, true};

// The names ffmpeg and ffprobe give the code points ("bt709", "smpte2084",
// "bt2020nc", "tv"...); empty for a code without one. By name: -1 for an
// unknown name or "unknown"/"unspecified".
std::string PrimariesName(int code);
std::string TransferName(int code);
std::string MatrixName(int code);
int PrimariesCode(const std::string &name);
int TransferCode(const std::string &name);
int MatrixCode(const std::string &name);

// In a person's words: "BT.709", "BT.2020 PQ"...
std::string ColourText(const Colour &colour);

// PQ or HLG: more than 8 bits are needed to hold it without banding.
bool IsHdr(const Colour &colour);

// The matrix as swscale's filters name it ("bt709", "bt601", "bt2020",
// "fcc", "smpte240m"), or empty for one it cannot apply.
std::string ScaleMatrixName(int matrix);

// The PNG chunks that say `colour` (always RGB, full range, in a PNG): sRGB
// with its gAMA and cHRM for sRGB; else cICP, with cHRM for primaries that
// have chromaticities and gAMA for a transfer that is a plain power.
// pixel_aspect: a pHYs chunk when not 1:1. `colour` null: none of the
// colour chunks (a source that says nothing of its colours). Null when
// nothing is to be said.
std::shared_ptr<const ColorInfo> PngChunksFor(const Colour *colour, Ratio pixel_aspect);

}  // namespace minihost
