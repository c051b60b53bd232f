// The ondula commands. Each takes the arguments after its name and returns
// the process exit code (see ExitCode in options.h).
#pragma once

#include <string>
#include <vector>

#include "minihost/cli/options.h"

namespace minihost::cli {

using Args = std::vector<std::string>;

struct Command {
    const char *name;
    const char *summary;  // one line for `ondula --help`
    int (*run)(const Args &args);
};

int RunAbout(const Args &args);
int RunParams(const Args &args);
int RunRender(const Args &args);
int RunInfo(const Args &args);
int RunAnimate(const Args &args);
int RunDemo(const Args &args);
int RunFarm(const Args &args);

// `ondula animate`, or with `assemble` the farm's `ondula farm assemble`:
// the same flags, the frames read from --rendered PATTERN instead of
// rendered, into a clip.
int RunAnimateCommand(const Args &args, bool assemble);
// The flags `ondula animate` takes.
std::vector<FlagSpec> AnimateFlags();
int RunPreview(const Args &args);

// Every command, in the order `ondula --help` lists them.
const std::vector<Command> &Commands();

}  // namespace minihost::cli
