#include "minihost/jobs/clip_encoder.h"

#include "minihost/platform/files.h"
#include "minihost/platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace minihost {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWith(const std::string &text, const std::string &suffix)
{
    if (text.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (Lower(text[text.size() - suffix.size() + i]) != suffix[i])
            return false;
    return true;
}

std::vector<std::string> FfmpegArguments(const std::string &ffmpeg, const std::string &output,
                                         const ClipEncoder::Settings &s)
{
    const bool rgba = s.format == ClipFormat::Webm;
    std::vector<std::string> args = {
        ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", rgba ? "rgba" : "rgb24",
        "-video_size", std::to_string(s.width) + "x" + std::to_string(s.height),
        "-framerate", std::to_string(s.fps.num) + "/" + std::to_string(s.fps.den),
        "-i", "pipe:0"};
    switch (s.format) {
    case ClipFormat::Mp4:
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", "18",
                                 "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
        break;
    case ClipFormat::Webm:
        args.insert(args.end(), {"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-pix_fmt",
                                 "yuva420p", "-f", "webm"});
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
    // The "file:" protocol keeps ffmpeg from reading anything else into the
    // name (a leading "-", "concat:" or a URL).
    args.push_back("file:" + output);
    return args;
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
    return ClipFormat::None;
}

std::string FfmpegMissingMessage()
{
    return "clips are encoded by ffmpeg, which is not installed: install the Debian package "
           "ffmpeg (sudo apt-get install ffmpeg), or write PNG frames with --output "
           "DIR/frame_%04d.png";
}

int32_t ClipSide(ClipFormat format, int32_t side)
{
    if ((format == ClipFormat::Mp4 || format == ClipFormat::Webm) && side % 2 != 0)
        return side + 1;
    return side;
}

std::vector<uint8_t> ClipFrameBytes(const Image &source, ClipFormat format)
{
    Image converted;
    if (source.depth() != 8)
        converted = ConvertDepth(source, 8);
    const Image &frame = source.depth() == 8 ? source : converted;
    const bool rgba = format == ClipFormat::Webm;
    const std::size_t channels = rgba ? 4 : 3;
    std::vector<uint8_t> bytes(std::size_t(frame.width()) * std::size_t(frame.height()) * channels);
    uint8_t *out = bytes.data();
    for (int32_t y = 0; y < frame.height(); ++y) {
        const Pixel8 *row = frame.row8(y);
        for (int32_t x = 0; x < frame.width(); ++x, out += channels) {
            const Pixel8 p = row[x];
            if (!rgba) {
                out[0] = p.red;
                out[1] = p.green;
                out[2] = p.blue;
                continue;
            }
            const uint32_t a = p.alpha;
            const auto straight = [a](uint32_t c) -> uint8_t {
                if (a == 0)
                    return 0;
                const uint32_t v = (2u * c * 255u + a) / (2u * a);
                return static_cast<uint8_t>(v > 255u ? 255u : v);
            };
            out[0] = straight(p.red);
            out[1] = straight(p.green);
            out[2] = straight(p.blue);
            out[3] = p.alpha;
        }
    }
    return bytes;
}

ClipEncoder::ClipEncoder() = default;

std::unique_ptr<ClipEncoder> ClipEncoder::Start(const std::string &ffmpeg, const std::string &path,
                                                const Settings &settings, std::string *error)
{
    std::unique_ptr<ClipEncoder> encoder(new ClipEncoder());
    encoder->path_ = path;
    if (!encoder->file_.Begin(path, error))
        return nullptr;
    ProcessOptions options;
    options.stdin_pipe = true;
    options.log = true;
    encoder->process_ = Process::Start(
        FfmpegArguments(ffmpeg, encoder->file_.temp_path(), settings), options, error);
    if (encoder->process_ == nullptr)
        return nullptr;
    // An interrupt stops ffmpeg before the temporary clip is removed, so
    // that it cannot finish the file after it is gone.
    encoder->child_slot_ = RegisterChild(encoder->process_->Id());
    return encoder;
}

bool ClipEncoder::Write(const std::vector<uint8_t> &bytes, std::string *error)
{
    if (process_->Write(bytes.data(), bytes.size(), error))
        return true;
    const std::string why = process_->LastLogLine();
    *error = "ffmpeg stopped taking frames" + (why.empty() ? std::string() : ": " + why);
    return false;
}

bool ClipEncoder::Finish(std::string *error)
{
    process_->CloseInput();
    const int code = process_->Wait();
    UnregisterChild(child_slot_);
    child_slot_ = -1;
    if (code != 0) {
        const std::string why = process_->LastLogLine();
        *error = "ffmpeg failed to encode " + path_ + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    return file_.Commit(error);
}

ClipEncoder::~ClipEncoder()
{
    // The process stops (and is waited for) before the temporary file goes.
    process_.reset();
    UnregisterChild(child_slot_);
}

}  // namespace minihost
