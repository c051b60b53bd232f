// The farm's parts that need no cluster, through the real program: a task
// that resumes a range, the assemble step, and the job scripts run by a
// real shell. scripts/farm-test.sh runs the farm on a real Slurm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "minihost/farm/farm.h"
#include "minihost/farm/record.h"
#include "minihost/farm/script.h"
#include "minihost/platform/process.h"
#include "tests/e2e/run_ondula.h"

namespace minihost::e2e {
namespace {

namespace fs = std::filesystem;

// A wave that swells and drifts: frames differ in size, so a clip has to
// place each on its canvas.
const std::vector<std::string> kMoving = {
    "--radius", "30", "--wave-width", "16", "--wave-speed", "2", "--wave-height", "20@0,140@0.4",
    "--center-of-ondula", "200:200@0,400:260@0.5", "--downsample", "4"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

void WriteBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Farm, SkipCompleteRendersOnlyMissingOrBrokenFrames)
{
    const std::string dir = TestDir();
    const std::string frames = dir + "/f/%04d.png";
    Outcome run = Ondula(With({"animate", "--frames", "0-5", "--output", frames}, kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string frame4 = ReadBytes(dir + "/f/0004.png");
    // Frame 2 is some other complete PNG: it stays. Frame 4 is cut short
    // and frame 5 is gone: both are rendered again.
    WriteBytes(dir + "/f/0002.png", ReadBytes(dir + "/f/0000.png"));
    WriteBytes(dir + "/f/0004.png", frame4.substr(0, frame4.size() / 2));
    fs::remove(dir + "/f/0005.png");
    run = Ondula(With({"animate", "--frames", "0-5", "--skip-complete", "--output", frames},
                      kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("wrote 2 frames"), std::string::npos) << run.out;
    EXPECT_EQ(ReadBytes(dir + "/f/0002.png"), ReadBytes(dir + "/f/0000.png"));
    EXPECT_EQ(ReadBytes(dir + "/f/0004.png"), frame4);
    EXPECT_TRUE(fs::exists(dir + "/f/0005.png"));
    run = Ondula(With({"animate", "--frames", "0-5", "--skip-complete", "--output", frames},
                      kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("all 6 frames (0 to 5) are complete"), std::string::npos) << run.out;

    run = Ondula({"animate", "--frames", "0-5", "--skip-complete", "--output", dir + "/c.mp4"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("--skip-complete needs numbered PNG output"), std::string::npos)
        << run.err;
}

TEST(Farm, AssembleMakesTheClipAnimateMakes)
{
    if (FindProgram("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string dir = TestDir();
    const std::string frames = dir + "/f/%06d.png";
    Outcome run = Ondula(With({"animate", "--frames", "2-9", "--output", frames}, kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    run = Ondula(With({"animate", "--frames", "2-9", "--output", dir + "/whole.mp4"}, kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    run = Ondula(With({"farm", "assemble", "--rendered", frames, "--frames", "2-9", "--output",
                       dir + "/assembled.mp4"},
                      kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadBytes(dir + "/assembled.mp4"), ReadBytes(dir + "/whole.mp4"));

    // A frame of another size than these flags render is refused, and so
    // is a missing one; no clip is left either way.
    ASSERT_NE(Load(dir + "/f/000002.png").height(), Load(dir + "/f/000009.png").height());
    const std::string frame9 = ReadBytes(dir + "/f/000009.png");
    WriteBytes(dir + "/f/000009.png", ReadBytes(dir + "/f/000002.png"));
    run = Ondula(With({"farm", "assemble", "--rendered", frames, "--frames", "2-9", "--output",
                       dir + "/bad.mp4"},
                      kMoving));
    EXPECT_EQ(run.code, 3);
    EXPECT_NE(run.err.find("000009.png is "), std::string::npos) << run.err;
    fs::remove(dir + "/f/000009.png");
    run = Ondula(With({"farm", "assemble", "--rendered", frames, "--frames", "2-9", "--output",
                       dir + "/bad.mp4"},
                      kMoving));
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"assembled.mp4", "f", "whole.mp4"}));
    WriteBytes(dir + "/f/000009.png", frame9);

    run = Ondula({"farm", "assemble", "--rendered", frames, "--frames", "2-9", "--output",
                  dir + "/f/%04d.png"});
    EXPECT_EQ(run.code, 2);
}

// The task script of a dry run, run by /bin/sh as a Slurm array task would
// run it: a name full of shell syntax reaches ondula as one word.
TEST(Farm, TaskScriptPassesEveryWordThroughTheShellUnchanged)
{
    const std::string base = TestDir();
    const std::string dir = base + "/it's $(touch pwned) `x` \"q\" \\ ;&|";
    fs::create_directories(dir);
    const std::string frames = dir + "/%04d.png";
    Outcome run = Ondula(With({"farm", "submit", "--dry-run", "--frames", "0-6", "--chunk", "3",
                               "--output", frames, "--work", base + "/farm"},
                              kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    const std::size_t start = run.out.find("#!/bin/sh");
    const std::size_t end = run.out.find("\n\n# ", start);
    ASSERT_NE(start, std::string::npos) << run.out;
    ASSERT_NE(end, std::string::npos) << run.out;
    const std::string script = base + "/task.sh";
    WriteBytes(script, run.out.substr(start, end - start + 1));
    EXPECT_TRUE(Listing(dir).empty());  // a dry run writes nothing

    run = RunProgram("/bin/sh", {script}, Environment({"SLURM_ARRAY_TASK_ID=1"}));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"0003.png", "0004.png", "0005.png"}));
    run = RunProgram("/bin/sh", {script}, Environment({"SLURM_ARRAY_TASK_ID=2"}));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir + "/0006.png"));
    EXPECT_FALSE(fs::exists(dir + "/0007.png"));  // the last task stops at the range's end
    EXPECT_FALSE(fs::exists("pwned"));
    for (const char *bad : {"SLURM_ARRAY_TASK_ID=3", "SLURM_ARRAY_TASK_ID='1;x'", ""}) {
        run = RunProgram("/bin/sh", {script}, *bad != '\0' ? Environment({bad}) : RunOptions{});
        EXPECT_EQ(run.code, 2) << bad;
    }
}

TEST(Farm, ArraySpecsAndRecordsReadBackAsWritten)
{
    struct Row {
        std::vector<int64_t> tasks;
        std::string tasks_text;
    } rows[] = {{{0, 1, 2, 3}, "0-3"}, {{5}, "5"}, {{7, 2, 3, 4, 9}, "2-4,7,9"}};
    for (const Row &row : rows) {
        EXPECT_EQ(farm::ArraySpec(row.tasks), row.tasks_text);
        std::vector<int64_t> back;
        ASSERT_TRUE(farm::ParseArraySpec(row.tasks_text, &back)) << row.tasks_text;
        EXPECT_EQ(farm::ArraySpec(back), row.tasks_text);
    }
    std::vector<int64_t> ignored;
    for (const char *bad : {"", "1,", "3-1", "-2", "1-x", "1;2"})
        EXPECT_FALSE(farm::ParseArraySpec(bad, &ignored)) << bad;
    // A million tasks in all, however the ranges share them out.
    ASSERT_TRUE(farm::ParseArraySpec("0-499999,500000-999999", &ignored));
    EXPECT_EQ(ignored.size(), 1000000u);
    std::string repeated = "0-999999";
    for (int i = 0; i < 100; ++i)
        repeated += ",0-999999";
    for (const std::string &bad : {std::string("0-1000000"), std::string("0-999999,5"), repeated})
        EXPECT_FALSE(farm::ParseArraySpec(bad, &ignored)) << bad.substr(0, 20);

    farm::FarmRecord record;
    record.folder = TestDir();
    record.chunks = {10, 49, 8};
    record.output = record.folder + "/a\nb\\c.mp4";
    record.frames = record.folder + "/frames/%06d.png";
    record.assemble = true;
    record.sbatch = {"--partition=x y", "--comment=two\nlines"};
    record.attempts = {{"41", "42", {0, 1, 2, 3, 4}}, {"50", "51", {2, 4}}, {"", "60", {}}};
    std::string error;
    ASSERT_TRUE(farm::WriteRecord(record, &error)) << error;
    farm::FarmRecord back;
    ASSERT_TRUE(farm::ReadRecord(record.folder, &back, &error)) << error;
    EXPECT_EQ(back.output, record.output);
    EXPECT_EQ(back.sbatch, record.sbatch);
    EXPECT_EQ(back.chunks.Tasks(), 5);
    EXPECT_EQ(back.chunks.TaskLast(4), 49);
    ASSERT_EQ(back.attempts.size(), 3u);
    EXPECT_EQ(back.attempts[1].tasks, (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(back.attempts[2].array_job, "");
    EXPECT_EQ(back.attempts[2].assemble_job, "60");
    EXPECT_EQ(Listing(record.folder), std::vector<std::string>{"farm.job"});

    // A record naming a task past the last is refused.
    WriteBytes(record.RecordPath(), ReadBytes(record.RecordPath()) + "attempt=70 - 5\n");
    EXPECT_FALSE(farm::ReadRecord(record.folder, &back, &error));
}

TEST(Farm, PartialFilesOfTheJobAreRemovedAndNothingElse)
{
    farm::FarmRecord record;
    record.folder = TestDir();
    fs::create_directories(record.folder + "/frames");
    record.chunks = {0, 3, 2};
    record.frames = record.folder + "/frames/%06d.png";
    record.output = record.folder + "/clip.mp4";
    record.assemble = true;
    const std::vector<std::string> partial = {"frames/000001.png.0123456789abcdef.tmp",
                                              "clip.mp4.4242.part"};
    const std::vector<std::string> kept = {
        "frames/000001.png", "frames/000009.png.0123456789abcdef.tmp", "frames/000001.png.tmp",
        "frames/notes.tmp",  "clip.mp4.x.part",                        "other.mp4.4242.part"};
    for (const auto &names : {partial, kept})
        for (const std::string &name : names)
            WriteBytes(record.folder + "/" + name, "x");
    EXPECT_EQ(farm::RemovePartialFiles(record), 2);
    for (const std::string &name : partial)
        EXPECT_FALSE(fs::exists(record.folder + "/" + name)) << name;
    for (const std::string &name : kept)
        EXPECT_TRUE(fs::exists(record.folder + "/" + name)) << name;
}

}  // namespace
}  // namespace minihost::e2e
