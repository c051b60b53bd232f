// Running the real `ondula` program from the end-to-end tests: arguments,
// captured output and exit code, files named after the test and its process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "minihost/image/image.h"
#include "minihost/image/png_io.h"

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

// Runs the program `exe` with `args`. `env_prefix` ("PATH=/x") is put
// before the command on POSIX systems and ignored elsewhere.
inline Outcome RunProgram(std::string exe, const std::vector<std::string> &args,
                          const std::string &env_prefix = std::string())
{
#ifdef _WIN32
    // The cross build names its files by their Unix paths, which Wine
    // serves on drive Z:; the command interpreter wants a drive path.
    if (!exe.empty() && exe[0] == '/')
        exe = "Z:" + exe;
    for (char &c : exe)
        if (c == '/')
            c = '\\';
    (void)env_prefix;
    std::string command = Quote(exe);
#else
    std::string command = (env_prefix.empty() ? "" : env_prefix + " ") + Quote(exe);
#endif
    for (const std::string &arg : args)
        command += " " + Quote(arg);
    static int count = 0;
    const std::string err_path = ::testing::TempDir() + "ondula_err_" + std::to_string(Pid()) +
                                 "_" + std::to_string(++count) + ".txt";
    command += " 2>" + Quote(err_path);
    Outcome run;
#ifdef _WIN32
    // The command interpreter drops the outermost quotes of the line.
    command = "\"" + command + "\"";
    FILE *pipe = _popen(command.c_str(), "rb");
#else
    FILE *pipe = popen(command.c_str(), "r");
#endif
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
#ifdef _WIN32
    run.code = _pclose(pipe);
    // Text written in text mode ends its lines with CR LF.
    std::erase(run.out, '\r');
#else
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    run.err = ReadBytes(err_path);
#ifdef _WIN32
    std::erase(run.err, '\r');
#endif
    std::remove(err_path.c_str());
    return run;
}

// Runs ondula with `args` and the test's plug-in (unless `add_plugin` is
// false).
inline Outcome Ondula(std::vector<std::string> args, bool add_plugin = true,
                      const std::string &env_prefix = std::string())
{
    if (add_plugin)
        args.push_back("--plugin=" ONDULA_PLUGIN_PATH);
    return RunProgram(ONDULA_EXE_PATH, args, env_prefix);
}

inline Image Load(const std::string &path)
{
    Image image;
    std::string error;
    EXPECT_TRUE(ReadPng(path, &image, &error)) << error;
    return image;
}

}  // namespace minihost::e2e
