// ondula: applies the Ondula effect through minihost. `ondula COMMAND ...`.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "minihost/cli/commands.h"
#include "minihost/cli/options.h"
#include "minihost/loader/plugin.h"
#include "minihost/platform/windows_text.h"
#include "minihost/session/session.h"
#include "ondula_version.h"

namespace {

using minihost::cli::Commands;

void PrintUsage(std::FILE *out)
{
    std::fprintf(out, "Usage: ondula COMMAND [FLAGS]\n"
                      "  or:  ondula --help | --version\n"
                      "Applies the Ondula wave distortion to images and clips through the\n"
                      "Ondula plug-in, loaded as a host loads it.\n\nCommands:\n");
    for (const auto &command : Commands())
        std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
    std::fprintf(out,
                 "\nEvery command takes --help. The plug-in is Ondula.so / Ondula.dll beside this\n"
                 "program, or in its installed plug-in folder, unless --plugin PATH or the\n"
                 "ONDULA_PLUGIN variable names another.\n\n%s",
                 minihost::cli::ExitCodeHelp());
}

// The program's version, then the plug-in it would load and that plug-in's
// own About text, or why it cannot be loaded: a missing plug-in does not make
// the version unknown, so this succeeds either way.
int PrintVersion()
{
    std::printf("ondula " ONDULA_VERSION_STRING "\n"
                "Copyright (C) 2024-2026 the Ondula developers.\n"
                "This is free software under the MIT License; see LICENSE.\n\n");
    minihost::SessionOptions options;
    // An empty string stands for no --plugin given, as in OpenSession, so the plug-in reported is
    // the one a command without that flag would load.
    options.plugin_path = minihost::ResolvePluginPath(std::string());
    minihost::Failure failure;
    std::string about;
    auto session = minihost::Session::Open(options, &failure);
    // Open and About share one failure, and && stops at the first that fails, so the else branch
    // prints the reason of whichever step went wrong.
    if (session != nullptr && session->About(&about, &failure))
        std::printf("Plug-in %s:\n%s\n", options.plugin_path.c_str(),
                    minihost::DisplayText(about).c_str());
    else
        std::printf("Plug-in: none loaded (%s)\n", failure.message.c_str());
    return minihost::cli::ExitOk;
}

// The arguments after the program name, as UTF-8 (the paths minihost opens
// are UTF-8 on every system).
std::vector<std::string> Arguments(int argc, char **argv)
{
#ifdef _WIN32
    int count = 0;
    // argv holds the arguments in the ANSI code page on Windows, where characters outside it are
    // lost, so the wide command line is split again and converted. If that split fails, argv is
    // used below.
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i) {
            args.push_back(minihost::Narrow(wide[i]));
        }
        // CommandLineToArgvW returns one block holding both the pointers and the strings, so a
        // single LocalFree releases it, after the last string has been converted.
        LocalFree(wide);
        return args;
    }
#endif
    // With argc 0 the range is empty; otherwise the program name is skipped, so argc 3 yields two
    // arguments.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

int Run(int argc, char **argv)
{
#ifdef _WIN32
    // The effect's texts (the copyright sign, localized names) are UTF-8.
    SetConsoleOutputCP(CP_UTF8);
#endif
    std::vector<std::string> args = Arguments(argc, argv);
    if (args.empty()) {
        PrintUsage(stderr);
        return minihost::cli::ExitUsage;
    }
    // A copy, because the erase below removes the first element while the name is still needed for
    // the lookup and the error message.
    const std::string name = args.front();
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(stdout);
        return minihost::cli::ExitOk;
    }
    if (name == "--version") {
        if (args.size() > 1) {
            std::fprintf(stderr, "ondula: --version takes no arguments (see ondula --help)\n");
            return minihost::cli::ExitUsage;
        }
        return PrintVersion();
    }
    args.erase(args.begin());
    std::vector<std::string> names;
    for (const auto &command : Commands()) {
        if (name == command.name)
            return command.run(args);
        // Names are collected as commands fail to match, so the list is complete when the loop
        // ends and NearestName needs it.
        names.emplace_back(command.name);
    }
    std::string message = "unknown command \"" + name + "\"";
    const std::string nearest = minihost::cli::NearestName(name, names);
    if (!nearest.empty())
        message += "; did you mean " + nearest + "?";
    std::fprintf(stderr, "ondula: %s (see ondula --help)\n", message.c_str());
    return minihost::cli::ExitUsage;
}

}  // namespace

// Run's return value is the exit code. An exception that leaves Run becomes a message on stderr
// and ExitInternal, rather than terminating the process.
int main(int argc, char **argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ondula: internal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "ondula: internal error\n");
    }
    return minihost::cli::ExitInternal;
}
