/*
 * Keeps the one table of output formats and answers from it, first by file name or clip kind, then
 * as text for messages, Markdown and help. A name is matched in OutputFormatFor alone, and the
 * clip and PNG tests build on its answer, so they cannot disagree about a name. The order of the
 * rows matters: the first one is FormatOf's fallback, and the texts list the rows as they stand.
 */
#include "minihost/jobs/output_formats.h"

namespace minihost {

namespace {

// Maps ASCII letters only, whatever the locale, so the bytes of a UTF-8 name pass through
// unchanged.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lowers `text` but not `suffix`, which must already be lower case: "A.PNG" ends with ".png",
// while a suffix ".PNG" would match nothing.
bool EndsWith(const std::string &text, const std::string &suffix)
{
    // The sizes are unsigned, so without this test the subtraction below would wrap for a short
    // name.
    if (text.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (Lower(text[text.size() - suffix.size() + i]) != suffix[i])
            return false;
    return true;
}

const char *KindText(const OutputFormat &f)
{
    return f.clip == ClipFormat::None ? "frames" : "clip";
}

}  // namespace

const std::vector<OutputFormat> &OutputFormats()
{
    // Built on the first call and kept until the program ends, so pointers and references to its
    // rows stay valid. The values go by position in the order of OutputFormat's fields; swapping
    // two neighbouring bools would still compile.
    static const std::vector<OutputFormat> formats = {
        {ClipFormat::None, ".png", "PNG", 16, true, false, true, true, true, "", "", false, 0, true,
         "8 or 16", "none", "a video's as cICP, cHRM, gAMA or sRGB; a PNG input's own chunks",
         "pHYs"},
        {ClipFormat::Mp4, ".mp4", "H.264", 8, false, true, true, true, false,
         "aac mp3 alac ac3 eac3", "aac", true, 51, true, "8", "every track: copied, or AAC",
         "matrix, range, primaries, transfer; HDR only coarsely (8 bits)", "SAR"},
        {ClipFormat::Webm, ".webm", "VP9", 8, true, true, true, true, false, "opus vorbis",
         "libopus", true, 63, true, "8", "every track: copied, or Opus",
         "matrix, range, primaries, transfer; HDR only coarsely (8 bits)", "SAR"},
        {ClipFormat::Mov, ".mov", "ProRes 4444", 16, true, true, true, false, true,
         "aac alac mp3 pcm_s16le pcm_s16be pcm_s24le pcm_s24be pcm_s32le pcm_f32le", "pcm_s24le",
         false, 0, true, "10 (colour), 16 (alpha)", "every track: copied, or 24-bit PCM",
         "matrix, primaries, transfer (always the video range)", "SAR"},
        {ClipFormat::Mkv, ".mkv", "FFV1, lossless", 16, true, false, true, true, true,
         "aac mp3 opus vorbis flac alac ac3 eac3 dts truehd pcm_s16le pcm_s24le pcm_s32le "
         "pcm_f32le",
         "flac", false, 0, true, "8 or 16", "every track: copied, or FLAC",
         "primaries, transfer (RGB, full range)", "SAR"},
        {ClipFormat::Gif, ".gif", "GIF, a palette a clip", 8, false, false, false, true, false, "",
         "", false, 0, false, "8 (256 colours)", "none", "none (read as sRGB)", "none (square)"},
    };
    return formats;
}

const OutputFormat *OutputFormatFor(const std::string &path)
{
    // No extension here is the ending of another, so at most one row matches: "a.mp4.png" is a
    // PNG.
    for (const OutputFormat &format : OutputFormats())
        if (EndsWith(path, format.extension))
            return &format;
    return nullptr;
}

ClipFormat ClipFormatFor(const std::string &path)
{
    const OutputFormat *format = OutputFormatFor(path);
    return format != nullptr ? format->clip : ClipFormat::None;
}

const OutputFormat &FormatOf(ClipFormat clip)
{
    for (const OutputFormat &format : OutputFormats())
        if (format.clip == clip)
            return format;
    // A kind with no row of its own gets the PNG row, so the table must never be empty.
    return OutputFormats().front();
}

bool IsClipOutput(const std::string &path)
{
    return ClipFormatFor(path) != ClipFormat::None;
}

bool IsPngName(const std::string &path)
{
    // Asks for the row itself, since ClipFormatFor answers None both for PNG and for a name of no
    // known format.
    const OutputFormat *format = OutputFormatFor(path);
    return format != nullptr && format->clip == ClipFormat::None;
}

std::string ClipExtensions()
{
    std::string text;
    for (const OutputFormat &format : OutputFormats())
        if (format.clip != ClipFormat::None)
            text += (text.empty() ? "" : ", ") + std::string(format.extension);
    return text;
}

std::string OutputFormatsMarkdown()
{
    std::string text =
        "| output | holds | bits a channel | alpha | colour description | sound | rate | pixel "
        "aspect |\n"
        "|---|---|---|---|---|---|---|---|\n";
    for (const OutputFormat &f : OutputFormats()) {
        const std::string rate = f.clip == ClipFormat::None  ? "none (frame N is at N / fps s)"
                                 : f.clip == ClipFormat::Gif ? "to 1/100 s"
                                                             : "exact";
        text += "| " + std::string(f.extension) + " " + KindText(f) + " | " + f.codec + " | " +
                f.bits_text + " | " + (f.alpha ? "kept" : "none (over black)") + " | " +
                f.colour_text + " | " + f.sound_text + " | " + rate + " | " + f.aspect_text +
                " |\n";
    }
    return text;
}

std::string OutputFormatsHelp(const std::string &indent)
{
    std::string text;
    for (const OutputFormat &f : OutputFormats()) {
        std::string line = indent + f.extension;
        // Pads the extension to seven columns, so the codecs line up: ".webm" gets two spaces,
        // ".mp4" three. An extension of more than seven characters would be cut.
        line.resize(indent.size() + 7, ' ');
        // An empty `sound_codec` marks a format without sound; the pointer is read here, so it
        // must not be null.
        line += std::string(f.codec) + "; bits " + f.bits_text + (f.alpha ? "; alpha" : "") +
                (*f.sound_codec != '\0' ? "; sound" : "");
        text += line + "\n";
    }
    return text;
}

}  // namespace minihost
