/*
 * Takes the arguments from the system's own UTF-16 command line on Windows and from argv
 * elsewhere, and asks the C runtime about standard error.
 */
#include "minihost/platform/terminal.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// shellapi.h needs what windows.h declares.
#include <shellapi.h>

#include "minihost/platform/windows_text.h"
#else
#include <unistd.h>
#endif

namespace minihost {

std::vector<std::string> CommandLineArguments(int argc, char **argv)
{
#ifdef _WIN32
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i)
            args.push_back(Narrow(wide[i]));
        // One block holds the array and its strings, so it is freed only after the copies.
        LocalFree(wide);
        return args;
    }
#endif
    // Also reached on Windows when the split fails; argc 0 gives an empty list.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseUtf8Console()
{
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
}

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace minihost
