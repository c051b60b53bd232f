// The farm's parts that need no cluster, through the real program and the
// farm's own code: a task that resumes a range, the assemble step, the job
// scripts run by a real shell, records, claims, the clean-up of what the
// real writer leaves, the sbatch options and what submit refuses.
// scripts/farm-test.sh runs the farm on a real Slurm.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "minihost/farm/claim.h"
#include "minihost/farm/farm.h"
#include "minihost/farm/ledger.h"
#include "minihost/farm/record.h"
#include "minihost/farm/script.h"
#include "minihost/farm/slurm.h"
#include "minihost/platform/files.h"
#include "minihost/platform/process.h"
#include "minihost/timeline/frames.h"
#include "tests/e2e/run_ondula.h"

namespace minihost::e2e {
namespace {

namespace fs = std::filesystem;

// A wave that swells and drifts: frames differ in size, so a clip has to
// place each on its canvas.
const std::vector<std::string> kMoving = {"--radius",           "30",
                                          "--wave-width",       "16",
                                          "--wave-speed",       "2",
                                          "--wave-height",      "20@0,140@0.4",
                                          "--center-of-ondula", "200:200@0,400:260@0.5",
                                          "--downsample",       "4"};

// Takes the first list by value and appends to that copy, so shared flags such as kMoving can be
// added to many command lines without being changed.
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
    run = Ondula(
        With({"animate", "--frames", "0-5", "--skip-complete", "--output", frames}, kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("wrote 2 frames"), std::string::npos) << run.out;
    EXPECT_EQ(ReadBytes(dir + "/f/0002.png"), ReadBytes(dir + "/f/0000.png"));
    EXPECT_EQ(ReadBytes(dir + "/f/0004.png"), frame4);
    EXPECT_TRUE(fs::exists(dir + "/f/0005.png"));
    run = Ondula(
        With({"animate", "--frames", "0-5", "--skip-complete", "--output", frames}, kMoving));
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
    run = Ondula(With(
        {"farm", "assemble", "--rendered", frames, "--frames", "2-9", "--output", dir + "/bad.mp4"},
        kMoving));
    EXPECT_EQ(run.code, 3);
    EXPECT_NE(run.err.find("000009.png is "), std::string::npos) << run.err;
    fs::remove(dir + "/f/000009.png");
    run = Ondula(With(
        {"farm", "assemble", "--rendered", frames, "--frames", "2-9", "--output", dir + "/bad.mp4"},
        kMoving));
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"assembled.mp4", "f", "whole.mp4"}));
    WriteBytes(dir + "/f/000009.png", frame9);

    run = Ondula({"farm", "assemble", "--rendered", frames, "--frames", "2-9", "--output",
                  dir + "/f/%04d.png"});
    EXPECT_EQ(run.code, 2);
}

// A farm job's record and claim as submit makes them, for the tests that
// run its steps without a cluster.
farm::FarmRecord MadeJob(const std::string &folder, const std::string &output,
                         const std::string &frames, farm::Chunks chunks)
{
    farm::FarmRecord record;
    record.id = farm::NewFarmId();
    record.folder = folder;
    record.output = output;
    record.frames = frames;
    record.assemble = output != frames;
    record.chunks = chunks;
    fs::create_directories(record.RecordsFolder());
    bool taken = false;
    Failure failure;
    EXPECT_TRUE(farm::CreateRecord(record, &taken, &failure)) << failure.message;
    EXPECT_TRUE(farm::ClaimOutput(record, &failure)) << failure.message;
    return record;
}

