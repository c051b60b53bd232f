#include "minihost/jobs/video_source.h"

#include "minihost/platform/files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <new>
#include <system_error>

#include "minihost/image/png_io.h"
#include "minihost/image/straight_alpha.h"
#include "minihost/jobs/output_formats.h"
#include "minihost/platform/paths.h"
#include "minihost/platform/process.h"
#include "minihost/timeline/frames.h"

namespace minihost {

namespace {

namespace fs = std::filesystem;

// True for regular files only, so a directory with a matching name does not count. The error_code
// overload keeps an unreadable path from throwing; it just reads as absent.
bool Exists(const std::string &path)
{
    std::error_code ec;
    return fs::is_regular_file(PathOf(path), ec);
}

// ffmpeg reads "file:NAME" as that file and nothing else: no leading "-"
// taken as an option, no "concat:" or URL read into the name.
std::string FileUrl(const std::string &path)
{
    return "file:" + path;
}

// One section a line, "section|key=value|key=value..." (ffprobe's compact
// writer): the section's name under "section", then its keys, the first of
// a name kept.
using Fields = std::map<std::string, std::string>;

// A program's output a line at a time, without the line ends; no empty line.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<Fields> CompactSections(const std::string &text)
{
    std::vector<Fields> sections;
    for (const std::string &line : Lines(text)) {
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

// A missing key and an empty value look the same to callers; both then fail ToInteger or ToRatio,
// or become 0 in ToSeconds.
std::string Get(const Fields &fields, const std::string &key)
{
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// The whole text must be a number: from_chars stops at the first character it cannot use, and the
// ptr == end test then turns down "N/A" or "12x".
bool ToInteger(const std::string &text, int64_t *value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Text that is no number, such as "N/A", gives 0, which callers treat as unknown or as no offset.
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
        !ToInteger(text.substr(at + 1), &den) || num <= 0 || den <= 0 || num > INT32_MAX ||
        den > INT32_MAX)
        return std::nullopt;
    return Ratio{static_cast<int32_t>(num), static_cast<uint32_t>(den)};
}

std::optional<Rational> ToRate(const std::string &text)
{
    const std::optional<Ratio> r = ToRatio(text, '/');
    if (!r)
        return std::nullopt;
    // The denominator is widened from the unsigned 32-bit field to the 64 bits of Rational.
    return Rational{r->num, int64_t{r->den}};
}

bool SameRate(Rational a, Rational b)
{
    return Compare(a, b) == 0;
}

std::string RateText(Rational r)
{
    return std::to_string(r.num) + "/" + std::to_string(r.den);
}

// ffprobe's own words without the "file:NAME: " it starts them with.
std::string Reason(const std::string &line, const std::string &path)
{
    const std::string prefix = FileUrl(path) + ": ";
    if (line.compare(0, prefix.size(), prefix) == 0)
        return line.substr(prefix.size());
    return line;
}

// Runs ffprobe or ffmpeg on `path` for what it prints. False with
// *failure: NoProgram when it cannot be started, else Input in its words.
bool RunOn(const std::vector<std::string> &args, const std::string &path, std::string *output,
           Failure *failure)
{
    if (RunForOutput(args, output, failure))
        return true;
    if (failure->kind != FailureKind::NoProgram)
        *failure = {FailureKind::Input,
                    path + ": ffmpeg cannot read it (" + Reason(failure->message, path) + ")"};
    return false;
}

bool Probe(const std::string &ffprobe, const std::vector<std::string> &tail,
           const std::string &path, std::string *output, Failure *failure)
{
    std::vector<std::string> args = {ffprobe, "-v", "error", "-hide_banner"};
    args.insert(args.end(), tail.begin(), tail.end());
    return RunOn(args, path, output, failure);
}

// What ffmpeg's table of pixel formats says of `name`: the bits a channel
// (of the widest component), and whether it is RGB (no matrix to apply).
struct PixelFormat {
    int bits = 0;
    bool rgb = false;
};
void PixelFormatOf(const std::string &text, const std::string &name, PixelFormat *format)
{
    *format = PixelFormat{};
    bool in_format = false;
    for (const Fields &fields : CompactSections(text)) {
        const std::string section = Get(fields, "section");
        if (section == "pixel_format") {
            in_format = Get(fields, "name") == name;
            if (in_format)
                format->rgb = Get(fields, "flags:rgb") == "1";
        }
        int64_t depth = 0;
        if (in_format && ToInteger(Get(fields, "bit_depth"), &depth))
            format->bits = std::max(format->bits, static_cast<int>(depth));
    }
}

// The rates people shoot and edit at. A rate within 0.05 % of one of these
// is that rate (an APNG's 4167/100000 s a frame is 24 fps).
constexpr Rational kCommonRates[] = {
    {24000, 1001}, {24, 1},       {25, 1},        {30000, 1001}, {30, 1},  {48, 1},
    {50, 1},       {60000, 1001}, {60, 1},        {12, 1},       {15, 1},  {10, 1},
    {8, 1},        {6, 1},        {5, 1},         {1, 1},        {72, 1},  {90, 1},
    {96, 1},       {100, 1},      {120000, 1001}, {120, 1},      {144, 1}, {240, 1}};

double RateValue(Rational r)
{
    return double(r.num) / double(r.den);
}

Rational Snapped(Rational rate)
{
    for (Rational common : kCommonRates)
        if (std::fabs(RateValue(rate) / RateValue(common) - 1.0) < 0.0005)
            return common;
    return rate;
}

// A rate of `per_second` frames a second as a person would write it: one
// of the common rates, else to a thousandth.
Rational RateOf(double per_second)
{
    const Rational near{static_cast<int64_t>(std::llround(per_second * 1000.0)), 1000};
    const Rational snapped = Snapped(near);
    if (Compare(snapped, near) != 0 || near.num <= 0)
        return near.num <= 0 ? Rational{24, 1} : snapped;
    int64_t a = near.num, b = near.den;
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return Rational{near.num / a, near.den / a};
}

// The presentation times of the frames a stream shows, in its time base:
// its packets' times, less those the container marks to be dropped (an
// edit list that starts past a keyframe). `packets` counts every packet
// read, dropped or not; `timed` is false when some packet has no time.
struct Timeline {
    std::vector<int64_t> times;
    int64_t packets = 0;
    bool timed = true;
};
std::vector<std::string> PacketQuery(const std::string &file, const std::string &stream)
{
    return {
        "-select_streams", stream,       "-show_entries", "packet=stream_index,pts,flags", "-of",
        "csv=p=0",         FileUrl(file)};
}
// From PacketQuery's lines; false when they are not all of stream `index`,
// or there are none.
bool ReadTimeline(const std::string &text, int index, Timeline *timeline)
{
    *timeline = Timeline{};
    for (const std::string &line : Lines(text)) {
        const auto first = line.find(',');
        const auto comma = line.find(',', first == std::string::npos ? first : first + 1);
        if (comma == std::string::npos)
            continue;
        int64_t stream = -1;
        if (!ToInteger(line.substr(0, first), &stream))
            continue;
        if (stream != index)
            return false;
        ++timeline->packets;
        if (line.find('D', comma) != std::string::npos)
            continue;
        int64_t pts = 0;
        if (!ToInteger(line.substr(first + 1, comma - first - 1), &pts)) {
            timeline->timed = false;
            continue;
        }
        timeline->times.push_back(pts);
    }
    std::sort(timeline->times.begin(), timeline->times.end());
    return timeline->packets > 0;
}

// Whether every frame follows the one before by one frame of `rate`, to a
// tick of the time base (Matroska's millisecond ticks give 41 and 42 for
// 24 fps).
bool EvenAt(const std::vector<int64_t> &times, Ratio time_base, Rational rate)
{
    const double frame =
        double(rate.den) * double(time_base.den) / (double(rate.num) * double(time_base.num));
    for (std::size_t i = 1; i < times.size(); ++i)
        if (std::fabs(double(times[i] - times[i - 1]) - frame) > 1.0 + frame * 1e-6)
            return false;
    return true;
}

// The rate a person would give an unevenly timed stream: of the spacings
// between its frames that hold at least a fifth of them (a phone's 30 fps
// that slows to 15 in the dark, a clip that goes from 24 to 30 fps), the
// shortest, so that none of those stretches loses a frame; if none holds
// a fifth, the commonest.
Rational VariableRate(const std::vector<int64_t> &times, Ratio time_base)
{
    std::map<int64_t, int64_t> spacings;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] > times[i - 1])
            ++spacings[times[i] - times[i - 1]];
    struct Group {
        int64_t first = 0, count = 0;
        double sum = 0;
    };
    std::vector<Group> groups;
    for (const auto &[spacing, count] : spacings) {
        // Spacings a tick or a percent apart are one spacing, rounded.
        if (!groups.empty() &&
            spacing - groups.back().first <= std::max<int64_t>(1, groups.back().first / 100)) {
            groups.back().count += count;
            groups.back().sum += double(spacing) * double(count);
        } else {
            groups.push_back({spacing, count, double(spacing) * double(count)});
        }
    }
    if (groups.empty())
        return Rational{24, 1};
    const int64_t total = static_cast<int64_t>(times.size()) - 1;
    const Group *chosen = nullptr;
    for (const Group &g : groups)
        if (g.count * 5 >= total && chosen == nullptr)
            chosen = &g;
    if (chosen == nullptr)
        for (const Group &g : groups)
            if (chosen == nullptr || g.count > chosen->count)
                chosen = &g;
    const double seconds =
        chosen->sum / double(chosen->count) * double(time_base.num) / double(time_base.den);
    // A spacing no camera makes (a damaged or hostile file's times) gives
    // no rate of its own.
    if (!(seconds >= 0.001 && seconds <= 100.0))
        return Rational{24, 1};
    return RateOf(1.0 / seconds);
}

// What a stream's colour tags say, the rest filled in as players do for an
// untagged one: BT.709 for HD, BT.601 for SD; notes say what was taken.
Colour ColourOf(const Fields &video, bool rgb, int32_t width, int32_t height,
                const std::string &pixel_format, const std::string &file,
                std::vector<std::string> *notes)
{
    Colour guess;
    const bool hd = width >= 1280 || height > 576;
    if (rgb) {
        guess = kSrgb;
    } else if (hd) {
        guess = {1, 1, 1, false};
    } else if (height == 576 || height == 288) {
        guess = {5, 6, 5, false};
    } else {
        guess = {6, 6, 6, false};
    }
    Colour colour = guess;
    const int primaries = PrimariesCode(Get(video, "color_primaries"));
    const int transfer = TransferCode(Get(video, "color_transfer"));
    const int matrix = MatrixCode(Get(video, "color_space"));
    const std::string range = Get(video, "color_range");
    if (primaries >= 0)
        colour.primaries = primaries;
    if (transfer >= 0)
        colour.transfer = transfer;
    if (rgb) {
        colour.matrix = 0;
        colour.full_range = true;
        return colour;
    }
    // Full range where the stream says so, or where its pixel format is
    // one of the "j" formats that mean it.
    colour.full_range = range == "pc" || (range != "tv" && pixel_format.rfind("yuvj", 0) == 0);
    if (matrix > 0) {
        colour.matrix = matrix;
    } else if (colour.primaries == 9) {
        colour.matrix = 9;
    } else if (hd) {
        // ffmpeg itself would take BT.601; what players do is what a person
        // sees, and so what the output should look like.
        notes->push_back(file + " does not say how its colours are to be read: taken as "
                                "BT.709, as players take HD");
    }
    if (ScaleMatrixName(colour.matrix).empty()) {
        const int near = colour.matrix == 10 ? 9 : hd ? 1 : 6;
        notes->push_back(file + "'s colours use the " + MatrixName(colour.matrix) +
                         " matrix, which ffmpeg's scaler cannot apply: read with " +
                         MatrixName(near) + "'s");
        colour.matrix = near;
    }
    return colour;
}

// The filters a file's frames go through as they decode: fields made
// whole frames, the frames' times resampled to the rate, the frames before
// the range dropped (`from`, counted after resampling), and for Y'CbCr the
// conversion to RGB with the stream's own matrix and range.
std::string DecodeFilters(const VideoInfo &info, int64_t from, bool convert)
{
    std::vector<std::string> filters;
    if (!info.sequence) {
        if (info.deinterlace && info.interlaced)
            filters.push_back("bwdif=mode=send_frame:parity=auto:deint=all");
        if (info.resampled)
            filters.push_back("fps=" + RateText(info.fps));
        // Decoding starts at the first frame, wherever the range begins, and
        // the filter drops the frames before it: a seek could land on
        // another frame than the one a whole run reaches.
        if (from > 0)
            filters.push_back("trim=start_frame=" + std::to_string(from));
    }
    if (convert && info.colour.matrix != 0 && !ScaleMatrixName(info.colour.matrix).empty())
        filters.push_back("scale=in_color_matrix=" + ScaleMatrixName(info.colour.matrix) +
                          ":in_range=" + (info.colour.full_range ? "pc" : "tv") +
                          ":flags=" + kScalerFlags);
    std::string text;
    for (const std::string &f : filters)
        text += (text.empty() ? "" : ",") + f;
    return text;
}

// The input options that pick how the file is read: the decoder by name.
std::vector<std::string> InputOptions(const VideoInfo &info)
{
    std::vector<std::string> options;
    if (info.threads > 0)
        options.insert(options.end(), {"-threads", std::to_string(info.threads)});
    if (!info.decoder.empty())
        options.insert(options.end(), {"-c:v", info.decoder});
    return options;
}

// How many frames the decoder gives through the filters that resample the
// input, by running them to the end.
bool CountDecodedFrames(const std::string &ffprobe, const VideoInfo &info, int64_t *count,
                        Failure *failure)
{
    std::string ffmpeg = ffprobe;
    const auto slash = ffmpeg.find_last_of("/\\");
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    ffmpeg.replace(name_at, std::string("ffprobe").size(), "ffmpeg");
    std::vector<std::string> args = {ffmpeg, "-hide_banner", "-nostdin", "-v", "error"};
    const std::vector<std::string> input = InputOptions(info);
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-i", FileUrl(info.path), "-map", "0:" + std::to_string(info.stream)});
    const std::string filters = DecodeFilters(info, 0, false);
    if (!filters.empty())
        args.insert(args.end(), {"-vf", filters});
    args.insert(args.end(),
                {"-fps_mode", "passthrough", "-f", "null", "-progress", "pipe:1", "-nostats", "-"});
    std::string progress;
    if (!RunOn(args, info.path, &progress, failure))
        return false;
    *count = 0;
    const auto at = progress.rfind("frame=");
    if (at != std::string::npos) {
        const auto end = progress.find_first_of("\r\n", at);
        ToInteger(progress.substr(at + 6, end == std::string::npos ? end : end - at - 6), count);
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
    if (!IsPngName(input))
        return true;
    // An animated PNG is a clip: ffmpeg reads its frames and their times.
    return input.find('%') == std::string::npos && IsAnimatedPng(input);
}

bool ProbeVideo(const std::string &ffprobe, const std::string &input, std::optional<Rational> fps,
                std::optional<int64_t> first, VideoInfo *info, Failure *failure)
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
            return SetFailure(failure, FailureKind::Input,
                              "no frames found: neither " + FramePath(input, 0) + " nor " +
                                  FramePath(input, 1) +
                                  " exists (give the range with --frames A-B)");
        }
        file = FramePath(input, result.first);
        if (!Exists(file)) {
            return SetFailure(failure, FailureKind::Input, file + ": no such file");
        }
        int64_t end = result.first;
        while (end < 99999999 && Exists(FramePath(input, end + 1)))
            ++end;
        result.frames = end - result.first + 1;
    } else if (!Exists(file)) {
        std::error_code ec;
        return SetFailure(failure, FailureKind::Input,
                          fs::exists(PathOf(file), ec) ? file + ": not a file"
                                                       : file + ": no such file");
    }

