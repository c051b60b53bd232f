// The one spawner every caller uses (the clip encoder, the video decoder,
// the farm's Slurm commands), with the real ondula as its child: pipes in
// both directions, the log, the null device, a stop from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "minihost/image/test_chart.h"
#include "run_ondula.h"

namespace minihost::e2e {
namespace {

std::vector<std::string> OndulaArgs(std::vector<std::string> args)
{
    args.insert(args.begin(), ProgramPath(ONDULA_EXE_PATH));
    args.push_back("--plugin=" ONDULA_PLUGIN_PATH);
    return args;
}

TEST(Process, FeedsOneProgramAndReadsItsOutputThroughPipes)
{
    const std::string dir = TestDir();
    Failure failure;
    ASSERT_TRUE(WritePng(dir + "/in.png", TestChart(48, 32, 8), &failure)) << failure.message;
    const std::string png = ReadBytes(dir + "/in.png");
    ProcessOptions options;
    options.stdin_pipe = true;
    options.stdout_pipe = true;
    options.log = true;
    auto child = Process::Start(
        OndulaArgs({"render", "--input", "-", "--output", "-", "--keep-size", "--quiet"}), options,
        &failure);
    ASSERT_NE(child, nullptr) << failure.message;
    ASSERT_TRUE(child->Write(png.data(), png.size()));
    child->CloseInput();
    std::string out(png.size() * 4, '\0');
    const int64_t got = child->Read(out.data(), out.size());
    ASSERT_GT(got, 0);
    out.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(child->Wait(), 0) << child->LogText();
    // Radius 0: the copy holds the same pixels.
    std::FILE *file = std::fopen((dir + "/out.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(out.data(), 1, out.size(), file);
    std::fclose(file);
    const Image a = Load(dir + "/in.png"), b = Load(dir + "/out.png");
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    EXPECT_TRUE(a.bytes() == b.bytes());
}

TEST(Process, RunProgramKeepsOutputAndErrorsApart)
{
    ProgramOutput run;
    Failure failure;
    ASSERT_TRUE(RunProgram(OndulaArgs({"params"}), &run, &failure)) << failure.message;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("--radius"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");

    ASSERT_TRUE(RunProgram(OndulaArgs({"render", "--no-such-flag"}), &run, &failure))
        << failure.message;
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(LastLine(run.err).find("no-such-flag"), std::string::npos) << run.err;

    std::string output;
    EXPECT_FALSE(RunForOutput(OndulaArgs({"render", "--no-such-flag"}), &output, &failure));
    EXPECT_EQ(failure.kind, FailureKind::Input);
    EXPECT_NE(failure.message.find("no-such-flag"), std::string::npos) << failure.message;
    EXPECT_EQ(failure.message.find('\n'), std::string::npos) << failure.message;
}

TEST(Process, AProgramThatIsNotThereIsALine)
{
    Failure failure;
    EXPECT_EQ(Process::Start({ProgramPath(TestDir() + "/none")}, ProcessOptions{}, &failure),
              nullptr);
    // A missing ffmpeg is told by the kind, whatever the words.
    EXPECT_EQ(failure.kind, FailureKind::NoProgram);
    EXPECT_EQ(failure.message.rfind("cannot start ", 0), 0u) << failure.message;
    EXPECT_EQ(failure.message.find('\n'), std::string::npos) << failure.message;
    ProgramOutput run;
    failure = {};
    EXPECT_FALSE(RunProgram({ProgramPath(TestDir() + "/none")}, &run, &failure));
    EXPECT_EQ(failure.kind, FailureKind::NoProgram);
}

// The video decoder's shape: one thread reads the child's output, another
// stops it; the read ends and the reader reaps it.
TEST(Process, AStopFromAnotherThreadEndsAReadAndTheWait)
{
    ProcessOptions options;
    options.stdin_pipe = true;  // never written: the child waits on it
    options.stdout_pipe = true;
    options.log = true;
    Failure failure;
    auto child =
        Process::Start(OndulaArgs({"render", "--input", "-", "--output", "-"}), options, &failure);
    ASSERT_NE(child, nullptr) << failure.message;
    int64_t got = -2;
    int code = -2;
    std::thread reader([&] {
        char buffer[4096];
        got = child->Read(buffer, sizeof buffer);
        code = child->Wait();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int early = 0;
    EXPECT_FALSE(child->Ended(&early)) << "ended by itself: " << early;
    child->Stop();
    reader.join();
    EXPECT_EQ(got, 0);
    EXPECT_NE(code, 0);
    child->Stop();  // once ended, a no-op
    EXPECT_EQ(child->Wait(), code);
}

}  // namespace
}  // namespace minihost::e2e