// The task script of a dry run, run by /bin/sh as a Slurm array task would
// run it: a name full of shell syntax reaches ondula as one word. The task
// renders what its farm job has not, and takes no frame for its own that
// merely exists.
TEST(Farm, TaskScriptPassesEveryWordThroughTheShellUnchanged)
{
    const std::string base = TestDir();
    const std::string dir = base + "/it's $(touch pwned) `x` \"q\" \\ ;&|";
    fs::create_directories(dir);
    const std::string frames = dir + "/%04d.png";
    // Frames 3 to 5 there already, from another render: not this job's.
    Outcome run = Ondula(
        {"animate", "--frames", "3-5", "--radius", "5", "--downsample", "4", "--output", frames});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string before = ReadBytes(dir + "/0004.png");
    run = Ondula(With({"farm", "submit", "--dry-run", "--frames", "0-6", "--chunk", "3", "--output",
                       frames, "--work", base + "/farm"},
                      kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    const std::size_t start = run.out.find("#!/bin/sh");
    const std::size_t end = run.out.find("\n\n# ", start);
    ASSERT_NE(start, std::string::npos) << run.out;
    ASSERT_NE(end, std::string::npos) << run.out;
    const std::string script = base + "/task.sh";
    WriteBytes(script, run.out.substr(start, end - start + 1));
    EXPECT_FALSE(fs::exists(base + "/farm"));  // a dry run writes nothing
    const farm::FarmRecord record = MadeJob(base + "/farm", frames, frames, {0, 6, 3});

    run = RunProgram("/bin/sh", {script}, Environment({"SLURM_ARRAY_TASK_ID=1"}));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("wrote 3 frames"), std::string::npos) << run.out;
    EXPECT_FALSE(SameBytes(ReadBytes(dir + "/0004.png"), before));
    const std::string frame4 = ReadBytes(dir + "/0004.png");
    run = Ondula(With({"animate", "--frames", "4", "--output", dir + "/4.png"}, kMoving));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(SameBytes(ReadBytes(dir + "/4.png"), frame4));
    fs::remove(dir + "/4.png");
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{".%04d.png.ondula-farm", "0003.png",
                                                      "0004.png", "0005.png"}));
    // Run again, it leaves its own frames; one replaced since is no longer
    // its own and is rendered again.
    run = RunProgram("/bin/sh", {script}, Environment({"SLURM_ARRAY_TASK_ID=1"}));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("all 3 frames (3 to 5) are complete"), std::string::npos) << run.out;
    WriteBytes(dir + "/0005.png", ReadBytes(dir + "/0003.png"));
    run = RunProgram("/bin/sh", {script}, Environment({"SLURM_ARRAY_TASK_ID=1"}));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("wrote 1 frame "), std::string::npos) << run.out;

    run = RunProgram("/bin/sh", {script}, Environment({"SLURM_ARRAY_TASK_ID=2"}));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir + "/0006.png"));
    EXPECT_FALSE(fs::exists(dir + "/0007.png"));  // the last task stops at the range's end
    EXPECT_FALSE(fs::exists("pwned"));
    for (const char *bad : {"SLURM_ARRAY_TASK_ID=3", "SLURM_ARRAY_TASK_ID='1;x'", ""}) {
        run = RunProgram("/bin/sh", {script}, *bad != '\0' ? Environment({bad}) : RunOptions{});
        EXPECT_EQ(run.code, 2) << bad;
    }
    // Once the output is another job's, the task writes nothing.
    fs::remove(farm::ClaimPath(frames));
    run = RunProgram("/bin/sh", {script}, Environment({"SLURM_ARRAY_TASK_ID=0"}));
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_NE(run.err.find("is no longer this farm job's output"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir + "/0000.png"));
    (void)record;
}