    // ffprobe takes about 80 ms to start, most of what each of its runs
    // costs here: the table of pixel formats, and the packets of the first
    // video stream that is no cover picture, are read while the streams
    // are (the packets again, should the stream chosen be another).
    struct Asked {
        bool ok = false;
        std::string text;
        Failure failure;
    };
    const auto ask = [&ffprobe](std::vector<std::string> tail, std::string shown) {
        return std::async(std::launch::async,
                          [&ffprobe, tail = std::move(tail), shown = std::move(shown)] {
                              Asked asked;
                              asked.ok = Probe(ffprobe, tail, shown, &asked.text, &asked.failure);
                              return asked;
                          });
    };
    std::future<Asked> formats =
        ask({"-show_pixel_formats", "-of", "compact"}, "the pixel formats");
    std::future<Asked> packets;
    if (!result.sequence)
        packets = ask(PacketQuery(file, "V:0"), file);

    std::string text;
    if (!Probe(ffprobe,
               {"-show_entries",
                "stream=index,codec_type,codec_name,width,height,r_frame_rate,avg_frame_rate,"
                "time_base,nb_frames,start_time,duration,sample_aspect_ratio,pix_fmt,field_order,"
                "color_space,color_primaries,color_transfer,color_range:"
                "stream_disposition=attached_pic:stream_side_data=rotation:stream_tags=alpha_mode:"
                "format=start_time,duration",
                "-of", "compact", FileUrl(file)},
               file, &text, failure))
        return false;
    const std::vector<Fields> sections = CompactSections(text);
    const Fields *video = nullptr, *format = nullptr;
    std::vector<const Fields *> audio;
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
        if (type == "audio")
            audio.push_back(&fields);
    }
    if (video == nullptr) {
        return SetFailure(failure, FailureKind::Input,
                          file + " holds no video stream" +
                              (kinds.empty() ? std::string() : " (only " + kinds + ")"));
    }
    int64_t width = 0, height = 0;
    if (!ToInteger(Get(*video, "width"), &width) || !ToInteger(Get(*video, "height"), &height) ||
        width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        return SetFailure(failure, FailureKind::Input,
                          file + ": ffmpeg cannot tell the size of its video");
    }
    int64_t index = 0;
    ToInteger(Get(*video, "index"), &index);
    result.stream = static_cast<int>(index);
    const std::string stream = std::to_string(result.stream);
    int64_t rotation = 0;
    ToInteger(Get(*video, "rotation"), &rotation);
    result.rotation = static_cast<int>(rotation % 360);
    // ffmpeg turns the frames upright as it decodes them.
    const bool quarter = (result.rotation % 180 + 180) % 180 == 90;
    result.width = static_cast<int32_t>(quarter ? height : width);
    result.height = static_cast<int32_t>(quarter ? width : height);
    if (const auto sar = ToRatio(Get(*video, "sample_aspect_ratio"), ':'))
        result.sample_aspect = *sar;

    // ffmpeg's own VP8 and VP9 decoders drop the alpha that WebM keeps
    // beside the picture; libvpx's decode it.
    const std::string codec = Get(*video, "codec_name");
    if (Get(*video, "tag:alpha_mode") == "1" && (codec == "vp9" || codec == "vp8"))
        result.decoder = codec == "vp9" ? "libvpx-vp9" : "libvpx";

    result.pixel_format = Get(*video, "pix_fmt");
    PixelFormat pixels;
    pixels.bits = 8;
    if (!result.pixel_format.empty()) {
        Asked table = formats.get();
        if (!table.ok) {
            *failure = table.failure;
            return false;
        }
        PixelFormatOf(table.text, result.pixel_format, &pixels);
    }
    result.depth = pixels.bits > 8 ? 16 : 8;
    const std::string shown = result.sequence ? input : file;
    result.colour = ColourOf(*video, pixels.rgb || result.pixel_format.empty(), result.width,
                             result.height, result.pixel_format, shown, &result.notes);
    result.colour_tagged = PrimariesCode(Get(*video, "color_primaries")) >= 0 ||
                           TransferCode(Get(*video, "color_transfer")) >= 0 ||
                           MatrixCode(Get(*video, "color_space")) > 0;
    const std::string field_order = Get(*video, "field_order");
    result.interlaced =
        field_order == "tt" || field_order == "bb" || field_order == "tb" || field_order == "bt";
    if (result.interlaced)
        result.field_order = field_order;

    if (result.sequence) {
        // Numbered files have no clock of their own.
        result.fps = fps.value_or(Rational{24, 1});
        *info = std::move(result);
        return true;
    }

    const std::optional<Rational> stated = ToRate(Get(*video, "r_frame_rate"));
    const std::optional<Rational> average = ToRate(Get(*video, "avg_frame_rate"));
    const std::optional<Ratio> time_base = ToRatio(Get(*video, "time_base"), '/');
    // The frames' own times say whether they are evenly spaced, and which
    // the container drops (an edit list), so how many there are.
    Timeline timeline;
    Asked scanned = packets.get();
    if (!scanned.ok || !ReadTimeline(scanned.text, result.stream, &timeline)) {
        if (!Probe(ffprobe, PacketQuery(file, stream), file, &text, failure))
            return false;
        ReadTimeline(text, result.stream, &timeline);
    }
    // A container that declares more frames than it holds at all is cut
    // short: its times have gaps where the lost frames were, which says
    // nothing of its rate, and decoding finds where it ends.
    int64_t declared = 0;
    const bool cut_short =
        ToInteger(Get(*video, "nb_frames"), &declared) && declared > timeline.packets;
    std::optional<Rational> own;
    if (timeline.timed && time_base && timeline.times.size() >= 2 && !cut_short) {
        for (const std::optional<Rational> &rate : {stated, average}) {
            if (!rate || own)
                continue;
            for (const Rational r : {Snapped(*rate), *rate})
                if (!own && EvenAt(timeline.times, *time_base, r))
                    own = r;
        }
        result.variable_rate = !own;
        if (!own)
            own = VariableRate(timeline.times, *time_base);
    } else if (stated || average) {
        // Without times, the rate the container states.
        own = Snapped(stated ? *stated : *average);
    }
    if (fps) {
        // --fps at the file's own rate reads it as without the flag (a farm
        // passes the rate to each of its tasks so).
        result.fps = *fps;
        result.resampled = result.variable_rate || !own || !SameRate(*own, *fps);
    } else if (own) {
        result.fps = *own;
        result.resampled = result.variable_rate;
    } else {
        return SetFailure(failure, FailureKind::Input,
                          file + ": ffmpeg cannot tell its frame rate (give it with --fps)");
    }

    const double file_start = format != nullptr ? ToSeconds(Get(*format, "start_time")) : 0.0;
    result.video_start = std::max(0.0, ToSeconds(Get(*video, "start_time")) - file_start);
    result.duration = ToSeconds(Get(*video, "duration"));
    if (result.duration <= 0 && format != nullptr)
        result.duration = ToSeconds(Get(*format, "duration"));
    for (const Fields *track : audio) {
        int64_t n = -1;
        if (ToInteger(Get(*track, "index"), &n))
            result.audio.push_back({static_cast<int>(n), Get(*track, "codec_name")});
    }

    int64_t count = 0;
    if (result.resampled) {
        // The fps filter decides which frames it keeps from their times;
        // the one way to know how many is to let it run.
        count = -1;
    } else {
        // Every frame the container keeps; when it declares more than it
        // holds at all, the file is cut short, and decoding finds where.
        count = static_cast<int64_t>(timeline.times.size());
        if (!timeline.timed)
            count = timeline.packets;
        if (cut_short)
            count = declared - (timeline.packets - count);
    }
    *info = std::move(result);
    if (count < 0 && !CountDecodedFrames(ffprobe, *info, &count, failure))
        return false;
    if (count <= 0) {
        return SetFailure(failure, FailureKind::Input, file + " holds no video frames");
    }
    info->frames = count;
    return true;
}

