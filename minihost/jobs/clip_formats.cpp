/*
 * Turns a clip's file name and settings into ffmpeg's argument list, and each rendered frame into
 * the raw bytes that list announces. The format is read from the extension and then steers the
 * other choices: side lengths, bytes per pixel, codecs, and whether sound is copied or encoded. No
 * state is kept between calls; the functions meet in ClipSettings. Its width, height and depth
 * must match what ClipFrameBytes returns, because raw video has no header by which ffmpeg could
 * notice a difference.
 */
#include "minihost/jobs/clip_formats.h"

#include <algorithm>
#include <cstdio>

#include "minihost/image/straight_alpha.h"

namespace minihost {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered, so `suffix` must be in lower case already: "CLIP.MP4" ends with ".mp4",
// but no text would match ".MP4".
bool EndsWith(const std::string &text, const std::string &suffix)
{
    // The subtraction below is unsigned and would wrap round for a text shorter than the suffix.
    if (text.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (Lower(text[text.size() - suffix.size() + i]) != suffix[i])
            return false;
    return true;
}

// Fixed notation with six decimals: a 24th of a second goes into the arguments as "0.041667", and
// a tiny value is not written with an exponent.
std::string Seconds(double seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

// The sound codecs each container takes as they are.
bool ContainerTakes(ClipFormat format, const std::string &codec)
{
    const auto in = [&codec](std::initializer_list<const char *> names) {
        return std::any_of(names.begin(), names.end(), [&](const char *n) { return codec == n; });
    };
    switch (format) {
    case ClipFormat::Mp4:
        return in({"aac", "mp3", "alac", "ac3", "eac3"});
    case ClipFormat::Webm:
        return in({"opus", "vorbis"});
    case ClipFormat::Mov:
        return in({"aac", "alac", "mp3", "pcm_s16le", "pcm_s16be", "pcm_s24le", "pcm_s24be",
                   "pcm_s32le", "pcm_f32le"});
    case ClipFormat::Mkv:
        return in({"aac", "mp3", "opus", "vorbis", "flac", "alac", "ac3", "eac3", "dts", "truehd",
                   "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le"});
    // Gif and None accept no codec, so CopiesAudio is false for them whatever the input's sound
    // is.
    default:
        return false;
    }
}

}  // namespace

ClipFormat ClipFormatFor(const std::string &path)
{
    if (EndsWith(path, ".mp4"))
        return ClipFormat::Mp4;
    if (EndsWith(path, ".webm"))
        return ClipFormat::Webm;
    if (EndsWith(path, ".gif"))
        return ClipFormat::Gif;
    if (EndsWith(path, ".mov"))
        return ClipFormat::Mov;
    if (EndsWith(path, ".mkv"))
        return ClipFormat::Mkv;
    return ClipFormat::None;
}

int32_t ClipSide(ClipFormat format, int32_t side)
{
    // For .mp4 and .webm 1081 becomes 1082 and 1080 stays; the other formats keep 1081.
    const bool even = format == ClipFormat::Mp4 || format == ClipFormat::Webm;
    return even && side % 2 != 0 ? side + 1 : side;
}

bool ClipHolds16Bits(ClipFormat format) { return format == ClipFormat::Mov || format == ClipFormat::Mkv; }

bool ClipTakesQuality(ClipFormat format) { return format == ClipFormat::Mp4 || format == ClipFormat::Webm; }

std::vector<uint8_t> ClipFrameBytes(const Image &source, ClipFormat format)
{
    // 16 bits survive only when format and frame both have them: a 16-bit frame is reduced to 8
    // for .webm, and an 8-bit frame stays at 8 for .mkv.
    const bool keep16 = ClipHolds16Bits(format) && source.depth() == 16;
    Image converted;
    if (source.depth() != 8 && !keep16)
        converted = ConvertDepth(source, 8);
    // A reference, so that a frame already at the right depth is not copied. `converted` lives
    // outside the branch above because this may refer to it until the function returns.
    const Image &frame = source.depth() == 8 || keep16 ? source : converted;
    if (format != ClipFormat::Mp4 && format != ClipFormat::Gif) {
        // Each factor is widened before multiplying, so the product is not computed in 32 bits. A
        // 1920 x 1080 frame at 16 bits takes 1920 * 1080 * 4 * 2 = 16588800 bytes.
        std::vector<uint8_t> rgba(std::size_t(frame.width()) * std::size_t(frame.height()) * 4 *
                                  std::size_t(frame.depth() / 8));
        UnpremultiplyToStraightRgba(frame, rgba.data());
        return rgba;
    }
    // Reading with row8 is valid here: neither .mp4 nor .gif keeps 16 bits, so the frame has 8 by
    // now. Rows are packed without padding, as rawvideo expects. Colour is already multiplied by
    // alpha, so dropping alpha leaves half-transparent white as mid-grey.
    std::vector<uint8_t> bytes(std::size_t(frame.width()) * std::size_t(frame.height()) * 3);
    uint8_t *out = bytes.data();
    for (int32_t y = 0; y < frame.height(); ++y) {
        const Pixel8 *row = frame.row8(y);
        for (int32_t x = 0; x < frame.width(); ++x, out += 3) {
            out[0] = row[x].red;
            out[1] = row[x].green;
            out[2] = row[x].blue;
        }
    }
    return bytes;
}

bool CopiesAudio(const ClipSettings &s)
{
    // A part of the input, or sound that does not start with the picture,
    // is cut and placed by the filter, so it is encoded anew.
    return s.audio.whole && s.audio.start < 0.0005 && ContainerTakes(s.format, s.audio.codec);
}

bool CheckBitrate(const std::string &text, std::string *error)
{
    // Splits the text into leading digits and a rest, which must be empty or a single unit letter:
    // "2500k" gives 4 digits and "k", while "8Mb" and "8.5M" are refused. The message quotes at
    // most 40 characters of the text.
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const std::string rest = text.substr(digits);
    if (digits == 0 || digits > 12 || !(rest.empty() || rest == "k" || rest == "K" || rest == "M") ||
        text.find_first_not_of('0') == digits) {
        *error = "expected a bit rate such as 8M, 2500k or 800000, got \"" + text.substr(0, 40) + "\"";
        return false;
    }
    return true;
}

std::vector<std::string> EncoderArguments(const std::string &ffmpeg, const std::string &output,
                                          const ClipSettings &s)
{
    const bool rgb = s.format == ClipFormat::Mp4 || s.format == ClipFormat::Gif;
    // Must name the layout that ClipFrameBytes produces: three bytes a pixel for .mp4 and .gif,
    // four or eight for the others. With the wrong name ffmpeg would cut the stream into frames at
    // the wrong places.
    const char *input_format = rgb ? "rgb24" : s.depth == 16 ? "rgba64be" : "rgba";
    std::vector<std::string> args = {
        ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", input_format,
        "-video_size", std::to_string(s.width) + "x" + std::to_string(s.height),
        "-framerate", std::to_string(s.fps.num) + "/" + std::to_string(s.fps.den),
        "-i", "pipe:0"};
    // The pipe is input 0 and the sound's file input 1, which the -map values rely on. Naming both
    // streams also turns off ffmpeg's own choice, so no other stream of the file gets into the
    // clip.
    const bool sound = !s.audio.source.empty() && s.audio.stream >= 0 && s.format != ClipFormat::Gif;
    if (sound)
        args.insert(args.end(), {"-i", "file:" + s.audio.source, "-map", "0:v:0", "-map",
                                 "1:" + std::to_string(s.audio.stream)});
    // The default -crf applies only when neither value is given; with a bit rate alone no -crf is
    // passed, and with both, both are. VP9 needs "-b:v 0" for constant quality, so .webm without
    // settings gets "-crf 30 -b:v 0" and .mp4 just "-crf 18".
    const auto quality = [&](const char *default_crf, bool zero_bitrate_with_crf) {
        if (s.crf || s.bitrate.empty())
            args.insert(args.end(), {"-crf", s.crf ? std::to_string(*s.crf) : default_crf});
        if (!s.bitrate.empty())
            args.insert(args.end(), {"-b:v", s.bitrate});
        else if (zero_bitrate_with_crf)
            args.insert(args.end(), {"-b:v", "0"});
    };
    std::string audio_codec;
    switch (s.format) {
    case ClipFormat::Mp4:
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium"});
        quality("18", false);
        args.insert(args.end(), {"-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
        audio_codec = "aac";
        break;
    case ClipFormat::Webm:
        args.insert(args.end(), {"-c:v", "libvpx-vp9"});
        quality("30", true);
        args.insert(args.end(), {"-pix_fmt", "yuva420p", "-f", "webm"});
        audio_codec = "libopus";
        break;
    case ClipFormat::Mov:
        // 10 bits of colour and 16 of alpha: what ProRes 4444 stores.
        args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                                 "yuva444p10le", "-vendor", "apl0", "-f", "mov"});
        audio_codec = "pcm_s24le";
        break;
    case ClipFormat::Mkv:
        args.insert(args.end(), {"-c:v", "ffv1", "-level", "3", "-g", "1", "-slicecrc", "1",
                                 "-pix_fmt", s.depth == 16 ? "rgba64le" : "bgra", "-f", "matroska"});
        audio_codec = "flac";
        break;
    case ClipFormat::Gif: {
        std::string graph = "[0:v]";
        // Only ever scales down; -1 lets the height follow, so 1920 x 1080 at width 480 becomes
        // 480 x 270. The picture is then split because the palette is computed from one copy and
        // applied to the other.
        if (s.gif_width > 0 && s.gif_width < s.width)
            graph += "scale=" + std::to_string(s.gif_width) + ":-1:flags=lanczos,";
        graph += "split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=bayer:"
                 "bayer_scale=4";
        args.insert(args.end(), {"-filter_complex", graph, "-loop", "0", "-f", "gif"});
        break;
    }
    case ClipFormat::None:
        break;
    }
    // Gif is left out because its picture already runs through -filter_complex, and ffmpeg refuses
    // -vf on the same stream.
    if (s.format != ClipFormat::Gif && int64_t{s.sample_aspect.num} != int64_t{s.sample_aspect.den})
        args.insert(args.end(), {"-vf", "setsar=" + std::to_string(s.sample_aspect.num) + "/" +
                                            std::to_string(s.sample_aspect.den)});
    if (sound) {
        if (CopiesAudio(s)) {
            // Sound that outlasts the picture ends with it (to a packet).
            args.insert(args.end(), {"-c:a", "copy", "-t", Seconds(s.audio.duration)});
        } else {
            // The stretch under the frames, moved to start with them; silence
            // where the sound starts late or ends early, so that it lasts
            // exactly as long as the picture.
            const std::string start = Seconds(s.audio.start);
            const std::string length = Seconds(s.audio.duration);
            // The fixed start is subtracted, not the first sample's own time, so a late sound
            // keeps its delay. With start 2.5, sound that begins at 3.0 lands at 0.5, and
            // first_pts=0 fills the half second before it with silence. apad then lengthens a
            // short sound and the last atrim cuts a long one.
            args.insert(args.end(),
                        {"-af", "atrim=start=" + start + ":duration=" + length +
                                    ",asetpts=PTS-" + start + "/TB,aresample=async=1:first_pts=0,"
                                    "apad=whole_dur=" + length + ",atrim=duration=" + length,
                         "-c:a", audio_codec});
            if (audio_codec == "aac")
                args.insert(args.end(), {"-b:a", "192k"});
            if (audio_codec == "libopus")
                args.insert(args.end(), {"-b:a", "128k"});
        }
    }
    // The "file:" protocol keeps ffmpeg from reading anything else into the
    // name (a leading "-", "concat:" or a URL).
    args.push_back("file:" + output);
    return args;
}

}  // namespace minihost
