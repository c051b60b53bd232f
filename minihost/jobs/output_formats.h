// Every kind of file a job writes, in one table: the PNG frame and each
// clip that ffmpeg encodes. The sinks choose by it, the messages list its
// extensions, the help and the README's table describe it, so that a format
// is added or changed in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace minihost {

enum class ClipFormat { None, Mp4, Webm, Gif, Mov, Mkv };

struct OutputFormat {
    ClipFormat clip;        // None: a PNG file a frame
    const char *extension;  // lower case, with its dot
    const char *codec;      // what the file holds, in a person's words
    // The deepest frames it keeps (16: 16-bit frames go to it so).
    int depth;
    bool alpha;  // transparency survives
    // Colour travels as Y'CbCr: encoded with a matrix and a range, and
    // tagged with them.
    bool yuv;
    // The file says how its colours are to be read (primaries, transfer,
    // and for Y'CbCr the matrix and range).
    bool colour_tags;
    // Y'CbCr of the full range (0 to 255) can be stored; else the video
    // range (16 to 235) always.
    bool full_range;
    // An 8-bit side can hold HDR (PQ, HLG) only coarsely: false where the
    // frames are 8 bits whatever the input.
    bool holds_hdr;
    // The sound codecs it takes as they are, as ffprobe names them,
    // separated by spaces; empty with `sound_codec` empty: no sound at all.
    const char *copies_sound;
    const char *sound_codec;  // ffmpeg's encoder for sound that is cut or not copied
    bool even_sides;          // colour subsampling halves both sides
    int max_crf;              // --crf takes 0 to this, --b:v is taken; 0: neither
    bool pixel_aspect;        // non-square pixels are recorded
    // For the help and the README: the bits, the sound and how the rest is
    // kept, in words.
    const char *bits_text;
    const char *sound_text;
    const char *colour_text;
    const char *aspect_text;
};

// Every format, PNG first, then the clips in the order the help lists them.
const std::vector<OutputFormat> &OutputFormats();

// The format of a file name by its extension, in any case; null for a name
// with none of them (a device, "-", a folder).
const OutputFormat *OutputFormatFor(const std::string &path);
// The clip format of a file name; ClipFormat::None for PNG or no format.
ClipFormat ClipFormatFor(const std::string &path);
const OutputFormat &FormatOf(ClipFormat clip);
bool IsClipOutput(const std::string &path);
// Whether the name's extension is PNG's (a file a frame).
bool IsPngName(const std::string &path);

// The clips' extensions for a message: ".mp4, .webm, .mov, .mkv, .gif".
std::string ClipExtensions();

// The table as the README shows it (Markdown) and as the help shows it
// (lines of plain text, each starting with `indent`).
std::string OutputFormatsMarkdown();
std::string OutputFormatsHelp(const std::string &indent);

}  // namespace minihost