uint64_t DecoderBytes(const VideoInfo &info, unsigned threads)
{
    // ffmpeg's own choice: a thread a core and one more, at most 16.
    if (threads == 0)
        threads = std::min(std::max(std::thread::hardware_concurrency(), 1u) + 1, 16u);
    // Frames in flight a thread, their decoded pictures and the converted
    // one, in units of the frame as it comes out.
    const double frame =
        double(info.width) * double(info.height) * 4.0 * (info.depth == 16 ? 2.0 : 1.0);
    const double per = std::min(4.5 + 4.0 * (double(threads) - 1.0), 16.0);
    return static_cast<uint64_t>(100e6 + per * frame);
}

bool CheckVideoRange(const VideoInfo &info, int64_t first, int64_t last, Failure *failure)
{
    if (info.sequence) {
        for (int64_t frame = first; frame <= last; ++frame)
            if (!Exists(FramePath(info.path, frame)))
                return SetFailure(failure, FailureKind::Input,
                                  FramePath(info.path, frame) + ": no such file (frame " +
                                      std::to_string(frame) + " of " + std::to_string(first) +
                                      " to " + std::to_string(last) + ")");
        return true;
    }
    const int64_t end = info.first + info.frames - 1;
    if (first < info.first || last > end)
        return SetFailure(failure, FailureKind::Usage,
                          info.path + " holds " + std::to_string(info.frames) + " frame" +
                              (info.frames == 1 ? "" : "s") + ", " + std::to_string(info.first) +
                              " to " + std::to_string(end) + ": " +
                              (first == last ? "there is no frame " + std::to_string(first)
                                             : "frames " + std::to_string(first) + " to " +
                                                   std::to_string(last) + " go past its end"));
    return true;
}

