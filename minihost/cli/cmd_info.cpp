/*
 * Reads a plug-in's registration from its file, checks it and prints it as text. The path is
 * settled first, then the registration passes from ReadRegistration through CheckRegistration to
 * DescribeRegistration. A failed step ends the command with its own message, so the text is
 * printed for a registration that passed the check.
 */
#include <cstdio>

#include "minihost/cli/commands.h"
#include "minihost/cli/options.h"
#include "minihost/loader/plugin.h"
#include "minihost/loader/registration.h"

namespace minihost::cli {

namespace {

constexpr const char *kHelp =
    "Usage: ondula info [PLUGIN] [--plugin PATH] [--raw]\n"
    "\n"
    "Shows the plug-in's registration as a host reads it from the file, without\n"
    "loading the library: kind, name, category, entry point, versions, version\n"
    "word and capability flags. Reads a Windows DLL and a Linux library alike, on\n"
    "either system. Fails when the file is malformed, is not an effect, or does\n"
    "not export the entry point its registration names.\n"
    "\n"
    "  PLUGIN, --plugin PATH  the plug-in library (default: the one ondula loads,\n"
    "                         beside it or in its installed plug-in folder)\n"
    "  --raw                  also every property with its offset and data bytes\n"
    "  --help                 this text\n"
    "\n";

}  // namespace

int RunInfo(const Args &args)
{
    ParsedArgs parsed;
    const std::vector<FlagSpec> specs = {{"plugin", true}, {"raw", false}, {"help", false}};
    // A value in done is the exit code to leave with; an empty one means parsed is filled and the
    // work goes on.
    if (auto done = ParseCommand("info", args, specs, kHelp, 1, "", &parsed))
        return *done;
    const ParsedFlag *flag = parsed.Find("plugin");
    if (flag != nullptr && !parsed.positional.empty())
        return Fail("info", ExitUsage, "give the plug-in either as PLUGIN or with --plugin");

    // The check above rules out both forms at once, so the order of this choice never hides a path
    // the user gave.
    const std::string path =
        ResolvePluginPath(!parsed.positional.empty() ? parsed.positional.front()
                          : flag                     ? flag->value
                                                     : "");
    Registration registration;
    Failure failure;
    if (!ReadRegistration(path, &registration, &failure))
        return Fail("info", failure);
    if (!CheckRegistration(registration, &failure)) {
        // CheckRegistration gets the registration without its path, so the path is put in front of
        // its message here.
        Within(&failure, path + ": ");
        return Fail("info", failure);
    }
    std::printf("Plug-in        %s\n%s", path.c_str(),
                DescribeRegistration(registration, parsed.Has("raw")).c_str());
    return ExitOk;
}

}  // namespace minihost::cli
