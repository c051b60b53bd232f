// Video in and video out through the real program, plug-in and ffmpeg:
// clips with sound to .mp4, .mov and .mkv, 16 bits kept, image sequences
// other than PNG, ranges, and the errors a damaged or wrong input gives.
// Inputs are made here by ffmpeg's own test sources, small and short.
#include "tests/e2e/video_fixture.h"

namespace minihost::e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(Video, ClipsKeepTheSoundTheRateAndSixteenBits)
{
    // 16-bit lossless footage with a tone, and the same frames as 16-bit
    // PNG files to render one by one.
    const std::string in = MakeClip("in.mkv", "96x64", 24, 0.5,
                                    {"-pix_fmt", "rgba64le", "-c:v", "ffv1", "-c:a", "flac"});
    Make({"-i", in, "-pix_fmt", "rgba64be", "-start_number", "0", dir_ + "/f_%04d.png"});
    struct Row {
        std::string output;
        std::string codec;
        bool lossless;
    } rows[] = {
        {"wave.mp4", "yuv420p", false},
        {"wave.mov", "yuva444p12le", false},  // ProRes 4444 keeps the alpha
        {"wave.mkv", "gbrap16le", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.output);
        const std::string out = dir_ + "/" + row.output;
        const Outcome run = Ondula(With({"animate", "--input", in, "--output", out}, kWave));
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("wrote 12 frames (0 to 11 at 24 fps)"), std::string::npos)
            << run.out;
        auto stream = VideoStream(out);
        EXPECT_EQ(stream["nb_read_frames"], "12");
        EXPECT_EQ(stream["r_frame_rate"], "24/1");
        // The frame enlarged as far as the wave reaches, to even sides.
        EXPECT_EQ(stream["width"], "98");
        EXPECT_EQ(stream["height"], "66");
        EXPECT_EQ(stream["pix_fmt"], row.codec);
        EXPECT_NEAR(AudioSeconds(out), 0.5, 0.03);
        if (!row.lossless)
            continue;
        for (int n : {0, 5, 11}) {
            SCOPED_TRACE(n);
            const std::string frame = dir_ + "/r.png";
            char name[32];
            std::snprintf(name, sizeof name, "/f_%04d.png", n);
            const Outcome render =
                Ondula(With({"render", "--input", dir_ + name, "--frame", std::to_string(n),
                             "--fps", "24", "--output", frame},
                            kWave));
            ASSERT_EQ(render.code, 0) << render.err;
            EXPECT_NE(render.out.find("16-bit"), std::string::npos) << render.out;
            const std::string expected = Pixels(frame);
            ASSERT_EQ(expected.size(), 98u * 66u * 8u);
            EXPECT_TRUE(Pixels(out, n) == expected);
            // render takes the video's own frame as well, at its own rate.
            const Outcome direct =
                Ondula(With({"render", "--input", in, "--frame", std::to_string(n), "--output",
                             dir_ + "/direct.png"},
                            kWave));
            ASSERT_EQ(direct.code, 0) << direct.err;
            EXPECT_TRUE(ReadBytes(dir_ + "/direct.png") == ReadBytes(frame));
        }
    }
    // The sound of an 8-bit H.264 clip is copied as it is.
    const std::string mp4 = MakeClip("in.mp4", "160x120", 25, 1.0,
                                     {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    const std::string out = dir_ + "/in-wave.mp4";
    const Outcome run = Ondula(With({"animate", "--input", mp4, "--output", out}, kWave));
    ASSERT_EQ(run.code, 0) << run.err;
    auto stream = VideoStream(out);
    EXPECT_EQ(stream["nb_read_frames"], "25");
    EXPECT_EQ(stream["r_frame_rate"], "25/1");
    EXPECT_NEAR(AudioSeconds(out), AudioSeconds(mp4), 0.001);
    EXPECT_EQ(Listing(dir_).size(), 12u + 8u);  // no temporary file is left
}

TEST_F(Video, TiffAndDpxSequencesRenderAsTheSamePngs)
{
    struct Row {
        std::string name;
        std::string format;  // ffmpeg's pixel format: 16 bits, with alpha or without
    } rows[] = {{"tif", "rgba64le"}, {"dpx", "rgb48le"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string png_format = row.format.substr(0, row.format.size() - 2) + "be";
        for (const auto &[pattern, format] :
             {std::pair{"/" + row.name + "/in_%04d." + row.name, row.format},
              std::pair{"/" + row.name + "/png_%04d.png", png_format}}) {
            fs::create_directories(dir_ + "/" + row.name);
            Make({"-f", "lavfi", "-i", "testsrc2=size=80x60:rate=24:duration=0.125", "-pix_fmt",
                  format, "-start_number", "1", dir_ + pattern});
        }
        const std::string from_files = dir_ + "/" + row.name + "/out/%d.png";
        const std::string from_pngs = dir_ + "/" + row.name + "/out-png/%d.png";
        Outcome run =
            Ondula(With({"animate", "--input", dir_ + "/" + row.name + "/in_%04d." + row.name,
                         "--output", from_files},
                        kWave));
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("wrote 3 frames (1 to 3 at 24 fps)"), std::string::npos) << run.out;
        run = Ondula(With(
            {"animate", "--input", dir_ + "/" + row.name + "/png_%04d.png", "--output", from_pngs},
            kWave));
        ASSERT_EQ(run.code, 0) << run.err;
        for (const char *n : {"1", "2", "3"}) {
            SCOPED_TRACE(n);
            const std::string bytes = ReadBytes(dir_ + "/" + row.name + "/out/" + n + ".png");
            EXPECT_GT(bytes.size(), 1000u);
            // DPX files say their transfer (ffmpeg writes "linear"), which
            // the PNG frames then carry; the pixels are the same.
            const std::string png = dir_ + "/" + row.name + "/out-png/" + n + ".png";
            if (row.name == "dpx")
                EXPECT_TRUE(Load(dir_ + "/" + row.name + "/out/" + n + ".png").bytes() ==
                            Load(png).bytes());
            else
                EXPECT_TRUE(bytes == ReadBytes(png));
            EXPECT_EQ(Load(dir_ + "/" + row.name + "/out/" + n + ".png").depth(), 16);
        }
    }
}

TEST_F(Video, ASplitRangeRendersTheSameBytesAsTheWhole)
{
    // H.264 with reordered frames: a range starts decoding at frame 0 all
    // the same, so frame 7 is frame 7 however the range is cut.
    const std::string in = MakeClip("in.mp4", "64x48", 24, 0.5,
                                    {"-c:v", "libx264", "-bf", "3", "-g", "5", "-c:a", "aac"});
    Outcome run =
        Ondula(With({"animate", "--input", in, "--output", dir_ + "/whole/%02d.png"}, kWave));
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char *range : {"0-6", "7", "8-11"}) {
        run = Ondula(With(
            {"animate", "--input", in, "--frames", range, "--output", dir_ + "/split/%02d.png"},
            kWave));
        ASSERT_EQ(run.code, 0) << run.err;
    }
    const std::vector<std::string> names = Listing(dir_ + "/whole");
    ASSERT_EQ(names.size(), 12u);
    ASSERT_EQ(Listing(dir_ + "/split"), names);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ReadBytes(dir_ + "/whole/" + name) == ReadBytes(dir_ + "/split/" + name));
    }
    EXPECT_FALSE(ReadBytes(dir_ + "/whole/03.png") == ReadBytes(dir_ + "/whole/04.png"));
    // A range of a clip brings the sound under it along, no longer.
    run = Ondula(
        With({"animate", "--input", in, "--frames", "3-8", "--output", dir_ + "/part.mkv"}, kWave));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(VideoStream(dir_ + "/part.mkv")["nb_read_frames"], "6");
    EXPECT_NEAR(AudioSeconds(dir_ + "/part.mkv"), 0.25, 0.005);
    // In sync: a beep at 0.4 s into the video is 0.4 - 5/25 = 0.2 s into
    // the clip of frames 5 to 17.
    const std::string beep = dir_ + "/beep.mp4";
    Make({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
          "aevalsrc='if(gt(t,0.4),0.5*sin(2*PI*440*t),0)':s=48000:d=1", "-c:v", "libx264", "-c:a",
          "aac", "-shortest", beep});
    ASSERT_NEAR(FirstSoundSeconds(beep), 0.4, 0.002);
    for (const char *clip : {"/beep.mkv", "/beep.mov", "/beep.webm", "/beep.mp4"}) {
        SCOPED_TRACE(clip);
        const std::string out = dir_ + "/part" + clip;
        run =
            Ondula(With({"animate", "--input", beep, "--frames", "5-17", "--output", out}, kWave));
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NEAR(FirstSoundSeconds(out), 0.2, 0.003);
        EXPECT_NEAR(AudioSeconds(out), 0.52, 0.025);  // to a frame of AAC or Opus
    }
    run = Ondula(
        With({"animate", "--input", in, "--frames", "10-12", "--output", dir_ + "/x.mkv"}, kWave));
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("holds 12 frames, 0 to 11: frames 10 to 12 go past its end"),
              std::string::npos)
        << run.err;
    run = Ondula({"render", "--input", in, "--frame", "12", "--output", dir_ + "/x.png"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("holds 12 frames, 0 to 11: there is no frame 12"), std::string::npos)
        << run.err;
    // The frame showing at 0.3 s is frame 7 (7/24 = 0.29 s); without a wave
    // the picture is all that differs.
    for (const auto &[flag, value] :
         {std::pair{"--time", "0.3"}, std::pair{"--frame", "7"}, std::pair{"--frame", "8"}}) {
        run = Ondula({"render", "--input", in, flag, value, "--wave-height", "0", "--output",
                      dir_ + "/at" + flag + value + ".png"});
        ASSERT_EQ(run.code, 0) << run.err;
    }
    EXPECT_TRUE(ReadBytes(dir_ + "/at--time0.3.png") == ReadBytes(dir_ + "/at--frame7.png"));
    EXPECT_FALSE(ReadBytes(dir_ + "/at--time0.3.png") == ReadBytes(dir_ + "/at--frame8.png"));
}