ClipAudio AudioFor(const VideoInfo &info, int64_t first, int64_t last)
{
    ClipAudio audio;
    if (info.sequence || info.audio.empty())
        return audio;
    audio.source = info.path;
    audio.tracks = info.audio;
    const double frame = double(info.fps.den) / double(info.fps.num);
    audio.start = info.video_start + double(first - info.first) * frame;
    audio.duration = double(last - first + 1) * frame;
    audio.whole = first == info.first && last == info.first + info.frames - 1;
    return audio;
}

bool ReadVideoFrame(const std::string &ffmpeg, const VideoInfo &info, int64_t frame,
                    std::shared_ptr<const ColorInfo> tags, Image *image, Failure *failure)
{
    std::unique_ptr<VideoSource> source =
        VideoSource::Start(ffmpeg, info, frame, frame, std::move(tags), 1, 1, failure);
    return source != nullptr && source->Next(image, failure);
}

bool VideoSource::ConvertsHere(const VideoInfo &info)
{
    // Where ffmpeg's graph would end in the `scale` filter alone: Y'CbCr
    // with a matrix the scaler knows, one stream of one format (not a
    // sequence of files), the stream's own decoder, and nothing before the
    // scaler that could take another pixel format: a turn keeps the formats
    // whose chroma is subsampled alike across and down; bwdif, which makes
    // fields whole, keeps the everyday ones.
    static const char *const kFieldsKeep[] = {"yuv420p",     "yuv422p",     "yuv444p",
                                              "yuvj420p",    "yuvj422p",    "yuvj444p",
                                              "yuv420p10le", "yuv422p10le", "yuv444p10le"};
    const bool fields = info.deinterlace && info.interlaced;
    const bool fields_keep = std::find(std::begin(kFieldsKeep), std::end(kFieldsKeep),
                                       info.pixel_format) != std::end(kFieldsKeep);
    return !info.sequence && info.colour.matrix != 0 &&
           !ScaleMatrixName(info.colour.matrix).empty() && info.decoder.empty() &&
           (info.rotation == 0 || ChromaSubsampledAlike(info.pixel_format)) &&
           (!fields || fields_keep) && DecodesInProcess(info.pixel_format);
}

