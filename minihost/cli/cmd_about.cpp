/*
 * Opens a session on the plug-in, asks it for the effect's About text and prints that; a step that
 * fails ends the command with its exit code.
 */
#include <cstdio>

#include "minihost/cli/commands.h"
#include "minihost/cli/options.h"

namespace minihost::cli {

namespace {

constexpr const char *kHelp =
    "Usage: ondula about [--plugin PATH] [--strings FILE]\n"
    "\n"
    "Shows the effect's About text.\n"
    "\n"
    "  --plugin PATH   the plug-in library to load\n"
    "  --strings FILE  localization: key=text lines that replace the effect's texts\n"
    "  --help          this text\n"
    "\n";

}  // namespace

int RunAbout(const Args &args)
{
    ParsedArgs parsed;
    // A value means the command is already over and is its exit code; otherwise parsed is ready
    // for OpenSession.
    if (auto done = ParseCommand("about", args, CommonFlagSpecs(), kHelp, 0, "", &parsed))
        return *done;

    Failure failure;
    auto session = OpenSession(parsed, SessionOptions{}, &failure);
    if (session == nullptr)
        return Fail("about", failure);
    std::string text;
    if (!session->About(&text, &failure))
        return Fail("about", failure);
    std::printf("%s\n", DisplayText(text).c_str());
    return ExitOk;
}

}  // namespace minihost::cli
