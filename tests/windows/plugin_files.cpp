/*
 * Finds the built binaries, moves whole files between disk and byte vectors, searches bytes, and
 * runs a program with its output captured. Failed reads and writes in the fixture helpers are
 * non-fatal test failures, so a caller goes on with whatever bytes it got. RunProgram sends both
 * streams to files and reads them back through Slurp once the child has ended.
 */
#include "plugin_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "minihost/loader/binary_file.h"
#include "minihost/platform/process.h"

namespace testing_files {

using minihost::Failure;

std::string PluginPath()
{
    return ONDULA_PLUGIN_PATH;
}
std::string CliPath()
{
    return ONDULA_CLI_PATH;
}

std::string WindowsDllPath()
{
#ifdef _WIN32
    return PluginPath();
#else
    const std::string path = ONDULA_WINDOWS_DLL;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) ? path : "";
#endif
}

std::vector<uint8_t> ReadAll(const std::string &path)
{
    std::vector<uint8_t> bytes;
    Failure failure;
    EXPECT_TRUE(minihost::ReadBinaryFile(path, &bytes, &failure)) << failure.message;
    return bytes;
}

std::string WriteFixture(const std::string &name, const std::vector<uint8_t> &bytes)
{
    const std::string path = std::string(ONDULA_TEST_OUTPUT_DIR) + "/" + name;
    Failure failure;
    EXPECT_TRUE(minihost::WriteBinaryFile(path, bytes, &failure)) << failure.message;
    return path;
}

std::vector<size_t> FindAll(const std::vector<uint8_t> &bytes, const std::string &needle)
{
    std::vector<size_t> found;
    // Adding on the left keeps the unsigned arithmetic from wrapping: 3 bytes and a needle of 5
    // test 5 <= 3, and the loop never runs. Stepping by one finds overlaps, so "aa" in "aaa" gives
    // 0 and 1.
    for (size_t i = 0; i + needle.size() <= bytes.size(); ++i)
        if (std::equal(needle.begin(), needle.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
            found.push_back(i);
    return found;
}

namespace {

std::string Slurp(const std::string &path)
{
    std::vector<uint8_t> bytes;
    Failure failure;
    // The result is ignored because RunProgram already reports a failed start, which may leave no
    // file to read.
    minihost::ReadBinaryFile(path, &bytes, &failure);
    std::string lf;
    for (uint8_t c : bytes)
        if (c != '\r')
            lf += static_cast<char>(c);
    return lf;
}

}  // namespace

RunResult RunProgram(const std::string &program, const std::vector<std::string> &args)
{
    // Tests run in parallel processes: the files carry the test's name.
    static int counter = 0;
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The counter tells runs within one process apart, as in Suite.Name.1.out and
    // Suite.Name.2.out.
    const std::string base =
        std::string(ONDULA_TEST_OUTPUT_DIR) + "/" +
        (test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("run")) +
        "." + std::to_string(++counter);
    const std::string out_path = base + ".out", err_path = base + ".err";
    RunResult result;
    minihost::ProcessOptions options;
    options.stdout_path = out_path;
    options.stderr_path = err_path;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    minihost::Failure failure;
    auto child = minihost::Process::Start(argv, options, &failure);
    if (child != nullptr)
        result.exit_code = child->Wait();
    else
        ADD_FAILURE() << failure.message;
    result.out = Slurp(out_path);
    result.err = Slurp(err_path);
    return result;
}

}  // namespace testing_files