std::size_t VideoSource::DefaultWorkers(const VideoInfo &info)
{
    if (!ConvertsHere(info))
        return 1;
    // A 1080p frame takes the scaler about 20 ms; four keep up with what
    // the render and the encoder take.
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    return std::clamp<std::size_t>((cores + 2) / 4, 1, 4);
}

uint64_t VideoSource::WorkerBytes(const VideoInfo &info)
{
    if (!ConvertsHere(info))
        return 0;
    return RawFrameBytes(info.pixel_format, info.width, info.height) +
           ScalerContextBytes(info.width);
}

std::vector<std::string> VideoSource::Arguments(const std::string &ffmpeg, const VideoInfo &info,
                                                int64_t first, int64_t last)
{
    std::vector<std::string> args = {ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error"};
    if (info.sequence) {
        // Frame N reads file N; nothing else decides the rate.
        args.insert(args.end(), {"-f", "image2", "-pattern_type", "sequence", "-start_number",
                                 std::to_string(first), "-framerate", RateText(info.fps)});
    }
    const std::vector<std::string> input = InputOptions(info);
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(),
                {"-i", FileUrl(info.path), "-map",
                 info.sequence ? std::string("0:V:0") : "0:" + std::to_string(info.stream)});
    const bool here = ConvertsHere(info);
    const std::string filters = DecodeFilters(info, info.sequence ? 0 : first, !here);
    if (!filters.empty())
        args.insert(args.end(), {"-vf", filters});
    // The frames as they decode, or converted to straight RGBA.
    const std::string pixels = here ? info.pixel_format : info.depth == 16 ? "rgba64be" : "rgba";
    args.insert(args.end(),
                {"-fps_mode", "passthrough", "-frames:v", std::to_string(last - first + 1),
                 "-sws_flags", kScalerFlags, "-f", "rawvideo", "-pix_fmt", pixels, "pipe:1"});
    return args;
}