TEST(Farm, RecordsReadBackAsWrittenAndCutLinesAreLeftOut)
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
    record.id = farm::NewFarmId();
    record.folder = TestDir();
    record.chunks = {10, 49, 8};
    record.output = record.folder + "/a\nb\\c.mp4";
    record.frames = record.folder + "/frames/%06d.png";
    record.assemble = true;
    record.sbatch = {"--partition=x y", "--comment=two\nlines"};
    // The second submission recorded before sbatch ran, never completed.
    record.attempts = {{"41", "42", {0, 1, 2, 3, 4}}, {"", "", {2, 4}}, {"", "60", {}}};
    Failure failure;
    ASSERT_TRUE(farm::WriteRecord(record, &failure)) << failure.message;
    bool taken = false;
    EXPECT_FALSE(farm::CreateRecord(record, &taken, &failure));
    EXPECT_TRUE(taken);
    farm::FarmRecord back;
    ASSERT_TRUE(farm::ReadRecord(record.folder, &back, &failure)) << failure.message;
    EXPECT_EQ(back.id, record.id);
    EXPECT_EQ(back.output, record.output);
    EXPECT_EQ(back.sbatch, record.sbatch);
    EXPECT_EQ(back.chunks.Tasks(), 5);
    EXPECT_EQ(back.chunks.TaskLast(4), 49);
    ASSERT_EQ(back.attempts.size(), 3u);
    EXPECT_EQ(back.attempts[1].tasks, (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(back.attempts[1].array_job, "");
    EXPECT_EQ(back.attempts[2].assemble_job, "60");
    EXPECT_EQ(Listing(record.folder), std::vector<std::string>{"farm.job"});

    // Each submission's jobs are named for this farm job alone.
    std::string id;
    ASSERT_TRUE(farm::ParseSlurmJobName(farm::SlurmJobName(record, 1, true), &id));
    EXPECT_EQ(id, record.id);
    EXPECT_NE(farm::SlurmJobName(record, 0, false), farm::SlurmJobName(record, 1, false));
    for (const char *name : {"ondula-clip", "ondula-a.0123.1", "other.0123456789abcdef.1",
                             "ondula.0123456789abcdef.x"})
        EXPECT_FALSE(farm::ParseSlurmJobName(name, &id)) << name;

    // A record naming a task past the last, or of another version, is refused.
    const std::string text = ReadBytes(record.RecordPath());
    WriteBytes(record.RecordPath(), text + "attempt=70 - 5\n");
    EXPECT_FALSE(farm::ReadRecord(record.folder, &back, &failure));
    WriteBytes(record.RecordPath(), "ondula-farm 1\nfirst=0\n");
    EXPECT_FALSE(farm::ReadRecord(record.folder, &back, &failure));
    EXPECT_NE(failure.message.find("another version of ondula"), std::string::npos)
        << failure.message;

    // A task's record: a line a killed task cut short counts for nothing,
    // and the next task's lines still read.
    const std::string frame = record.folder + "/f.png";
    WriteBytes(frame, "png");
    {
        farm::FrameLedger ledger;
        ASSERT_TRUE(ledger.Open(record.TaskRecordPath(0), &failure) ||
                    (fs::create_directories(record.RecordsFolder()) &&
                     ledger.Open(record.TaskRecordPath(0), &failure)))
            << failure.message;
        ledger.Add(10, frame);
    }
    const std::string lines = ReadBytes(record.TaskRecordPath(0));
    WriteBytes(record.TaskRecordPath(0), lines + lines.substr(0, lines.size() / 2));
    {
        farm::FrameLedger ledger;
        ASSERT_TRUE(ledger.Open(record.TaskRecordPath(0), &failure)) << failure.message;
        ledger.Add(11, frame);
    }
    const farm::FrameRecords done = farm::ReadFrameRecords(record.TaskRecordPath(0));
    EXPECT_EQ(done.size(), 2u);
    EXPECT_TRUE(farm::IsRecordedFrame(done, 10, frame));
    EXPECT_TRUE(farm::IsRecordedFrame(done, 11, frame));
    EXPECT_FALSE(farm::IsRecordedFrame(done, 12, frame));
    WriteBytes(frame, "other");
    EXPECT_FALSE(farm::IsRecordedFrame(done, 10, frame));
}

// Leaves what a writer killed mid-write leaves: a child process starts the
// real writer on `path` and dies inside it.
void KilledWhileWriting(const std::string &path, bool pending)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Failure failure;
        if (pending) {
            // The clip's: ffmpeg writes to the pending name.
            auto *file = new PendingFile;
            file->Begin(path, &failure);
            std::FILE *out = std::fopen(file->temp_path().c_str(), "wb");
            if (out != nullptr)
                std::fputs("half a clip", out), std::fflush(out);
            _exit(0);
        }
        WriteFileAtomically(
            path,
            [](std::FILE *file, Failure *) {
                std::fputs("half a frame", file);
                std::fflush(file);
                _exit(0);
                return true;
            },
            &failure);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Farm, PartialFilesOfTheJobAreRemovedAndNothingElse)
{
    farm::FarmRecord record;
    record.folder = TestDir();
    fs::create_directories(record.folder + "/frames");
    fs::create_directories(record.folder + "/out");
    record.chunks = {0, 3, 2};
    record.frames = record.folder + "/frames/%06d.png";
    record.output = record.folder + "/out/clip.mp4";
    record.assemble = true;
    const auto temporaries = [&] {
        std::vector<std::string> found;
        for (const char *folder : {"/frames", "/out"})
            for (const std::string &name : Listing(record.folder + folder))
                if (!TemporaryTagOf(name).empty())
                    found.push_back(name);
        return found;
    };
    // Another job's frame, a frame past the range and another clip: their
    // temporary files stay.
    KilledWhileWriting(record.folder + "/frames/000009.png", false);
    KilledWhileWriting(record.folder + "/frames/notes.png", false);
    KilledWhileWriting(record.folder + "/out/other.mp4", true);
    const std::vector<std::string> kept = temporaries();
    ASSERT_EQ(kept.size(), 3u);
    KilledWhileWriting(FramePath(record.frames, 1), false);
    KilledWhileWriting(FramePath(record.frames, 2), false);
    KilledWhileWriting(record.output, true);
    ASSERT_EQ(temporaries().size(), 6u);
    WriteBytes(record.folder + "/frames/000001.png", "x");

    EXPECT_EQ(farm::RemovePartialFiles(record), 3);
    EXPECT_EQ(temporaries(), kept);
    EXPECT_TRUE(fs::exists(record.folder + "/frames/000001.png"));
}

