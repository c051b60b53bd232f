// Running the real `ondula` program from the end-to-end tests: arguments,
// captured output and exit code, files named after the test and its process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "minihost/image/image.h"
#include "minihost/image/png_io.h"
#include "minihost/platform/process.h"

namespace minihost::e2e {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

inline int Pid()
{
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

inline std::string Quote(const std::string &arg)
{
#ifdef _WIN32
    return "\"" + arg + "\"";
#else
    std::string quoted = "'";
    for (char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

// Folders made by TestDir() for the running test: removed when it passes,
// kept when it fails, for a look at what it wrote.
class TestDirCleaner : public ::testing::EmptyTestEventListener {
public:
    static TestDirCleaner &Instance()
    {
        // gtest owns the listener once appended; it lives until the program ends.
        static TestDirCleaner *cleaner = [] {
            auto *made = new TestDirCleaner;
            ::testing::UnitTest::GetInstance()->listeners().Append(made);
            return made;
        }();
        return *cleaner;
    }
    void Add(const std::string &dir) { dirs_.push_back(dir); }
    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        if (!info.result()->Failed()) {
            for (const std::string &dir : dirs_) {
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            }
        }
        dirs_.clear();
    }

private:
    std::vector<std::string> dirs_;
};

// A fresh folder of the test's own.
inline std::string TestDir()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name)
        if (c == '/')
            c = '_';
    const std::string dir = ::testing::TempDir() + "ondula_" + std::to_string(Pid()) + "_" + name;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    TestDirCleaner::Instance().Add(dir);
    return dir;
}

inline std::string ReadBytes(const std::string &path)
{
    std::string bytes;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

// The files in `dir`, by name, sorted.
inline std::vector<std::string> Listing(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Byte strings compared without printing them whole: a PNG's bytes are no
// message.
inline ::testing::AssertionResult SameBytes(const std::string &got, const std::string &want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    return ::testing::AssertionFailure()
           << got.size() << " bytes against " << want.size() << ", first difference at byte " << at;
}

inline std::size_t LineCount(const std::string &text)
{
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            ++lines;
        at = end + 1;
    }
    return lines;
}

struct RunOptions {
    std::vector<std::string> environment;  // "NAME=value" over this process's own
    std::string stdin_path;                // empty: no input (an empty file)
    std::string stdout_path;               // empty: captured into Outcome::out
};

inline RunOptions Environment(std::vector<std::string> entries)
{
    RunOptions options;
    options.environment = std::move(entries);
    return options;
}

// A program's path as the system that runs the tests names it.
inline std::string ProgramPath(std::string exe)
{
#ifdef _WIN32
    // The cross build names its files by their Unix paths, which Wine
    // serves on drive Z:.
    if (!exe.empty() && exe[0] == '/')
        exe = "Z:" + exe;
    for (char &c : exe)
        if (c == '/')
            c = '\\';
#endif
    return exe;
}

// Runs the program `exe` with `args`, started directly (no shell between),
// its output and errors captured.
inline Outcome RunProgram(std::string exe, const std::vector<std::string> &args,
                          const RunOptions &options = {})
{
    exe = ProgramPath(exe);
    static int count = 0;
    const std::string base = ::testing::TempDir() + "ondula_run_" + std::to_string(Pid()) + "_" +
                             std::to_string(++count);
    ProcessOptions process;
    process.environment = options.environment;
    process.stdout_path = options.stdout_path.empty() ? base + ".out" : options.stdout_path;
    process.stderr_path = base + ".err";
    process.stdin_path = options.stdin_path;
    if (process.stdin_path.empty()) {
        process.stdin_path = base + ".in";
        std::FILE *empty = std::fopen(process.stdin_path.c_str(), "wb");
        if (empty != nullptr)
            std::fclose(empty);
    }
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome run;
    Failure failure;
    auto child = Process::Start(argv, process, &failure);
    if (child == nullptr) {
        ADD_FAILURE() << failure.message;
        return run;
    }
    run.code = child->Wait();
    if (options.stdout_path.empty())
        run.out = ReadBytes(process.stdout_path);
    run.err = ReadBytes(process.stderr_path);
#ifdef _WIN32
    // Text written in text mode ends its lines with CR LF.
    std::erase(run.out, '\r');
    std::erase(run.err, '\r');
#endif
    for (const std::string &path : {base + ".out", base + ".err", base + ".in"})
        std::remove(path.c_str());
    return run;
}

// Runs ondula with `args` and the test's plug-in (unless `add_plugin` is
// false).
inline Outcome Ondula(std::vector<std::string> args, bool add_plugin = true,
                      const RunOptions &options = {})
{
    if (add_plugin)
        args.push_back("--plugin=" ONDULA_PLUGIN_PATH);
    return RunProgram(ONDULA_EXE_PATH, args, options);
}

inline Image Load(const std::string &path)
{
    Image image;
    Failure failure;
    EXPECT_TRUE(ReadPng(path, &image, &failure)) << failure.message;
    return image;
}

}  // namespace minihost::e2e