TEST_F(Video, TheInputSaysItsRateAspectAndTurn)
{
    const std::string base =
        MakeClip("in.mp4", "64x48", 24, 0.5, {"-c:v", "libx264", "-c:a", "aac"});
    // Pixels twice as wide as high, and a phone's quarter turn.
    const std::string wide = dir_ + "/wide.mp4";
    Make({"-i", base, "-vf", "setsar=2/1", "-c:v", "libx264", "-c:a", "copy", wide});
    const std::string turned = dir_ + "/turned.mp4";
    Make({"-i", base, "-c", "copy", "-metadata:s:v", "rotate=90", turned});
    // Frames at 30 a second, then at 15.
    const std::string variable = dir_ + "/variable.mp4";
    Make({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=1", "-vf",
          "setpts='if(lt(N,15),N,15+(N-15)*2)/(30*TB)'", "-fps_mode", "vfr", "-c:v", "libx264",
          variable});
    struct Row {
        std::string input;
        std::vector<std::string> flags;
        std::string frames, rate, width, height, sar;
    } rows[] = {
        {base, {}, "12", "24/1", "66", "50", "1:1"},
        {wide, {}, "12", "24/1", "", "", "2:1"},
        {wide, {"--pixel-aspect", "1"}, "12", "24/1", "", "", "1:1"},
        {turned, {"--keep-size"}, "12", "24/1", "48", "64", "1:1"},
        // Read at 12 a second by their timestamps: every other frame.
        {base, {"--fps", "12"}, "6", "12/1", "66", "50", "1:1"},
        // Read at the stated 30 a second: the slow half's frames repeat.
        {variable, {}, "44", "30/1", "", "", "1:1"},
    };
    int k = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.input + " " + (row.flags.empty() ? "" : row.flags[0]));
        const std::string out = dir_ + "/out" + std::to_string(++k) + ".mkv";
        const Outcome run = Ondula(
            With(With({"animate", "--input", row.input, "--output", out}, kWave), row.flags));
        ASSERT_EQ(run.code, 0) << run.err;
        auto stream = VideoStream(out);
        EXPECT_EQ(stream["nb_read_frames"], row.frames);
        EXPECT_EQ(stream["r_frame_rate"], row.rate);
        if (!row.width.empty()) {
            EXPECT_EQ(stream["width"], row.width);
            EXPECT_EQ(stream["height"], row.height);
        }
        // Square pixels are what a clip without a word on them holds.
        const std::string sar = stream["sample_aspect_ratio"];
        EXPECT_EQ(sar == "N/A" ? std::string("1:1") : sar, row.sar);
    }
    // The effect sees the pixels' shape: wide pixels give another picture.
    EXPECT_FALSE(Pixels(dir_ + "/out2.mkv", 3) == Pixels(dir_ + "/out3.mkv", 3));
}

