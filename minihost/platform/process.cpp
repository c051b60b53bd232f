#include "minihost/platform/process.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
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

}  // namespace minihost
