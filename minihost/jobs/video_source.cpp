#include "minihost/jobs/video_source.h"

#include "minihost/platform/files.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <system_error>

#include "minihost/image/straight_alpha.h"
#include "minihost/platform/process.h"
#include "minihost/platform/paths.h"
#include "minihost/timeline/frames.h"

namespace minihost {

namespace {

namespace fs = std::filesystem;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Exists(const std::string &path)
{
    std::error_code ec;
    return fs::is_regular_file(PathOf(path), ec);
}

// ffmpeg reads "file:NAME" as that file and nothing else: no leading "-"
// taken as an option, no "concat:" or URL read into the name.
std::string FileUrl(const std::string &path) { return "file:" + path; }

// One section a line, "section|key=value|key=value..." (ffprobe's compact
// writer): the section's name under "section", then its keys, the first of
// a name kept.
using Fields = std::map<std::string, std::string>;
std::vector<Fields> CompactSections(const std::string &text)
{
    std::vector<Fields> sections;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        Fields fields;
        std::size_t start = 0;
        bool named = false;
        while (start <= line.size()) {
            std::size_t bar = line.find('|', start);
            if (bar == std::string::npos)
                bar = line.size();
            const std::string item = line.substr(start, bar - start);
            start = bar + 1;
            const auto eq = item.find('=');
            if (!named) {
                fields["section"] = item;
                named = true;
            } else if (eq != std::string::npos) {
                fields.emplace(item.substr(0, eq), item.substr(eq + 1));
            }
        }
        sections.push_back(std::move(fields));
    }
    return sections;
}

std::string Get(const Fields &fields, const std::string &key)
{
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

bool ToInteger(const std::string &text, int64_t *value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end && !text.empty();
}

double ToSeconds(const std::string &text)
{
    double value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end ? value : 0.0;
}

// "30000/1001" or "1:1" (with `separator`); nothing for 0/0, N/A, or a
// value that does not fit the host's Ratio.
std::optional<Ratio> ToRatio(const std::string &text, char separator)
{
    const auto at = text.find(separator);
    int64_t num = 0, den = 0;
    if (at == std::string::npos || !ToInteger(text.substr(0, at), &num) ||
        !ToInteger(text.substr(at + 1), &den) || num <= 0 || den <= 0 ||
        num > INT32_MAX || den > INT32_MAX)
        return std::nullopt;
    return Ratio{static_cast<int32_t>(num), static_cast<uint32_t>(den)};
}

std::optional<Rational> ToRate(const std::string &text)
{
    const std::optional<Ratio> r = ToRatio(text, '/');
    if (!r)
        return std::nullopt;
    return Rational{r->num, int64_t{r->den}};
}

bool SameRate(Rational a, Rational b) { return Compare(a, b) == 0; }

std::string RateText(Rational r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }

// ffprobe's own words without the "file:NAME: " it starts them with.
std::string Reason(const std::string &line, const std::string &path)
{
    const std::string prefix = FileUrl(path) + ": ";
    if (line.compare(0, prefix.size(), prefix) == 0)
        return line.substr(prefix.size());
    return line;
}

bool Probe(const std::string &ffprobe, const std::vector<std::string> &tail, const std::string &path,
           std::string *output, ProbeFailure *failure)
{
    std::vector<std::string> args = {ffprobe, "-v", "error", "-hide_banner"};
    args.insert(args.end(), tail.begin(), tail.end());
    std::string error;
    if (RunForOutput(args, output, &error))
        return true;
    if (error.rfind("cannot start ", 0) == 0) {
        failure->no_program = true;
        failure->message = error;
    } else {
        failure->message = path + ": ffmpeg cannot read it (" + Reason(error, path) + ")";
    }
    return false;
}

// Bits a channel of ffmpeg's pixel format `name` (the widest component).
bool PixelFormatBits(const std::string &ffprobe, const std::string &name, int *bits,
                     ProbeFailure *failure)
{
    std::string text;
    if (!Probe(ffprobe, {"-show_pixel_formats", "-of", "compact"}, name, &text, failure))
        return false;
    *bits = 0;
    bool in_format = false;
    for (const Fields &fields : CompactSections(text)) {
        const std::string section = Get(fields, "section");
        if (section == "pixel_format")
            in_format = Get(fields, "name") == name;
        int64_t depth = 0;
        if (in_format && ToInteger(Get(fields, "bit_depth"), &depth))
            *bits = std::max(*bits, static_cast<int>(depth));
    }
    return true;
}

}  // namespace

std::string VideoInputNeedsFfmpegMessage()
{
    return "inputs other than PNG are read by ffmpeg, which is not installed: install the Debian "
           "package ffmpeg (sudo apt-get install ffmpeg), or give PNG frames with --input "
           "DIR/frame_%04d.png";
}

bool ReadsThroughFfmpeg(const std::string &input)
{
    // Standard input, a pipe or a FIFO is read once, as a PNG, by us.
    if (input.empty() || IsStreamOrDevice(input))
        return false;
    std::string tail = input.size() >= 4 ? input.substr(input.size() - 4) : input;
    for (char &c : tail)
        c = Lower(c);
    return tail != ".png";
}

bool ProbeVideo(const std::string &ffprobe, const std::string &input, std::optional<Rational> fps,
                std::optional<int64_t> first, VideoInfo *info, ProbeFailure *failure)
{
    VideoInfo result;
    result.path = input;
    // Any "%" makes a pattern, as for PNG sequences.
    result.sequence = input.find('%') != std::string::npos;
    std::string file = input;
    if (result.sequence) {
        if (first) {
            result.first = *first;
        } else if (Exists(FramePath(input, 0))) {
            result.first = 0;
        } else if (Exists(FramePath(input, 1))) {
            result.first = 1;
        } else {
            failure->message = "no frames found: neither " + FramePath(input, 0) + " nor " +
                               FramePath(input, 1) + " exists (give the range with --frames A-B)";
            return false;
        }
        file = FramePath(input, result.first);
        if (!Exists(file)) {
            failure->message = file + ": no such file";
            return false;
        }
        int64_t end = result.first;
        while (end < 99999999 && Exists(FramePath(input, end + 1)))
            ++end;
        result.frames = end - result.first + 1;
    } else if (!Exists(file)) {
        std::error_code ec;
        failure->message = fs::exists(PathOf(file), ec) ? file + ": not a file" : file + ": no such file";
        return false;
    }

    std::string text;
    if (!Probe(ffprobe,
               {"-show_entries",
                "stream=index,codec_type,codec_name,width,height,r_frame_rate,avg_frame_rate,"
                "nb_frames,start_time,duration,sample_aspect_ratio,pix_fmt:"
                "stream_disposition=attached_pic:stream_side_data=rotation:"
                "format=start_time,duration",
                "-of", "compact", FileUrl(file)},
               file, &text, failure))
        return false;
    const std::vector<Fields> sections = CompactSections(text);
    const Fields *video = nullptr, *audio = nullptr, *format = nullptr;
    std::string kinds;
    for (const Fields &fields : sections) {
        const std::string section = Get(fields, "section");
        if (section == "format") {
            format = &fields;
            continue;
        }
        if (section != "stream")
            continue;
        const std::string type = Get(fields, "codec_type");
        if (!type.empty() && kinds.find(type) == std::string::npos)
            kinds += (kinds.empty() ? "" : ", ") + type;
        // A cover picture is a video stream of one frame, not the video.
        if (type == "video" && video == nullptr && Get(fields, "disposition:attached_pic") != "1")
            video = &fields;
        if (type == "audio" && audio == nullptr)
            audio = &fields;
    }
    if (video == nullptr) {
        failure->message = file + " holds no video stream" +
                           (kinds.empty() ? std::string() : " (only " + kinds + ")");
        return false;
    }
    int64_t width = 0, height = 0;
    if (!ToInteger(Get(*video, "width"), &width) || !ToInteger(Get(*video, "height"), &height) ||
        width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        failure->message = file + ": ffmpeg cannot tell the size of its video";
        return false;
    }
    int64_t rotation = 0;
    ToInteger(Get(*video, "rotation"), &rotation);
    result.rotation = static_cast<int>(rotation % 360);
    // ffmpeg turns the frames upright as it decodes them.
    const bool quarter = (result.rotation % 180 + 180) % 180 == 90;
    result.width = static_cast<int32_t>(quarter ? height : width);
    result.height = static_cast<int32_t>(quarter ? width : height);
    if (const auto sar = ToRatio(Get(*video, "sample_aspect_ratio"), ':'))
        result.sample_aspect = *sar;

    result.pixel_format = Get(*video, "pix_fmt");
    int bits = 8;
    if (!result.pixel_format.empty() &&
        !PixelFormatBits(ffprobe, result.pixel_format, &bits, failure))
        return false;
    result.depth = bits > 8 ? 16 : 8;

    if (result.sequence) {
        // Numbered files have no clock of their own.
        result.fps = fps.value_or(Rational{24, 1});
        *info = std::move(result);
        return true;
    }

    const std::optional<Rational> stated = ToRate(Get(*video, "r_frame_rate"));
    const std::optional<Rational> average = ToRate(Get(*video, "avg_frame_rate"));
    const bool variable = stated && average && !SameRate(*stated, *average);
    // The rate the file is read at of its own, and whether its timestamps
    // then pick the frames.
    std::optional<Rational> own;
    if (variable) {
        // The stated rate is the one all timestamps fit (a phone's nominal
        // 30 or 60): no frame is dropped, the slow stretches repeat theirs.
        // One far above the average (a timebase such as 90000) would only
        // repeat frames, so the average serves then.
        const bool nominal = double(stated->num) * double(average->den) <=
                             2.0 * double(average->num) * double(stated->den);
        own = nominal ? *stated : *average;
    } else if (stated || average) {
        own = stated ? *stated : *average;
    }
    if (fps) {
        // --fps at the file's own rate reads it as without the flag (a farm
        // passes the rate to each of its tasks so).
        result.fps = *fps;
        result.resampled = variable || !own || !SameRate(*own, *fps);
    } else if (own) {
        result.fps = *own;
        result.resampled = variable;
    } else {
        failure->message = file + ": ffmpeg cannot tell its frame rate (give it with --fps)";
        return false;
    }

    const double file_start = format != nullptr ? ToSeconds(Get(*format, "start_time")) : 0.0;
    result.video_start = std::max(0.0, ToSeconds(Get(*video, "start_time")) - file_start);
    result.duration = ToSeconds(Get(*video, "duration"));
    if (result.duration <= 0 && format != nullptr)
        result.duration = ToSeconds(Get(*format, "duration"));
    if (audio != nullptr) {
        int64_t index = -1;
        if (ToInteger(Get(*audio, "index"), &index))
            result.audio_stream = static_cast<int>(index);
        result.audio_codec = Get(*audio, "codec_name");
    }

    const std::string stream = Get(*video, "index");
    int64_t count = 0;
    if (result.resampled) {
        // The fps filter decides which frames it keeps from their
        // timestamps; the one way to know how many is to let it run.
        std::string ffmpeg = ffprobe;
        const auto slash = ffmpeg.find_last_of("/\\");
        const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
        ffmpeg.replace(name_at, std::string("ffprobe").size(), "ffmpeg");
        std::string progress, error;
        if (!RunForOutput({ffmpeg, "-hide_banner", "-nostdin", "-v", "error", "-i", FileUrl(file),
                           "-map", "0:" + stream, "-vf", "fps=" + RateText(result.fps),
                           "-fps_mode", "passthrough", "-f", "null", "-progress", "pipe:1",
                           "-nostats", "-"},
                          &progress, &error)) {
            failure->message = file + ": ffmpeg cannot read it (" + Reason(error, file) + ")";
            return false;
        }
        const auto at = progress.rfind("frame=");
        if (at != std::string::npos) {
            const auto end = progress.find_first_of("\r\n", at);
            ToInteger(progress.substr(at + 6, end == std::string::npos ? end : end - at - 6), &count);
        }
    } else if (!ToInteger(Get(*video, "nb_frames"), &count) || count <= 0) {
        // The container does not say: count what it holds.
        if (!Probe(ffprobe,
                   {"-select_streams", stream, "-count_packets", "-show_entries",
                    "stream=nb_read_packets", "-of", "compact", FileUrl(file)},
                   file, &text, failure))
            return false;
        for (const Fields &fields : CompactSections(text))
            if (Get(fields, "section") == "stream")
                ToInteger(Get(fields, "nb_read_packets"), &count);
    }
    if (count <= 0) {
        failure->message = file + " holds no video frames";
        return false;
    }
    result.frames = count;
    *info = std::move(result);
    return true;
}

bool CheckVideoRange(const VideoInfo &info, int64_t first, int64_t last, std::string *error)
{
    if (info.sequence) {
        for (int64_t frame = first; frame <= last; ++frame)
            if (!Exists(FramePath(info.path, frame))) {
                *error = FramePath(info.path, frame) + ": no such file (frame " +
                         std::to_string(frame) + " of " + std::to_string(first) + " to " +
                         std::to_string(last) + ")";
                return false;
            }
        return true;
    }
    const int64_t end = info.first + info.frames - 1;
    if (first < info.first || last > end) {
        *error = info.path + " holds " + std::to_string(info.frames) + " frame" +
                 (info.frames == 1 ? "" : "s") + ", " + std::to_string(info.first) + " to " +
                 std::to_string(end) + ": " +
                 (first == last ? "there is no frame " + std::to_string(first)
                                : "frames " + std::to_string(first) + " to " + std::to_string(last) +
                                      " go past its end");
        return false;
    }
    return true;
}

ClipAudio AudioFor(const VideoInfo &info, int64_t first, int64_t last)
{
    ClipAudio audio;
    if (info.sequence || info.audio_stream < 0)
        return audio;
    audio.source = info.path;
    audio.stream = info.audio_stream;
    audio.codec = info.audio_codec;
    const double frame = double(info.fps.den) / double(info.fps.num);
    audio.start = info.video_start + double(first - info.first) * frame;
    audio.duration = double(last - first + 1) * frame;
    audio.whole = first == info.first && last == info.first + info.frames - 1;
    return audio;
}

bool ReadVideoFrame(const std::string &ffmpeg, const VideoInfo &info, int64_t frame, Image *image,
                    std::string *error)
{
    std::unique_ptr<VideoSource> source = VideoSource::Start(ffmpeg, info, frame, frame, error);
    return source != nullptr && source->Next(image, error);
}

std::vector<std::string> VideoSource::Arguments(const std::string &ffmpeg, const VideoInfo &info,
                                                int64_t first, int64_t last)
{
    std::vector<std::string> args = {ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error"};
    std::string filters;
    if (info.sequence) {
        // Frame N reads file N; nothing else decides the rate.
        args.insert(args.end(), {"-f", "image2", "-pattern_type", "sequence", "-start_number",
                                 std::to_string(first), "-framerate", RateText(info.fps)});
    } else {
        if (info.resampled)
            filters = "fps=" + RateText(info.fps);
        // Decoding starts at the first frame, wherever the range begins, and
        // the filter drops the frames before it: a seek could land on
        // another frame than the one a whole run reaches.
        if (first > 0)
            filters += (filters.empty() ? "" : ",") + std::string("trim=start_frame=") +
                       std::to_string(first);
    }
    args.insert(args.end(), {"-i", FileUrl(info.path), "-map", "0:V:0"});
    if (!filters.empty())
        args.insert(args.end(), {"-vf", filters});
    args.insert(args.end(),
                {"-fps_mode", "passthrough", "-frames:v", std::to_string(last - first + 1),
                 "-sws_flags", "accurate_rnd+full_chroma_int+bitexact", "-f", "rawvideo",
                 "-pix_fmt", info.depth == 16 ? "rgba64be" : "rgba", "pipe:1"});
    return args;
}

std::unique_ptr<VideoSource> VideoSource::Start(const std::string &ffmpeg, const VideoInfo &info,
                                                int64_t first, int64_t last, std::string *error)
{
    // The frames are allocated at the size ffprobe gave: one past the limit
    // is refused here too, for a caller that did not weigh it first.
    if (info.width > kMaxInputSide || info.height > kMaxInputSide) {
        *error = TooLargeMessage(info.path, info.width, info.height);
        return nullptr;
    }
    std::unique_ptr<VideoSource> source(new VideoSource());
    source->info_ = info;
    source->first_ = first;
    source->count_ = last - first + 1;
    // A video file's frames count from 0; trim counts from its start.
    const int64_t from = info.sequence ? first : first - info.first;
    // Raw frames come out through the pipe; ffmpeg reads nothing, and what
    // it says goes to a log.
    ProcessOptions options;
    options.stdin_null = true;
    options.stdout_pipe = true;
    options.log = true;
    source->process_ =
        Process::Start(Arguments(ffmpeg, info, from, from + source->count_ - 1), options, error);
    if (source->process_ == nullptr)
        return nullptr;
    source->thread_ = std::thread([s = source.get()] { s->Decode(); });
    return source;
}

void VideoSource::Decode()
{
    // At most this many frames wait, decoded, for the renderer.
    constexpr std::size_t kAhead = 2;
    const std::size_t bytes = std::size_t(info_.width) * std::size_t(info_.height) * 4 *
                              std::size_t(info_.depth / 8);
    std::string error;
    int64_t n = 0;
    for (; n < count_; ++n) {
        Image raw;
        try {
            raw = Image(info_.width, info_.height, info_.depth);
        } catch (const std::exception &) {
            error = "not enough memory to decode " + info_.path;
            break;
        }
        const int64_t got =
            process_->Read(static_cast<uint8_t *>(raw.buffer().data), bytes);
        if (got != static_cast<int64_t>(bytes))
            break;
        PremultiplyStraightRgba(&raw);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || ready_.size() < kAhead; });
        if (stopping_)
            return;
        ready_.push_back(std::move(raw));
        ++decoded_;
        changed_.notify_all();
    }
    const int code = process_->Wait();
    const std::string why = process_->LastLogLine();
    std::lock_guard<std::mutex> lock(mutex_);
    if (error.empty() && n < count_) {
        const std::string frame = std::to_string(first_ + n);
        const std::string place =
            info_.sequence ? FramePath(info_.path, first_ + n) : info_.path + " at frame " + frame;
        if (code != 0 && !why.empty())
            error = place + ": ffmpeg cannot decode it (" + Reason(why, info_.path) + ")";
        else
            error = info_.sequence ? place + ": ffmpeg cannot decode it"
                                   : info_.path + " ends early: frames " + frame + " to " +
                                         std::to_string(first_ + count_ - 1) +
                                         " cannot be decoded (the file is truncated or damaged)";
    }
    error_ = error;
    finished_ = true;
    changed_.notify_all();
}

bool VideoSource::Next(Image *frame, std::string *error)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
    if (ready_.empty()) {
        *error = error_.empty() ? info_.path + ": no more frames" : error_;
        return false;
    }
    *frame = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return true;
}

VideoSource::~VideoSource()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    if (process_ != nullptr)
        process_->Stop();
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

}  // namespace minihost