TEST_F(Video, OddSizesArePaddedWhereTheEncoderNeedsEvenOnes)
{
    const std::string in = dir_ + "/odd.mkv";
    Make({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24:duration=0.125", "-vf",
          "format=rgba,crop=63:47:0:0", "-c:v", "ffv1", in});
    for (const auto &[clip, size] :
         {std::pair{"odd.mp4", "64x48"}, std::pair{"odd.webm", "64x48"},
          std::pair{"odd.mov", "63x47"}, std::pair{"odd-out.mkv", "63x47"},
          std::pair{"odd.gif", "63x47"}}) {
        SCOPED_TRACE(clip);
        const std::string out = dir_ + "/" + clip;
        const Outcome run =
            Ondula(With({"animate", "--input", in, "--keep-size", "--output", out}, kWave));
        ASSERT_EQ(run.code, 0) << run.err;
        auto stream = VideoStream(out);
        EXPECT_EQ(stream["width"] + "x" + stream["height"], size);
        EXPECT_EQ(stream["nb_read_frames"], "3");
    }
}

TEST_F(Video, ErrorsAreOneLineAndLeaveNoHalfWrittenClip)
{
    const std::string good =
        MakeClip("good.mp4", "64x48", 24, 2.0,
                 {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"});
    // The header says 48 frames; the data of the last ones is missing.
    const std::string bytes = ReadBytes(good);
    const std::string cut = dir_ + "/cut.mp4";
    {
        FILE *file = std::fopen(cut.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size() * 3 / 4, file);
        std::fclose(file);
    }
    const std::string garbage = dir_ + "/garbage.mp4";
    {
        FILE *file = std::fopen(garbage.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("not a video at all\n", file);
        std::fclose(file);
    }
    const std::string tone = dir_ + "/tone.wav";
    Make({"-f", "lavfi", "-i", "sine=duration=0.2", tone});
    fs::create_directories(dir_ + "/empty-path");

    const std::string no_ffmpeg = "PATH=" + dir_ + "/empty-path";
    struct Row {
        std::string input;
        std::string output;
        int code;
        std::string says;
        std::vector<std::string> flags;
        std::string env;
    } rows[] = {
        {garbage, "a.mp4", 3, "garbage.mp4: ffmpeg cannot read it (", {}, ""},
        {tone, "b.mp4", 3, "tone.wav holds no video stream (only audio)", {}, ""},
        {dir_ + "/missing.mov", "c.mp4", 3, "missing.mov: no such file", {}, ""},
        {cut, "d.mp4", 3, "cut.mp4 ends early: frames ", {}, ""},
        {cut, "e.mov", 3, "cut.mp4 ends early: frames ", {}, ""},
        {good, "f/%02d.png", 8, "install the Debian package ffmpeg", {}, no_ffmpeg},
        {good, "g.mov", 2, "--crf sets the quality of .mp4 and .webm clips", {"--crf", "20"}, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.output);
        const Outcome run =
            Ondula(With({"animate", "--input", row.input, "--output", dir_ + "/out/" + row.output},
                        row.flags),
                   true, row.env.empty() ? RunOptions{} : Environment({row.env}));
        EXPECT_EQ(run.code, row.code) << run.err;
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    }
    // No clip was left, finished or not.
    EXPECT_EQ(Listing(dir_ + "/out"), std::vector<std::string>{});

    // Frames before the damage are kept in a sequence; they are the frames
    // the whole file gives.
    Outcome run =
        Ondula(With({"animate", "--input", cut, "--output", dir_ + "/cut/%02d.png"}, kWave));
    EXPECT_EQ(run.code, 3) << run.err;
    const std::vector<std::string> kept = Listing(dir_ + "/cut");
    ASSERT_GT(kept.size(), 10u);
    ASSERT_LT(kept.size(), 48u);
    EXPECT_NE(run.err.find("frames " + std::to_string(kept.size()) + " to 47"), std::string::npos)
        << run.err;
    run = Ondula(
        With({"animate", "--input", good, "--frames", "0-9", "--output", dir_ + "/good/%02d.png"},
             kWave));
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char *name : {"00.png", "09.png"})
        EXPECT_TRUE(ReadBytes(dir_ + "/cut/" + name) == ReadBytes(dir_ + "/good/" + name)) << name;
}

}  // namespace
}  // namespace minihost::e2e