TEST(Farm, ClaimsGiveOneOutputToOneJob)
{
    const std::string dir = TestDir();
    const std::string output = dir + "/clip.mp4";
    const auto job = [&](const std::string &name) {
        farm::FarmRecord record;
        record.id = farm::NewFarmId();
        record.folder = dir + "/" + name;
        record.output = output;
        record.frames = record.folder + "/frames/%06d.png";
        record.assemble = true;
        fs::create_directories(record.folder);
        bool taken = false;
        Failure failure;
        EXPECT_TRUE(farm::CreateRecord(record, &taken, &failure)) << failure.message;
        return record;
    };
    const farm::FarmRecord a = job("a"), b = job("b");
    Failure failure;
    ASSERT_TRUE(farm::ClaimOutput(a, &failure)) << failure.message;
    EXPECT_FALSE(farm::ClaimOutput(b, &failure));
    EXPECT_NE(failure.message.find("is the output of another farm job, " + a.folder),
              std::string::npos)
        << failure.message;
    EXPECT_TRUE(farm::HoldsOutput(a, &failure));
    EXPECT_FALSE(farm::HoldsOutput(b, &failure));
    // A's folder goes: its claim is taken over, and A writes there no more.
    fs::remove_all(a.folder);
    ASSERT_TRUE(farm::ClaimOutput(b, &failure)) << failure.message;
    EXPECT_TRUE(farm::HoldsOutput(b, &failure));
    EXPECT_FALSE(farm::HoldsOutput(a, &failure));
    farm::ReleaseOutput(a);
    EXPECT_TRUE(farm::HoldsOutput(b, &failure));
    farm::ReleaseOutput(b);
    EXPECT_FALSE(fs::exists(farm::ClaimPath(output)));

    // Jobs claiming one output at once, fresh or taking over a stale claim:
    // one of them has it each time.
    constexpr int kJobs = 6;
    for (int round = 0; round < 60; ++round) {
        std::vector<farm::FarmRecord> jobs;
        for (int i = 0; i < kJobs; ++i)
            jobs.push_back(job("r" + std::to_string(round) + "_" + std::to_string(i)));
        std::atomic<int> ready{0}, won{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kJobs; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kJobs) {
                }
                Failure why;
                if (farm::ClaimOutput(jobs[static_cast<std::size_t>(i)], &why))
                    ++won;
            });
        for (std::thread &t : threads)
            t.join();
        ASSERT_EQ(won.load(), 1) << "round " << round;
        int holders = 0;
        for (const farm::FarmRecord &r : jobs)
            holders += farm::HoldsOutput(r, &failure) ? 1 : 0;
        ASSERT_EQ(holders, 1) << "round " << round;
        // The winner's folder goes every other round, so that the next
        // round takes over a stale claim.
        if (round % 2 == 0)
            for (const farm::FarmRecord &r : jobs)
                fs::remove_all(r.folder);
        else
            for (const farm::FarmRecord &r : jobs)
                farm::ReleaseOutput(r);
    }
    // Nothing is left of the claims, nor of their making.
    for (const std::string &name : Listing(dir))
        EXPECT_NE(name[0], '.') << name;
}

