/*
 * Gives the file tests their shared tools: the paths of the built binaries, reading and writing
 * whole files, searching for bytes, and running a program while capturing its exit code and both
 * output streams. The paths come from macros that the build has to define. ReadAll and
 * WriteFixture report a failure to the running test and still return, so callers go on. RunProgram
 * sends the streams to files and reads them back once the program has ended, so there are no pipes
 * to drain meanwhile.
 */
#include "plugin_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "minihost/loader/binary_file.h"
#include "minihost/platform/windows_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. It has to stand outside the namespace to name the
// C library's variable.
extern char** environ;
#endif

namespace testing_files {

std::string PluginPath() { return ONDULA_PLUGIN_PATH; }
std::string CliPath() { return ONDULA_CLI_PATH; }

std::string WindowsDllPath() {
#ifdef _WIN32
    return PluginPath();
#else
    const std::string path = ONDULA_WINDOWS_DLL;
    std::error_code ec;
    // An empty path tells the callers to skip. The overload with an error code does not throw if
    // the file cannot be examined.
    return std::filesystem::is_regular_file(path, ec) ? path : "";
#endif
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(minihost::ReadBinaryFile(path, &bytes, &error)) << error;
    return bytes;
}

std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = std::string(ONDULA_TEST_OUTPUT_DIR) + "/" + name;
    std::string error;
    EXPECT_TRUE(minihost::WriteBinaryFile(path, bytes, &error)) << error;
    return path;
}

std::vector<size_t> FindAll(const std::vector<uint8_t>& bytes, const std::string& needle) {
    std::vector<size_t> found;
    // Adding on the left avoids an unsigned underflow when the file is shorter than the needle.
    // Moving on by one byte also finds overlapping matches.
    for (size_t i = 0; i + needle.size() <= bytes.size(); ++i)
        if (std::equal(needle.begin(), needle.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
            found.push_back(i);
    return found;
}

namespace {

// Drops carriage returns, so that the tests see the same line ends on both systems. A failed read
// is not reported here.
std::string Slurp(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    minihost::ReadBinaryFile(path, &bytes, &error);
    std::string lf;
    for (uint8_t c : bytes)
        if (c != '\r') lf += static_cast<char>(c);
    return lf;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
    // Tests run in parallel processes: the files carry the test's name.
    static int counter = 0;
    // Null outside a running test, in which case the files are called "run".
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The counter separates several runs within one test, as in
    // MalformedPlugin.DamagedDllIsRefused.3.out.
    const std::string base = std::string(ONDULA_TEST_OUTPUT_DIR) + "/" +
                             (test ? std::string(test->test_suite_name()) + "." + test->name()
                                   : std::string("run")) +
                             "." + std::to_string(++counter);
    const std::string out_path = base + ".out", err_path = base + ".err";
    RunResult result;
#ifdef _WIN32
    using minihost::Widen;
    // Quotes keep a path with spaces together as one argument.
    std::wstring command = L"\"" + Widen(program) + L"\"";
    for (const std::string& a : args) command += L" \"" + Widen(a) + L"\"";
    // A child gets only handles marked inheritable, and only if CreateProcessW is told to pass
    // them on; both are needed for the output to arrive.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(Widen(out_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileW(Widen(err_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // STARTF_USESTDHANDLES applies to all three handles, so the input has to be set along with the
    // outputs.
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, hence the modifiable buffer.
    if (CreateProcessW(Widen(program).c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.exit_code = static_cast<int>(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    } else {
        ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
    }
    // Closed before Slurp opens the files, as an open write handle can make a reader's open fail.
    CloseHandle(out);
    CloseHandle(err);
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens the files as its descriptors 1 and 2; O_TRUNC discards the output of an
    // earlier run.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of all, which must not change until the spawn is done. By
    // convention the program itself comes first and a null pointer ends the list.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A program killed by a signal gives 128 plus its number, as in a shell: a segmentation
        // fault (11) becomes 139, so a crash cannot pass for the exit code 5 the tests expect.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        ADD_FAILURE() << "cannot start " << program;
    }
    posix_spawn_file_actions_destroy(&actions);
#endif
    result.out = Slurp(out_path);
    result.err = Slurp(err_path);
    return result;
}

}  // namespace testing_files
