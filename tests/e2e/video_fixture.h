// What the video tests share: inputs made by ffmpeg's own test sources
// (small and short), and what ffprobe and ffmpeg say of the outputs.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "minihost/platform/process.h"
#include "tests/e2e/run_ondula.h"

namespace minihost::e2e {

inline const std::vector<std::string> kWave = {"--radius", "30", "--wave-height", "80"};

inline std::vector<std::string> With(std::vector<std::string> args,
                                     const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class Video : public ::testing::Test {
protected:
    void SetUp() override
    {
        ffmpeg_ = FindProgram("ffmpeg");
        ffprobe_ = FindProgram("ffprobe");
        if (ffmpeg_.empty() || ffprobe_.empty())
            GTEST_SKIP() << "ffmpeg is not installed here (the errors test covers that case)";
        dir_ = TestDir();
    }

    // Runs ffmpeg quietly; its standard output is the outcome's `out`.
    Outcome Ffmpeg(const std::vector<std::string> &args)
    {
        return RunProgram(ffmpeg_, With({"-hide_banner", "-nostdin", "-v", "error", "-y"}, args));
    }
    void Make(const std::vector<std::string> &args)
    {
        const Outcome run = Ffmpeg(args);
        ASSERT_EQ(run.code, 0) << run.err;
    }

    // A clip of ffmpeg's test picture with a tone under it.
    std::string MakeClip(const std::string &name, const std::string &size, int fps, double seconds,
                         const std::vector<std::string> &codecs)
    {
        const std::string path = dir_ + "/" + name;
        const std::string length = std::to_string(seconds);
        Make(With({"-f", "lavfi", "-i",
                   "testsrc2=size=" + size + ":rate=" + std::to_string(fps) + ":duration=" + length,
                   "-f", "lavfi", "-i", "sine=frequency=440:duration=" + length},
                  With(codecs, {path})));
        return path;
    }

    // The first video stream's fields, as ffprobe's compact writer says them,
    // its frames counted.
    std::map<std::string, std::string> VideoStream(const std::string &path)
    {
        auto streams =
            Streams(path, "v:0",
                    "width,height,r_frame_rate,nb_read_frames,pix_fmt,sample_aspect_ratio", true);
        return streams.empty() ? std::map<std::string, std::string>{} : streams.front();
    }

    // How long the first sound stream plays, decoded: 0 without one.
    double AudioSeconds(const std::string &path)
    {
        const Outcome run = Ffmpeg(
            {"-i", path, "-map", "0:a:0?", "-ac", "1", "-ar", "48000", "-f", "s16le", "pipe:1"});
        return static_cast<double>(run.out.size()) / (2.0 * 48000.0);
    }

    // When the first sound louder than a whisper begins, in seconds; -1 for
    // silence.
    double FirstSoundSeconds(const std::string &path)
    {
        const Outcome run = Ffmpeg(
            {"-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", "pipe:1"});
        for (std::size_t i = 0; i + 1 < run.out.size(); i += 2) {
            const auto sample = static_cast<int16_t>(static_cast<uint8_t>(run.out[i]) |
                                                     static_cast<uint8_t>(run.out[i + 1]) << 8);
            if (sample > 1000 || sample < -1000)
                return static_cast<double>(i / 2) / 48000.0;
        }
        return -1;
    }

    // Frame n of a clip or picture file as straight RGBA, 16 bits a channel.
    std::string Pixels(const std::string &path, int n = 0)
    {
        const Outcome run =
            Ffmpeg({"-i", path, "-vf", "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1",
                    "-f", "rawvideo", "-pix_fmt", "rgba64be", "pipe:1"});
        EXPECT_EQ(run.code, 0) << run.err;
        return run.out;
    }

    // The fields of a stream (`select`: "v:0", "a") as ffprobe says them,
    // one map a stream.
    std::vector<std::map<std::string, std::string>> Streams(const std::string &path,
                                                            const std::string &select,
                                                            const std::string &entries,
                                                            bool count_frames = false)
    {
        std::vector<std::string> args = {"-v", "error", "-select_streams", select};
        if (count_frames)
            args.push_back("-count_frames");
        const Outcome run = RunProgram(ffprobe_, With(args, {"-show_entries", "stream=" + entries,
                                                             "-of", "compact=p=0", path}));
        std::vector<std::map<std::string, std::string>> streams;
        std::size_t at = 0;
        while (at < run.out.size()) {
            std::size_t end = run.out.find('\n', at);
            if (end == std::string::npos)
                end = run.out.size();
            const std::string line = run.out.substr(at, end - at);
            at = end + 1;
            std::map<std::string, std::string> fields;
            for (std::size_t from = 0; from < line.size();) {
                std::size_t bar = line.find('|', from);
                if (bar == std::string::npos)
                    bar = line.size();
                const std::string item = line.substr(from, bar - from);
                const auto eq = item.find('=');
                if (eq != std::string::npos)
                    fields[item.substr(0, eq)] = item.substr(eq + 1);
                from = bar + 1;
            }
            if (!fields.empty())
                streams.push_back(fields);
        }
        return streams;
    }

    // Frame n's colours at `points` (x, y), 8 bits, decoded as the file's
    // own tags say: its matrix and range, or, where it says none, what
    // players take (BT.709 from 1280 wide or 577 high, else BT.601).
    std::vector<std::array<int, 3>> ColoursAt(const std::string &path, int n,
                                              const std::vector<std::array<int, 2>> &points)
    {
        auto stream = Streams(path, "v:0", "width,height,color_space,color_range,pix_fmt").at(0);
        const int width = std::stoi(stream["width"]), height = std::stoi(stream["height"]);
        std::string matrix = stream["color_space"];
        const bool rgb = matrix == "gbr" || stream["pix_fmt"].find("rgb") != std::string::npos ||
                         stream["pix_fmt"].find("bgr") != std::string::npos ||
                         stream["pix_fmt"].find("gbr") != std::string::npos;
        if (matrix == "bt2020nc")
            matrix = "bt2020";
        if (matrix != "bt709" && matrix != "bt2020")
            matrix = width >= 1280 || height > 576 ? "bt709" : "bt601";
        std::string range = stream["color_range"];
        if (range != "pc")
            range = stream["pix_fmt"].rfind("yuvj", 0) == 0 ? "pc" : "tv";
        const std::string convert = rgb ? "null"
                                        : "scale=in_color_matrix=" + matrix + ":in_range=" + range +
                                              ":flags=accurate_rnd+full_chroma_int+bitexact";
        const Outcome run =
            Ffmpeg({"-i", path, "-vf", "select=eq(n\\," + std::to_string(n) + ")," + convert,
                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
        EXPECT_EQ(run.out.size(), std::size_t(width) * std::size_t(height) * 3) << run.err;
        std::vector<std::array<int, 3>> colours;
        for (const auto &[x, y] : points) {
            const std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
            if (at + 3 > run.out.size())
                return colours;
            colours.push_back({static_cast<uint8_t>(run.out[at]),
                               static_cast<uint8_t>(run.out[at + 1]),
                               static_cast<uint8_t>(run.out[at + 2])});
        }
        return colours;
    }

    std::string ffmpeg_, ffprobe_, dir_;
};

// A PNG file's chunks before its image data, type and data.
inline std::map<std::string, std::string> PngChunks(const std::string &path)
{
    const std::string bytes = ReadBytes(path);
    std::map<std::string, std::string> chunks;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const auto byte = [&](std::size_t i) { return uint32_t(static_cast<uint8_t>(bytes[i])); };
        const uint32_t length =
            byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "IDAT" || at + 12 + length > bytes.size())
            break;
        chunks[type] = bytes.substr(at + 8, length);
        at += 12 + length;
    }
    return chunks;
}

}  // namespace minihost::e2e
