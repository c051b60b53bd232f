// Video a person can trust, through the real program, plug-in and ffmpeg:
// the source is never written over, colour comes out as it went in (checked
// by its numbers, decoded as each file's own tags say), frames are taken at
// their own times, a file cut by an edit list counts the frames it shows,
// WebM alpha is read, the memory budget holds ffmpeg's children too, and the
// smaller things an input may be (an animated PNG, interlaced fields, two
// sound tracks, pixels that are not square).
#include "tests/e2e/video_fixture.h"

#include <algorithm>
#include <cstring>

#ifndef _WIN32
#include <chrono>
#include <dirent.h>
#include <thread>
#endif

namespace minihost::e2e {
namespace {

namespace fs = std::filesystem;

using Colours = std::vector<std::array<int, 3>>;

int MaxDifference(const Colours &a, const Colours &b)
{
    int most = a.size() == b.size() ? 0 : 255;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c)
            most = std::max(most, std::abs(a[i][c] - b[i][c]));
    return most;
}

class VideoTrust : public Video {
protected:
    // Patches of flat colour, a quarter of the picture each, as raw RGB:
    // a green and a red that BT.601 against BT.709 shifts far, a grey and a light blue.
    std::string Patches(int width, int height)
    {
        const std::array<std::array<uint8_t, 3>, 4> colours = {
            {{0, 191, 0}, {191, 0, 1}, {128, 128, 128}, {90, 160, 230}}};
        std::string rgb;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (uint8_t c :
                     colours[static_cast<std::size_t>((y * 2 / height) * 2 + x * 2 / width)])
                    rgb.push_back(static_cast<char>(c));
        const std::string path = dir_ + "/patches.rgb";
        FILE *file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        std::fwrite(rgb.data(), 1, rgb.size(), file);
        std::fclose(file);
        return path;
    }
    static std::vector<std::array<int, 2>> Centres(int width, int height)
    {
        return {{width / 4, height / 4},
                {width * 3 / 4, height / 4},
                {width / 4, height * 3 / 4},
                {width * 3 / 4, height * 3 / 4}};
    }
};

TEST_F(VideoTrust, TheSourceIsNeverWrittenOver)
{
    const std::string in = MakeClip("s.mp4", "64x48", 24, 0.25, {"-c:v", "libx264", "-c:a", "aac"});
    const std::string before = ReadBytes(in);
    fs::create_directories(dir_ + "/sub");
    fs::create_symlink(in, dir_ + "/link.mp4");
    for (const std::string &output :
         {in, dir_ + "/sub/../s.mp4", dir_ + "/./s.mp4", dir_ + "/link.mp4"}) {
        SCOPED_TRACE(output);
        const Outcome run = Ondula(With({"animate", "--input", in, "--output", output}, kWave));
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_NE(run.err.find("is also the input; writing it would destroy the input"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(ReadBytes(in) == before);
    }
}

TEST_F(VideoTrust, ColourComesOutAsItWentIn)
{
    const int w = 320, h = 180;
    const std::string patches = Patches(w, h);
    const std::vector<std::string> raw = {"-f",          "rawvideo", "-pix_fmt",   "rgb24",
                                          "-video_size", "320x180",  "-framerate", "24",
                                          "-i",          patches};
    const auto tagged = [](const char *matrix, const char *range, const char *primaries,
                           const char *transfer, const char *format) {
        return std::string("scale=out_color_matrix=") + matrix + ":out_range=" + range +
               ":flags=accurate_rnd+full_chroma_int+bitexact,format=" + format +
               ",setparams=range=" + range +
               ":colorspace=" + (std::string(matrix) == "bt2020" ? "bt2020nc" : matrix) +
               ":color_primaries=" + primaries + ":color_trc=" + transfer;
    };
    // BT.709, limited range, as cameras and editors write it.
    const std::string hd = dir_ + "/hd.mp4";
    Make(With(raw, {"-vf", tagged("bt709", "tv", "bt709", "bt709", "yuv420p"), "-c:v", "libx264",
                    "-crf", "0", "-frames:v", "2", hd}));
    // Full range (as MJPEG and phones write it).
    const std::string full = dir_ + "/full.mkv";
    Make(With(raw, {"-vf", tagged("bt709", "pc", "bt709", "bt709", "yuv444p"), "-c:v", "ffv1",
                    "-frames:v", "2", full}));
    // HDR: BT.2020 with the PQ curve, 10 bits.
    const std::string hdr = dir_ + "/hdr.mkv";
    Make(With(raw, {"-vf", tagged("bt2020", "tv", "bt2020", "smpte2084", "yuv420p10le"), "-c:v",
                    "ffv1", "-frames:v", "2", hdr}));
    // An sRGB picture, as a PNG.
    const std::string png = dir_ + "/patches.png";
    Make(With(raw, {"-frames:v", "1", png}));

    const auto centres = Centres(w, h);
    struct Row {
        std::string input;
        const char *matrix, *range, *primaries, *transfer;  // what a Y'CbCr clip says
        std::vector<const char *> outputs;
    } rows[] = {
        {hd, "bt709", "tv", "bt709", "bt709", {"out.mp4", "out.mov", "out.webm", "out.mkv"}},
        // ProRes is limited range by definition.
        {full, "bt709", "pc", "bt709", "bt709", {"out.mp4", "out.mov", "out.webm"}},
        {hdr, "bt2020nc", "tv", "bt2020", "smpte2084", {"out.mp4", "out.mov", "out.mkv"}},
        {png, "bt709", "tv", "bt709", "iec61966-2-1", {"out.mp4", "out.mkv"}},
    };
    for (const Row &row : rows) {
        // The input decoded as its own tags say.
        const Colours want = ColoursAt(row.input, 0, centres);
        ASSERT_EQ(want.size(), 4u);
        for (const char *name : row.outputs) {
            SCOPED_TRACE(row.input + " to " + name);
            const std::string out = dir_ + "/" + name;
            fs::remove(out);
            // The effect's defaults leave the layer as it is: only colour
            // could change.
            const Outcome run = Ondula(
                {"animate", "--input", row.input, "--frames", "0", "--output", out, "--quiet"});
            ASSERT_EQ(run.code, 0) << run.err;
            EXPECT_LE(MaxDifference(ColoursAt(out, 0, centres), want), 3);
            auto stream =
                Streams(out, "v:0", "color_space,color_range,color_primaries,color_transfer").at(0);
            EXPECT_EQ(stream["color_primaries"], row.primaries);
            EXPECT_EQ(stream["color_transfer"], row.transfer);
            if (std::string(name) == "out.mkv") {
                EXPECT_EQ(stream["color_space"], "gbr");  // FFV1 of RGB
                EXPECT_EQ(stream["color_range"], "pc");
            } else {
                EXPECT_EQ(stream["color_space"], row.matrix);
                EXPECT_EQ(stream["color_range"], std::string(name) == "out.mov" ? "tv" : row.range);
            }
            // HDR in 8 bits is said, once; 10 and 16 bits hold it.
            const bool eight = std::string(name) == "out.mp4" || std::string(name) == "out.webm";
            EXPECT_EQ(run.err.find("HDR") != std::string::npos, row.input == hdr && eight)
                << run.err;
        }
    }

    // HD footage into .mp4, read back as players
    // read HD, keeps its green and red.
    {
        const std::string hd_patches = Patches(1280, 720);
        const std::string big = dir_ + "/big.mp4";
        Make({"-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", "1280x720", "-framerate", "24",
              "-i", hd_patches, "-vf", tagged("bt709", "tv", "bt709", "bt709", "yuv420p"), "-c:v",
              "libx264", "-crf", "0", "-frames:v", "1", big});
        const Outcome run =
            Ondula({"animate", "--input", big, "--output", dir_ + "/big-out.mp4", "--quiet"});
        ASSERT_EQ(run.code, 0) << run.err;
        const Colours got = ColoursAt(dir_ + "/big-out.mp4", 0, Centres(1280, 720));
        EXPECT_LE(MaxDifference(got, ColoursAt(big, 0, Centres(1280, 720))), 2);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_LE(MaxDifference({got[0], got[1]}, {{0, 191, 0}, {191, 0, 1}}), 2);
    }

    // PNG frames say what PNG can: cICP (with the primaries' cHRM) for a
    // video's BT.709 or BT.2020 PQ, the sRGB chunk for sRGB; nothing new for
    // a PNG input.
    struct Frame {
        std::string input;
        std::string cicp;  // primaries, transfer, matrix 0, full range
        bool chrm;
    } frames[] = {{hd, std::string("\x01\x01\x00\x01", 4), true},
                  {hdr, std::string("\x09\x10\x00\x01", 4), true}};
    for (const Frame &frame : frames) {
        SCOPED_TRACE(frame.input);
        const std::string out = dir_ + "/frame.png";
        const Outcome run =
            Ondula({"render", "--input", frame.input, "--frame", "0", "--output", out});
        ASSERT_EQ(run.code, 0) << run.err;
        auto chunks = PngChunks(out);
        EXPECT_TRUE(chunks["cICP"] == frame.cicp);
        EXPECT_EQ(chunks.count("cHRM"), 1u);
        EXPECT_EQ(chunks.count("sRGB"), 0u);
        EXPECT_EQ(chunks.count("gAMA"), 0u) << "no power law describes these curves";
        EXPECT_LE(MaxDifference(ColoursAt(out, 0, centres), ColoursAt(frame.input, 0, centres)), 1);
    }
    // Ondula's own clip of a PNG says sRGB, and its PNG frames say so too.
    Outcome run = Ondula({"animate", "--input", png, "--frames", "0", "--output", dir_ + "/s.mp4"});
    ASSERT_EQ(run.code, 0) << run.err;
    run =
        Ondula({"render", "--input", dir_ + "/s.mp4", "--frame", "0", "--output", dir_ + "/s.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    auto chunks = PngChunks(dir_ + "/s.png");
    EXPECT_TRUE(chunks["sRGB"] == std::string(1, '\0'));
    EXPECT_EQ(chunks.count("gAMA"), 1u);
    EXPECT_EQ(chunks.count("cICP"), 0u);
    EXPECT_LE(MaxDifference(ColoursAt(dir_ + "/s.png", 0, centres), ColoursAt(png, 0, centres)), 3);
    // HDR kept in a 16-bit PNG is not worth a word; in 8 bits it is.
    run = Ondula({"render", "--input", hdr, "--depth", "8", "--output", dir_ + "/h8.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("HDR (BT.2020 PQ)"), std::string::npos) << run.err;
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
}

TEST_F(VideoTrust, FramesAreTakenAtTheirOwnTimes)
{
    // 24 a second with frames 11 to 17 missing (ffprobe says r = avg = 24),
    // with a tone under it; and 24 a second that becomes 30 (r = 120).
    const std::string gap = dir_ + "/gap.mkv";
    Make({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24:duration=1.5", "-f", "lavfi", "-i",
          "sine=duration=1.5", "-vf", "select='not(between(n,11,17))'", "-fps_mode", "vfr", "-c:v",
          "libx264", "-c:a", "flac", gap});
    const std::string faster = dir_ + "/faster.mkv";
    Make({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24:duration=1", "-f", "lavfi", "-i",
          "testsrc2=size=64x48:rate=30:duration=1", "-filter_complex",
          "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]", "-fps_mode", "vfr", "-c:v", "libx264",
          faster});
    ASSERT_EQ(Streams(gap, "v:0", "r_frame_rate,avg_frame_rate").at(0)["avg_frame_rate"], "24/1");
    ASSERT_EQ(Streams(faster, "v:0", "r_frame_rate").at(0)["r_frame_rate"], "120/1");
    struct Row {
        std::string input, rate;
        int frames;
    } rows[] = {{gap, "24", 36}, {faster, "30", 59}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.input);
        const std::string frames = dir_ + "/" + fs::path(row.input).stem().string();
        Outcome run = Ondula({"animate", "--input", row.input, "--output", frames + "/%02d.png"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("wrote " + std::to_string(row.frames) + " frames (0 to " +
                               std::to_string(row.frames - 1) + " at " + row.rate + " fps)"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.err.find("has a variable frame rate: its frames are taken at their times, " +
                               row.rate + " a second"),
                  std::string::npos)
            << run.err;
        // Frame by frame what ffmpeg's fps filter shows at those times.
        const Outcome fps = Ffmpeg({"-i", row.input, "-vf",
                                    "fps=" + row.rate +
                                        ",scale=in_color_matrix=bt601:in_range=tv:"
                                        "flags=accurate_rnd+full_chroma_int+bitexact",
                                    "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
        const Outcome ours = Ffmpeg({"-start_number", "0", "-i", frames + "/%02d.png", "-f",
                                     "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
        ASSERT_EQ(fps.out.size(), std::size_t(row.frames) * 64 * 48 * 4);
        ASSERT_EQ(ours.out.size(), fps.out.size());
        for (std::size_t n = 0; n < std::size_t(row.frames); ++n)
            EXPECT_TRUE(ours.out.compare(n * 64 * 48 * 4, 64 * 48 * 4, fps.out, n * 64 * 48 * 4,
                                         64 * 48 * 4) == 0)
                << "frame " << n;
    }
    // A range of the resampled frames is the same frames: frame N is at
    // N / 24 s however the range is cut (as the farm's tasks cut it).
    Outcome split = Ondula(
        {"animate", "--input", gap, "--frames", "9-20", "--output", dir_ + "/split/%02d.png"});
    ASSERT_EQ(split.code, 0) << split.err;
    for (const char *name : {"/09.png", "/13.png", "/20.png"})
        EXPECT_TRUE(ReadBytes(dir_ + "/split" + name) == ReadBytes(dir_ + "/gap" + name)) << name;
    // The sound lasts as long as the picture: in step to the end.
    const Outcome run = Ondula({"animate", "--input", gap, "--output", dir_ + "/gap-out.mkv"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(VideoStream(dir_ + "/gap-out.mkv")["nb_read_frames"], "36");
    EXPECT_NEAR(AudioSeconds(dir_ + "/gap-out.mkv"), 1.5, 0.03);
}

TEST_F(VideoTrust, AnEditListCountsTheFramesItShows)
{
    // Cut off a keyframe with stream copy: the container keeps the frames
    // from the keyframe before and drops those before the cut.
    const std::string whole =
        MakeClip("whole.mp4", "64x48", 24, 2.0, {"-c:v", "libx264", "-g", "12", "-bf", "2"});
    const std::string cut = dir_ + "/cut.mp4";
    Make({"-ss", "0.6", "-i", whole, "-c", "copy", cut});
    const Outcome count =
        Ffmpeg({"-i", cut, "-map", "0:v", "-f", "null", "-progress", "pipe:1", "-"});
    const auto at = count.out.rfind("frame=");
    ASSERT_NE(at, std::string::npos);
    const int shown = std::stoi(count.out.substr(at + 6));
    ASSERT_LT(shown, std::stoi(Streams(cut, "v:0", "nb_frames").at(0)["nb_frames"]));
    Outcome run =
        Ondula(With({"animate", "--input", cut, "--output", dir_ + "/out/%02d.png"}, kWave));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Listing(dir_ + "/out").size(), std::size_t(shown));
    run = Ondula(
        {"render", "--input", cut, "--frame", std::to_string(shown), "--output", dir_ + "/x.png"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("there is no frame " + std::to_string(shown)), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("damaged"), std::string::npos) << run.err;
    // The first frame is the first one ffmpeg shows.
    run = Ondula({"render", "--input", cut, "--frame", "0", "--output", dir_ + "/first.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Outcome first = Ffmpeg({"-i", cut, "-frames:v", "1", "-vf",
                                  "scale=in_color_matrix=bt601:in_range=tv:"
                                  "flags=accurate_rnd+full_chroma_int+bitexact",
                                  "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
    const Outcome ours =
        Ffmpeg({"-i", dir_ + "/first.png", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
    EXPECT_TRUE(ours.out == first.out);
}

TEST_F(VideoTrust, WebmAlphaIsRead)
{
    // Alpha from 63 at the left to 254 at the right.
    const std::string in = dir_ + "/alpha.webm";
    Make({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24:duration=0.25", "-vf",
          "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='63+X*3'", "-c:v", "libvpx-vp9",
          "-pix_fmt", "yuva420p", in});
    const auto alphas = [&](const std::string &png) {
        const Outcome run = Ffmpeg({"-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
        std::vector<int> a;
        for (std::size_t i = 3; i < run.out.size(); i += 4)
            a.push_back(static_cast<uint8_t>(run.out[i]));
        return a;
    };
    Outcome run = Ondula({"render", "--input", in, "--frame", "1", "--output", dir_ + "/f.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<int> got = alphas(dir_ + "/f.png");
    ASSERT_EQ(got.size(), 64u * 48u);
    EXPECT_LT(got[0], 80);
    EXPECT_GT(got[63], 230);
    // Ondula's own WebM keeps it on the way back in.
    run = Ondula(With({"animate", "--input", in, "--output", dir_ + "/wave.webm"}, kWave));
    ASSERT_EQ(run.code, 0) << run.err;
    run = Ondula({"render", "--input", dir_ + "/wave.webm", "--frame", "1", "--keep-size",
                  "--output", dir_ + "/g.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<int> again = alphas(dir_ + "/g.png");
    ASSERT_FALSE(again.empty());
    EXPECT_LT(*std::min_element(again.begin(), again.end()), 128);
}

TEST_F(VideoTrust, AnAnimatedPngIsAClip)
{
    // An animated PNG named .png is a clip at its own rate.
    const std::string apng = dir_ + "/anim.png";
    Make({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24:duration=0.5", "-f", "apng", apng});
    Outcome run =
        Ondula(With({"animate", "--input", apng, "--output", dir_ + "/apng/%02d.png"}, kWave));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("wrote 12 frames (0 to 11 at 24 fps)"), std::string::npos) << run.out;
    EXPECT_FALSE(ReadBytes(dir_ + "/apng/00.png") == ReadBytes(dir_ + "/apng/05.png"));
}

TEST_F(VideoTrust, InterlacedFieldsAreSaidOrMadeWhole)
{
    const std::string fields = dir_ + "/fields.mp4";
    Make({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-vf", "setfield=tff",
          "-flags", "+ildct+ilme", "-c:v", "libx264", fields});
    ASSERT_EQ(Streams(fields, "v:0", "field_order").at(0)["field_order"], "tt");
    Outcome run = Ondula(With(
        {"render", "--input", fields, "--frame", "2", "--output", dir_ + "/woven.png"}, kWave));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("is interlaced (tt)"), std::string::npos) << run.err;
    run = Ondula(With({"render", "--input", fields, "--frame", "2", "--deinterlace", "--output",
                       dir_ + "/whole.png"},
                      kWave));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find("interlaced"), std::string::npos) << run.err;
    EXPECT_FALSE(ReadBytes(dir_ + "/woven.png") == ReadBytes(dir_ + "/whole.png"));
}

TEST_F(VideoTrust, EverySoundTrackGoesAlong)
{
    const std::string two = dir_ + "/two.mkv";
    Make({"-f",   "lavfi", "-i",   "testsrc2=size=64x48:rate=24:duration=0.5",
          "-f",   "lavfi", "-i",   "sine=frequency=440:duration=0.5",
          "-f",   "lavfi", "-i",   "sine=frequency=880:duration=0.5",
          "-map", "0",     "-map", "1",
          "-map", "2",     "-c:v", "libx264",
          "-c:a", "flac",  two});
    for (const char *clip : {"/two-out.mkv", "/two-out.mp4"}) {
        for (const char *frames : {"0-11", "2-9"}) {
            SCOPED_TRACE(std::string(clip) + " " + frames);
            const Outcome run = Ondula(With(
                {"animate", "--input", two, "--frames", frames, "--output", dir_ + clip}, kWave));
            ASSERT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(Streams(dir_ + clip, "a", "index").size(), 2u);
        }
    }
}

TEST_F(VideoTrust, PngFramesSayThePixelsShape)
{
    // Pixels twice as wide as high: PNG frames say so in pHYs (pixels per
    // unit across 1, down 2, unit 0).
    const std::string wide = dir_ + "/wide.mp4";
    Make({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24:duration=0.2", "-vf", "setsar=2/1",
          "-c:v", "libx264", wide});
    Outcome run = Ondula(With(
        {"animate", "--input", wide, "--frames", "0-1", "--output", dir_ + "/wide/%d.png"}, kWave));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(PngChunks(dir_ + "/wide/1.png")["pHYs"] ==
                std::string("\x00\x00\x00\x01\x00\x00\x00\x02\x00", 9));
    run = Ondula(With({"animate", "--input", wide, "--frames", "0", "--pixel-aspect", "1",
                       "--output", dir_ + "/square.png"},
                      kWave));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(PngChunks(dir_ + "/square.png").count("pHYs"), 0u);
}

TEST_F(VideoTrust, ANegativeFrameIsOutOfRangeAndADeviceIsNoVideo)
{
    const std::string wide = MakeClip("in.mp4", "64x48", 24, 0.25, {"-c:v", "libx264"});
    Outcome run;
    // A negative frame is out of range (9) for render as for animate.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"render", "--input", wide, "--frame", "-1", "--output",
                                   dir_ + "/n.png"},
          std::vector<std::string>{"animate", "--input", wide, "--frames", "-1", "--output",
                                   dir_ + "/n.mkv"}}) {
        run = Ondula(args);
        EXPECT_EQ(run.code, 9) << args[0] << ": " << run.err;
    }
#ifndef _WIN32
    // A device that never ends is refused at its first bytes.
    run = Ondula({"render", "--input", "/dev/zero", "--output", dir_ + "/z.png"});
    EXPECT_EQ(run.code, 3);
    EXPECT_NE(run.err.find("/dev/zero: not a PNG file"), std::string::npos) << run.err;
#endif
}

#ifndef _WIN32
// The resident memory of a process and all its descendants, in bytes.
uint64_t TreeBytes(long pid)
{
    uint64_t bytes = 0;
    FILE *status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                bytes = std::strtoull(line + 6, nullptr, 10) * 1024;
        std::fclose(status);
    }
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *dir = opendir(tasks.c_str())) {
        while (dirent *task = readdir(dir)) {
            if (task->d_name[0] == '.')
                continue;
            FILE *children = std::fopen((tasks + "/" + task->d_name + "/children").c_str(), "r");
            if (children == nullptr)
                continue;
            long child = 0;
            while (std::fscanf(children, "%ld", &child) == 1)
                bytes += TreeBytes(child);
            std::fclose(children);
        }
        closedir(dir);
    }
    return bytes;
}

TEST_F(VideoTrust, TheMemoryBudgetHoldsFfmpegToo)
{
    // 1600 x 1600: 10 MB a frame of 8-bit RGBA.
    const std::string in = dir_ + "/big.mp4";
    Make({"-f", "lavfi", "-i", "testsrc2=size=1600x1600:rate=24:duration=0.5", "-c:v", "libx264",
          "-preset", "ultrafast", in});
    // Too little for even one thread each: refused before decoding, with
    // the figure.
    Outcome run = Ondula(With(
        {"animate", "--input", in, "--output", dir_ + "/a.mp4", "--max-memory", "200M"}, kWave));
    EXPECT_EQ(run.code, 7) << run.err;
    EXPECT_NE(run.err.find("need at least"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("ffmpeg decoding"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--max-memory 200M"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_ + "/a.mp4"));
    // Enough when ffmpeg's threads are few: the whole tree stays within it.
    const std::vector<std::string> argv =
        With({ONDULA_EXE_PATH, "animate", "--plugin=" ONDULA_PLUGIN_PATH, "--input", in, "--output",
              dir_ + "/b.mp4", "--quiet", "--max-memory", "700M"},
             kWave);
    ProcessOptions options;
    options.log = true;
    Failure failure;
    auto child = Process::Start(argv, options, &failure);
    ASSERT_NE(child, nullptr) << failure.message;
    uint64_t peak = 0;
    int code = 0;
    while (!child->Ended(&code)) {
        peak = std::max(peak, TreeBytes(child->Id()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(code, 0) << child->LogText();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(peak, uint64_t{700} << 20) << "the budget is 700 MB";
#endif
    EXPECT_EQ(VideoStream(dir_ + "/b.mp4")["nb_read_frames"], "12");
}
#endif

}  // namespace
}  // namespace minihost::e2e
