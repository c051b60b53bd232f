#include "minihost/jobs/clip_formats.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "minihost/image/straight_alpha.h"

namespace minihost {

namespace {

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
    const std::string names = std::string(" ") + FormatOf(format).copies_sound + " ";
    return !codec.empty() && names.find(" " + codec + " ") != std::string::npos;
}

}  // namespace

int32_t ClipSide(ClipFormat format, int32_t side)
{
    return FormatOf(format).even_sides && side % 2 != 0 ? side + 1 : side;
}

EncoderInput EncoderInputFor(ClipFormat format, int depth)
{
    const OutputFormat &f = FormatOf(format);
    if (!f.alpha)
        return {"rgb24", 3, 8};
    if (f.depth == 16 && depth == 16)
        return {"rgba64be", 4, 16};
    return {"rgba", 4, 8};
}

uint64_t ClipFrameSize(int32_t width, int32_t height, ClipFormat format, int depth)
{
    const EncoderInput input = EncoderInputFor(format, depth);
    return uint64_t(width) * uint64_t(height) * uint64_t(input.channels) *
           uint64_t(input.depth / 8);
}

const char *EncoderYuvFormat(ClipFormat format)
{
    switch (format) {
    case ClipFormat::Mp4:
        return "yuv420p";
    case ClipFormat::Webm:
        return "yuva420p";
    // 10 bits of colour and 16 of alpha: what ProRes 4444 stores.
    case ClipFormat::Mov:
        return "yuva444p10le";
    default:
        return nullptr;
    }
}

bool EncoderConversion(const ClipSettings &settings, ScalerSetup *setup)
{
    const char *yuv = EncoderYuvFormat(settings.format);
    if (yuv == nullptr)
        return false;
    // Y'CbCr made with the input's own matrix and range.
    const Colour colour = ClipColour(settings.format, settings.colour);
    *setup = ScalerSetup{};
    setup->from = EncoderInputFor(settings.format, settings.depth).pixel_format;
    setup->to = yuv;
    setup->width = settings.width;
    setup->height = settings.height;
    setup->out_matrix = ScaleMatrixName(colour.matrix);
    setup->out_range = colour.full_range ? "pc" : "tv";
    return true;
}

std::vector<uint8_t> ClipFrameBytes(const Image &source, ClipFormat format)
{
    std::vector<uint8_t> bytes(static_cast<std::size_t>(
        ClipFrameSize(source.width(), source.height(), format, source.depth())));
    WriteClipFrame(source, format, bytes.data());
    return bytes;
}

void WriteClipFrame(const Image &source, ClipFormat format, uint8_t *out)
{
    const EncoderInput input = EncoderInputFor(format, source.depth());
    Image converted;
    if (source.depth() != input.depth)
        converted = ConvertDepth(source, input.depth);
    const Image &frame = source.depth() == input.depth ? source : converted;
    if (input.channels == 4) {
        UnpremultiplyToStraightRgba(frame, out);
        return;
    }
    for (int32_t y = 0; y < frame.height(); ++y) {
        const Pixel8 *row = frame.row8(y);
        for (int32_t x = 0; x < frame.width(); ++x, out += 3) {
            out[0] = row[x].red;
            out[1] = row[x].green;
            out[2] = row[x].blue;
        }
    }
}

bool CopiesAudio(const ClipSettings &s, const AudioTrack &track)
{
    // A part of the input, or sound that does not start with the picture,
    // is cut and placed by the filter, so it is encoded anew.
    return s.audio.whole && s.audio.start < 0.0005 && ContainerTakes(s.format, track.codec);
}

Colour ClipColour(ClipFormat format, const Colour &colour)
{
    Colour out = colour;
    if (!FormatOf(format).yuv) {
        out.matrix = 0;
        out.full_range = true;
    } else if (colour.matrix == 0) {
        // RGB frames become Y'CbCr in the video range, with the matrix
        // that belongs to their primaries.
        out.matrix = colour.primaries == 9 ? 9 : 1;
        out.full_range = false;
    }
    if (!FormatOf(format).full_range)
        out.full_range = false;
    return out;
}