TEST(Farm, SbatchOptionsComeFromTheListInFull)
{
    struct Row {
        const char *given;
        const char *passed;  // null: refused
        const char *why;
    } rows[] = {
        {"--mem=4G", "--mem=4G", ""},
        {"--qo=high", "--qos=high", ""},
        {"--exclusive", "--exclusive", ""},
        {"--exclusive=user", "--exclusive=user", ""},
        {"--comment=", "--comment=", ""},
        {"--arr=0-5", nullptr, "the farm sets --array"},
        {"--dep=afterok:1", nullptr, "the farm sets --dependency"},
        {"--outp=x", nullptr, "the farm sets --output"},
        {"--chd=/", nullptr, "the farm sets --chdir"},
        {"--job=x", nullptr, "the farm sets --job-name"},
        {"--part=gpu", nullptr, "the farm's own --partition"},
        {"--par=gpu", nullptr, "could be --partition, --parsable"},
        {"--me=1", nullptr, "could be --mem, "},
        {"--mem", nullptr, "takes a value"},
        {"--requeue=1", nullptr, "takes no value"},
        {"--export=ALL", nullptr, "not an option a farm job takes"},
        {"--clusters=x", nullptr, "not an option a farm job takes"},
        {"-p", nullptr, "short options are not taken"},
        {"-Qa0-50", nullptr, "short options are not taken"},
        {"mem=4G", nullptr, "long options"},
    };
    for (const Row &row : rows) {
        std::string option;
        Failure failure;
        const bool ok = farm::CheckSbatchOption(row.given, &option, &failure);
        EXPECT_EQ(ok, row.passed != nullptr) << row.given << ": " << failure.message;
        if (ok)
            EXPECT_EQ(option, row.passed);
        else
            EXPECT_NE(failure.message.find(row.why), std::string::npos)
                << row.given << ": " << failure.message;
    }
    // The command line shows the option in full.
    const std::string dir = TestDir();
    const Outcome run = Ondula({"farm", "submit", "--dry-run", "--frames", "0-3", "--output",
                                dir + "/f_%04d.png", "--sbatch=--qo=high"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find(" '--qos=high' "), std::string::npos) << run.out;
    const Outcome refused = Ondula({"farm", "submit", "--dry-run", "--frames", "0-3", "--output",
                                    dir + "/f_%04d.png", "--sbatch=--arr=0-5"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(LineCount(refused.err), 1u) << refused.err;
}

// What every task would fail on is refused at submit, before any runs.
TEST(Farm, SubmitRefusesWhatItsTasksWouldFailOn)
{
    const std::string dir = TestDir();
    fs::create_directories(dir + "/seq");
    Outcome run = Ondula(
        {"animate", "--frames", "0-4", "--downsample", "8", "--output", dir + "/seq/%02d.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string says;
    } rows[] = {
        {{"--output", dir + "/a\nb.mp4"}, 2, "cannot hold a line break"},
        {{"--output", dir + "/f_%04d.png", "--work", dir + "/w\rx"}, 2, "cannot hold a line break"},
        {{"--output", dir + "/f_%04d.png", "--work", dir + "/w\\x"}, 2, "holds a \"\\\""},
        {{"--output", dir + "/c.mp4", "--input", dir + "/missing.png"}, 3, "missing.png"},
        {{"--output", dir + "/c.mp4", "--input", dir + "/none/%04d.png", "--frames", "0-3"},
         3,
         "frame 0 of " + dir + "/none/%04d.png"},
        {{"--output", dir + "/c.mp4", "--input", dir + "/seq/%02d.png", "--frames", "2-9"},
         3,
         "frame 5 of " + dir + "/seq/%02d.png, " + dir +
             "/seq/05.png, does not exist (frames 2 "
             "to 4 exist)"},
        {{"--output", dir + "/f_%08d.png", "--frames", "0-99999999", "--chunk", "1"},
         2,
         "100000000 tasks of 1 frames are more than a farm job takes (at most 1000000): "
         "--chunk 100 or more fits"},
    };
    for (const Row &row : rows) {
        std::vector<std::string> args = {"farm", "submit", "--dry-run"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        run = Ondula(args);
        EXPECT_EQ(run.code, row.code) << row.says << ": " << run.err;
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    }
    // Two PNG outputs in one folder get a farm folder each.
    for (const char *name : {"a_%04d.png", "b_%04d.png"}) {
        run = Ondula(
            {"farm", "submit", "--dry-run", "--frames", "0-3", "--output", dir + "/" + name});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("# " + dir + "/" + name + ".farm/task.sh"), std::string::npos)
            << run.out;
    }
    EXPECT_FALSE(fs::exists(dir + "/a_%04d.png.farm"));
}

}  // namespace
}  // namespace minihost::e2e