std::unique_ptr<VideoSource> VideoSource::Start(const std::string &ffmpeg, const VideoInfo &info,
                                                int64_t first, int64_t last,
                                                std::shared_ptr<const ColorInfo> tags,
                                                std::size_t ahead, std::size_t workers,
                                                Failure *failure)
{
    // The frames are allocated at the size ffprobe gave: one past the limit
    // is refused here too, for a caller that did not weigh it first.
    if (info.width > kMaxInputSide || info.height > kMaxInputSide) {
        SetFailure(failure, FailureKind::TooLarge,
                   TooLargeMessage(info.path, info.width, info.height));
        return nullptr;
    }
    std::unique_ptr<VideoSource> source(new VideoSource());
    source->info_ = info;
    source->tags_ = std::move(tags);
    source->ahead_ = std::max<std::size_t>(ahead, 1);
    source->workers_ = workers != 0 ? workers : DefaultWorkers(info);
    source->first_ = first;
    source->count_ = last - first + 1;
    source->end_ = source->count_;
    if (ConvertsHere(info)) {
        // The conversion the `scale` filter would make at the graph's end:
        // the stream's matrix and range in, straight RGBA out (alpha and
        // colour in our order at 8 bits, 16-bit channels as PNG has them).
        ScalerSetup setup;
        setup.from = info.pixel_format;
        setup.to = info.depth == 16 ? "rgba64be" : "argb";
        setup.width = info.width;
        setup.height = info.height;
        setup.in_matrix = ScaleMatrixName(info.colour.matrix);
        setup.in_range = info.colour.full_range ? "pc" : "tv";
        source->scaler_ = VideoScaler::Create(setup, FailureKind::Input, failure);
        if (source->scaler_ == nullptr)
            return nullptr;
        // Without alpha the scaler makes every pixel opaque: straight and
        // premultiplied are the same.
        source->premultiply_ = info.depth == 16 || PixelFormatHasAlpha(info.pixel_format);
    }
    // A video file's frames count from 0; trim counts from its start.
    const int64_t from = info.sequence ? first : first - info.first;
    // Raw frames come out through the pipe; ffmpeg reads nothing, and what
    // it says goes to a log.
    ProcessOptions options;
    options.stdin_null = true;
    options.stdout_pipe = true;
    options.log = true;
    source->process_ =
        Process::Start(Arguments(ffmpeg, info, from, from + source->count_ - 1), options, failure);
    if (source->process_ == nullptr)
        return nullptr;
    source->running_ = source->workers_;
    for (std::size_t i = 0; i < source->workers_; ++i)
        source->threads_.emplace_back([s = source.get()] { s->Work(); });
    return source;
}