std::string ColourLoss(const OutputFormat &format, int out_bits, int in_bits, const Colour &colour,
                       const std::string &output)
{
    // BT.709 and BT.601 colours are what every reader takes an untagged
    // picture for; wide gamuts, PQ, HLG and linear light are not.
    const bool srgb_like =
        (colour.primaries == 1 || colour.primaries == 5 || colour.primaries == 6) &&
        (colour.transfer == 1 || colour.transfer == 13 || colour.transfer == 6);
    if (!format.colour_tags && !srgb_like)
        return output + ": " + format.extension + " files hold no colour description, so " +
               ColourText(colour) + " colours show as sRGB";
    // HDR into 8 bits: said where the output narrows it (an 8-bit format,
    // or 8 bits of a deeper input).
    if (IsHdr(colour) && out_bits <= 8 && (format.depth == 8 || in_bits > 8))
        return output + ": the input is HDR (" + ColourText(colour) +
               "), which 8 bits a channel hold only coarsely (banding); .mov, .mkv and "
               "16-bit PNG keep it";
    return {};
}

uint64_t EncoderBytes(const ClipSettings &s, int64_t frames, unsigned threads)
{
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    // ffmpeg's own choice: x264 takes one and a half threads a core, the
    // others one a core.
    if (threads == 0)
        threads = s.format == ClipFormat::Mp4 ? cores + cores / 2 : cores;
    const double t = threads;
    const double frame = double(s.width) * double(s.height) * 4.0;  // 8-bit RGBA
    // The program itself, and the raw frames queued on its way in.
    double bytes = 100e6 + 3.0 * frame * (s.depth == 16 ? 2.0 : 1.0);
    switch (s.format) {
    case ClipFormat::Mp4:
        bytes += (13.0 + 0.6 * t) * frame;
        break;
    case ClipFormat::Webm:
        bytes += (57.0 + 0.2 * t) * frame;
        break;
    case ClipFormat::Mov:
        bytes += (2.5 + 6.3 * t) * frame;
        break;
    case ClipFormat::Mkv:
        bytes += (s.depth == 16 ? 44.0 : 36.0) * frame;
        break;
    case ClipFormat::Gif: {
        // The palette is made from every frame before the first is
        // written, so all of them wait, as 8-bit RGB, at the GIF's size.
        const double scale =
            s.gif_width > 0 && s.gif_width < s.width ? double(s.gif_width) / double(s.width) : 1.0;
        bytes += 3.0 * frame + double(frames) * frame * 0.75 * scale * scale;
        break;
    }
    case ClipFormat::None:
        break;
    }
    return static_cast<uint64_t>(bytes);
}

bool CheckBitrate(const std::string &text, Failure *failure)
{
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const std::string rest = text.substr(digits);
    if (digits == 0 || digits > 12 ||
        !(rest.empty() || rest == "k" || rest == "K" || rest == "M") ||
        text.find_first_not_of('0') == digits)
        return SetFailure(failure, FailureKind::Usage,
                          "expected a bit rate such as 8M, 2500k or 800000, got \"" +
                              text.substr(0, 40) + "\"");
    return true;
}

