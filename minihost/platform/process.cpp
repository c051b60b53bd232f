#include "minihost/platform/process.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

#include "minihost/platform/paths.h"

namespace minihost {

namespace {

// Whether `candidate` is a program file this process may run.
bool IsProgram(const std::string &candidate)
{
#ifdef _WIN32
    std::error_code ec;
    return std::filesystem::is_regular_file(PathOf(candidate), ec);
#else
    struct stat info {};
    return stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(candidate.c_str(), X_OK) == 0;
#endif
}

}  // namespace

int ProcessId()
{
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

std::string FindProgram(const std::string &name)
{
#ifdef _WIN32
    const char list_separator = ';';
    const std::string file = "\\" + name + ".exe";
#else
    const char list_separator = ':';
    const std::string file = "/" + name;
#endif
    const char *path = std::getenv("PATH");
    if (path == nullptr)
        return std::string();
    const std::string dirs = path;
    std::size_t at = 0;
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(list_separator, at);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(at, end - at);
        at = end + 1;
        if (!dir.empty() && IsProgram(dir + file))
            return dir + file;
    }
    return std::string();
}

#ifndef _WIN32
namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string ReadAll(std::FILE *file)
{
    std::string text;
    std::fflush(file);
    std::rewind(file);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}

}  // namespace

bool RunProgram(const std::vector<std::string> &args, ProgramOutput *output, std::string *error)
{
    // Files, not pipes, take what the program prints: nothing can block
    // while we wait for it, however much it writes.
    File out(std::tmpfile());
    File err(std::tmpfile());
    if (args.empty() || out == nullptr || err == nullptr) {
        *error = std::string("cannot run a program: ") + std::strerror(errno);
        return false;
    }
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(out.get()), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err.get()), 2);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *error = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            *error = "lost " + args[0] + ": " + std::strerror(errno);
            return false;
        }
    }
    output->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    output->out = ReadAll(out.get());
    output->err = ReadAll(err.get());
    return true;
}

#endif

std::string LastLine(const std::string &text)
{
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
        t.pop_back();
    const auto start = t.find_last_of("\r\n");
    std::string line = start == std::string::npos ? t : t.substr(start + 1);
    if (line.size() > 300)
        line.resize(300);
    return line;
}

}  // namespace minihost