namespace {

// Straight ARGB bytes, as the scaler gives them at 8 bits, premultiplied
// in place; opaque pixels stay as they are.
void PremultiplyStraightArgb(Image *image)
{
    for (int32_t y = 0; y < image->height(); ++y) {
        Pixel8 *row = image->row8(y);
        for (int32_t x = 0; x < image->width(); ++x) {
            Pixel8 &p = row[x];
            if (p.alpha == 255)
                continue;
            p.red = Premultiply8(p.red, p.alpha);
            p.green = Premultiply8(p.green, p.alpha);
            p.blue = Premultiply8(p.blue, p.alpha);
        }
    }
}

}  // namespace

bool VideoSource::Convert(const uint8_t *raw, Image *image, Failure *failure) const
{
    if (scaler_ != nullptr) {
        if (!scaler_->Convert(raw, static_cast<uint8_t *>(image->buffer().data), failure))
            return false;
        if (premultiply_ && image->depth() == 8)
            PremultiplyStraightArgb(image);
        else if (premultiply_)
            PremultiplyStraightRgba(image);
    } else {
        PremultiplyStraightRgba(image);
    }
    image->set_color_info(tags_);
    return true;
}

void VideoSource::Work()
{
    const std::size_t image_bytes =
        static_cast<std::size_t>(ImageBytes(info_.width, info_.height, info_.depth));
    // What the pipe gives: the frame itself, or the raw frame it is made
    // from, read into a buffer of this worker's own.
    AlignedBytes raw;
    std::string failed;
    try {
        if (scaler_ != nullptr)
            raw = AlignedBytes(static_cast<std::size_t>(scaler_->input_bytes()));
    } catch (const std::bad_alloc &) {
        failed = "not enough memory to decode " + info_.path;
    }
    while (failed.empty()) {
        int64_t n = 0;
        Image image;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // One reads at a time, in order; at most `ahead_` frames more
            // than the workers are read and not yet taken.
            changed_.wait(lock, [&] {
                return stopping_ || next_read_ >= end_ ||
                       (!reading_ && next_read_ - taken_ < static_cast<int64_t>(ahead_ + workers_));
            });
            if (stopping_ || next_read_ >= end_)
                break;
            reading_ = true;
            n = next_read_++;
            image = std::move(spare_);
        }
        bool whole = false;
        try {
            if (image.empty())
                image = Image(info_.width, info_.height, info_.depth);
        } catch (const std::exception &) {
            failed = "not enough memory to decode " + info_.path;
        }
        if (failed.empty()) {
            uint8_t *into = raw.empty() ? static_cast<uint8_t *>(image.buffer().data) : raw.data();
            const std::size_t bytes = raw.empty() ? image_bytes : raw.size();
            whole = process_->Read(into, bytes) == static_cast<int64_t>(bytes);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reading_ = false;
            if (!whole) {
                // The input ends here (or memory did): no frame from n on.
                end_ = std::min(end_, n);
                if (!failed.empty() && n == end_)
                    failed_ = failed;
            }
            changed_.notify_all();
        }
        if (!whole)
            break;
        Failure why;
        const bool ok = Convert(raw.data(), &image, &why);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ok) {
            if (n < end_) {
                end_ = n;
                failed_ =
                    info_.path + " at frame " + std::to_string(first_ + n) + ": " + why.message;
            }
            changed_.notify_all();
            break;
        }
        ready_.emplace(n, std::move(image));
        changed_.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed.empty() && next_read_ < end_ && failed_.empty()) {
            end_ = next_read_;
            failed_ = failed;
        }
        changed_.notify_all();
        if (--running_ > 0)
            return;
    }
    Finish();
}

void VideoSource::Finish()
{
    // Every worker has stopped: ffmpeg has written all it will.
    const int code = process_->Wait();
    const std::string why = process_->LastLogLine();
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t n = end_;
    std::string error = failed_;
    if (error.empty() && n < count_ && !stopping_) {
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

bool VideoSource::Next(Image *frame, Failure *failure)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return (taken_ < end_ && ready_.count(taken_) != 0) || finished_; });
    const auto it = ready_.find(taken_);
    if (taken_ >= end_ || it == ready_.end())
        return SetFailure(failure, FailureKind::Input,
                          error_.empty() ? info_.path + ": no more frames" : error_);
    *frame = std::move(it->second);
    ready_.erase(it);
    ++taken_;
    changed_.notify_all();
    return true;
}

void VideoSource::Recycle(Image frame)
{
    if (frame.width() != info_.width || frame.height() != info_.height ||
        frame.depth() != info_.depth)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // One is enough: a worker takes it as it starts to read, and the frames
    // alive stay as many as the memory plan counts (MemoryPlan::Decoding).
    if (spare_.empty())
        spare_ = std::move(frame);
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
    for (std::thread &thread : threads_)
        if (thread.joinable())
            thread.join();
}

}  // namespace minihost