std::vector<std::string> EncoderArguments(const std::string &ffmpeg, const std::string &output,
                                          const ClipSettings &s)
{
    const OutputFormat &format = FormatOf(s.format);
    const EncoderInput input = EncoderInputFor(s.format, s.depth);
    const char *yuv = EncoderYuvFormat(s.format);
    const bool converted = s.converted && yuv != nullptr;
    std::vector<std::string> args = {
        ffmpeg,        "-hide_banner",
        "-nostdin",    "-loglevel",
        "error",       "-y",
        "-f",          "rawvideo",
        "-pix_fmt",    converted ? yuv : input.pixel_format,
        "-video_size", std::to_string(s.width) + "x" + std::to_string(s.height),
        "-framerate",  std::to_string(s.fps.num) + "/" + std::to_string(s.fps.den),
        "-i",          "pipe:0"};
    const bool sound =
        !s.audio.source.empty() && !s.audio.tracks.empty() && *format.sound_codec != '\0';
    if (sound) {
        args.insert(args.end(), {"-i", "file:" + s.audio.source, "-map", "0:v:0"});
        for (const AudioTrack &track : s.audio.tracks)
            args.insert(args.end(), {"-map", "1:" + std::to_string(track.stream)});
    }
    const auto quality = [&](const char *default_crf, bool zero_bitrate_with_crf) {
        if (s.crf || s.bitrate.empty())
            args.insert(args.end(), {"-crf", s.crf ? std::to_string(*s.crf) : default_crf});
        if (!s.bitrate.empty())
            args.insert(args.end(), {"-b:v", s.bitrate});
        else if (zero_bitrate_with_crf)
            args.insert(args.end(), {"-b:v", "0"});
    };
    // The picture's filters: Y'CbCr made with the input's own matrix and
    // range, and the pixels' shape.
    const Colour colour = ClipColour(s.format, s.colour);
    std::string filters;
    const auto to_yuv = [&] {
        ScalerSetup setup;
        if (!converted && EncoderConversion(s, &setup))
            filters = "scale=out_color_matrix=" + setup.out_matrix +
                      ":out_range=" + setup.out_range + ":flags=" + kScalerFlags +
                      ",format=" + setup.to;
    };
    switch (s.format) {
    case ClipFormat::Mp4:
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium"});
        quality("18", false);
        to_yuv();
        args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4"});
        break;
    case ClipFormat::Webm:
        args.insert(args.end(), {"-c:v", "libvpx-vp9"});
        quality("30", true);
        to_yuv();
        args.insert(args.end(), {"-f", "webm"});
        break;
    case ClipFormat::Mov:
        args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", "4444", "-vendor", "apl0"});
        to_yuv();
        args.insert(args.end(), {"-movflags", "+write_colr", "-f", "mov"});
        break;
    case ClipFormat::Mkv:
        args.insert(args.end(),
                    {"-c:v", "ffv1", "-level", "3", "-g", "1", "-slicecrc", "1", "-pix_fmt",
                     s.depth == 16 ? "rgba64le" : "bgra", "-f", "matroska"});
        break;
    case ClipFormat::Gif: {
        std::string graph = "[0:v]";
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
    if (format.colour_tags) {
        // What the numbers mean, on every frame: the encoder and the
        // container take it from there (by code point, as H.273 numbers them).
        filters += (filters.empty() ? "" : ",") + std::string("setparams=range=") +
                   (colour.full_range ? "pc" : "tv") +
                   ":colorspace=" + std::to_string(colour.matrix);
        if (!PrimariesName(colour.primaries).empty())
            filters += ":color_primaries=" + std::to_string(colour.primaries);
        if (!TransferName(colour.transfer).empty())
            filters += ":color_trc=" + std::to_string(colour.transfer);
    }
    if (format.pixel_aspect && int64_t{s.sample_aspect.num} != int64_t{s.sample_aspect.den})
        filters += (filters.empty() ? "" : ",") + std::string("setsar=") +
                   std::to_string(s.sample_aspect.num) + "/" + std::to_string(s.sample_aspect.den);
    if (!filters.empty())
        args.insert(args.end(), {"-vf", filters});
    if (sound) {
        bool copied = false;
        for (std::size_t k = 0; k < s.audio.tracks.size(); ++k) {
            const std::string n = std::to_string(k);
            if (CopiesAudio(s, s.audio.tracks[k])) {
                args.insert(args.end(), {"-c:a:" + n, "copy"});
                copied = true;
                continue;
            }
            // The stretch under the frames, moved to start with them; silence
            // where the sound starts late or ends early, so that it lasts
            // exactly as long as the picture.
            const std::string start = Seconds(s.audio.start);
            const std::string length = Seconds(s.audio.duration);
            args.insert(args.end(),
                        {"-filter:a:" + n,
                         "atrim=start=" + start + ":duration=" + length + ",asetpts=PTS-" + start +
                             "/TB,aresample=async=1:first_pts=0,"
                             "apad=whole_dur=" +
                             length + ",atrim=duration=" + length,
                         "-c:a:" + n, format.sound_codec});
            if (std::string(format.sound_codec) == "aac")
                args.insert(args.end(), {"-b:a:" + n, "192k"});
            if (std::string(format.sound_codec) == "libopus")
                args.insert(args.end(), {"-b:a:" + n, "128k"});
        }
        // Sound that outlasts the picture ends with it (to a packet).
        if (copied)
            args.insert(args.end(), {"-t", Seconds(s.audio.duration)});
    }
    if (s.threads > 0)
        args.insert(args.end(), {"-threads", std::to_string(s.threads)});
    // The "file:" protocol keeps ffmpeg from reading anything else into the
    // name (a leading "-", "concat:" or a URL).
    args.push_back("file:" + output);
    return args;
}

}  // namespace minihost
